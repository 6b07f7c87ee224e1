// The mzML reader over a stream of the input in memory: the index or the reading pass,
// the file's head, and the first spectra with their peaks.
#include <cstdio>
#include <string>

#include "fuzz_harness.h"
#include "runs/mzml/mzml_reader.h"
#include "runs/scan_records.h"
#include "support/gen.h"
#include "targets.h"

void fuzz_mzml(const uint8_t *data, size_t size) {
  std::string bytes(reinterpret_cast<const char *>(data), size);
  if (bytes.empty()) return;
  FILE *stream = fmemopen(bytes.data(), bytes.size(), "r");
  if (stream == nullptr) return;
  MzmlFile *file = nullptr;
  bool taken = false;
  auto body = [&] {
    taken = true;  // the reader owns the stream from here on
    file = openMzmlStream(stream, "input.mzML");
    for (size_t position = 0; position < file->offsets.size() && position < 4; ++position) {
      ScanRecord *scan = nullptr;
      PrecursorRecord *precursor = nullptr;
      PeakPair *pairs = nullptr;
      readMzmlSpectrum(file, static_cast<int>(position), &scan, &precursor, &pairs);
      fuzz_check(scan != nullptr, "a spectrum read without its record");
      fuzz_check(scan->peaksCount <= 0 || pairs != nullptr, "peaks counted but none given");
      freeScanRecord(scan);
      gen_free(precursor, "fuzz");
      gen_free(pairs, "fuzz");
    }
    MzmlFile *done = file;
    file = nullptr;
    closeMzmlFile(done);
  };
  // A stop leaves the file to the end of the process; here it is closed instead.
  if (fuzz_guarded(body, nullptr) != -1) {
    if (file != nullptr) closeMzmlFile(file);
    else if (!taken) fclose(stream);
  }
}
