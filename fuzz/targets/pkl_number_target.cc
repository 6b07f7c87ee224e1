// The PKL number formatter against printf: one value at a chosen precision, then a whole
// PKL text against the same text made with snprintf and the PKL formats.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_harness.h"
#include "peaklist/pkl_text.h"
#include "targets.h"

namespace {

double double_at(const uint8_t *data) {
  double value;
  memcpy(&value, data, sizeof value);
  return value;
}

std::string printf_text(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string printf_text(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[512];
  int length = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (length >= static_cast<int>(sizeof buffer)) {
    std::vector<char> large(static_cast<size_t>(length) + 1);
    va_start(args, format);
    vsnprintf(large.data(), large.size(), format, args);
    va_end(args);
    return std::string(large.data(), static_cast<size_t>(length));
  }
  return std::string(buffer, static_cast<size_t>(length));
}

}  // namespace

void fuzz_pkl_number(const uint8_t *data, size_t size) {
  if (size < 9) return;
  double value = double_at(data);
  int precision = data[8] % 21;
  std::string expected = printf_text("%.*f", precision, value);
  std::vector<char> out(expected.size() + 2);
  char *end = printFixed(out.data(), out.data() + out.size(), value, precision);
  fuzz_check(end != nullptr, "printFixed: text did not fit a buffer printf's text fits");
  fuzz_check(std::string(out.data(), static_cast<size_t>(end - out.data())) == expected,
             "printFixed differs from printf");
  // One character short of the room it needs: no text, and nothing written past the end.
  std::vector<char> tight(expected.size() - 1);
  fuzz_check(printFixed(tight.data(), tight.data() + tight.size(), value, precision) == nullptr,
             "printFixed: claimed to fit a text into too small a buffer");

  // A whole PKL text: precursor m/z, intensity and charge, then pairs of 16 bytes.
  const uint8_t *rest = data + 9;
  size_t left = size - 9;
  if (left < 20) return;
  double mz = double_at(rest), intensity = double_at(rest + 8);
  int32_t charge;
  memcpy(&charge, rest + 16, sizeof charge);
  rest += 20;
  left -= 20;
  std::vector<PeakPair> pairs;
  for (; left >= 16; rest += 16, left -= 16) pairs.push_back({double_at(rest), double_at(rest + 8)});
  std::string reference = printf_text("%0.4f\t%.0f\t%d", mz, intensity, charge);
  for (const PeakPair &pair : pairs) reference += printf_text("\n%.2f\t%.1f", pair.mz, pair.intensity);
  PklText text{};
  formatPklText(&text, mz, intensity, charge, pairs.data(), static_cast<int64_t>(pairs.size()));
  fuzz_check(std::string(text.bytes, text.length) == reference, "formatPklText differs from printf");
  freePklText(&text);
}
