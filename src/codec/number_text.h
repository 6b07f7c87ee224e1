// Reading the numbers that the file formats (peak lists, mzXML attributes, the chemistry
// configuration) and the request hold: one integer reader and one decimal reader, each
// over a terminated text or over a span of bytes that need not be terminated.
//
// Blanks are the C locale's white space: space, \t, \n, \v, \f and \r. Nothing here
// depends on the locale (the program never sets one).
//
// Integers, as strtoll(text, &stop, 10) reads them: any blanks, one optional '+' or '-',
// then decimal digits up to the first other byte. There is no base prefix ("0x1F" reads
// as 0 and stops at 'x'; "017" is seventeen). A value beyond the 64-bit range is held at
// INT64_MIN or INT64_MAX, all its digits still consumed. Without a digit (an empty text,
// blanks only, a sign alone, a sign followed by a blank) the value is 0 and nothing is
// consumed. atoi's callers get its defined results: clamp_to_int32 of the value.
//
// Decimals, as strtod(text, &stop) reads them (DecimalForms::kStrtod): any blanks, an
// optional sign, then a decimal number with optional fraction and exponent, or the
// hexadecimal, "inf"/"infinity" and "nan" forms; a value beyond the range of double is
// +-HUGE_VAL, one below it rounds to a subnormal or 0. A short plain decimal number (at
// most 19 digits, no exponent: the numbers of a peak list) is its digits divided once by
// a power of ten, exact as it stands; other plain decimal numbers are read by
// std::from_chars, which rounds exactly as strtod does and is several times faster; every
// other form goes to strtod itself. DecimalForms::kPlainDecimal, the request's form,
// reads only plain decimal numbers: a text that holds a hexadecimal, infinity or
// not-a-number form, or no digit before or right after its point, reads as 0 with
// nothing consumed.
//
// stop, when not null, receives the first byte after the number, or the start of the text
// (begin) when no number was read. A null text reads as 0 and stores null through stop.
#pragma once

#include <cstdint>

int64_t read_integer_text(const char *text, const char **stop = nullptr);
// The same over the bytes begin to end; no byte at or beyond end is read.
int64_t read_integer_span(const char *begin, const char *end, const char **stop = nullptr);

// value held within the range of int32_t.
int32_t clamp_to_int32(int64_t value);

enum class DecimalForms {
  kStrtod,        // every form strtod reads
  kPlainDecimal,  // [sign] digits [. digits] [exponent], or [sign] . digits [exponent]
};

double read_decimal_text(const char *text, const char **stop = nullptr,
                         DecimalForms forms = DecimalForms::kStrtod);
// The same over the bytes begin to end; no byte at or beyond end is read.
double read_decimal_span(const char *begin, const char *end, const char **stop = nullptr,
                         DecimalForms forms = DecimalForms::kStrtod);

// Writing: the bytes printf gives for "%.*f" (precision digits after the point; "%f" is
// precision 6) and for "%e", in the C locale, at out, which has room for kPrintfTextRoom
// bytes (a fixed double has up to 309 integer digits); returns the end, unterminated.
// Finite values are converted by std::to_chars, which rounds the exact binary value as
// printf does (ties to even), without printf's parsing of a format for every number.
inline constexpr int kPrintfTextRoom = 1 + 309 + 1 + 20 + 8;
char *printf_fixed_text(char *out, double value, int precision);  // REQUIRES: 0 <= precision <= 20
char *printf_exponent_text(char *out, double value);
