#include "codec/number_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The texts every reader meets: blanks of each kind, signs, overflow at both ends,
// INT_MIN and INT64_MIN exactly, hexadecimal and octal looks, empty and sign-only texts.
const char *const kIntegerTexts[] = {
    "", " ", "\t\n\v\f\r", "0", "7", "-7", "+7", "  42abc", "\t-13 ", "\n+0", "-0",
    "+", "-", "+-3", "-+3", "- 3", "+ 3", "3 4", "0x1F", "0X1f", "-0x10", "017", "00000000000000000000012",
    "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967296", "4294967297",
    "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
    "99999999999999999999999999", "-99999999999999999999999999", "1e5", "12.9", "\xA0" "5",
    "abc", ".5", "5-", "2147483647000000000000000000000000000000"};

TEST(ReadIntegerText, ReadsAsStrtollBaseTen) {
  for (const char *text : kIntegerTexts) {
    char *expected_stop = nullptr;
    errno = 0;
    long long expected = strtoll(text, &expected_stop, 10);
    const char *stop = nullptr;
    EXPECT_EQ(read_integer_text(text, &stop), expected) << '"' << text << '"';
    EXPECT_EQ(stop, expected_stop) << '"' << text << '"';
  }
}

TEST(ReadIntegerText, ClampedAsStrtolIntoIntAndAsAtoiWhereAtoiIsDefined) {
  for (const char *text : kIntegerTexts) {
    long wide = strtol(text, nullptr, 10);
    int32_t expected = wide > INT_MAX ? INT_MAX : wide < INT_MIN ? INT_MIN : static_cast<int32_t>(wide);
    EXPECT_EQ(clamp_to_int32(read_integer_text(text)), expected) << '"' << text << '"';
    if (wide >= INT_MIN && wide <= INT_MAX) {
      EXPECT_EQ(clamp_to_int32(read_integer_text(text)), atoi(text)) << text;
    }
  }
  EXPECT_EQ(read_integer_text(nullptr), 0);
  const char *stop = "x";
  read_integer_text(nullptr, &stop);
  EXPECT_EQ(stop, nullptr);
}

TEST(ReadIntegerSpan, ReadsNothingBeyondTheSpan) {
  for (const char *text : kIntegerTexts) {
    std::string whole(text);
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
      // The bytes after the cut are digits: a reader that looks past the end sees them.
      std::string bytes = whole.substr(0, cut) + "987";
      std::string terminated = whole.substr(0, cut);
      char *expected_stop = nullptr;
      long long expected = strtoll(terminated.c_str(), &expected_stop, 10);
      const char *stop = nullptr;
      EXPECT_EQ(read_integer_span(bytes.data(), bytes.data() + cut, &stop), expected)
          << '"' << terminated << '"';
      EXPECT_EQ(stop - bytes.data(), expected_stop - terminated.c_str()) << '"' << terminated << '"';
    }
  }
}

const char *const kDecimalTexts[] = {
    "", " ", "\t\n\v\f\r", "0", "-0", "+0", "1", "-1", "+1.5", "  3.25xyz", ".5", "-.5", "+.5",
    "5.", "-5.", ".", "-.", "+.", "-", "+", "- 1", ".e5", "1e5", "1E-5", "1e", "1e+", "1e+x",
    "2.5e-3q", "123456789012345678901234567890", "0.1", "0.30000000000000004",
    "1.7976931348623157e308", "1.8e308", "-1.8e308", "4.9e-324", "2e-324", "1e-400",
    "2.2250738585072011e-308", "0x1p3", "0X1P-2", "-0x10", "0x", "0xg", "inf", "-INF",
    "infinity", "nan", "NaN(123)", "abc", "1,5", "12 34", "00012.50", "\xA0" "1",
    "9007199254740993", "1.00000000000000011102230246251565404236316680908203125",
    "62.06921", "1234.5678", "99.123456789",
    // At the edges of the short form read by one division: 2^53 and beyond it, 19 and 20
    // digits, 19 after the point, leading zeros that count as digits, an exponent after
    // a short mantissa.
    "9007199254740992", "9007199254740992.5", "900719925474099.3", "-9007199254740993",
    "1234567890123456789", "12345678901234567890", "0.1234567890123456789", ".0000000000000000001",
    "0000000000000000001.5", "-0.0", "-0.", "1154.5767e2", "464210E-3", "7.5e", "0.0000001",
    // Digits read eight bytes at a time, ended by bytes on either side of the digits' and
    // of the high bit's range.
    "12\xff" "3456789", "1234567\x8a" "9", "123.4/56789", "7.\x80" "1234567", "12345678:9",
    "87654321.12345678", "1234567812345678"};

bool same_double(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return memcmp(&a, &b, sizeof a) == 0;
}

TEST(ReadDecimalText, ReadsAsStrtodToTheBit) {
  for (const char *text : kDecimalTexts) {
    char *expected_stop = nullptr;
    double expected = strtod(text, &expected_stop);
    const char *stop = nullptr;
    double value = read_decimal_text(text, &stop);
    EXPECT_TRUE(same_double(value, expected)) << '"' << text << "\" " << value << " != " << expected;
    EXPECT_EQ(stop, expected_stop) << '"' << text << '"';
  }
  EXPECT_EQ(read_decimal_text(nullptr), 0.0);
}

TEST(ReadDecimalSpan, ReadsAsStrtodOnTheSpanAloneToTheBit) {
  for (const char *text : kDecimalTexts) {
    std::string whole(text);
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
      std::string bytes = whole.substr(0, cut) + "987e1";
      std::string terminated = whole.substr(0, cut);
      char *expected_stop = nullptr;
      double expected = strtod(terminated.c_str(), &expected_stop);
      const char *stop = nullptr;
      double value = read_decimal_span(bytes.data(), bytes.data() + cut, &stop);
      EXPECT_TRUE(same_double(value, expected)) << '"' << terminated << '"';
      EXPECT_EQ(stop - bytes.data(), expected_stop - terminated.c_str()) << '"' << terminated << '"';
    }
  }
}

// The request's form: strtod's result where the text is a plain decimal number, else 0
// with nothing read.
TEST(ReadDecimalText, PlainDecimalFormRefusesWhatIsNotADecimalNumber) {
  struct Case {
    const char *text;
    bool plain;
  };
  const Case cases[] = {
      {"12.5", true},    {" -3", true},  {"+.5", true},   {"5.", true},    {"1e5", true},
      {"\t7abc", true},  {"0.1", true},  {".", false},    {".e1", false},  {"-.", false},
      {"0x10", false},   {"-0X1p3", false}, {"inf", false}, {"-nan", false}, {"", false},
      {" ", false},      {"+", false},   {"- 1", false},  {"abc", false},  {"1.8e308", true},
  };
  for (const Case &c : cases) {
    const char *stop = nullptr;
    double value = read_decimal_text(c.text, &stop, DecimalForms::kPlainDecimal);
    double span_value = read_decimal_span(c.text, c.text + strlen(c.text), nullptr, DecimalForms::kPlainDecimal);
    double expected = c.plain ? strtod(c.text, nullptr) : 0.0;
    EXPECT_TRUE(same_double(value, expected)) << c.text;
    EXPECT_TRUE(same_double(span_value, expected)) << c.text;
    if (!c.plain) {
      EXPECT_EQ(stop, c.text) << c.text;
    }
  }
}

// Generated decimals of the shapes peak lists hold, against strtod bit for bit.
TEST(ReadDecimalSpan, PeakListNumbersAgreeWithStrtod) {
  uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  char text[64];
  for (int i = 0; i < 20000; ++i) {
    int digits = static_cast<int>(next() % 12);
    double magnitude = static_cast<double>(next() % 100000000) / std::pow(10.0, static_cast<double>(next() % 9));
    snprintf(text, sizeof text, "%.*f", digits, magnitude);
    double expected = strtod(text, nullptr);
    double value = read_decimal_span(text, text + strlen(text));
    ASSERT_TRUE(same_double(value, expected)) << text;
  }
}

}  // namespace

namespace {

// The writers against printf itself, byte for byte: exact ties of both kinds (rounded to
// even), values just either side of them, zeros of both signs, the largest and smallest
// doubles, the non-finite ones, and generated values of the shapes scans carry.
TEST(PrintfText, FixedAndExponentAreWhatPrintfWrites) {
  std::vector<double> values = {0.0,       -0.0,     0.5,         1.5,          2.5,      0.125,    0.375,
                                1e-7,      5e-7,     0.0000005,   1234.5678,    999999.5, 1e22,     1e23,
                                -3.25,     0.05,     0.15,        0.25,         1.0 / 3,  2.0 / 3,  DBL_MAX,
                                -DBL_MAX,  DBL_MIN,  4.9e-324,    9007199254740993.0, 123456789012345678.0,
                                HUGE_VAL,  -HUGE_VAL, std::nan(""), -std::nan("")};
  for (double tie : {0.5, 2.5, 0.125, 1234.5678, 1e-6}) {
    values.push_back(std::nextafter(tie, 0.0));
    values.push_back(std::nextafter(tie, 1e300));
  }
  uint64_t state = 0x2545F4914F6CDD1Du;
  for (int i = 0; i < 5000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    uint64_t bits = state;
    double value;
    memcpy(&value, &bits, sizeof value);
    if (std::isfinite(value) && std::fabs(value) < 1e30) values.push_back(value);
    values.push_back(static_cast<double>(state % 100000000) / 1000.0);
    values.push_back(static_cast<double>(static_cast<float>(static_cast<double>(state % 1000000) * 0.37)));
  }
  char expected[400];
  char room[kPrintfTextRoom];
  for (double value : values) {
    for (int precision : {0, 1, 2, 6}) {
      snprintf(expected, sizeof expected, "%.*f", precision, value);
      ASSERT_EQ(std::string(room, printf_fixed_text(room, value, precision)), expected) << precision;
    }
    snprintf(expected, sizeof expected, "%e", value);
    ASSERT_EQ(std::string(room, printf_exponent_text(room, value)), expected);
  }
}

}  // namespace
