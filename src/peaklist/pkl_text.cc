#include "peaklist/pkl_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "support/gen.h"

namespace {

const char *const kContext = "Function: formatPklText";

// The longest line the text can hold: a double of the largest magnitude has 309 integer
// digits, so a fixed number is at most a sign, 309 digits, the point and its decimals.
// A line is two such numbers (or three with an int32 charge) and two separators.
constexpr size_t kLongestLine = 3 * (1 + 309 + 1 + 4) + 16;

void reserve_line(PklText *text) {
  if (text->capacity - text->length >= kLongestLine) return;
  size_t capacity = text->capacity * 2;
  if (capacity < text->length + kLongestLine) capacity = text->length + kLongestLine;
  text->bytes = static_cast<char *>(gen_realloc(text->bytes, capacity, kContext));
  text->capacity = capacity;
}

constexpr double kPowersOfTen[] = {1.0, 10.0, 100.0, 1000.0, 10000.0};
constexpr int kFastPrecisions = 4;

// Values of this magnitude and above (and NaN, infinities) take std::to_chars's general
// path: below it, value * 10^precision stays under 2^50, where the rounding test below
// is exact.
constexpr double kFastLimit[] = {1e15, 1e14, 1e13, 1e12, 1e11};

// Below this, value * 10^precision is far below one half: the digits are all zeros.
constexpr double kTiny = 0x1p-100;

// The integer nearest to a * scale, ties to even, computed exactly for 0 <= a < the
// fast limit. The product is split into hi + lo without rounding: a is cut into a high
// part of at most 26 significant bits and the rest, each of which times a power of ten
// up to 10^4 is exact, and the two products are summed with their rounding error kept.
uint64_t nearest_scaled(double a, double scale) {
  if (a < kTiny) return 0;
  uint64_t bits;
  memcpy(&bits, &a, sizeof bits);
  bits &= ~((uint64_t{1} << 27) - 1);
  double a_high;
  memcpy(&a_high, &bits, sizeof a_high);
  double high_product = a_high * scale;
  double low_product = (a - a_high) * scale;
  double hi = high_product + low_product;
  double lo = low_product - (hi - high_product);
  // Rounding to nearest is monotonic and r + 0.5 is a double, so hi lies on the same
  // side of r + 0.5 as the exact product; only an exact hi of r + 0.5 needs lo.
  double r = std::floor(hi);
  double fraction = hi - r;
  auto result = static_cast<uint64_t>(r);
  if (fraction > 0.5 || (fraction == 0.5 && (lo > 0 || (lo == 0 && (result & 1) != 0)))) ++result;
  return result;
}

// Every number of a line fits in the reserved room, so the results need no test.
char *put_fixed(char *out, char *end, double value, int precision) {
  double magnitude = std::fabs(value);
  if (precision > kFastPrecisions || !(magnitude < kFastLimit[precision]))
    return std::to_chars(out, end, value, std::chars_format::fixed, precision).ptr;
  uint64_t scaled = nearest_scaled(magnitude, kPowersOfTen[precision]);
  // The digits, last first, with zeros up to the one before the point.
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + scaled % 10);
    scaled /= 10;
  } while (scaled != 0);
  while (count <= precision) digits[count++] = '0';
  if (std::signbit(value)) *out++ = '-';
  for (int i = count - 1; i >= precision; --i) *out++ = digits[i];
  if (precision > 0) {
    *out++ = '.';
    for (int i = precision - 1; i >= 0; --i) *out++ = digits[i];
  }
  return out;
}

}  // namespace

char *printFixed(char *out, char *end, double value, int precision) {
  if (precision <= kFastPrecisions && std::fabs(value) < kFastLimit[precision]) {
    // At most 16 digits, a sign and the point.
    char room[40];
    char *stop = put_fixed(room, room + sizeof room, value, precision);
    auto length = static_cast<size_t>(stop - room);
    if (length > static_cast<size_t>(end - out)) return nullptr;
    memcpy(out, room, length);
    return out + length;
  }
  std::to_chars_result result = std::to_chars(out, end, value, std::chars_format::fixed, precision);
  return result.ec == std::errc{} ? result.ptr : nullptr;
}

void formatPklText(PklText *text, double precursorMz, double precursorIntensity,
                   int32_t precursorCharge, const PeakPair *pairs, int64_t count) {
  text->length = 0;
  // A typical peak line takes some 15 characters; growing on the way covers the rest.
  if (text->capacity == 0) {
    size_t guess = kLongestLine + 24 * static_cast<size_t>(count > 0 ? count : 0);
    text->bytes = static_cast<char *>(gen_alloc(guess, kContext));
    text->capacity = guess;
  }
  reserve_line(text);
  char *end = text->bytes + text->capacity;
  char *out = put_fixed(text->bytes, end, precursorMz, 4);
  *out++ = '\t';
  out = put_fixed(out, end, precursorIntensity, 0);
  *out++ = '\t';
  out = std::to_chars(out, end, precursorCharge).ptr;
  text->length = static_cast<size_t>(out - text->bytes);

  for (int64_t i = 0; i < count; ++i) {
    reserve_line(text);
    end = text->bytes + text->capacity;
    out = text->bytes + text->length;
    *out++ = '\n';
    out = put_fixed(out, end, pairs[i].mz, 2);
    *out++ = '\t';
    out = put_fixed(out, end, pairs[i].intensity, 1);
    text->length = static_cast<size_t>(out - text->bytes);
  }
}

void freePklText(PklText *text) {
  gen_free(text->bytes, kContext);
  *text = PklText{};
}
