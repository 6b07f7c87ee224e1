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

// Room for one more line of at most room bytes, growing the buffer as needed.
void reserve_line(PklText *text, size_t room = kLongestLine) {
  if (text->capacity - text->length >= room) return;
  size_t capacity = text->capacity * 2;
  if (capacity < text->length + room) capacity = text->length + room;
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
  // hi is not negative and below 2^50: truncation is its floor r, and hi - r is exact.
  // Rounding to nearest is monotonic and r + 0.5 is a double, so hi lies on the same
  // side of r + 0.5 as the exact product; only an exact hi of r + 0.5 needs lo.
  auto result = static_cast<uint64_t>(hi);
  double fraction = hi - static_cast<double>(result);
  // The digits decide which way a value goes, so the common case is computed, not
  // branched on; exact halves are rare.
  bool up = fraction > 0.5;
  if (fraction == 0.5) up = lo > 0 || (lo == 0 && (result & 1) != 0);
  return result + static_cast<uint64_t>(up);
}

// "00" to "99", two characters each: digits go out two at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr uint64_t kDigitLimits[] = {10ULL,
                                     100ULL,
                                     1000ULL,
                                     10000ULL,
                                     100000ULL,
                                     1000000ULL,
                                     10000000ULL,
                                     100000000ULL,
                                     1000000000ULL,
                                     10000000000ULL,
                                     100000000000ULL,
                                     1000000000000ULL,
                                     10000000000000ULL,
                                     100000000000000ULL,
                                     1000000000000000ULL,
                                     10000000000000000ULL,
                                     100000000000000000ULL,
                                     1000000000000000000ULL,
                                     10000000000000000000ULL};

// The decimal digits of value, without leading zeros ("0" for 0), written in place from
// the last one back.
char *put_integer(char *out, uint64_t value) {
  size_t count = 1;
  while (count < 20 && value >= kDigitLimits[count - 1]) ++count;
  char *end = out + count;
  char *at = end;
  while (value >= 100) {
    at -= 2;
    at[0] = kDigitPairs[2 * (value % 100)];
    at[1] = kDigitPairs[2 * (value % 100) + 1];
    value /= 100;
  }
  if (value >= 10) {
    at[-2] = kDigitPairs[2 * value];
    at[-1] = kDigitPairs[2 * value + 1];
  } else {
    at[-1] = static_cast<char>('0' + value);
  }
  return end;
}

// scaled / 10^Precision with its Precision decimals; the constant divisor lets the
// compiler divide by multiplying.
template <int Precision>
char *put_scaled(char *out, uint64_t scaled) {
  constexpr uint64_t kScale = Precision == 0 ? 1 : Precision == 1 ? 10 : Precision == 2 ? 100
                              : Precision == 3 ? 1000 : 10000;
  out = put_integer(out, scaled / kScale);
  if constexpr (Precision > 0) {
    auto fraction = static_cast<unsigned>(scaled % kScale);
    *out++ = '.';
    if constexpr (Precision == 1) {
      *out++ = static_cast<char>('0' + fraction);
    } else if constexpr (Precision == 2) {
      out[0] = kDigitPairs[2 * fraction];
      out[1] = kDigitPairs[2 * fraction + 1];
      out += 2;
    } else if constexpr (Precision == 3) {
      *out++ = static_cast<char>('0' + fraction / 100);
      memcpy(out, kDigitPairs + 2 * (fraction % 100), 2);
      out += 2;
    } else {
      memcpy(out, kDigitPairs + 2 * (fraction / 100), 2);
      memcpy(out + 2, kDigitPairs + 2 * (fraction % 100), 2);
      out += 4;
    }
  }
  return out;
}

// Every number of a line fits in the reserved room, so the results need no test.
char *put_fixed(char *out, char *end, double value, int precision) {
  double magnitude = std::fabs(value);
  if (precision > kFastPrecisions || !(magnitude < kFastLimit[precision]))
    return std::to_chars(out, end, value, std::chars_format::fixed, precision).ptr;
  uint64_t scaled = nearest_scaled(magnitude, kPowersOfTen[precision]);
  if (std::signbit(value)) *out++ = '-';
  switch (precision) {
    case 0: return put_scaled<0>(out, scaled);
    case 1: return put_scaled<1>(out, scaled);
    case 2: return put_scaled<2>(out, scaled);
    case 3: return put_scaled<3>(out, scaled);
    default: return put_scaled<4>(out, scaled);
  }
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

namespace {

// The shortest fixed-point text that reads back (strtod, or strtof) to exactly value. A
// value that a 32-bit float holds exactly (every value of a 32-bit peaks element) gets
// the shortest text of that float, which is far shorter than the double's.
char *put_shortest(char *out, char *end, double value) {
  auto single = static_cast<float>(value);
  if (static_cast<double>(single) == value || value != value)
    return std::to_chars(out, end, single, std::chars_format::fixed).ptr;
  return std::to_chars(out, end, value, std::chars_format::fixed).ptr;
}

// The longest shortest text: a double's 309 integer digits, or the 17 significant digits
// of a value near the smallest normal behind its 307 leading zeros (a subnormal has
// fewer digits the more zeros it has), with a sign, "0." and room to spare.
constexpr size_t kLongestShortest = 1 + 2 + 330 + 17 + 1;
constexpr size_t kLongestExactLine = 3 * kLongestShortest + 16;


}  // namespace

void formatExactPklText(PklText *text, double precursorMz, double precursorIntensity,
                        int32_t precursorCharge, const PeakPair *pairs, int64_t count) {
  text->length = 0;
  reserve_line(text, kLongestExactLine);
  char *end = text->bytes + text->capacity;
  char *out = put_shortest(text->bytes, end, precursorMz);
  *out++ = '\t';
  out = put_shortest(out, end, precursorIntensity);
  *out++ = '\t';
  out = std::to_chars(out, end, precursorCharge).ptr;
  text->length = static_cast<size_t>(out - text->bytes);

  for (int64_t i = 0; i < count; ++i) {
    reserve_line(text, kLongestExactLine);
    end = text->bytes + text->capacity;
    out = text->bytes + text->length;
    *out++ = '\n';
    out = put_shortest(out, end, pairs[i].mz);
    *out++ = '\t';
    out = put_shortest(out, end, pairs[i].intensity);
    text->length = static_cast<size_t>(out - text->bytes);
  }
}

char *printShortest(char *out, char *end, double value) { return put_shortest(out, end, value); }

void appendPklText(PklText *text, const char *bytes, size_t length) {
  reserve_line(text, length);
  memcpy(text->bytes + text->length, bytes, length);
  text->length += length;
}

void appendPklNumber(PklText *text, double value, int precision) {
  char room[kLongestShortest];
  char *stop = precision < 0 ? put_shortest(room, room + sizeof room, value)
                             : printFixed(room, room + sizeof room, value, precision);
  if (stop == nullptr) stop = room;
  appendPklText(text, room, static_cast<size_t>(stop - room));
}

void appendPklInteger(PklText *text, int64_t value) {
  char room[24];
  char *stop = std::to_chars(room, room + sizeof room, value).ptr;
  appendPklText(text, room, static_cast<size_t>(stop - room));
}

void freePklText(PklText *text) {
  gen_free(text->bytes, kContext);
  *text = PklText{};
}

void readPklParentLine(PeakColumns *line, double proton, SpectrumPeak *parent, int32_t *chargeAssumed) {
  parent->mz = readPeakColumnNumber(line, false);
  parent->intensity = readPeakColumnNumber(line, false);
  int32_t charge = readPeakColumnInteger(line, true);
  if (charge == -1) {
    parent->charge = 1;
    parent->mh = 1800.0;
  } else if (charge == 0) {
    parent->charge = 2;
    parent->mh = 2 * parent->mz - proton;
    *chargeAssumed = 1;
  } else {
    *chargeAssumed = 0;
    parent->charge = charge;
    parent->mh = protonatedMass(charge, parent->mz, proton);
  }
}
