// Decoding speed of one scan's peaks: 100,000 peaks of random floats, compressed and
// uncompressed, read from an in-memory mzXML scan. Reports MB/s of Base64 text. The
// rows for 10,000 and 1,000,000 peaks show that the cost stays linear in the text.
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

#include "codec/base64.h"
#include "runs/mzxml/read/peaks_reader.h"
#include "support/gen.h"

namespace {

struct Scan {
  std::string text;
  size_t base64_length = 0;
};

Scan make_scan(int32_t count, bool compressed) {
  std::mt19937 random(static_cast<unsigned>(count));
  std::uniform_real_distribution<float> mz(100.0f, 2000.0f);
  std::uniform_real_distribution<float> intensity(0.0f, 1.0e6f);
  std::vector<uint32_t> words(2 * static_cast<size_t>(count));
  for (size_t i = 0; i < words.size(); ++i) {
    float value = i % 2 == 0 ? mz(random) : intensity(random);
    uint32_t bits;
    memcpy(&bits, &value, 4);
    words[i] = htonl(bits);
  }
  const unsigned char *raw = reinterpret_cast<const unsigned char *>(words.data());
  size_t raw_length = words.size() * 4;
  std::vector<unsigned char> packed;
  const unsigned char *data = raw;
  size_t length = raw_length;
  if (compressed) {
    uLongf packed_length = compressBound(raw_length);
    packed.resize(packed_length);
    compress(packed.data(), &packed_length, raw, raw_length);
    data = packed.data();
    length = packed_length;
  }
  std::string base64(4 * ((length + 2) / 3), '\0');
  b64Encode(base64.data(), data, length);
  Scan scan;
  scan.base64_length = base64.size();
  scan.text = "\t<scan num=\"1\"\n\t\tmsLevel=\"2\"\n\t\tpeaksCount=\"" + std::to_string(count) +
              "\">\n\t\t<peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\" "
              "compressionType=\"" + (compressed ? "zlib" : "none") + "\" compressedLen=\"" +
              std::to_string(compressed ? length : 0) + "\">" + base64 + "</peaks>\n\t</scan>\n";
  return scan;
}

void run(int32_t count, bool compressed) {
  Scan scan = make_scan(count, compressed);
  int rounds = static_cast<int>(20000000 / static_cast<long>(count)) + 1;
  if (rounds > 500) rounds = 500;
  double best = 1e30;
  for (int round = 0; round < rounds; ++round) {
    FILE *stream = fmemopen(scan.text.data(), scan.text.size(), "r");
    PeakPair *pairs = nullptr;
    auto start = std::chrono::steady_clock::now();
    readPeaksMZXMLfile(stream, 0, &pairs, count);
    auto end = std::chrono::steady_clock::now();
    fclose(stream);
    gen_free(pairs, "bench");
    double seconds = std::chrono::duration<double>(end - start).count();
    if (seconds < best) best = seconds;
  }
  printf("%9d peaks  %-4s  %10zu Base64 characters  %9.3f ms  %8.1f MB/s\n", count,
         compressed ? "zlib" : "none", scan.base64_length, best * 1e3,
         static_cast<double>(scan.base64_length) / best / 1e6);
}

}  // namespace

int main() {
  for (int32_t count : {100000, 10000, 1000000}) {
    run(count, false);
    run(count, true);
  }
  return 0;
}
