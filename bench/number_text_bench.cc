// The decimal reader on numbers of the shapes peak lists hold (m/z with four decimals,
// intensities with one), against strtod on the same texts: nanoseconds a number. The
// peak-list reader spends most of its time here.
//
// Usage: number_text_bench [numbers (1000000)] [rounds (5)]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/number_text.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
  long count = argc > 1 ? atol(argv[1]) : 1000000;
  int rounds = argc > 2 ? atoi(argv[2]) : 5;
  if (count < 1 || rounds < 1) {
    fprintf(stderr, "usage: number_text_bench [numbers] [rounds]\n");
    return 2;
  }
  std::vector<std::string> texts;
  texts.reserve(static_cast<size_t>(count));
  uint64_t state = 0x9E3779B97F4A7C15u;
  char text[64];
  for (long i = 0; i < count; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    double value = static_cast<double>(state % 400000000) / 10000.0;
    snprintf(text, sizeof text, i % 2 == 0 ? "%.4f" : "%.1f", value);
    texts.emplace_back(text);
  }

  double sum_reader = 0;
  double sum_strtod = 0;
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r)
    for (const std::string &t : texts) sum_reader += read_decimal_span(t.data(), t.data() + t.size());
  double reader_seconds = seconds_since(start);
  start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r)
    for (const std::string &t : texts) sum_strtod += strtod(t.c_str(), nullptr);
  double strtod_seconds = seconds_since(start);

  double numbers = static_cast<double>(count) * rounds;
  printf("read_decimal_span: %.1f ns a number; strtod: %.1f ns a number; sums %s\n",
         reader_seconds * 1e9 / numbers, strtod_seconds * 1e9 / numbers,
         memcmp(&sum_reader, &sum_strtod, sizeof sum_reader) == 0 ? "agree" : "DIFFER");
  return memcmp(&sum_reader, &sum_strtod, sizeof sum_reader) == 0 ? 0 : 1;
}
