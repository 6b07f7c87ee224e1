// Expanding an mzML run, whoever wrote it, spectrum by spectrum in file order: the
// spectra found through the index (or by reading the file when it has none), each written
// as driver/expand_names.h names it, with the progress lines of the mzXML expansion.
#include <cstdio>
#include <string>

#include "codec/escape.h"
#include "codec/sha1.h"
#include "driver/expand_names.h"
#include "driver/jobs.h"
#include "params/html.h"
#include "params/run_parameters.h"
#include "peaklist/pkl_text.h"
#include "runs/mzml/mzml_reader.h"
#include "support/gen.h"
#include "support/output_dir.h"
#include "support/progress.h"

namespace {

const char *const kContext = "Function: expand_mzML_to_pkl";

// The peak list a spectrum was made from: the sourceFile its "file=" native id names
// (the single peak list nativeID format, one file a spectrum). A sourceFile named by
// sourceFileRef alone may hold many spectra (an MGF file, a raw file), so its name is
// not one spectrum's.
const MzmlSourceFileEntry *peak_list_of(const MzmlFile *file) {
  const std::string &id = file->last_id;
  if (id.compare(0, 5, "file=") != 0) return nullptr;
  return mzmlSourceFileOf(file, id, "");
}

}  // namespace

int expand_mzML_to_pkl(const char *mzml_name) {
  FILE *log = get_logStream();
  expand_reset_skipped();
  std::string run_stem = expand_run_stem(mzml_name);
  MzmlFile *file = openMzmlFile(mzml_name);
  const char *directory = get_logFileDir();
  OutputDir *output_dir = output_dir_open(directory, kContext);
  bool exact = get_exactPeaks() != 0;
  ProgressReporter *progress = get_progress();
  progress->phase("written");
  int count = static_cast<int>(file->offsets.size());
  PklText text{};
  for (int position = 0; position < count; ++position) {
    ScanRecord *scan = nullptr;
    PrecursorRecord *precursor = nullptr;
    PeakPair *pairs = nullptr;
    readMzmlSpectrum(file, position, &scan, &precursor, &pairs);
    const MzmlSourceFileEntry *source = peak_list_of(file);
    std::string parent_name = source != nullptr ? source->name : "";
    fprintf(log, "\n<BR>num %ld msLevel %d parentFileName %s parentFileID %s precursorMz %f peaksCount %d",
            static_cast<long>(scan->num), scan->msLevel, html_text_escaped(parent_name.c_str()),
            html_text_escaped(source != nullptr ? source->sha1.c_str() : ""), precursor->precursorMz,
            scan->peaksCount);
    ExpandTarget target = expand_target(run_stem, scan, precursor, parent_name.c_str());
    if (target.fate == ExpandFate::kRefuse) gen_stop(1, "%s", target.message.c_str());
    if (target.fate == ExpandFate::kWrite) {
      std::string output_name = std::string(directory) + target.name;
      (exact ? formatExactPklText : formatPklText)(&text, precursor->precursorMz, precursor->precursorIntensity,
                                                   precursor->precursorCharge, pairs, scan->peaksCount);
      char *digest = sha1OfBytes(reinterpret_cast<const unsigned char *>(text.bytes), text.length);
      GenStagedOutput *staged =
          output_dir_stage(output_dir, target.name.c_str(), text.bytes, text.length, false, kContext);
      gen_name_staged_output(staged, kContext);
      gen_release_staged_output(staged);
      PeakPair last = scan->peaksCount > 0 ? pairs[scan->peaksCount - 1] : PeakPair{0, 0};
      fprintf(log, "\n<BR>Wrote file: %s peaksCount read %d Final sha1 %s %f % f",
              html_text_escaped(output_name.c_str()), scan->peaksCount, digest, last.mz, last.intensity);
      gen_free(digest, kContext);
    } else {
      expand_note_skipped();
    }
    progress->report(position + 1, count);
    gen_free(pairs, kContext);
    gen_free(precursor, kContext);
    freeScanRecord(scan);
  }
  progress->finish();
  if (expand_scans_skipped() > 0)
    fprintf(log, "\n<BR>MS1 scans skipped: %lld", static_cast<long long>(expand_scans_skipped()));
  freePklText(&text);
  if (count > 0) output_dir_sync(output_dir, kContext);
  output_dir_close(output_dir);
  closeMzmlFile(file);
  return 0;
}
