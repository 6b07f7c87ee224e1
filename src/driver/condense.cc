#include "driver/condense.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "chemistry/elements.h"
#include "codec/escape.h"
#include "driver/jobs.h"
#include "runs/mzxml/write/document_writer.h"
#include "runs/mzxml/write/peak_encoder.h"
#include "runs/mzxml/write/scan_writer.h"
#include "codec/archive_text.h"
#include "peaklist/mgf.h"
#include "support/gen.h"
#include "support/output_dir.h"
#include "support/paths.h"
#include "support/pipeline.h"
#include "support/progress.h"
#include "support/read_window.h"

namespace {

// directory followed directly by name, in a new buffer.
char *join_path(const char *directory, const char *name, const char *context) {
  size_t directory_length = strlen(directory);
  size_t name_length = strlen(name);
  char *path = static_cast<char *>(gen_alloc(directory_length + name_length + 1, context));
  memcpy(path, directory, directory_length);
  memcpy(path + directory_length, name, name_length + 1);
  return path;
}

// Everything the scan needs from the peaks, taken while they are at hand as doubles; the
// pairs go to the encoder as read (it packs each value as the float it rounds to).
void reduce_peaks(CondensedSpectrum *spectrum, const SpectrumPeak *peaks, int32_t count) {
  spectrum->count = count;
  if (count <= 0) return;
  spectrum->lowestMz = peaks[0].mz;
  spectrum->highestMz = peaks[count - 1].mz;
  spectrum->lastIntensity = peaks[count - 1].intensity;
  // The base peak is the most intense; among equals the first in m/z order.
  int32_t base = 0;
  for (int32_t i = 1; i < count; ++i)
    if (peaks[i].intensity > peaks[base].intensity) base = i;
  spectrum->basePeakMz = peaks[base].mz;
  spectrum->basePeakIntensity = peaks[base].intensity;
  spectrum->totIonCurrent = totalSpectrumIntensity(peaks, count);
  spectrum->peaks = VerolithPeaksToSimplePeaks(peaks, count);
}

// The element table behind the mass function fills itself on first use, where the single
// thread fills it: at the first file, once it was read. The other workers wait for that
// (a lock held by a worker failing there would hold them all); afterwards the table is
// only read.
thread_local const PipelineItem *current_item = nullptr;
double gated_mass(const char *formula) {
  const PipelineItem *item = current_item;
  if (item == nullptr || item->pipeline == nullptr) return massFunction(formula);
  if (item->index > 0 && !item->wait_gate()) pipeline_abandon();
  double mass = massFunction(formula);
  if (item->index == 0) item->open_gate();
  return mass;
}

// What a scan leaves between its work and its place in the output.
struct ScanSlot {
  char *text = nullptr;  // the scan element from its first TAB (gen_alloc)
  size_t capacity = 0;
  size_t length = 0;
  int32_t count = 0;
  int32_t charge = 0;
  double parent_mz = 0;
  double highest_mz = 0;
  double last_intensity = 0;
  char digest[SHA1_TEXT_LENGTH + 1] = {};
  ScanSlot() = default;
  ScanSlot(const ScanSlot &) = delete;
  ScanSlot &operator=(const ScanSlot &) = delete;
  ~ScanSlot() { gen_free(text, "Function: condense_pkl_to_mzXML"); }
};

// The scan's text into the slot's buffer, grown until it fits.
void format_into_slot(ScanSlot *slot, const CondensedSpectrum *spectrum, int index, const CondensedRunWriter *writer) {
  const char *context = "Function: condense_pkl_to_mzXML";
  // Room for the Base64 of the worst-case zlib stream, six bytes a character of the
  // escaped name, and the attributes; seldom too small.
  size_t wanted = 16 * static_cast<size_t>(spectrum->count) + 6 * strlen(spectrum->name) + 8192 +
                  (spectrum->archive != nullptr ? strlen(spectrum->archive) : 0);
  for (;;) {
    if (slot->capacity < wanted) {
      gen_free(slot->text, context);
      slot->text = static_cast<char *>(gen_alloc(wanted, context));
      slot->capacity = wanted;
    }
    FILE *stream = fmemopen(slot->text, slot->capacity, "w");
    if (stream == nullptr)
      gen_fatal_system_message(errno, "Memory stream (fmemopen) failure.\n%s\n", context);
    writer->format(stream, spectrum, index);
    fflush(stream);
    long length = ftell(stream);
    bool fits = ferror(stream) == 0 && length >= 0 && static_cast<size_t>(length) + 1 < slot->capacity;
    fclose(stream);
    if (fits) {
      slot->length = static_cast<size_t>(length);
      return;
    }
    wanted = slot->capacity * 2;
  }
}

// The progress lines, held until every file has been read: in memory while they are few,
// then in a nameless file beside the output.
class HeldProgress {
 public:
  explicit HeldProgress(const char *directory) : directory_(directory) {}
  ~HeldProgress() {
    if (spill_ != nullptr) gen_syscalls.fclose_fn(spill_);
  }

  void add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    gen_append_formatted(&text_, format, args);
    va_end(args);
    if (text_.size() >= kHeldInMemory) spill();
  }

  // Writes every line held to stream, in order.
  void write_to(FILE *stream) {
    const char *context = "Function: condense_pkl_to_mzXML";
    if (spill_ != nullptr) {
      gen_flush_stream(spill_, context);
      rewind(spill_);
      char block[1 << 16];
      size_t got;
      while ((got = gen_read_stream(block, 1, sizeof block, spill_)) > 0)
        fprintf(stream, "%.*s", static_cast<int>(got), block);
      if (ferror(spill_) != 0)
        gen_fatal_system_message(errno, "File read (fread) failure.\n%s\n", context);
    }
    if (!text_.empty()) fprintf(stream, "%.*s", static_cast<int>(text_.size()), text_.data());
    text_.clear();
  }

 private:
  static constexpr size_t kHeldInMemory = size_t{1} << 20;

  void spill() {
    if (spill_ == nullptr && !spill_failed_) {
      spill_ = gen_open_scratch_stream(directory_);
      spill_failed_ = spill_ == nullptr;
    }
    // Without a scratch file the lines stay in memory.
    if (spill_ == nullptr) return;
    fprintf(spill_, "%.*s", static_cast<int>(text_.size()), text_.data());
    text_.clear();
  }

  const char *directory_;
  std::string text_;
  FILE *spill_ = nullptr;
  bool spill_failed_ = false;
};

FILE *open_mzxml(const CondenseJob &job, const CondenseSources &sources, const char *data_file) {
  return openCondensedMZXMLfile(sources.count(), job.output, job.output_name, data_file);
}

int write_mzxml_scan(FILE *stream, int index, const char *text, size_t length, const char *) {
  return writeMZXMLscanText(stream, index + 1, text, length);
}

void finish_mzxml(FILE *stream, const CondenseJob &job, const CondenseSources &sources, const char *context) {
  std::string path = std::string(job.output_dir) + job.output_name;
  writeMZXMLfooter(stream, path.c_str(), sources.items.empty() ? *sources.files : sources.ids, sources.count());
  closeMZXMLfileForWriting(stream, context);
}

const CondensedRunWriter kMzxmlWriter = {open_mzxml, formatCondensedScan, write_mzxml_scan, finish_mzxml};

}  // namespace

const CondensedRunWriter *condensedRunWriterFor(RunFormat format) {
  return format == RunFormat::mzML ? &condensedMzmlWriter : &kMzxmlWriter;
}

namespace {

// What the scan takes from a spectrum as read; the read spectrum stays the caller's.
void take_read_spectrum(const PeakListSpectrum &read, const SpectrumPeak &parent, CondensedSpectrum *spectrum) {
  spectrum->parent = parent;
  reduce_peaks(spectrum, read.peaks, read.count);
}

}  // namespace

CondenseSources::~CondenseSources() {
  for (MgfFileIndex *index : mgf) {
    if (index == nullptr) continue;
    closeMgfFileIndex(index, "Function: condense_pkl_to_mzXML");
    delete index;
  }
}

void listCondenseSources(const NameList &files, const char *query_dir, CondenseSources *sources) {
  const char *context = "Function: condense_pkl_to_mzXML";
  sources->files = &files;
  if (files.size() > static_cast<size_t>(INT32_MAX))
    gen_fatal_message("Too many files for one run: %zu.\n%s\n", files.size(), context);
  int count = static_cast<int>(files.size());
  bool any_mgf = false;
  for (int i = 0; i < count && !any_mgf; ++i) any_mgf = isMgfFileName(files[static_cast<size_t>(i)]);
  if (!any_mgf) return;

  sources->mgf.assign(static_cast<size_t>(count), nullptr);
  std::unordered_set<std::string> taken;
  for (int i = 0; i < count; ++i) {
    const char *name = files[static_cast<size_t>(i)];
    if (!isMgfFileName(name)) {
      sources->items.push_back({i, -1});
      sources->ids.add(name, context);
      taken.insert(name);
      continue;
    }
    char *path = join_path(query_dir, name, context);
    auto *index = new MgfFileIndex;
    sources->mgf[static_cast<size_t>(i)] = index;
    indexMgfFile(path, index);
    gen_free(path, context);
    for (size_t b = 0; b < index->blocks.size(); ++b) {
      std::string id = index->blocks[b].title;
      if (id.empty() || taken.count(id) != 0) id = std::string(name) + "." + std::to_string(b + 1);
      sources->items.push_back({i, static_cast<int>(b)});
      sources->ids.add(id.data(), id.size(), context);
      taken.insert(std::move(id));
    }
  }
}

void readCondensedMgfSpectrum(const CondenseSources &sources, int k, const char *path, FILE *stream, bool archive,
                              CondensedSpectrum *spectrum) {
  const CondenseSources::Item item = sources.item(k);
  const MgfFileIndex &index = *sources.mgf[static_cast<size_t>(item.file)];
  const MgfBlock &block = index.blocks[static_cast<size_t>(item.block)];
  std::string bytes;
  // An archived run keeps every byte of the file, each scan the part of it up to the end
  // of its own block (the last one to the file's end), so that the parts in scan order
  // are the file.
  MgfBlock part = block;
  if (archive) {
    const auto b = static_cast<size_t>(item.block);
    part.offset = b == 0 ? 0 : index.blocks[b - 1].offset + index.blocks[b - 1].length;
    int64_t part_end = b + 1 == index.blocks.size() ? index.size : block.offset + block.length;
    part.length = part_end - part.offset;
  }
  readMgfBlock(stream, path, part, &bytes);
  if (archive) {
    std::string text = archiveTextOf(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    spectrum->archive = gen_copy_string(text.c_str(), "Function: condense_pkl_to_mzXML");
  }
  PeakListSpectrum read{};
  parseMgfBlock(path, bytes.data() + (block.offset - part.offset), static_cast<size_t>(block.length), block.line,
                protonMassOf(gated_mass(hydrogenSymbol)), &read);
  memcpy(spectrum->digest, index.digest, sizeof spectrum->digest);
  spectrum->chargeAssumed = read.chargeAssumed;
  spectrum->msLevel = 2;
  spectrum->name = sources.id(k);
  spectrum->originNum = item.block + 1;
  // The title as the second index names the spectrum is kept in the scan, so that a
  // lookup by that name can tell its scan from any other.
  spectrum->title = spectrum->name;
  spectrum->retentionTime = read.retentionTime;
  if (read.otherChargeCount > 0 && read.chargeAssumed == 0) {
    spectrum->chargeCount = 1 + read.otherChargeCount;
    spectrum->charges[0] = read.parent->charge;
    for (int32_t c = 0; c < read.otherChargeCount; ++c) spectrum->charges[c + 1] = read.otherCharges[c];
  }
  take_read_spectrum(read, *read.parent, spectrum);
  freeMgfSpectrum(&read);
}

void readCondensedSpectrum(const char *path, const char *name, bool archive, CondensedSpectrum *spectrum) {
  const char *context = "readInSpectra";
  // One read of the file serves both its digest and its peaks.
  int64_t line_feeds = 0;
  int64_t length = 0;
  char *text = get_input_file_info(path, '\n', 1, 0, &line_feeds, &length);
  sha1TextOfBytes(reinterpret_cast<const unsigned char *>(text), static_cast<size_t>(length), spectrum->digest);
  if (archive) {
    std::string archived = archiveTextOf(reinterpret_cast<const unsigned char *>(text), static_cast<size_t>(length));
    spectrum->archive = gen_copy_string(archived.c_str(), context);
  }

  PeakListSpectrum read{};
  SpectrumPeak *parent = nullptr;
  read.peaks = readPeaksFromMSMStext(path, text, length, line_feeds, &parent, &read, hydrogenSymbol,
                                     gated_mass);
  read.parent = parent;
  gen_free(text, context);
  spectrum->chargeAssumed = get_chargeAssumedFlag();
  spectrum->msLevel = 2;
  spectrum->name = name;
  spectrum->originNum = 1;
  spectrum->retentionTime = -1;
  // A file without a parent line, or whose parent line holds no precursor, is no
  // spectrum; condensing it would invent a precursor at m/z 0 that no search can use and
  // that the expansion job refuses.
  if (!(parent->mz > 0.0))
    gen_fatal_message("No precursor m/z above 0 in the parent line of the peak-list file.\n%s\nFilename = %s.\n",
                      context, gen_message_value(path));
  take_read_spectrum(read, *parent, spectrum);
  gen_free(read.peaks, context);
  gen_free(read.parent, context);
}

FILE *openCondensedMZXMLfile(int32_t scanCount, OutputDir *directory, const char *name, const char *data_file) {
  FILE *stream = openMZXMLfileForWritingIn(scanCount, directory, name);
  writeMZXMLrunHeader(stream, scanCount, 60.0, 120.0, "RAWData", data_file, data_file, schemaRevision);
  writeMZXMLdataProcessing(stream, 0.0, 0, 0, 0, 0, "conversion", "convertSpectra", "0.9");
  return stream;
}

int formatCondensedScan(FILE *stream, const CondensedSpectrum *spectrum, int index) {
  const char *context = "SpectrumMSMStoMZXMLscan";
  int32_t count = spectrum->count;
  PeaksRecord *peaks = newPeaksRecord(spectrum->peaks, count);

  PrecursorRecord *precursor = nullptr;
  if (spectrum->msLevel >= 2) {
    int32_t charge = spectrum->chargeAssumed > 0 ? 0 : spectrum->parent.charge;
    precursor = newPrecursorRecord(spectrum->parent.mz, 0, charge, spectrum->parent.intensity);
  }
  const char *origin_name = spectrum->originName != nullptr ? spectrum->originName : spectrum->name;
  ParentFileRecord *origin = newParentFileRecord(spectrum->originNum > 0 ? spectrum->originNum : 1,
                                                 gen_copy_string(spectrum->digest, context), origin_name);

  ScanRecord *scan = newScanRecord(
      index + 1, spectrum->msLevel, count, gen_copy_string("+", context),
      gen_copy_string("Full", context), 1, 0, 0,
      spectrum->retentionTime >= 0 ? spectrum->retentionTime : -1.0 * 60, -1.0, spectrum->lowestMz,
      spectrum->highestMz, spectrum->lowestMz, spectrum->highestMz, spectrum->basePeakMz,
      spectrum->basePeakIntensity, spectrum->totIonCurrent, -1, -1,
      gen_copy_string("unknown", context));

  // A spectrum's own name and the further charges its file listed follow the peaks, as
  // nameValue elements, which other readers pass over.
  std::string tail;
  if (spectrum->title != nullptr) {
    tail += "\n\t\t<nameValue name=\"TITLE\" value=\"";
    tail += xml_attribute_escaped(spectrum->title);
    tail += "\"/>";
  }
  if (spectrum->chargeCount > 1) {
    tail += "\n\t\t<nameValue name=\"possibleCharges\" value=\"";
    for (int32_t c = 0; c < spectrum->chargeCount; ++c) tail += (c > 0 ? "," : "") + std::to_string(spectrum->charges[c]);
    tail += "\"/>";
  }
  // The file's own bytes, where the schema allows a comment: after a nameValue of its own.
  if (spectrum->archive != nullptr) {
    tail += "\n\t\t<nameValue name=\"archive\" value=\"zlib\"/>\n\t\t<comment>";
    tail += spectrum->archive;
    tail += "</comment>";
  }
  formatMZXMLscan(stream, scan, peaks, precursor, origin, 1, schemaRevision, MZXML_ATTRIBUTES_PEAK_LIST,
                  tail.empty() ? nullptr : tail.c_str());

  freePeaksRecord(peaks);
  gen_free(precursor, context);
  freeParentFileRecords(origin, 1);
  freeScanRecord(scan);
  return 0;
}

int condense_run(CondenseJob *job) {
  const char *context = "Function: condense_pkl_to_mzXML";
  FILE *log = job->log;
  const NameList &names = *job->names;
  const char *query_dir = job->source_dir;
  job->scans = 0;
  if (names.empty()) {
    if (log != nullptr) fprintf(log, "<BR>numSpectraMSMS: %d directory: %s", 0, html_text_escaped(query_dir));
    return 0;
  }
  setDeflateSettings(job->deflate);
  NullProgress silent;
  ProgressReporter *reporter = job->progress != nullptr ? job->progress : &silent;
  std::string first_file = std::string(query_dir) + names[0];
  const char *data_file = job->data_file != nullptr && job->data_file[0] != '\0' ? job->data_file : first_file.c_str();

  // A file of many spectra (MGF) is read once first: the run's scans are known before
  // its output is opened.
  CondenseSources sources;
  listCondenseSources(names, query_dir, &sources);
  int count = sources.count();

  OutputDir *own_output = nullptr;
  if (job->output == nullptr) job->output = own_output = output_dir_open(job->output_dir, context);
  const CondensedRunWriter *writer = condensedRunWriterFor(job->format);

  // The output is opened first, on a thread of its own: should that fail, the failure
  // waits until every file has been read, where the single thread would have met it.
  // Nothing else runs meanwhile, so a run that ends never ends under it.
  FILE *stream = nullptr;
  PipelineSideTask opener([&] { stream = writer->open(*job, sources, data_file); });
  bool opened = opener.wait();
  // The page's lines wait for the last file; without a page there are none.
  std::unique_ptr<HeldProgress> progress;
  if (log != nullptr) progress = std::make_unique<HeldProgress>(job->output_dir);

  int threads = job->threads > 0 ? job->threads : pipeline_threads();
  // A few hundred scans in flight at most, some kilobytes each.
  int window = threads * 16 < 64 ? 64 : (threads * 16 > 1024 ? 1024 : threads * 16);
  std::vector<ScanSlot> slots(static_cast<size_t>(threads > 1 ? window : 1));
  // Each worker reads the MGF files through its own stream over the file that was
  // digested, whatever holds the file's name by now.
  struct MgfReader {
    int file = -1;
    FILE *stream = nullptr;
    std::string path;  // the file's name, for the window's messages
  };
  std::vector<MgfReader> mgf_readers(sources.items.empty() ? 0 : static_cast<size_t>(threads) + 1);
  bool archive = job->archive;

  reporter->phase("read");
  auto work = [&](const PipelineItem &item) {
    ScanSlot &slot = slots[static_cast<size_t>(item.slot)];
    int i = static_cast<int>(item.index);
    const CondenseSources::Item source = sources.item(i);
    const char *file_name = names[static_cast<size_t>(source.file)];
    char *file_path = join_path(query_dir, file_name, context);
    CondensedSpectrum spectrum{};
    current_item = &item;
    if (source.block < 0) {
      readCondensedSpectrum(file_path, file_name, archive, &spectrum);
    } else {
      MgfReader &reader = mgf_readers[static_cast<size_t>(item.pipeline != nullptr ? item.worker : threads)];
      if (reader.file != source.file) {
        if (reader.stream != nullptr) gen_close_stream(reader.stream, context);
        // A window over the descriptor the file was digested through, read at offsets,
        // so that every worker reads the bytes the digest covers.
        reader.path = file_path;
        reader.stream = gen_open_named_read_window(sources.mgf[static_cast<size_t>(source.file)]->stream, 1 << 18,
                                                   reader.path.c_str(), context);
        reader.file = source.file;
      }
      spectrum.originName = file_name;
      readCondensedMgfSpectrum(sources, i, file_path, reader.stream, archive, &spectrum);
    }
    current_item = nullptr;
    gen_free(file_path, context);
    format_into_slot(&slot, &spectrum, i, writer);
    gen_free(spectrum.archive, context);
    memcpy(slot.digest, spectrum.digest, sizeof slot.digest);
    slot.count = spectrum.count;
    slot.charge = spectrum.parent.charge;
    slot.parent_mz = spectrum.parent.mz;
    // The last peak is the one of highest m/z; a spectrum without peaks shows 0 and 0.
    slot.highest_mz = spectrum.highestMz;
    slot.last_intensity = spectrum.lastIntensity;
    gen_free(spectrum.peaks, context);
  };
  auto finish = [&](const PipelineItem &item) {
    const ScanSlot &slot = slots[static_cast<size_t>(item.slot)];
    int i = static_cast<int>(item.index);
    if (opened) writer->write(stream, i, slot.text, slot.length, slot.digest);
    if (progress != nullptr)
      progress->add("\n<BR>%d %s %d %0.5f %d %f %f", i, html_text_escaped(sources.id(i)), slot.count, slot.parent_mz,
                    slot.charge, slot.highest_mz, slot.last_intensity);
    reporter->report(item.index + 1, count);
  };
  pipeline_run(PipelinePlan{count, threads, window}, work, finish);
  reporter->finish();
  for (MgfReader &reader : mgf_readers)
    if (reader.stream != nullptr) gen_close_stream(reader.stream, context);

  if (log != nullptr) fprintf(log, "<BR>numSpectraMSMS: %d directory: %s", count, html_text_escaped(query_dir));
  if (!opened) opener.replay();
  if (progress != nullptr) progress->write_to(log);
  // Each scan went into the output as soon as it was read.
  reporter->phase("written");
  reporter->report(count, count);
  reporter->finish();

  writer->finish(stream, *job, sources, context);
  if (own_output != nullptr) {
    output_dir_close(own_output);
    job->output = nullptr;
  }
  job->scans = count;
  return 0;
}
