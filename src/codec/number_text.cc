#include "codec/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace {

inline bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where the bytes end: at end for a span, at the NUL for a terminated text. Both readers
// are written once over this, so a text is never measured before it is read.
struct Span {
  const char *end;
  bool has(const char *p) const { return p < end; }
};
struct Terminated {
  bool has(const char *p) const { return *p != '\0'; }
};

void set_stop(const char **stop, const char *at) {
  if (stop != nullptr) *stop = at;
}

template <class Bytes>
const char *skip_blanks(const char *p, Bytes bytes) {
  while (bytes.has(p) && is_blank(*p)) ++p;
  return p;
}

// Negative values are accumulated downwards, so that INT64_MIN itself is reached without
// overflow.
template <class Bytes>
int64_t integer_in(const char *begin, Bytes bytes, const char **stop) {
  const char *p = skip_blanks(begin, bytes);
  bool negative = false;
  if (bytes.has(p) && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (!bytes.has(p) || !is_digit(*p)) {
    set_stop(stop, begin);
    return 0;
  }
  int64_t value = 0;
  for (; bytes.has(p) && is_digit(*p); ++p) {
    int digit = *p - '0';
    if (negative)
      value = value < (INT64_MIN + digit) / 10 ? INT64_MIN : value * 10 - digit;
    else
      value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
  }
  set_stop(stop, p);
  return value;
}

// The exact powers of ten a double holds.
constexpr double kExactPowersOfTen[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                        1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};

// The numbers peak lists hold ("1154.5767", "464210"): [-] digits [. digits] with no
// exponent, at most 19 digits in all (k of them after the point), their digits as a whole
// number m up to 2^53. Both m and 10^k (k <= 22) are then doubles exactly, so the one
// rounding of m / 10^k gives the nearest double to the text, as strtod does. The end of
// the number, or null for any other text (left to the general reader).
const char *short_decimal_in(const char *p, const char *end, double *value) {
  bool negative = *p == '-';
  const char *q = negative ? p + 1 : p;
  uint64_t digits = 0;
  int count = 0;
  for (; q < end && is_digit(*q); ++q, ++count) digits = digits * 10 + static_cast<uint64_t>(*q - '0');
  int fraction = 0;
  if (q < end && *q == '.') {
    for (++q; q < end && is_digit(*q); ++q, ++fraction) digits = digits * 10 + static_cast<uint64_t>(*q - '0');
  }
  if (count + fraction > 19 || digits > (uint64_t{1} << 53)) return nullptr;
  if (q < end && (*q == 'e' || *q == 'E')) return nullptr;
  double magnitude = static_cast<double>(digits) / kExactPowersOfTen[fraction];
  *value = negative ? -magnitude : magnitude;
  return q;
}

// p: after the blanks; end: no byte of a plain decimal or hexadecimal prefix lies beyond.
// terminated: the text goes on to a NUL, so strtod may read it in place.
double decimal_in(const char *begin, const char *p, const char *end, const char **stop,
                  DecimalForms forms, bool terminated) {
  const char *u = p < end && (*p == '+' || *p == '-') ? p + 1 : p;
  bool plain = u < end && (is_digit(u[0]) || (u[0] == '.' && u + 1 < end && is_digit(u[1])));
  bool hexadecimal = u + 1 < end && u[0] == '0' && (u[1] | 0x20) == 'x';
  if (forms == DecimalForms::kPlainDecimal && (!plain || hexadecimal)) {
    set_stop(stop, begin);
    return 0.0;
  }
  // from_chars takes no '+'; a plus-signed number is rare enough to leave to strtod.
  if (plain && !hexadecimal && *p != '+') {
    double value = 0.0;
    const char *fast_stop = short_decimal_in(p, end, &value);
    if (fast_stop != nullptr) {
      set_stop(stop, fast_stop);
      return value;
    }
    auto result = std::from_chars(p, end, value);
    if (result.ec == std::errc()) {
      set_stop(stop, result.ptr);
      return value;
    }
  }
  // Out of range, or a form from_chars does not read.
  char *read_end = nullptr;
  double value = 0.0;
  if (terminated) {
    value = strtod(p, &read_end);
    set_stop(stop, read_end == p ? begin : read_end);
  } else {
    if (p == end) {
      set_stop(stop, begin);
      return 0.0;
    }
    std::string copy(p, end);
    value = strtod(copy.c_str(), &read_end);
    set_stop(stop, read_end == copy.c_str() ? begin : p + (read_end - copy.c_str()));
  }
  return value;
}

}  // namespace

int64_t read_integer_text(const char *text, const char **stop) {
  if (text == nullptr) {
    set_stop(stop, nullptr);
    return 0;
  }
  return integer_in(text, Terminated{}, stop);
}

int64_t read_integer_span(const char *begin, const char *end, const char **stop) {
  return integer_in(begin, Span{end}, stop);
}

int32_t clamp_to_int32(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

double read_decimal_text(const char *text, const char **stop, DecimalForms forms) {
  if (text == nullptr) {
    set_stop(stop, nullptr);
    return 0.0;
  }
  const char *p = skip_blanks(text, Terminated{});
  // Every byte of a plain decimal number, and the "0x" of a hexadecimal one, is among
  // these; what follows them is left to strtod.
  const char *end = p + strspn(p, "0123456789+-.eExX");
  return decimal_in(text, p, end, stop, forms, true);
}

double read_decimal_span(const char *begin, const char *end, const char **stop,
                         DecimalForms forms) {
  return decimal_in(begin, skip_blanks(begin, Span{end}), end, stop, forms, false);
}

char *printf_fixed_text(char *out, double value, int precision) {
  if (!std::isfinite(value)) return out + snprintf(out, kPrintfTextRoom, "%.*f", precision, value);
  return std::to_chars(out, out + kPrintfTextRoom, value, std::chars_format::fixed, precision).ptr;
}

char *printf_exponent_text(char *out, double value) {
  if (!std::isfinite(value)) return out + snprintf(out, kPrintfTextRoom, "%e", value);
  return std::to_chars(out, out + kPrintfTextRoom, value, std::chars_format::scientific, 6).ptr;
}
