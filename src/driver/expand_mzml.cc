// Expanding an mzML run, whoever wrote it, spectrum by spectrum in file order: the
// spectra found through the index (or by reading the file when it has none), each written
// as driver/expand_names.h names it, with the progress lines of the mzXML expansion and
// the same job options (driver/jobs.h).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "codec/escape.h"
#include "codec/sha1.h"
#include "driver/expand_names.h"
#include "chemistry/weights.h"
#include "driver/jobs.h"
#include "peaklist/dta.h"
#include "peaklist/mgf.h"
#include "peaklist/mic.h"
#include "peaklist/pkl_text.h"
#include "runs/mzml/mzml_reader.h"
#include "support/gen.h"
#include "support/output_dir.h"
#include "support/paths.h"
#include "support/progress.h"

namespace {

const char *const kContext = "Function: expand_mzML_to_pkl";

// The peak list a spectrum was made from: the sourceFile its "file=" native id names
// (the single peak list nativeID format, one file a spectrum). A sourceFile named by
// sourceFileRef alone may hold many spectra (an MGF file, a raw file), so its name is
// not one spectrum's; nor is an MGF file's, whatever names it.
const MzmlSourceFileEntry *peak_list_of(const MzmlFile *file) {
  const std::string &id = file->last_id;
  if (id.compare(0, 5, "file=") != 0) return nullptr;
  const MzmlSourceFileEntry *source = mzmlSourceFileOf(file, id, "");
  if (source != nullptr && isMgfFileName(source->name.c_str())) return nullptr;
  return source;
}

ssize_t write_nowhere(void *, const char *, size_t size) { return static_cast<ssize_t>(size); }

FILE *null_stream() {
  static FILE *stream = [] {
    cookie_io_functions_t functions{};
    functions.write = write_nowhere;
    return fopencookie(nullptr, "w", functions);
  }();
  if (stream == nullptr) gen_fatal_system_message(errno, "Memory allocation (fopencookie) failure.\n%s\n", kContext);
  return stream;
}

// One spectrum's file: what it is named, its bytes and its page lines.
struct Written {
  ExpandTarget target;
  std::string read_line;
  int32_t peaks = 0;
  PklText text{};
  ~Written() { freePklText(&text); }
};

}  // namespace

int expand_mzml_run(ExpandJob *job) {
  FILE *log = job->log != nullptr ? job->log : null_stream();
  std::string run_stem = expand_run_stem(job->run);
  MzmlFile *file = openMzmlFile(job->run);
  const char *directory = job->output_dir != nullptr ? job->output_dir : "";
  OutputDir *output_dir = job->output != nullptr ? job->output : output_dir_open(directory, kContext);
  NullProgress silent;
  ProgressReporter *progress = job->progress != nullptr ? job->progress : &silent;
  progress->phase("written");
  int count = static_cast<int>(file->offsets.size());
  Written w;
  // The DTA layout carries M+H: the proton's mass from the chemistry when the start-up
  // loaded it, else from the hydrogen mass it ships with.
  double hydrogen = get_weightsHydrogenMass();
  double proton = protonMassOf(hydrogen > 0 ? hydrogen : kShippedHydrogenMass);

  // The spectrum at position, its fate and its file's bytes into w; returns its last peak
  // (0 and 0 without peaks).
  auto read = [&](int position) {
    ScanRecord *scan = nullptr;
    PrecursorRecord *precursor = nullptr;
    PeakPair *pairs = nullptr;
    readMzmlSpectrum(file, position, &scan, &precursor, &pairs);
    const MzmlSourceFileEntry *source = peak_list_of(file);
    std::string parent_name = source != nullptr ? source->name : "";
    char numbers[160];
    snprintf(numbers, sizeof numbers, "\n<BR>num %ld msLevel %d parentFileName ", static_cast<long>(scan->num),
             scan->msLevel);
    w.read_line = numbers;
    w.read_line += html_text_escaped(parent_name.c_str());
    w.read_line += " parentFileID ";
    w.read_line += html_text_escaped(source != nullptr ? source->sha1.c_str() : "");
    snprintf(numbers, sizeof numbers, " precursorMz %f peaksCount %d", precursor->precursorMz, scan->peaksCount);
    w.read_line += numbers;
    w.target = expand_target(run_stem, scan, precursor, parent_name.c_str());
    w.peaks = scan->peaksCount;
    // Each file in the layout of the dialect its name says, as the mzXML expansion writes
    // them.
    PeakListDialect dialect = peakListDialectOf(w.target.name.c_str());
    bool writing = w.target.fate == ExpandFate::kWrite;
    if (writing && dialect == PeakListDialect::kDta) {
      formatDtaText(&w.text, precursor->precursorMz, precursor->precursorCharge, pairs, scan->peaksCount, proton,
                    job->exact);
    } else if (writing && dialect == PeakListDialect::kMic) {
      formatMicText(&w.text, precursor->precursorMz, precursor->precursorCharge, pairs, scan->peaksCount, job->exact);
    } else if (writing) {
      (job->exact ? formatExactPklText : formatPklText)(&w.text, precursor->precursorMz,
                                                        precursor->precursorIntensity, precursor->precursorCharge,
                                                        pairs, scan->peaksCount);
    }
    PeakPair last = scan->peaksCount > 0 ? pairs[scan->peaksCount - 1] : PeakPair{0, 0};
    gen_free(pairs, kContext);
    gen_free(precursor, kContext);
    freeScanRecord(scan);
    return last;
  };

  // A job that must not write over other bytes first goes through the run comparing.
  if (!job->replace && !output_dir_empty(output_dir)) {
    int64_t differing = 0;
    std::string first_differing;
    for (int position = 0; position < count; ++position) {
      read(position);
      if (w.target.fate == ExpandFate::kRefuse) {
        fprintf(log, "%s", w.read_line.c_str());
        gen_stop(1, "%s", w.target.message.c_str());
      }
      if (w.target.fate == ExpandFate::kWrite &&
          output_dir_compare(output_dir, w.target.name.c_str(), w.text.bytes, w.text.length) == 0 &&
          differing++ == 0)
        first_differing = std::string(directory) + w.target.name;
    }
    if (differing > 0)
      gen_fatal_message("%s holds other bytes than the run gives it: %lld of the files in %s differ. Nothing was "
                        "written (--replace writes over them).\n",
                        gen_message_value(first_differing.c_str()), static_cast<long long>(differing),
                        gen_message_value(directory[0] != '\0' ? directory : "./"));
  }

  for (int position = 0; position < count; ++position) {
    PeakPair last = read(position);
    fprintf(log, "%s", w.read_line.c_str());
    if (w.target.fate == ExpandFate::kRefuse) gen_stop(1, "%s", w.target.message.c_str());
    if (w.target.fate == ExpandFate::kSkip) {
      ++job->skipped;
    } else {
      const char *name = w.target.name.c_str();
      std::string output_name = std::string(directory) + name;
      ++job->dialect_files[static_cast<int>(peakListDialectOf(name))];
      char *digest = sha1OfBytes(reinterpret_cast<const unsigned char *>(w.text.bytes), w.text.length);
      if (job->keep_same && output_dir_compare(output_dir, name, w.text.bytes, w.text.length) == 1) {
        ++job->unchanged;
      } else {
        GenStagedOutput *staged = output_dir_stage(output_dir, name, w.text.bytes, w.text.length, false, kContext);
        gen_name_staged_output(staged, kContext);
        gen_release_staged_output(staged);
        ++job->written;
      }
      fprintf(log, "\n<BR>Wrote file: %s peaksCount read %d Final sha1 %s %f % f",
              html_text_escaped(output_name.c_str()), static_cast<int>(w.peaks), digest, last.mz, last.intensity);
      gen_free(digest, kContext);
    }
    progress->report(position + 1, count);
  }
  progress->finish();
  if (job->skipped > 0) fprintf(log, "\n<BR>MS1 scans skipped: %lld", static_cast<long long>(job->skipped));
  if (count > 0) output_dir_sync(output_dir, kContext);
  if (job->output == nullptr) output_dir_close(output_dir);
  closeMzmlFile(file);
  return 0;
}
