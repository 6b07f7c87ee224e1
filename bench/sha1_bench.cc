// SHA-1 file digests: throughput on one large file (in the page cache) and the rate for
// many small files of peak-list size.
//
// Usage: sha1_bench [MiB of the large file (256)] [small files (20000)]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "codec/sha1.h"
#include "support/gen.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
  long mebibytes = argc > 1 ? atol(argv[1]) : 256;
  long small_files = argc > 2 ? atol(argv[2]) : 20000;
  const char *tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr ? tmp : "/tmp") + "/sha1_bench.XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) return 1;

  std::string big = dir + "/big.bin";
  FILE *out = fopen(big.c_str(), "wb");
  std::vector<unsigned char> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
  for (long i = 0; i < mebibytes; ++i) fwrite(block.data(), 1, block.size(), out);
  fclose(out);
  gen_free(sha1OfFile(big.c_str()), "bench");  // into the page cache

  int rounds = 3;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) gen_free(sha1OfFile(big.c_str()), "bench");
  double elapsed = seconds_since(start);
  printf("sha1OfFile, %ld MiB file: %.0f MB/s\n", mebibytes, rounds * mebibytes * 1048576.0 / elapsed / 1e6);

  // The same bytes through the context steps alone, without the file reads.
  Sha1Context context{};
  start = std::chrono::steady_clock::now();
  sha1Reset(&context);
  for (long i = 0; i < mebibytes; ++i)
    for (size_t at = 0; at < block.size(); at += 8000)
      sha1Update(&context, block.data() + at, std::min<size_t>(8000, block.size() - at));
  unsigned char digest[SHA1_DIGEST_BYTES];
  sha1Finish(&context, digest);
  elapsed = seconds_since(start);
  printf("sha1Update in 8000-byte blocks, memory only: %.0f MB/s\n", mebibytes * 1048576.0 / elapsed / 1e6);

  std::vector<std::string> names;
  std::string text = "785.1235\t5000\t2";
  for (int i = 0; i < 225; ++i) {
    char line[64];
    snprintf(line, sizeof line, "\n%d.25\t%d.5", 100 + i * 3, i % 97);
    text += line;
  }
  for (long i = 0; i < small_files; ++i) {
    char name[32];
    snprintf(name, sizeof name, "/s%ld.pkl", i);
    names.push_back(dir);
    names.back() += name;
    FILE *f = fopen(names.back().c_str(), "wb");
    fputs(text.c_str(), f);
    fclose(f);
  }
  start = std::chrono::steady_clock::now();
  for (const auto &name : names) gen_free(sha1OfFile(name.c_str()), "bench");
  elapsed = seconds_since(start);
  printf("sha1OfFile, %ld files of %zu bytes: %.0f files/s (%.1f us each)\n", small_files, text.size(),
         small_files / elapsed, elapsed / small_files * 1e6);

  for (const auto &name : names) unlink(name.c_str());
  unlink(big.c_str());
  rmdir(dir.c_str());
  return 0;
}
