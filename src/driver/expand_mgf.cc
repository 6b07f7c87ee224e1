// The expansion of a run into one MGF file, the form search engines take a run in: an
// mzXML or an mzML run, of this program's writing or another's, each spectrum made into
// its block by the same steps and the blocks written in the run's order. An mzML run's
// spectra are read on the pipeline's workers (support/pipeline.h), each through a read
// window of its own over the run's one descriptor; an mzXML run's on the calling thread.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codec/escape.h"
#include "codec/sha1.h"
#include "driver/expand_names.h"
#include "driver/jobs.h"
#include "peaklist/mgf.h"
#include "peaklist/peak_list.h"
#include "peaklist/pkl_text.h"
#include "runs/mzml/mzml_reader.h"
#include "runs/mzxml/read/peaks_reader.h"
#include "runs/mzxml/read/scan_header.h"
#include "runs/mzxml/read/scan_lookup.h"
#include "runs/mzxml/read/scan_recovery.h"
#include "params/html.h"
#include "support/allocator.h"
#include "support/gen.h"
#include "support/output_dir.h"
#include "support/pipeline.h"
#include "support/progress.h"
#include "support/read_window.h"

namespace {

const char *const kContext = "Function: expand_mzXML_to_mgf";
constexpr size_t kReadWindowBytes = 1 << 20;
const char *const kTaken = "%s exists; nothing was written (--replace writes over it).\n";

// One spectrum of the run as its block is made from it, whichever format the run is in.
// scan and pairs are released with freeScanRecord and gen_free, precursor with gen_free.
struct RunSpectrum {
  ScanRecord *scan = nullptr;
  PrecursorRecord *precursor = nullptr;
  PeakPair *pairs = nullptr;  // scan->peaksCount of them; null without any
  std::string title;          // the spectrum's own name; "" without one
  std::string parent_name;    // the file it was made from; "" when not known
};

// The spectra of a run in its order, read one at a time.
class RunSpectra {
 public:
  virtual ~RunSpectra() = default;
  // Read again at every step: it may change as the run is read.
  virtual int count() const = 0;
  // Whether threads may read spectra at once, each through a reader of its own.
  virtual bool shared() const = 0;
  // A reader of the run: the run's own stream, or (shared) a new window over it, which
  // the caller closes with gen_close_stream.
  virtual FILE *reader() = 0;
  // The spectrum at place k (from 1), through a reader. A spectrum that cannot be read
  // ends the job through the fatal path, naming the run and the spectrum.
  virtual void read(int k, FILE *reader, RunSpectrum *spectrum) = 0;
};

// An mzXML run is read on one thread: a damaged index entry found on the way replaces
// the index by the scans found by reading.
class MzxmlSpectra : public RunSpectra {
 public:
  MzxmlSpectra(const char *run, bool quiet)
      : index_(openScanIndex(run, quiet)),
        stream_(gen_open_named_read_window(index_->stream, kReadWindowBytes, run, kContext)) {}
  ~MzxmlSpectra() override {
    gen_close_stream(stream_, kContext);
    closeScanIndex(index_);
  }
  int count() const override { return index_->count; }
  bool shared() const override { return false; }
  FILE *reader() override { return stream_; }
  void read(int k, FILE *reader, RunSpectrum *spectrum) override {
    int64_t offset = scanOffset(index_, k);
    ParentFileRecord *parent_file = nullptr;
    readScanHeaderMZXMLfile(reader, offset, &spectrum->scan, &spectrum->precursor, &parent_file);
    if (spectrum->scan->peaksCount > 0)
      readPeaksMZXMLfile(reader, offset, &spectrum->pairs, spectrum->scan->peaksCount);
    spectrum->parent_name = parent_file->parentFileName;
    gen_free(const_cast<char *>(parent_file->parentFileName), kContext);
    freeParentFileRecords(parent_file, 1);
    // Only a spectrum that goes into the file is read for its name.
    if (spectrum->scan->msLevel > 1 && spectrum->precursor->precursorMz > 0)
      spectrum->title = readScanTitle(reader, offset);
  }

 private:
  MzxmlScanIndex *index_;
  FILE *stream_;
};

class MzmlSpectra : public RunSpectra {
 public:
  // The sourceFiles are read in parts as the spectra ask for them: a run of a million
  // files would hold every one of them otherwise.
  MzmlSpectra(const char *run, size_t source_part) : run_(run), file_(openMzmlFile(run, source_part)) {}
  ~MzmlSpectra() override { closeMzmlFile(file_); }
  int count() const override { return static_cast<int>(file_->offsets.size()); }
  bool shared() const override { return true; }
  FILE *reader() override { return gen_open_named_read_window(file_->stream, kReadWindowBytes, run_, kContext); }
  void read(int k, FILE *reader, RunSpectrum *spectrum) override {
    MzmlSpectrumNames names;
    readMzmlSpectrumFrom(file_, reader, k - 1, &spectrum->scan, &spectrum->precursor, &spectrum->pairs, &names);
    spectrum->title = std::move(names.title);
    // The sourceFile it names stands where an mzXML scan's scanOrigin does.
    MzmlSourceFileEntry source;
    if (mzmlFindSourceFile(file_, names.id, names.sourceFileRef, &source))
      spectrum->parent_name = std::move(source.name);
  }

 private:
  const char *run_;
  MzmlFile *file_;
};

// The block of one spectrum into *text (its length 0 for a spectrum MGF holds none of:
// survey scans have no precursor); the spectrum's records are released.
void make_block(RunSpectrum *spectrum, PklText *text) {
  const ScanRecord *scan = spectrum->scan;
  const PrecursorRecord *precursor = spectrum->precursor;
  text->length = 0;
  if (scan->msLevel > 1 && precursor->precursorMz > 0) {
    std::string title = spectrum->title;
    if (title.empty()) title = spectrum->parent_name;
    if (title.empty()) title = "scan " + std::to_string(scan->num);
    MgfBlockHead head{title.c_str(), precursor->precursorMz, precursor->precursorIntensity,
                      precursor->precursorCharge, scan->retentionTime > 0 ? scan->retentionTime : -1.0, scan->num};
    formatMgfBlock(text, head, spectrum->pairs, scan->peaksCount);
  }
  gen_free(spectrum->pairs, kContext);
  gen_free(spectrum->precursor, kContext);
  freeScanRecord(spectrum->scan);
  *spectrum = RunSpectrum{};
}

// A block made on a worker, waiting for its turn to be written.
struct BlockSlot {
  PklText text{};
  BlockSlot() = default;
  BlockSlot(const BlockSlot &) = delete;
  BlockSlot &operator=(const BlockSlot &) = delete;
  ~BlockSlot() { freePklText(&text); }
};

}  // namespace

std::string expand_mgf_name(const char *run) { return expand_run_stem(run) + ".mgf"; }

int expand_run_to_mgf(ExpandJob *job) {
  // As for the expansion into peak lists: the run's index is grown before the workers start.
  gen_bound_allocator_caches();
  FILE *log = job->log;
  const char *directory = job->output_dir != nullptr ? job->output_dir : "";
  OutputDir *output_dir = job->output != nullptr ? job->output : output_dir_open(directory, kContext);
  std::string mgf_name = expand_mgf_name(job->run);
  // The run may have been condensed from an MGF file of this very name: never write over
  // a user's file unasked. Looked at first, so a run of any size is not read for nothing;
  // the name is taken at the end only if it is still free.
  if (!job->replace && output_dir_holds(output_dir, mgf_name.c_str()))
    gen_fatal_message(kTaken, gen_message_value((std::string(directory) + mgf_name).c_str()));
  std::unique_ptr<RunSpectra> run;
  if (isMzmlFileName(job->run))
    run = std::make_unique<MzmlSpectra>(job->run, job->mzml_source_part);
  else
    run = std::make_unique<MzxmlSpectra>(job->run, log == nullptr);
  GenOutputFile *output = output_dir_open_file(output_dir, mgf_name.c_str(), kContext);
  NullProgress silent;
  ProgressReporter *progress = job->progress != nullptr ? job->progress : &silent;
  progress->phase("written");
  // The digest of the bytes as they are written: the name may lead elsewhere by the time
  // the file could be read back.
  Sha1Context digest_state{};
  sha1Reset(&digest_state);
  int spectra = 0;
  // In the run's order, on the calling thread.
  auto write_block = [&](const PklText &text) {
    if (text.length == 0) return;
    if (fwrite(text.bytes, 1, text.length, output->stream) != text.length)
      gen_fatal_system_message(errno, "File write (fwrite) failure.\n%s\nFilename = %s.\n", kContext,
                               gen_message_value(output->final_name));
    sha1Update(&digest_state, reinterpret_cast<const unsigned char *>(text.bytes), text.length);
    ++spectra;
  };
  int threads = run->shared() ? pipeline_threads() : 1;
  if (threads > run->count()) threads = run->count() > 1 ? run->count() : 1;
  if (threads == 1) {
    FILE *reader = run->reader();
    PklText text{};
    for (int k = 1; k <= run->count(); ++k) {
      RunSpectrum spectrum;
      run->read(k, reader, &spectrum);
      make_block(&spectrum, &text);
      write_block(text);
      progress->report(k, run->count());
    }
    freePklText(&text);
    if (run->shared()) gen_close_stream(reader, kContext);
  } else {
    // The blocks are made on the workers, each reading through a window of its own, and
    // written in the run's order: the file is the single thread's at any thread count.
    int count = run->count();
    // Each slot holds a block, as large as the run's largest spectrum makes it: the window
    // of the mzML expansion into peak lists, which bounds the memory a run of large
    // spectra takes (a larger one gains a little speed on small spectra alone).
    int window = std::min(threads * 8, 128);
    std::vector<BlockSlot> slots(static_cast<size_t>(window));
    std::vector<FILE *> readers(static_cast<size_t>(threads), nullptr);
    auto work = [&](const PipelineItem &item) {
      FILE *&reader = readers[static_cast<size_t>(item.worker)];
      if (reader == nullptr) reader = run->reader();
      RunSpectrum spectrum;
      run->read(static_cast<int>(item.index) + 1, reader, &spectrum);
      make_block(&spectrum, &slots[static_cast<size_t>(item.slot)].text);
    };
    auto finish = [&](const PipelineItem &item) {
      write_block(slots[static_cast<size_t>(item.slot)].text);
      progress->report(static_cast<int>(item.index) + 1, count);
    };
    pipeline_run(PipelinePlan{count, threads, window}, work, finish);
    for (FILE *reader : readers)
      if (reader != nullptr) gen_close_stream(reader, kContext);
  }
  progress->finish();
  unsigned char digest_bytes[SHA1_DIGEST_BYTES];
  sha1Finish(&digest_state, digest_bytes);
  if (spectra == 0) {
    gen_discard_output(output);
    gen_fatal_message("No MS/MS spectrum with a precursor in %s: no MGF file written.\n",
                      gen_message_value(job->run));
  }
  std::string final_name = output->final_name;
  if (job->replace)
    gen_commit_output(output, kContext);
  else if (!gen_commit_output_unless_taken(output, kContext))
    gen_fatal_message(kTaken, gen_message_value(final_name.c_str()));
  char digest[SHA1_TEXT_LENGTH + 1];
  sha1DigestText(digest_bytes, digest);
  if (log != nullptr)
    fprintf(log, "\n<BR>Wrote file: %s spectra %d Final sha1 %s", html_text_escaped(final_name.c_str()), spectra,
            digest);
  run.reset();
  if (job->output == nullptr) output_dir_close(output_dir);
  job->written = 1;
  ++job->dialect_files[static_cast<int>(PeakListDialect::kMgf)];
  return spectra;
}
