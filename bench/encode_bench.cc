// Peaks encoding for spectra of 225 peaks: packing, zlib and Base64 per scan, beside
// libdeflate at four levels and zlib's one-call compress() in place of the reused stream;
// the same peaks as an mzML spectrum holds them (an m/z array and an intensity array,
// each its own stream) with both engines; then whole scans written into a document and
// its footer digest.
//
// Usage: encode_bench [scans (20000)]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "codec/base64.h"
#include "codec/deflate.h"
#include "runs/binary_array.h"
#include "runs/mzxml/write/document_writer.h"
#include "runs/mzxml/write/peak_encoder.h"
#include "runs/mzxml/write/scan_writer.h"
#include "support/gen.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Peak lists as the run generator writes them (scripts/generate_pkl_run.py): m/z drawn
// evenly from 100 to 2000, ascending, with four decimals; intensities log-normal (mu 6,
// sigma 1.5) with one. How well and how fast zlib compresses depends on these bytes.
std::vector<std::vector<PeakPair>> make_spectra(long count) {
  std::mt19937 random(42);
  std::uniform_real_distribution<double> mass(100.0, 2000.0);
  std::lognormal_distribution<double> height(6.0, 1.5);
  std::vector<std::vector<PeakPair>> spectra(static_cast<size_t>(count));
  for (auto &peaks : spectra) {
    std::vector<double> masses(225);
    for (double &mz : masses) mz = std::round(mass(random) * 1e4) / 1e4;
    std::sort(masses.begin(), masses.end());
    for (double mz : masses) peaks.push_back({mz, std::round(height(random) * 10.0) / 10.0});
  }
  return spectra;
}

// The same steps with a new deflate state per scan, as compress() makes one.
size_t encode_with_compress(const std::vector<PeakPair> &peaks) {
  auto count = static_cast<int32_t>(peaks.size());
  auto *block = static_cast<unsigned char *>(massIntensityToVoidFloatForB64Encoding2007(peaks.data(), count));
  uLong raw = static_cast<uLong>(count) * 8;
  uLongf length = compressBound(raw);
  std::vector<unsigned char> compressed(length);
  compress(compressed.data(), &length, block, raw);
  std::vector<char> text(4 * ((length + 2) / 3) + 1);
  size_t written = b64Encode(text.data(), compressed.data(), length);
  gen_free(block, "bench");
  return written;
}

}  // namespace

int main(int argc, char **argv) {
  long scans = argc > 1 ? atol(argv[1]) : 20000;
  auto spectra = make_spectra(scans);

  size_t sink = 0;
  auto start = std::chrono::steady_clock::now();
  for (const auto &peaks : spectra) {
    PeaksRecord *record = newPeaksRecord(peaks.data(), static_cast<int32_t>(peaks.size()));
    sink += static_cast<size_t>(record->compressedLen);
    freePeaksRecord(record);
  }
  double reused = seconds_since(start);
  printf("newPeaksRecord, 225 peaks, reused deflate stream: %.0f scans/s (%.1f us each, %.0f bytes compressed)\n",
         scans / reused, reused / scans * 1e6, static_cast<double>(sink) / scans);

  if (deflateEngineAvailable(DeflateEngine::libdeflate)) {
    for (int level : {1, 6, 9, 12}) {
      setDeflateSettings(DeflateSettings{DeflateEngine::libdeflate, level});
      size_t bytes = 0;
      start = std::chrono::steady_clock::now();
      for (const auto &peaks : spectra) {
        PeaksRecord *record = newPeaksRecord(peaks.data(), static_cast<int32_t>(peaks.size()));
        bytes += static_cast<size_t>(record->compressedLen);
        freePeaksRecord(record);
      }
      double fast = seconds_since(start);
      printf("newPeaksRecord, libdeflate level %2d:              %.0f scans/s (%.1f us each, %.0f bytes compressed)\n",
             level, scans / fast, fast / scans * 1e6, static_cast<double>(bytes) / scans);
      sink += bytes;
    }
    setDeflateSettings(DeflateSettings{});
  }

  // Two streams a spectrum: each compression builds its own Huffman trees, which for
  // float bytes (nearly every byte value present) is most of zlib's work on an array of
  // 225 values, so the two arrays cost more than the one interleaved array.
  for (DeflateEngine engine : {DeflateEngine::zlib, DeflateEngine::libdeflate}) {
    if (!deflateEngineAvailable(engine)) continue;
    setDeflateSettings(DeflateSettings{engine, 6});
    BinaryArrayFormat format{.bits = 32, .zlib = true, .big_endian = false};
    std::string text;
    size_t bytes = 0;
    start = std::chrono::steady_clock::now();
    for (const auto &peaks : spectra) {
      for (const double *values : {&peaks[0].mz, &peaks[0].intensity}) {
        text.clear();
        bytes += encodeBinaryArray(values, 2, static_cast<int64_t>(peaks.size()), format, &text);
      }
    }
    double two = seconds_since(start);
    printf("mzML's two arrays, %-10s level  6:         %.0f spectra/s (%.1f us each, %.0f bytes of text)\n",
           engine == DeflateEngine::zlib ? "zlib," : "libdeflate,", scans / two, two / scans * 1e6,
           static_cast<double>(bytes) / scans);
    sink += bytes;
  }
  setDeflateSettings(DeflateSettings{});

  start = std::chrono::steady_clock::now();
  for (const auto &peaks : spectra) sink += encode_with_compress(peaks);
  double one_call = seconds_since(start);
  printf("same steps with compress() per scan:              %.0f scans/s (%.1f us each)\n", scans / one_call,
         one_call / scans * 1e6);

  const char *tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr ? tmp : "/tmp") + "/encode_bench.XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) return 1;
  std::string data = dir + "/run.raw", path = dir + "/run.mzXML";
  FILE *raw = fopen(data.c_str(), "wb");
  fputs("raw", raw);
  fclose(raw);
  std::vector<std::string> names;
  for (long i = 0; i < scans; ++i) names.push_back("run." + std::to_string(i + 1) + ".2.pkl");
  std::vector<const char *> ids;
  for (auto &n : names) ids.push_back(n.c_str());
  char digest[] = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";

  start = std::chrono::steady_clock::now();
  FILE *stream = openMZXMLfileForWriting(static_cast<int32_t>(scans), path.c_str());
  writeMZXMLrunHeader(stream, static_cast<int32_t>(scans), 60.0, 120.0, "RAWData", data.c_str(), data.c_str(),
                      schemaRevision);
  writeMZXMLdataProcessing(stream, 0, 0, 0, 0, 0, "conversion", "convertSpectra", "0.9");
  for (long i = 0; i < scans; ++i) {
    const auto &peaks = spectra[static_cast<size_t>(i)];
    PeaksRecord *record = newPeaksRecord(peaks.data(), static_cast<int32_t>(peaks.size()));
    ScanRecord scan{.peaksCount = 225, .num = static_cast<int32_t>(i + 1), .msLevel = 2, .retentionTime = -60.0,
                    .collisionEnergy = -1.0, .basePeakMz = peaks[7].mz, .basePeakIntensity = peaks[7].intensity,
                    .totIonCurrent = 123456.7};
    PrecursorRecord precursor{785.1235, 0, 2, 5000.0};
    ParentFileRecord origin{1, digest, ids[static_cast<size_t>(i)]};
    writeMZXMLscan(stream, &scan, record, &precursor, &origin, 1, schemaRevision, MZXML_ATTRIBUTES_PEAK_LIST);
    freePeaksRecord(record);
  }
  double scans_written = seconds_since(start);
  writeMZXMLfooter(stream, path.c_str(), ids.data(), static_cast<int32_t>(scans));
  closeMZXMLfileForWriting(stream, "bench");
  double total = seconds_since(start);
  printf("document of %ld scans: %.0f scans/s encoded and written (%.1f us each), %.3f s with indexes, digest and close\n",
         scans, scans / scans_written, scans_written / scans * 1e6, total);

  unlink(path.c_str());
  unlink(data.c_str());
  rmdir(dir.c_str());
  return sink == 0;
}
