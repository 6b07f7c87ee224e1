// The expansion of a run into one MGF file, the form search engines take a run in.
#include <cerrno>
#include <cstdio>
#include <string>

#include "codec/escape.h"
#include "codec/sha1.h"
#include "driver/jobs.h"
#include "peaklist/mgf.h"
#include "peaklist/pkl_text.h"
#include "runs/mzxml/read/peaks_reader.h"
#include "runs/mzxml/read/scan_header.h"
#include "runs/mzxml/read/scan_lookup.h"
#include "runs/mzxml/read/scan_recovery.h"
#include "params/html.h"
#include "params/run_parameters.h"
#include "support/gen.h"
#include "support/output_dir.h"
#include "support/progress.h"
#include "support/read_window.h"

namespace {

const char *const kContext = "Function: expand_mzXML_to_mgf";
constexpr size_t kReadWindowBytes = 1 << 20;

}  // namespace

int expand_mzXML_to_mgf(const char *mzxml_name, const char *mgf_path) {
  FILE *log = get_logStream();
  MzxmlScanIndex *index = openScanIndex(mzxml_name);
  FILE *stream = gen_open_read_window(index->stream, kReadWindowBytes, kContext);
  GenOutputFile *output = gen_open_output_file(mgf_path, kContext);
  ProgressReporter *progress = get_progress();
  progress->phase("written");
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
  if (spectra == 0) {
    gen_discard_output(output);
    gen_fatal_message("No MS/MS spectrum with a precursor in %s: no MGF file written.\n",
                      gen_message_value(mzxml_name));
  }
  gen_commit_output(output, kContext);
  char *digest = sha1OfFile(mgf_path);
  fprintf(log, "\n<BR>Wrote file: %s spectra %d Final sha1 %s", html_text_escaped(mgf_path), spectra, digest);
  gen_free(digest, kContext);
  gen_close_stream(stream, kContext);
  closeScanIndex(index);
  return spectra;
}
