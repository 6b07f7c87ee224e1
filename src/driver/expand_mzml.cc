// Expanding an mzML run, whoever wrote it: the spectra found through the index (or by
// reading the file when it has none), each written as driver/expand_names.h names it,
// with the progress lines of the mzXML expansion and the same job options
// (driver/jobs.h). The spectra are read and their files written on the pipeline's
// workers (support/pipeline.h), each reading the run's one descriptor through a window
// of its own; the files are named and the lines written in file order, so the files and
// the page are the single thread's at any thread count.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/escape.h"
#include "codec/sha1.h"
#include "driver/expand_names.h"
#include "chemistry/weights.h"
#include "driver/jobs.h"
#include "peaklist/dta.h"
#include "peaklist/mgf.h"
#include "peaklist/mic.h"
#include "peaklist/peak_list.h"
#include "peaklist/pkl_text.h"
#include "runs/mzml/mzml_reader.h"
#include "support/gen.h"
#include "support/null_stream.h"
#include "support/output_dir.h"
#include "support/paths.h"
#include "support/pipeline.h"
#include "support/progress.h"
#include "support/read_window.h"

namespace {

const char *const kContext = "Function: expand_mzML_to_pkl";

// Each thread reads the run through a window of this many bytes: the spectra of a batch
// come in with a few reads of the file.
constexpr size_t kReadWindowBytes = 1 << 20;

// The peak list a spectrum was made from: the sourceFile its "file=" native id names
// (the single peak list nativeID format, one file a spectrum). A sourceFile named by
// sourceFileRef alone may hold many spectra (an MGF file, a raw file), so its name is
// not one spectrum's; nor is an MGF file's, whatever names it.
bool peak_list_of(const MzmlFile *file, const std::string &id, MzmlSourceFileEntry *source) {
  if (id.compare(0, 5, "file=") != 0) return false;
  return mzmlFindSourceFile(file, id, "", source) && !isMgfFileName(source->name.c_str());
}

const std::string kNoName;

void append_line(std::string *line, const char *format, ...) __attribute__((format(printf, 2, 3)));
void append_line(std::string *line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  gen_append_formatted(line, format, args);
  va_end(args);
}

// What a spectrum leaves between its work and its lines: what its file is named, its
// bytes, and the lines the page gets for it.
struct SpectrumSlot {
  MzmlSourceFileEntry source;  // the peak list the spectrum was made from
  ExpandTarget target;
  std::string read_line;
  std::string wrote_line;
  PklText text{};
  PeakListDialect dialect = PeakListDialect::kPkl;  // the layout the file is written in
  bool unchanged = false;  // the file held these bytes already: left as it was
  bool differs = false;    // comparing: something else holds the file's name
  // The spectrum's file, written and waiting for its name; after the naming, what is left
  // of it (the earlier file of the name, held open) goes when the slot is next taken.
  GenStagedOutput *staged = nullptr;
  SpectrumSlot() = default;
  SpectrumSlot(const SpectrumSlot &) = delete;
  SpectrumSlot &operator=(const SpectrumSlot &) = delete;
  ~SpectrumSlot() {
    release_staged();
    freePklText(&text);
  }
  void release_staged() {
    gen_release_staged_output(staged);
    staged = nullptr;
  }
};

}  // namespace

int expand_mzml_run(ExpandJob *job) {
  FILE *log = job->log != nullptr ? job->log : gen_null_stream(kContext);
  std::string run_stem = expand_run_stem(job->run);
  MzmlFile *file = openMzmlFile(job->run, job->mzml_source_part);
  const char *directory = job->output_dir != nullptr ? job->output_dir : "";
  OutputDir *output_dir = job->output != nullptr ? job->output : output_dir_open(directory, kContext);
  NullProgress silent;
  ProgressReporter *progress = job->progress != nullptr ? job->progress : &silent;
  progress->phase("written");
  int count = static_cast<int>(file->offsets.size());
  // The DTA layout carries M+H: the proton's mass from the chemistry when the start-up
  // loaded it, else from the hydrogen mass it ships with.
  double hydrogen = get_weightsHydrogenMass();
  double proton = protonMassOf(hydrogen > 0 ? hydrogen : kShippedHydrogenMass);

  int threads = pipeline_threads();
  if (threads > count) threads = count > 1 ? count : 1;
  // Each slot may hold a written file waiting for its name: an open descriptor, and a
  // temporary file a failed run removes.
  int window = threads > 1 ? std::min(threads * 8, 128) : 1;
  std::vector<SpectrumSlot> slots(static_cast<size_t>(window));
  // The calling thread's window, and each worker's, opened at its first spectrum: all
  // over the descriptor the index was read from, never the run's name again (a run
  // written anew meanwhile is renamed over it).
  FILE *main_stream = gen_open_named_read_window(file->stream, kReadWindowBytes, job->run, kContext);
  std::vector<FILE *> readers(static_cast<size_t>(threads), nullptr);
  // A job that must not write over other bytes first goes through the run comparing.
  bool comparing = false;
  int64_t differing = 0;
  std::string first_differing;

  // The spectrum's file into the slot, and its lines; on the single thread its lines are
  // written and its file named here at once, as each step is done.
  auto work = [&](const PipelineItem &item) {
    SpectrumSlot &slot = slots[static_cast<size_t>(item.slot)];
    // The earlier file of the slot's last name is removed here, on this thread.
    slot.release_staged();
    slot.unchanged = false;
    slot.differs = false;
    slot.wrote_line.clear();
    bool alone = item.pipeline == nullptr;
    FILE *stream = main_stream;
    if (!alone) {
      FILE *&reader = readers[static_cast<size_t>(item.worker)];
      if (reader == nullptr) reader = gen_open_named_read_window(file->stream, kReadWindowBytes, job->run, kContext);
      stream = reader;
    }
    int position = static_cast<int>(item.index);
    ScanRecord *scan = nullptr;
    PrecursorRecord *precursor = nullptr;
    PeakPair *pairs = nullptr;
    MzmlSpectrumNames names;
    readMzmlSpectrumFrom(file, stream, position, &scan, &precursor, &pairs, &names);
    MzmlSourceFileEntry &source = slot.source;
    bool from_peak_list = peak_list_of(file, names.id, &source);
    const std::string &parent_name = from_peak_list ? source.name : kNoName;
    char numbers[160];
    snprintf(numbers, sizeof numbers, "\n<BR>num %ld msLevel %d parentFileName ", static_cast<long>(scan->num),
             scan->msLevel);
    slot.read_line = numbers;
    slot.read_line += html_text_escaped(parent_name.c_str());
    slot.read_line += " parentFileID ";
    slot.read_line += html_text_escaped(from_peak_list ? source.sha1.c_str() : "");
    snprintf(numbers, sizeof numbers, " precursorMz %f peaksCount %d", precursor->precursorMz, scan->peaksCount);
    slot.read_line += numbers;
    slot.target = expand_target(run_stem, scan, precursor, parent_name.c_str());
    // Each file in the layout of the dialect its name says, as the mzXML expansion writes
    // them.
    const char *extension = gen_extension_from_filename(slot.target.name.c_str());
    slot.dialect = peakListDialectOf(slot.target.name.c_str());
    bool writing = slot.target.fate == ExpandFate::kWrite;
    slot.text.length = 0;
    if (writing && strcmp(extension, "dta") == 0) {
      formatDtaText(&slot.text, precursor->precursorMz, precursor->precursorCharge, pairs, scan->peaksCount, proton,
                    job->exact);
    } else if (writing && strcmp(extension, "mic") == 0) {
      formatMicText(&slot.text, precursor->precursorMz, precursor->precursorCharge, pairs, scan->peaksCount,
                    job->exact);
    } else if (writing) {
      (job->exact ? formatExactPklText : formatPklText)(&slot.text, precursor->precursorMz,
                                                        precursor->precursorIntensity, precursor->precursorCharge,
                                                        pairs, scan->peaksCount);
    }
    int32_t peaks = scan->peaksCount;
    PeakPair last = peaks > 0 ? pairs[peaks - 1] : PeakPair{0, 0};
    gen_free(pairs, kContext);
    gen_free(precursor, kContext);
    freeScanRecord(scan);

    // The spectrum's line comes before whatever its file's failure says; when comparing,
    // only before the refusal.
    if (slot.target.fate == ExpandFate::kRefuse || !comparing) {
      if (alone) {
        fprintf(log, "%s", slot.read_line.c_str());
      } else {
        item.mark_shown();
      }
    }
    if (slot.target.fate == ExpandFate::kRefuse) gen_stop(1, "%s", slot.target.message.c_str());
    const char *name = slot.target.name.c_str();
    if (comparing) {
      slot.differs = writing && output_dir_compare(output_dir, name, slot.text.bytes, slot.text.length) == 0;
      if (alone && slot.differs && differing++ == 0) first_differing = std::string(directory) + name;
      return;
    }
    if (!writing) {
      if (alone) {
        ++job->skipped;
        progress->report(position + 1, count);
      }
      return;
    }
    // The file holds exactly these bytes once it is written (a failed write ends the run),
    // so they are digested here rather than read back.
    char *digest = sha1OfBytes(reinterpret_cast<const unsigned char *>(slot.text.bytes), slot.text.length);
    slot.unchanged = job->keep_same && output_dir_compare(output_dir, name, slot.text.bytes, slot.text.length) == 1;
    if (!slot.unchanged)
      slot.staged = output_dir_stage(output_dir, name, slot.text.bytes, slot.text.length, !alone, kContext);
    std::string output_name = std::string(directory) + name;
    append_line(&slot.wrote_line, "\n<BR>Wrote file: %s peaksCount read %d Final sha1 %s %f % f",
                html_text_escaped(output_name.c_str()), static_cast<int>(peaks), digest, last.mz, last.intensity);
    gen_free(digest, kContext);
    if (alone) {
      ++job->dialect_files[static_cast<int>(slot.dialect)];
      if (slot.unchanged) {
        ++job->unchanged;
      } else {
        gen_name_staged_output(slot.staged, kContext);
        ++job->written;
      }
      fprintf(log, "%s", slot.wrote_line.c_str());
      progress->report(position + 1, count);
    }
  };
  // In file order, what the single thread did at once.
  auto finish = [&](const PipelineItem &item) {
    if (item.pipeline == nullptr) return;
    SpectrumSlot &slot = slots[static_cast<size_t>(item.slot)];
    if (comparing) {
      if (slot.differs && differing++ == 0) first_differing = std::string(directory) + slot.target.name;
      return;
    }
    fprintf(log, "%s", slot.read_line.c_str());
    if (slot.target.fate == ExpandFate::kSkip) {
      ++job->skipped;
    } else {
      ++job->dialect_files[static_cast<int>(slot.dialect)];
      // A name free when its file was staged can since be taken by the job's own earlier
      // file of that name (two spectra may name one file, and the earlier may not have had
      // its name when this one was compared), or by another writer: compared here, so
      // that every thread count finds what the single thread finds.
      if (!slot.unchanged) {
        bool named = false;
        if (job->keep_same && slot.staged->earlier_fd < 0) {
          named = gen_name_staged_output_if_free(slot.staged, kContext);
          if (!named)
            slot.unchanged =
                output_dir_compare(output_dir, slot.staged->entry_name, slot.text.bytes, slot.text.length) == 1;
        }
        if (!named && !slot.unchanged) gen_name_staged_output(slot.staged, kContext);
      }
      ++(slot.unchanged ? job->unchanged : job->written);
    }
    fprintf(log, "%s", slot.wrote_line.c_str());
    progress->report(item.index + 1, count);
  };
  auto shown_before_failure = [&](const PipelineItem &item) {
    fprintf(log, "%s", slots[static_cast<size_t>(item.slot)].read_line.c_str());
  };
  PipelinePlan plan{count, threads, window};

  if (!job->replace && !output_dir_empty(output_dir)) {
    comparing = true;
    pipeline_run(plan, work, finish, shown_before_failure);
    comparing = false;
    if (differing > 0)
      gen_fatal_message("%s holds other bytes than the run gives it: %lld of the files in %s differ. Nothing was "
                        "written (--replace writes over them).\n",
                        gen_message_value(first_differing.c_str()), static_cast<long long>(differing),
                        gen_message_value(directory[0] != '\0' ? directory : "./"));
  }
  pipeline_run(plan, work, finish, shown_before_failure);
  progress->finish();
  if (job->skipped > 0) fprintf(log, "\n<BR>MS1 scans skipped: %lld", static_cast<long long>(job->skipped));
  for (FILE *reader : readers)
    if (reader != nullptr) gen_close_stream(reader, kContext);
  gen_close_stream(main_stream, kContext);
  if (count > 0) output_dir_sync(output_dir, kContext);
  for (SpectrumSlot &slot : slots) slot.release_staged();
  if (job->output == nullptr) output_dir_close(output_dir);
  closeMzmlFile(file);
  return 0;
}
