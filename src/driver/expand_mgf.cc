// The expansion of a run into one MGF file, the form search engines take a run in.
#include <cerrno>
#include <cstdio>
#include <string>

#include "codec/escape.h"
#include "codec/sha1.h"
#include "driver/expand_names.h"
#include "driver/jobs.h"
#include "peaklist/mgf.h"
#include "peaklist/peak_list.h"
#include "peaklist/pkl_text.h"
#include "runs/mzxml/read/peaks_reader.h"
#include "runs/mzxml/read/scan_header.h"
#include "runs/mzxml/read/scan_lookup.h"
#include "runs/mzxml/read/scan_recovery.h"
#include "params/html.h"
#include "support/gen.h"
#include "support/output_dir.h"
#include "support/progress.h"
#include "support/read_window.h"

namespace {

const char *const kContext = "Function: expand_mzXML_to_mgf";
constexpr size_t kReadWindowBytes = 1 << 20;
const char *const kTaken = "%s exists; nothing was written (--replace writes over it).\n";

}  // namespace

std::string expand_mgf_name(const char *run) { return expand_run_stem(run) + ".mgf"; }

int expand_run_to_mgf(ExpandJob *job) {
  FILE *log = job->log;
  const char *directory = job->output_dir != nullptr ? job->output_dir : "";
  OutputDir *output_dir = job->output != nullptr ? job->output : output_dir_open(directory, kContext);
  std::string mgf_name = expand_mgf_name(job->run);
  // The run may have been condensed from an MGF file of this very name: never write over
  // a user's file unasked. Looked at first, so a run of any size is not read for nothing;
  // the name is taken at the end only if it is still free.
  if (!job->replace && output_dir_holds(output_dir, mgf_name.c_str()))
    gen_fatal_message(kTaken, gen_message_value((std::string(directory) + mgf_name).c_str()));
  MzxmlScanIndex *index = openScanIndex(job->run, log == nullptr);
  FILE *stream = gen_open_named_read_window(index->stream, kReadWindowBytes, job->run, kContext);
  GenOutputFile *output = output_dir_open_file(output_dir, mgf_name.c_str(), kContext);
  NullProgress silent;
  ProgressReporter *progress = job->progress != nullptr ? job->progress : &silent;
  progress->phase("written");
  // The digest of the bytes as they are written: the name may lead elsewhere by the time
  // the file could be read back.
  Sha1Context digest_state{};
  sha1Reset(&digest_state);
  PklText text{};
  int spectra = 0;
  // The count is read at every step: a damaged entry found on the way replaces the index
  // by the scans found by reading.
  for (int k = 1; k <= index->count; ++k) {
    int64_t offset = scanOffset(index, k);
    ScanRecord *scan = nullptr;
    PrecursorRecord *precursor = nullptr;
    ParentFileRecord *parent_file = nullptr;
    readScanHeaderMZXMLfile(stream, offset, &scan, &precursor, &parent_file);
    PeakPair *pairs = nullptr;
    if (scan->peaksCount > 0) readPeaksMZXMLfile(stream, offset, &pairs, scan->peaksCount);
    // MGF holds MS/MS spectra, each with its precursor: survey scans have none.
    if (scan->msLevel > 1 && precursor->precursorMz > 0) {
      std::string title = readScanTitle(stream, offset);
      if (title.empty()) title = parent_file->parentFileName;
      if (title.empty()) title = "scan " + std::to_string(scan->num);
      MgfBlockHead head{title.c_str(), precursor->precursorMz, precursor->precursorIntensity,
                        precursor->precursorCharge, scan->retentionTime > 0 ? scan->retentionTime : -1.0, scan->num};
      formatMgfBlock(&text, head, pairs, scan->peaksCount);
      if (fwrite(text.bytes, 1, text.length, output->stream) != text.length)
        gen_fatal_system_message(errno, "File write (fwrite) failure.\n%s\nFilename = %s.\n", kContext,
                                 gen_message_value(output->final_name));
      sha1Update(&digest_state, reinterpret_cast<const unsigned char *>(text.bytes), text.length);
      ++spectra;
    }
    progress->report(k, index->count);
    gen_free(pairs, kContext);
    gen_free(precursor, kContext);
    gen_free(const_cast<char *>(parent_file->parentFileName), kContext);
    freeParentFileRecords(parent_file, 1);
    freeScanRecord(scan);
  }
  progress->finish();
  freePklText(&text);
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
  gen_close_stream(stream, kContext);
  closeScanIndex(index);
  if (job->output == nullptr) output_dir_close(output_dir);
  job->written = 1;
  ++job->dialect_files[static_cast<int>(PeakListDialect::kMgf)];
  return spectra;
}
