// Condensing into indexed mzML: the same spectra, pipeline and progress as the mzXML run,
// each listed file a sourceFile of its own (its name, its directory, its format and its
// SHA-1). A spectrum of a peak-list file of one spectrum is identified by its file in the
// single peak list nativeID format ("file=F3"); one of an MGF file, whose many spectra
// share its sourceFile, by its place in the run ("index=7", the multiple peak list
// nativeID format), which no other spectrum of the run has.
//
// The header carries every file's digest, and the fileChecksum covers the header: with
// the digests only known as each file is read, the whole document would be read back
// after its last spectrum, on one thread while every worker waits. With workers to share
// it, the files are digested first, on the workers, so that the header is final and the
// document is digested as it is written; each file is digested again as its spectrum is
// read, and a file that changed in between puts its header entry right at the footer, at
// the cost of that read back. On one or two threads the read back costs less than reading
// every file twice.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "codec/sha1.h"
#include "driver/condense.h"
#include "peaklist/mgf.h"
#include "runs/mzml/mzml_writer.h"
#include "support/confined_open.h"
#include "support/gen.h"
#include "support/output_dir.h"
#include "support/paths.h"
#include "support/pipeline.h"
#include "support/syscalls.h"

namespace {

const char *const kSoftwareVersion = "1.0";

// Whether the run names a data file of its own, as the first sourceFile: one given that
// is not the first listed file (which names the run's parent when none is given).
bool has_data_file(const char *data_file, const char *query_dir, const CondenseSources &sources) {
  if (data_file == nullptr || data_file[0] == '\0') return false;
  std::string first = std::string(query_dir) + sources.file_name(0);
  return first != data_file;
}

constexpr MzmlTerm kMultiplePeakListNativeId = {"MS:1000774", "multiple peak list nativeID format"};

// Set by the opening, read by the formatting (on the workers, which start after it) and
// the writing: the sourceFile of each spectrum (0 for the first listed file) and whether
// it shares its file with others; the data file shifts every listed file's by one.
std::vector<int> source_of_item;
std::vector<bool> shared_file;
int source_shift = 0;

int source_of(int index) {
  return index >= 0 && static_cast<size_t>(index) < source_of_item.size() ? source_of_item[static_cast<size_t>(index)]
                                                                          : index;
}
bool shares_file(int index) {
  return index >= 0 && static_cast<size_t>(index) < shared_file.size() && shared_file[static_cast<size_t>(index)];
}

// The sourceFile ids: "F" and the file's place, the data file 0. MSToolkit (and Comet,
// which reads through it) takes an "S" in a native id for the start of a scan number:
// an id holding one followed by a letter reads as no scan at all, and the run as empty.
std::string source_file_id(int place) { return "F" + std::to_string(place); }
std::string source_id(int index) { return source_file_id(source_of(index) + 1); }
std::string spectrum_id(int index) {
  return shares_file(index) ? "index=" + std::to_string(index) : "file=" + source_id(index);
}

// The fewest threads at which the files are digested before the header.
constexpr int kThreadsToDigestFirst = 3;

using DigestText = std::array<char, SHA1_TEXT_LENGTH + 1>;

// The digest of the file at path into *text, or false (nothing set) when it cannot be
// opened as a regular file or read whole. Never fatal: the spectrum's own read meets
// whatever failed here, in its turn.
bool digest_ahead(const char *path, std::string *buffer, DigestText *text) {
  int fd = confined_open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) return false;
  struct stat status;
  bool read = gen_syscalls.fstat_fn(fd, &status) == 0 && S_ISREG(status.st_mode);
  size_t length = 0;
  if (read) {
    buffer->resize(static_cast<size_t>(status.st_size) + 1);
    for (;;) {
      if (length == buffer->size()) buffer->resize(buffer->size() * 2);
      ssize_t got = gen_syscalls.read_fn(fd, buffer->data() + length, buffer->size() - length);
      if (got < 0) read = false;
      if (got <= 0) break;
      length += static_cast<size_t>(got);
    }
  }
  gen_syscalls.close_fn(fd);
  if (!read) return false;
  sha1TextOfBytes(reinterpret_cast<const unsigned char *>(buffer->data()), length, text->data());
  return true;
}

// Whether spectrum k is the first of its sourceFile: every spectrum of a run without MGF
// files, the first of each MGF file's.
bool starts_source(int32_t k) {
  return source_of_item.empty() || k == 0 ||
         source_of_item[static_cast<size_t>(k)] != source_of_item[static_cast<size_t>(k - 1)];
}

FILE *open_mzml(const CondenseJob &job, const CondenseSources &sources, const char *data_file) {
  const char *context = "Function: openCondensedMzmlFile";
  const char *query_dir = job.source_dir;
  int32_t scanCount = sources.count();
  std::string output_path = std::string(job.output_dir) + job.output_name;
  const char *path = output_path.c_str();
  bool data = has_data_file(data_file, query_dir, sources);
  source_shift = data ? 1 : 0;

  // The spectra of an MGF file follow each other in the list, each named by the file; a
  // run without MGF files keeps nothing per spectrum here, spectrum k being file k.
  source_of_item.clear();
  shared_file.clear();
  int source_count = scanCount;
  if (!sources.items.empty()) {
    source_of_item.assign(static_cast<size_t>(scanCount), 0);
    shared_file.assign(static_cast<size_t>(scanCount), false);
    source_count = 0;
    for (int32_t k = 0; k < scanCount; ++k) {
      const char *name = sources.file_name(k);
      bool mgf = isMgfFileName(name);
      if (mgf && k > 0 && shared_file[static_cast<size_t>(k - 1)] && strcmp(name, sources.file_name(k - 1)) == 0) {
        source_of_item[static_cast<size_t>(k)] = source_of_item[static_cast<size_t>(k - 1)];
        shared_file[static_cast<size_t>(k)] = true;
        continue;
      }
      source_of_item[static_cast<size_t>(k)] = source_count++;
      shared_file[static_cast<size_t>(k)] = mgf;
    }
  }
  int32_t file_count = source_count + source_shift;

  FILE *stream = openMzmlFileForWriting(scanCount, file_count, job.output, job.output_name);
  setMzmlSpectrumIds(spectrum_id);
  writeMzmlHeaderStart(stream, file_count);
  if (data) {
    const char *data_name = gen_filename_from_path(data_file);
    std::string directory(data_file, static_cast<size_t>(data_name - data_file));
    char *data_location = mzmlLocationOfDirectory(directory.c_str());
    char *data_digest = sha1OfFile(data_file);
    std::string id = source_file_id(0);
    writeMzmlSourceFile(stream, {id.c_str(), data_name, data_location, mzmlFileFormatOf(data_name), MZML_NO_NATIVE_ID,
                                 data_digest});
    gen_free(data_location, context);
    gen_free(data_digest, context);
  }
  // Each sourceFile is written as its turn comes, with the digest found ahead for it or
  // none: nothing is held for the files but the window's digests.
  char *location = mzmlLocationOfDirectory(query_dir);
  auto write_source = [&](int32_t k, const char *digest) {
    const char *name = sources.file_name(k);
    bool mgf = shares_file(k);
    std::string id = source_id(k);
    writeMzmlSourceFile(stream, {id.c_str(), name, location, mzmlFileFormatOf(name),
                                 mgf ? kMultiplePeakListNativeId : MZML_SINGLE_PEAK_LIST_NATIVE_ID, digest});
  };
  int threads = job.threads > 0 ? job.threads : pipeline_threads();
  if (threads >= kThreadsToDigestFirst) {
    // MGF files are left out: their digest is known from their listing, and one large file
    // would hold every other worker.
    int window = threads * 64 > 4096 ? 4096 : threads * 64;
    std::vector<DigestText> digests(static_cast<size_t>(window));
    std::vector<std::string> buffers(static_cast<size_t>(threads));
    auto work = [&](const PipelineItem &item) {
      auto k = static_cast<int32_t>(item.index);
      DigestText &digest = digests[static_cast<size_t>(item.slot)];
      digest[0] = '\0';
      const char *name = sources.file_name(k);
      if (!starts_source(k) || isMgfFileName(name)) return;
      std::string file_path = std::string(query_dir) + name;
      if (!digest_ahead(file_path.c_str(), &buffers[static_cast<size_t>(item.worker)], &digest)) digest[0] = '\0';
    };
    auto finish = [&](const PipelineItem &item) {
      auto k = static_cast<int32_t>(item.index);
      const DigestText &digest = digests[static_cast<size_t>(item.slot)];
      if (starts_source(k)) write_source(k, !shares_file(k) && digest[0] != '\0' ? digest.data() : nullptr);
    };
    pipeline_run(PipelinePlan{scanCount, threads, window}, work, finish);
  } else {
    for (int32_t k = 0; k < scanCount; ++k)
      if (starts_source(k)) write_source(k, nullptr);
  }
  gen_free(location, context);

  char *run_name = gen_copy_string(gen_filename_from_path(path), context);
  char *dot = strrchr(run_name, '.');
  if (dot != nullptr && dot != run_name) *dot = '\0';
  writeMzmlHeaderEnd(stream, file_count, "scanBinder", kSoftwareVersion, run_name);
  gen_free(run_name, context);
  return stream;
}

int format_mzml(FILE *stream, const CondensedSpectrum *spectrum, int index) {
  std::string id = spectrum_id(index);
  std::string source = source_id(index);
  // A spectrum of an MGF file keeps the name the run gives it, by which the viewer finds it.
  MzmlSpectrumHead head{index, id.c_str(), source.c_str(), spectrum->title};
  ScanRecord scan{};
  scan.num = index + 1;
  scan.msLevel = spectrum->msLevel;
  scan.peaksCount = spectrum->count;
  scan.centroided = 1;
  // An MGF spectrum may carry its retention time; a peak-list file carries none (-1).
  scan.retentionTime = spectrum->retentionTime >= 0 ? spectrum->retentionTime : -1.0;
  scan.lowMz = spectrum->lowestMz;
  scan.highMz = spectrum->highestMz;
  scan.basePeakMz = spectrum->basePeakMz;
  scan.basePeakIntensity = spectrum->basePeakIntensity;
  scan.totIonCurrent = spectrum->totIonCurrent;
  // A charge the file did not give (the reader assumed one) is not written.
  PrecursorRecord precursor{spectrum->parent.mz, 0, spectrum->chargeAssumed > 0 ? 0 : spectrum->parent.charge,
                            spectrum->parent.intensity};
  return formatMzmlSpectrum(stream, &head, &scan, &precursor, spectrum->peaks);
}

int write_mzml(FILE *stream, int index, const char *text, size_t length, const char *digest) {
  setMzmlSourceFileDigest(source_of(index) + source_shift, digest);
  return writeMzmlSpectrumText(stream, index, spectrum_id(index).c_str(), text, length);
}

void finish_mzml(FILE *stream, const CondenseJob &, const CondenseSources &, const char *context) {
  writeMzmlFooter(stream);
  closeMzmlFileForWriting(stream, context);
}

}  // namespace

const CondensedRunWriter condensedMzmlWriter = {open_mzml, format_mzml, write_mzml, finish_mzml};
