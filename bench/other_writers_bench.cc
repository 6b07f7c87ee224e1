// Reading other writers' files: the reading pass that finds the scans of an mzXML file
// without a usable index (MB/s), and mzML spectra read one at a time through libxml2's
// reader from an indexedmzML file in memory (spectra/s, peaks decoded).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

#include "codec/base64.h"
#include "runs/mzml/mzml_reader.h"
#include "runs/mzxml/read/scan_recovery.h"
#include "support/gen.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string encoded(const std::vector<double> &values) {
  std::string raw(reinterpret_cast<const char *>(values.data()), values.size() * sizeof(double));
  uLongf length = compressBound(raw.size());
  std::string packed(length, '\0');
  compress(reinterpret_cast<Bytef *>(packed.data()), &length, reinterpret_cast<const Bytef *>(raw.data()), raw.size());
  packed.resize(length);
  std::string text(4 * ((packed.size() + 2) / 3), '\0');
  b64Encode(text.data(), reinterpret_cast<const unsigned char *>(packed.data()), packed.size());
  return text;
}

void reading_pass(int scans) {
  std::string text = "<mzXML><msRun>\n";
  std::string peaks(2000, 'A');
  for (int k = 1; k <= scans; ++k)
    text += "<scan num=\"" + std::to_string(k) + "\" msLevel=\"2\">\n<scanOrigin num=\"1\"/>\n<peaks>" + peaks +
            "</peaks>\n</scan>\n";
  FILE *stream = fmemopen(text.data(), text.size(), "r");
  auto start = std::chrono::steady_clock::now();
  int count = 0;
  int64_t *offsets = findScansByReading(stream, &count);
  double elapsed = seconds_since(start);
  printf("reading pass: %d scans in %.1f MB: %.0f MB/s\n", count, text.size() / 1e6, text.size() / 1e6 / elapsed);
  gen_free(offsets, "bench");
  fclose(stream);
}

void mzml_spectra(int spectra, int peaks) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> value(100, 2000);
  std::vector<double> mz(static_cast<size_t>(peaks)), intensity(static_cast<size_t>(peaks));
  for (int i = 0; i < peaks; ++i) mz[static_cast<size_t>(i)] = value(random), intensity[static_cast<size_t>(i)] = value(random);
  std::string mz_text = encoded(mz), intensity_text = encoded(intensity);
  auto array = [](const char *kind, const std::string &text) {
    return std::string("<binaryDataArray encodedLength=\"") + std::to_string(text.size()) +
           "\"><cvParam accession=\"MS:1000523\"/><cvParam accession=\"MS:1000574\"/><cvParam accession=\"" + kind +
           "\"/><binary>" + text + "</binary></binaryDataArray>\n";
  };
  std::string text = "<?xml version=\"1.0\"?>\n<indexedmzML><mzML><run id=\"r\"><spectrumList>\n";
  std::vector<size_t> offsets;
  for (int k = 0; k < spectra; ++k) {
    offsets.push_back(text.size());
    text += "<spectrum index=\"" + std::to_string(k) + "\" id=\"scan=" + std::to_string(k + 1) +
            "\" defaultArrayLength=\"" + std::to_string(peaks) +
            "\">\n<cvParam accession=\"MS:1000511\" value=\"2\"/>\n<scanList><scan><cvParam accession=\"MS:1000016\" "
            "value=\"1.5\" unitAccession=\"UO:0000031\"/></scan></scanList>\n<binaryDataArrayList>\n" +
            array("MS:1000514", mz_text) + array("MS:1000515", intensity_text) + "</binaryDataArrayList>\n</spectrum>\n";
  }
  text += "</spectrumList></run></mzML>\n";
  size_t list_at = text.size();
  text += "<indexList count=\"1\"><index name=\"spectrum\">\n";
  for (int k = 0; k < spectra; ++k)
    text += "<offset idRef=\"scan=" + std::to_string(k + 1) + "\">" + std::to_string(offsets[static_cast<size_t>(k)]) +
            "</offset>\n";
  text += "</index></indexList>\n<indexListOffset>" + std::to_string(list_at) + "</indexListOffset>\n</indexedmzML>\n";

  FILE *stream = fmemopen(text.data(), text.size(), "r");
  auto start = std::chrono::steady_clock::now();
  MzmlFile *file = openMzmlStream(stream, "bench.mzML");
  double opened = seconds_since(start);
  double sum = 0;
  for (int k = 0; k < spectra; ++k) {
    ScanRecord *scan = nullptr;
    PrecursorRecord *precursor = nullptr;
    PeakPair *pairs = nullptr;
    readMzmlSpectrum(file, k, &scan, &precursor, &pairs);
    sum += pairs[0].mz;
    gen_free(pairs, "bench");
    freeScanRecord(scan);
    gen_free(precursor, "bench");
  }
  double elapsed = seconds_since(start);
  closeMzmlFile(file);
  printf("mzML: %d spectra of %d 64-bit zlib peaks (%.1f MB): index %.3f s, %.0f spectra/s (check %.0f)\n", spectra,
         peaks, text.size() / 1e6, opened, spectra / elapsed, sum);
}

}  // namespace

int main() {
  reading_pass(50000);
  mzml_spectra(20000, 200);
  return 0;
}
