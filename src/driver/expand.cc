#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "codec/escape.h"
#include "codec/sha1.h"
#include "driver/expand_names.h"
#include "driver/jobs.h"
#include "runs/mzml/mzml_reader.h"
#include "runs/mzxml/read/peaks_reader.h"
#include "runs/mzxml/read/scan_header.h"
#include "runs/mzxml/read/scan_recovery.h"
#include "runs/scan_records.h"
#include "params/html.h"
#include "params/run_parameters.h"
#include "chemistry/weights.h"
#include "codec/archive_text.h"
#include "peaklist/dta.h"
#include "peaklist/mgf.h"
#include "peaklist/mic.h"
#include "peaklist/pkl_text.h"
#include "runs/mzxml/read/scan_lookup.h"
#include "support/allocator.h"
#include "support/gen.h"
#include "support/null_stream.h"
#include "support/output_dir.h"
#include "support/paths.h"
#include "support/pipeline.h"
#include "support/progress.h"
#include "support/read_window.h"

namespace {

const char *const kContext = "Function: expand_mzXML_to_pkl";

// Output names are composed in a buffer of this many bytes, terminator included.
constexpr size_t kOutputNameSize = 1024;

// The run is read through a window of this many bytes: some hundreds of scans of a few
// hundred peaks each come in with one read of the file.
constexpr size_t kReadWindowBytes = 1 << 20;

void compose_output_name(char *name, const char *directory, const char *file_name) {
  int length = snprintf(name, kOutputNameSize, "%s%s", directory, file_name);
  if (length < 0 || static_cast<size_t>(length) >= kOutputNameSize)
    gen_fatal_message("Output file name too long (%d bytes, at most %d).\n%s\nFilename = %s%s.\n",
                      length, static_cast<int>(kOutputNameSize - 1), kContext,
                      gen_message_value(directory), gen_message_value(file_name));
}

// One worker's own view of the run: a window over the run's own descriptor.
struct WorkerReader {
  FILE *stream = nullptr;
};

// What a scan leaves between its work and its progress lines.
struct ScanSlot {
  PklText text{};
  bool needs_index = false;  // the index entry did not lead to the scan: read no further
  std::string read_line;   // the scan's line, as read
  std::string wrote_line;  // the file's line, once written
  // A spectrum of an MGF file: its block goes into that file, in scan order, rather than
  // into a file of its own.
  bool mgf_block = false;
  PeakListDialect dialect = PeakListDialect::kPkl;  // the layout the file is written in
  std::string mgf_name;
  std::string mgf_id;  // the scan's parentFileID when it gives its file's own bytes, else ""
  bool unchanged = false;  // the file held these bytes already: left as it was
  bool skipped = false;    // a survey scan: no file
  bool differs = false;    // given back from kept bytes whose SHA-1 is not the scan's
  // The scan's file, written and waiting for its name; after the naming, what is left of
  // it (the earlier file of the name, held open) goes when the slot is next taken.
  GenStagedOutput *staged = nullptr;
  ScanSlot() = default;
  ScanSlot(const ScanSlot &) = delete;
  ScanSlot &operator=(const ScanSlot &) = delete;
  ~ScanSlot() {
    release_staged();
    freePklText(&text);
  }
  void release_staged() {
    gen_release_staged_output(staged);
    staged = nullptr;
  }
};

void append_line(std::string *line, const char *format, ...) __attribute__((format(printf, 2, 3)));
void append_line(std::string *line, const char *format, ...) {
  line->clear();
  va_list args;
  va_start(args, format);
  gen_append_formatted(line, format, args);
  va_end(args);
}

}  // namespace

int expand_mzXML_to_pkl(const char *mzxml_name) {
  ExpandJob job;
  job.run = mzxml_name;
  job.output_dir = get_logFileDir();
  job.exact = get_exactPeaks() != 0;
  job.log = get_logStream();
  job.progress = get_progress();
  return expand_run(&job);
}

int expand_run(ExpandJob *job) {
  // The index is grown before the workers start; their arenas must not keep what it
  // freed, nor each keep pieces of their own.
  gen_bound_allocator_caches();
  if (isMzmlFileName(job->run)) return expand_mzml_run(job);
  FILE *log = job->log;
  const char *mzxml_name = job->run;
  std::string run_stem = expand_run_stem(mzxml_name);
  MzxmlScanIndex *index = openScanIndex(mzxml_name, job->log == nullptr);
  FILE *file = index->stream;
  bool damage_named = false;
  // The readers position and read in small steps, several times a scan; the window
  // serves them from memory, at the file's own offsets, so what they read and report is
  // what they would read and report from the file.
  FILE *stream = gen_open_named_read_window(file, kReadWindowBytes, mzxml_name, kContext);
  const char *directory = job->output_dir != nullptr ? job->output_dir : "";
  OutputDir *output_dir = job->output != nullptr ? job->output : output_dir_open(directory, kContext);
  // A job that must not write over other bytes first goes through the run comparing, and
  // writes only when no file differs.
  bool comparing = false;
  int64_t differing = 0;
  std::string first_differing;

  int threads = pipeline_threads();
  if (threads > index->count) threads = index->count > 1 ? index->count : 1;
  // Each slot may hold a written file waiting for its name: an open descriptor, and a
  // temporary file a failed run removes (gen.cc keeps up to 256 such names).
  int window = threads > 1 ? std::min(threads * 8, 128) : 1;
  std::vector<ScanSlot> slots(static_cast<size_t>(window));
  std::vector<WorkerReader> readers(static_cast<size_t>(threads));
  bool exact = job->exact;
  NullProgress silent;
  ProgressReporter *progress = job->progress != nullptr ? job->progress : &silent;
  if (log == nullptr) log = gen_null_stream(kContext);
  progress->phase("written");
  auto name_damage = [&] {
    if (index->recovered && !damage_named && !comparing) {
      fprintf(log, "\n<BR>Damaged scan index: %s.", html_text_escaped(index->damage));
      damage_named = true;
    }
  };

  // The DTA layout carries M+H: the proton's mass from the chemistry when the start-up
  // loaded it, else from the hydrogen mass it ships with.
  double hydrogen = get_weightsHydrogenMass();
  double proton = protonMassOf(hydrogen > 0 ? hydrogen : kShippedHydrogenMass);
  // The MGF files the run's spectra came from, each written whole, in scan order, and
  // named once every spectrum is in it.
  struct MgfOutput {
    GenOutputFile *output;
    int spectra;
    std::string id;  // the parentFileID of its scans, when they give its bytes back
    // Of the bytes as written: the name may lead elsewhere by the time it could be read.
    Sha1Context digest;
  };
  int64_t restored_differing = 0;
  std::vector<std::pair<std::string, MgfOutput>> mgf_outputs;
  auto add_mgf_block = [&](const ScanSlot &slot) {
    MgfOutput *found = nullptr;
    for (auto &[name, output] : mgf_outputs)
      if (name == slot.mgf_name) found = &output;
    if (found == nullptr) {
      mgf_outputs.emplace_back(slot.mgf_name, MgfOutput{output_dir_open_file(output_dir, slot.mgf_name.c_str(), kContext),
                                                        0, slot.mgf_id, Sha1Context{}});
      found = &mgf_outputs.back().second;
      sha1Reset(&found->digest);
    }
    if (fwrite(slot.text.bytes, 1, slot.text.length, found->output->stream) != slot.text.length)
      gen_fatal_system_message(errno, "File write (fwrite) failure.\n%s\nFilename = %s.\n", kContext,
                               gen_message_value(found->output->final_name));
    sha1Update(&found->digest, reinterpret_cast<const unsigned char *>(slot.text.bytes), slot.text.length);
    ++found->spectra;
  };

  auto name_file = [&](ScanSlot &slot) {
    if (slot.skipped) {
      ++job->skipped;
      return;
    }
    if (slot.differs) ++restored_differing;
    ++job->dialect_files[static_cast<int>(slot.dialect)];
    if (slot.unchanged) {
      ++job->unchanged;
      return;
    }
    // A name free when its file was staged can since be taken by the job's own earlier
    // file of that name (a run may name a file twice; on workers that file may not have
    // had its name yet when this one was compared), or by another writer: compared here,
    // so that every thread count finds what the single thread finds.
    if (job->keep_same && slot.staged->earlier_fd < 0 && !gen_name_staged_output_if_free(slot.staged, kContext) &&
        output_dir_compare(output_dir, slot.staged->entry_name, slot.text.bytes, slot.text.length) == 1) {
      ++job->unchanged;
      return;
    }
    gen_name_staged_output(slot.staged, kContext);
    ++job->written;
  };
  auto work = [&](const PipelineItem &item) {
    ScanSlot &slot = slots[static_cast<size_t>(item.slot)];
    // The earlier file of the slot's last name is removed here, on this thread.
    slot.release_staged();
    int k = static_cast<int>(item.index) + 1;
    FILE *scans = stream;
    int64_t offset;
    slot.needs_index = false;
    slot.skipped = false;
    slot.unchanged = false;
    slot.wrote_line.clear();
    if (item.pipeline == nullptr) {
      // An entry that does not lead to its scan replaces the index by the scans found by
      // reading; the count may change then.
      // The entry is checked through the window, which reads the scan's bytes anyway;
      // only one that fails goes to scanOffset, which checks it again on the run's own
      // stream and replaces the index.
      bool leads = k <= index->count && (index->recovered || (index->ids[k] >= 0 &&
                                                              scanStartTagAt(stream, index->offsets[k], index->ids[k])));
      offset = leads ? index->offsets[k] : scanOffset(index, k);
      name_damage();
    } else {
      WorkerReader &reader = readers[static_cast<size_t>(item.worker)];
      if (reader.stream == nullptr) {
        // The file the index was read from, not whatever holds its name now: a run
        // condensed again meanwhile is renamed over that name, and a worker that opened
        // the name would read the new file's scans at the old file's offsets. Windows
        // read the one descriptor at offsets, each on its own.
        reader.stream = gen_open_named_read_window(file, kReadWindowBytes, mzxml_name, kContext);
      }
      scans = reader.stream;
      // The index stays as it is while the workers run: the entry is only checked here,
      // as scanOffset checks it; one that fails sends the rest of the run to the main
      // thread, which replaces the index where the single thread does.
      offset = index->offsets[k];
      if (!index->recovered && !(index->ids[k] >= 0 && scanStartTagAt(scans, offset, index->ids[k]))) {
        slot.needs_index = true;
        return;
      }
    }

    ScanRecord *scan = nullptr;
    PrecursorRecord *precursor = nullptr;
    ParentFileRecord *parent_file = nullptr;
    readScanHeaderMZXMLfile(scans, offset, &scan, &precursor, &parent_file);
    const char *parent_file_name = parent_file->parentFileName;

    append_line(&slot.read_line,
                "\n<BR>num %ld msLevel %d parentFileName %s parentFileID %s precursorMz %f peaksCount %d",
                static_cast<long>(scan->num), scan->msLevel, html_text_escaped(parent_file_name),
                html_text_escaped(parent_file->parentFileID), precursor->precursorMz, scan->peaksCount);
    // On the single thread the line goes out at once, before anything the scan's own
    // failure writes; on workers the failure waits for its turn behind the line.
    if (item.pipeline == nullptr) {
      if (!comparing) fprintf(log, "%s", slot.read_line.c_str());
      slot.read_line.clear();
    } else {
      item.mark_shown();
    }

    PeakPair *pairs = nullptr;
    if (job->name_run) {
      char problem[GEN_MESSAGE_BUFFER_SIZE];
      if (tryReadPeaksMZXMLfile(scans, offset, &pairs, scan->peaksCount, problem, sizeof problem) != 0)
        gen_stop(1, "%sFilename = %s.\n", problem, gen_message_value(mzxml_name));
    } else {
      readPeaksMZXMLfile(scans, offset, &pairs, scan->peaksCount);
    }

    ExpandTarget target = expand_target(run_stem, scan, precursor, parent_file_name);
    if (target.fate == ExpandFate::kRefuse) gen_stop(1, "%s", target.message.c_str());
    if (target.fate == ExpandFate::kSkip) {
      slot.skipped = true;
      if (item.pipeline == nullptr && !comparing) {
        name_file(slot);
        progress->report(k, index->count);
      }
      gen_free(precursor, kContext);
      gen_free(const_cast<char *>(parent_file_name), kContext);
      freeParentFileRecords(parent_file, 1);
      gen_free(pairs, kContext);
      freeScanRecord(scan);
      return;
    }
    const char *file_name = target.name.c_str();

    char output_name[kOutputNameSize];
    compose_output_name(output_name, directory, file_name);
    // Each file is written in the layout of the dialect it was read in, so that it reads
    // back, here and in other readers, with its precursor, charge and peaks.
    PeakListDialect dialect = peakListDialectOf(file_name);
    slot.dialect = dialect;
    slot.mgf_block = isMgfFileName(file_name);
    slot.mgf_name = file_name;
    // An archived run gives every file back as it was, byte for byte.
    std::string title, archived;
    readScanExtras(scans, offset, &title, &archived);
    if (!archived.empty()) {
      std::string bytes;
      if (!bytesOfArchiveText(archived.data(), archived.size(), &bytes))
        gen_stop(1, "\n<BR>No file written: the bytes kept for %s are damaged", html_text_escaped(parent_file_name));
      slot.text.length = 0;
      appendPklText(&slot.text, bytes.data(), bytes.size());
      slot.mgf_id = parent_file->parentFileID;
    } else if (slot.mgf_block) {
      slot.mgf_id.clear();
      MgfBlockHead head{title.empty() ? file_name : title.c_str(), precursor->precursorMz,
                        precursor->precursorIntensity, precursor->precursorCharge,
                        scan->retentionTime > 0 ? scan->retentionTime : -1.0, scan->num};
      formatMgfBlock(&slot.text, head, pairs, scan->peaksCount);
    } else if (dialect == PeakListDialect::kDta) {
      formatDtaText(&slot.text, precursor->precursorMz, precursor->precursorCharge, pairs, scan->peaksCount,
                    proton, exact);
    } else if (dialect == PeakListDialect::kMic) {
      formatMicText(&slot.text, precursor->precursorMz, precursor->precursorCharge, pairs, scan->peaksCount, exact);
    } else {
      (exact ? formatExactPklText : formatPklText)(&slot.text, precursor->precursorMz,
                                                   precursor->precursorIntensity,
                                                   precursor->precursorCharge, pairs, scan->peaksCount);
    }
    if (slot.mgf_block) {
      PeakPair last = scan->peaksCount > 0 ? pairs[scan->peaksCount - 1] : PeakPair{0, 0};
      append_line(&slot.wrote_line, "\n<BR>Added to file: %s peaksCount read %d %f % f",
                  html_text_escaped(output_name), scan->peaksCount, last.mz, last.intensity);
      // An MGF file is written whole at the job's end: nothing of it to compare per scan.
      if (item.pipeline == nullptr && !comparing) {
        add_mgf_block(slot);
        fprintf(log, "%s", slot.wrote_line.c_str());
        progress->report(k, index->count);
      }
      gen_free(precursor, kContext);
      gen_free(const_cast<char *>(parent_file_name), kContext);
      freeParentFileRecords(parent_file, 1);
      gen_free(pairs, kContext);
      freeScanRecord(scan);
      return;
    }
    // The file holds exactly these bytes once it is written (a failed write ends the run),
    // so they are digested here rather than read back from the disk.
    char *digest = sha1OfBytes(reinterpret_cast<const unsigned char *>(slot.text.bytes), slot.text.length);
    // A file given back from its bytes must be the file its scan was made from.
    slot.differs = !archived.empty() && strcasecmp(digest, parent_file->parentFileID) != 0;

    // The file appears under its name only once every byte is written; a run that fails on
    // the way (a full disk) leaves an earlier file of that name as it was. Files are
    // written on the workers in any order and named in scan order (in finish): none after
    // a scan that fails, and the names change in the order the single thread gives them.
    if (comparing) {
      if (output_dir_compare(output_dir, file_name, slot.text.bytes, slot.text.length) == 0 &&
          differing++ == 0)
        first_differing = output_name;
    } else {
      slot.unchanged = job->keep_same && !output_dir->names_free &&
                       output_dir_compare(output_dir, file_name, slot.text.bytes, slot.text.length) == 1;
      if (!slot.unchanged)
        slot.staged = output_dir_stage(output_dir, file_name, slot.text.bytes, slot.text.length,
                                       item.pipeline != nullptr, kContext);
      // A scan without peaks shows 0 and 0 for its last peak.
      PeakPair last = scan->peaksCount > 0 ? pairs[scan->peaksCount - 1] : PeakPair{0, 0};
      append_line(&slot.wrote_line, "\n<BR>Wrote file: %s peaksCount read %d Final sha1 %s %f % f",
                  html_text_escaped(output_name), scan->peaksCount, digest, last.mz, last.intensity);
      if (slot.differs)
        slot.wrote_line += std::string("\n<BR>Restored file differs: ") + html_text_escaped(output_name) +
                           " has SHA-1 " + digest + ", its scan was made from " +
                           html_text_escaped(parent_file->parentFileID);
      if (item.pipeline == nullptr) {
        name_file(slot);
        fprintf(log, "%s", slot.wrote_line.c_str());
        progress->report(k, index->count);
      }
    }
    gen_free(digest, kContext);

    gen_free(precursor, kContext);
    gen_free(const_cast<char *>(parent_file_name), kContext);
    freeParentFileRecords(parent_file, 1);
    gen_free(pairs, kContext);
    freeScanRecord(scan);
  };
  // The scan's line, then the file's, as the single thread writes them; a failure's own
  // text follows the line of its scan (shown_before_failure).
  auto finish = [&](const PipelineItem &item) {
    if (item.pipeline == nullptr) return;
    ScanSlot &slot = slots[static_cast<size_t>(item.slot)];
    if (slot.needs_index) {
      item.stop_here();
      return;
    }
    fprintf(log, "%s", slot.read_line.c_str());
    if (slot.mgf_block)
      add_mgf_block(slot);
    else
      name_file(slot);
    fprintf(log, "%s", slot.wrote_line.c_str());
    progress->report(item.index + 1, index->count);
  };
  auto shown_before_failure = [&](const PipelineItem &item) {
    fprintf(log, "%s", slots[static_cast<size_t>(item.slot)].read_line.c_str());
  };
  bool was_free = output_dir->names_free;
  bool empty = output_dir_empty(output_dir);
  if (!job->replace && !empty) {
    comparing = true;
    for (int k = 1; k <= index->count; ++k) work(PipelineItem{k - 1, 0, 0, nullptr});
    comparing = false;
    if (differing > 0)
      gen_fatal_message("%s holds other bytes than the run gives it: %lld of the files in %s differ. Nothing was "
                        "written (--replace writes over them).\n",
                        gen_message_value(first_differing.c_str()), static_cast<long long>(differing),
                        gen_message_value(directory[0] != '\0' ? directory : "./"));
  }
  output_dir->names_free = empty;
  int first_alone = 1;
  if (threads > 1) {
    // A run that needs no index at all says so before its first scan, as the single
    // thread does.
    name_damage();
    first_alone += static_cast<int>(
        pipeline_run(PipelinePlan{index->count, threads, window}, work, finish, shown_before_failure));
    // Files the workers wrote past a scan whose entry failed are written again, alone.
    for (ScanSlot &slot : slots) slot.release_staged();
  }
  // The count is read at every step: a damaged entry found on the way replaces the index
  // by the scans found by reading.
  for (int k = first_alone; k <= index->count; ++k) work(PipelineItem{k - 1, 0, 0, nullptr});
  progress->finish();
  for (auto &[name, mgf] : mgf_outputs) {
    std::string final_name = mgf.output->final_name;
    gen_commit_output(mgf.output, kContext);
    ++job->written;
    ++job->dialect_files[static_cast<int>(PeakListDialect::kMgf)];
    unsigned char digest_bytes[SHA1_DIGEST_BYTES];
    sha1Finish(&mgf.digest, digest_bytes);
    char digest[SHA1_TEXT_LENGTH + 1];
    sha1DigestText(digest_bytes, digest);
    fprintf(log, "\n<BR>Wrote file: %s spectra %d Final sha1 %s", html_text_escaped(final_name.c_str()), mgf.spectra,
            digest);
    if (!mgf.id.empty() && strcasecmp(digest, mgf.id.c_str()) != 0) {
      fprintf(log, "\n<BR>Restored file differs: %s has SHA-1 %s, its scans were made from %s",
              html_text_escaped(final_name.c_str()), digest, html_text_escaped(mgf.id.c_str()));
      ++restored_differing;
    }
  }
  if (job->skipped > 0) fprintf(log, "\n<BR>MS1 scans skipped: %lld", static_cast<long long>(job->skipped));
  if (restored_differing > 0)
    gen_fatal_message("%lld of the files given back from the bytes the run keeps differ from the SHA-1 their scans "
                      "carry.\n%s\nFilename = %s.\n",
                      static_cast<long long>(restored_differing), kContext, gen_message_value(mzxml_name));

  for (WorkerReader &reader : readers)
    if (reader.stream != nullptr) gen_close_stream(reader.stream, kContext);
  // One flush of the file system for all the files, instead of one per file (a few times
  // the cost of writing them, measured by bench/durability_bench): a power loss before
  // this point may cost files of this run. An earlier file replaced by one of them keeps
  // its whole content or gets the whole new one on ext4 and btrfs, which write a file
  // renamed over another out before the rename; on XFS and others the name may be left
  // with an empty or partial file (the start of the write as each file is staged makes
  // that unlikely, not impossible; fsync before each rename would cost the flush per file
  // measured above).
  if (index->count > 0) output_dir_sync(output_dir, kContext);
  for (ScanSlot &slot : slots) slot.release_staged();
  output_dir->names_free = was_free;
  if (job->output == nullptr) output_dir_close(output_dir);
  gen_close_stream(stream, kContext);
  closeScanIndex(index);
  return 0;
}
