// The PKL text formatter against glibc's printf, which defines the digits a PKL file
// holds: the same characters for every double, and whole files byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "peaklist/pkl_text.h"

namespace {

std::string with_printf(double value, int precision) {
  char buffer[400];
  snprintf(buffer, sizeof buffer, "%.*f", precision, value);
  return buffer;
}

std::string with_formatter(double value, int precision) {
  char buffer[400];
  char *end = printFixed(buffer, buffer + sizeof buffer, value, precision);
  return end == nullptr ? "(did not fit)" : std::string(buffer, end);
}

constexpr int kPrecisions[] = {0, 1, 2, 4};

// Returns the number of values that differed (the first few are reported).
int count_mismatches(const std::vector<double> &values) {
  int mismatches = 0;
  for (double v : values) {
    for (int precision : kPrecisions) {
      std::string expected = with_printf(v, precision);
      std::string actual = with_formatter(v, precision);
      if (expected != actual && ++mismatches <= 10)
        ADD_FAILURE() << "value " << with_printf(v, 20) << " precision " << precision << ": printf gives "
                      << expected << ", the formatter " << actual;
    }
  }
  return mismatches;
}

TEST(PrintFixed, AgreesWithPrintfOnEdgeValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> values = {
      // Exact ties at one of the precisions: rounded to even, as printf does.
      0.5, 1.5, 2.5, -2.5, 0.125, 0.375, 0.625, -0.125, 0.25, 0.75, 1e15 + 0.5, 2.5e-1, 0.03125, 0.09375,
      // Decimal halves that are not ties in binary: 0.005 lies below, 0.015 above.
      0.005, 0.015, 1.005, 2.675, 785.12345, 785.12346, 5000.5, 5000.4, 200.125, 100.004, 1.04, 2.06,
      // Magnitudes.
      0.0, -0.0, 1e15, 1e16, 1e22, 1e23, 123456789012345678.0, 9007199254740993.0, 1e300,
      std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
      std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(), -1e-300,
      9.5, 10.5, 99.995, 99.99499999999999, 0.049999999999999996, 0.05,
      static_cast<double>(std::numeric_limits<float>::max()), static_cast<double>(std::numeric_limits<float>::denorm_min()),
      // Values a scan cannot rule out.
      inf, -inf, nan, -nan,
  };
  EXPECT_EQ(count_mismatches(values), 0);
}

TEST(PrintFixed, AgreesWithPrintfOnRandomValues) {
  std::mt19937_64 random(20240607);
  std::vector<double> values;
  for (int i = 0; i < 50000; ++i) {
    uint64_t bits = random();
    double any;
    memcpy(&any, &bits, sizeof any);  // every class: subnormal, huge, NaN, infinite
    values.push_back(any);

    auto float_bits = static_cast<uint32_t>(random());
    float peak;
    memcpy(&peak, &float_bits, sizeof peak);  // peaks travel as 32-bit floats
    values.push_back(static_cast<double>(peak));

    // Ordinary m/z and intensity values, and floats near them.
    double mz = std::ldexp(static_cast<double>(random() >> 11), -53) * 4000.0;
    values.push_back(mz);
    values.push_back(static_cast<double>(static_cast<float>(mz)));
    values.push_back(std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 100) - 60));

    // q / 2^(p+1) with q odd is an exact tie at precision p; its neighbours are not.
    int precision = kPrecisions[random() % 4];
    uint64_t q = (random() >> (random() % 64)) | 1;
    double tie = std::ldexp(static_cast<double>(q >> 11 | 1), -(precision + 1));
    values.push_back(tie);
    values.push_back(-tie);
    values.push_back(std::nextafter(tie, 0.0));
    values.push_back(std::nextafter(tie, std::numeric_limits<double>::infinity()));
  }
  EXPECT_EQ(count_mismatches(values), 0);
}

// Ordinary values are rounded with integer arithmetic up to a limit per precision, large
// ones by the library: both sides of every limit.
TEST(PrintFixed, AgreesWithPrintfAroundTheMagnitudeLimits) {
  std::vector<double> values;
  for (double limit = 1e10; limit <= 1e16; limit *= 10) {
    for (double v : {limit, limit - 0.5, limit + 0.5, limit * 0.5, limit / 1.0000001}) {
      double below = v, above = v;
      for (int i = 0; i < 50; ++i) {
        values.push_back(below);
        values.push_back(-above);
        below = std::nextafter(below, 0.0);
        above = std::nextafter(above, std::numeric_limits<double>::infinity());
      }
    }
  }
  EXPECT_EQ(count_mismatches(values), 0);
}

TEST(PrintFixed, ReportsWhatDoesNotFit) {
  char buffer[8];
  EXPECT_EQ(printFixed(buffer, buffer + 8, 1234.5678, 2), buffer + 7);
  EXPECT_EQ(std::string(buffer, 7), "1234.57");
  EXPECT_EQ(printFixed(buffer, buffer + 8, 123456.5678, 2), nullptr);
  EXPECT_EQ(printFixed(buffer, buffer, 0.0, 0), nullptr);
}

// The whole file as the printf formats would write it.
std::string reference_text(double mz, double intensity, int32_t charge, const std::vector<PeakPair> &pairs) {
  std::string text;
  char line[1400];
  snprintf(line, sizeof line, "%0.4f\t%.0f\t%d", mz, intensity, charge);
  text += line;
  for (const auto &p : pairs) {
    snprintf(line, sizeof line, "\n%.2f\t%.1f", p.mz, p.intensity);
    text += line;
  }
  return text;
}

std::string as_string(const PklText &text) { return std::string(text.bytes, text.length); }

TEST(FormatPklText, WritesTheParentLineAndOneLinePerPeak) {
  PklText text{};
  formatPklText(&text, 785.12346, 5000.4, 2, std::vector<PeakPair>{{100.004, 1.04}, {200.5, 2.06}}.data(), 2);
  EXPECT_EQ(as_string(text), "785.1235\t5000\t2\n100.00\t1.0\n200.50\t2.1");

  struct Case {
    double mz, intensity;
    int32_t charge;
    std::vector<PeakPair> pairs;
    const char *expected;
  } cases[] = {
      {500.25, 1234.6, -1, {}, "500.2500\t1235\t-1"},
      {0.0, 0.5, 0, {{0.125, 0.25}}, "0.0000\t0\t0\n0.12\t0.2"},
      {-0.0, -0.0, 2147483647, {{-0.0, -0.04}}, "-0.0000\t-0\t2147483647\n-0.00\t-0.0"},
      {1e20, 2.5, -2147483647 - 1, {{1.5e10, 3.35}},
       "100000000000000000000.0000\t2\t-2147483648\n15000000000.00\t3.4"},
  };
  for (const auto &c : cases) {
    formatPklText(&text, c.mz, c.intensity, c.charge, c.pairs.data(), static_cast<int64_t>(c.pairs.size()));
    EXPECT_EQ(as_string(text), c.expected);
    EXPECT_EQ(as_string(text), reference_text(c.mz, c.intensity, c.charge, c.pairs));
  }
  freePklText(&text);
  EXPECT_EQ(text.bytes, nullptr);
}

// The buffer grows on the way and is reused, however long the lines: the largest doubles
// have 309 integer digits.
TEST(FormatPklText, GrowsForLongTextsAndIsReused) {
  std::mt19937_64 random(7);
  PklText text{};
  const double huge = std::numeric_limits<double>::max();
  for (size_t count : {0u, 1u, 3u, 5000u, 2u, 20000u, 1u}) {
    std::vector<PeakPair> pairs;
    for (size_t i = 0; i < count; ++i) {
      double scale = (random() % 3 == 0) ? huge : 1000.0;
      pairs.push_back({std::ldexp(static_cast<double>(random() >> 11), -53) * scale,
                       -std::ldexp(static_cast<double>(random() >> 11), -53) * scale});
    }
    double mz = count % 2 == 0 ? -huge : 123.45675;
    formatPklText(&text, mz, huge, 3, pairs.data(), static_cast<int64_t>(count));
    ASSERT_EQ(as_string(text), reference_text(mz, huge, 3, pairs)) << count;
  }
  freePklText(&text);
}


// The lossless layout, checked against printf: a fraction has as few significant digits
// as the shortest "%.*g" that reads back to the float, and strtod (narrowed) and strtof
// both read every text back to the very bits stored.
int significant_digits(const std::string &text) {
  int digits = 0;
  bool leading = true;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    if (leading && c == '0') continue;
    leading = false;
    ++digits;
  }
  return digits;
}

int fewest_printf_digits(float value) {
  for (int precision = 1; precision <= 9; ++precision) {
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%.*g", precision, static_cast<double>(value));
    if (strtof(buffer, nullptr) == value) return precision;
  }
  return 9;
}

std::string exact_number(double value) {
  PklText text{};
  PeakPair pair{value, 1.0};
  formatExactPklText(&text, 1.0, 1.0, 1, &pair, 1);
  std::string line = as_string(text);
  freePklText(&text);
  size_t start = line.find('\n') + 1;
  return line.substr(start, line.find('\t', start) - start);
}

TEST(FormatExactPklText, RandomFloatsReadBackToTheirBitsFromTheShortestText) {
  std::mt19937 random(11);
  int failures = 0;
  for (int i = 0; i < 300000 && failures < 10; ++i) {
    uint32_t bits = random();
    // Finite values of every exponent, and the ranges peaks live in most.
    if (i % 2 == 0) bits = (bits & 0x807FFFFFu) | ((0x78u + bits % 20) << 23);
    float value;
    memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    std::string text = exact_number(static_cast<double>(value));
    float via_double = static_cast<float>(strtod(text.c_str(), nullptr));
    float via_float = strtof(text.c_str(), nullptr);
    bool same = memcmp(&via_double, &value, 4) == 0 && memcmp(&via_float, &value, 4) == 0;
    // A whole number has as many characters whatever its digits; ties go to the exact
    // digits, so only a fraction is measured in significant digits.
    bool shortest = value == 0 || text.find('.') == std::string::npos ||
                    significant_digits(text) == fewest_printf_digits(value);
    if (!same || !shortest || text.find_first_of("eE") != std::string::npos) {
      ++failures;
      ADD_FAILURE() << "bits " << bits << " written " << text << " (printf needs "
                    << fewest_printf_digits(value) << " digits)";
    }
  }
}

TEST(FormatExactPklText, WritesTheShortestTextOfEveryValue) {
  PklText text{};
  std::vector<PeakPair> pairs = {{static_cast<float>(100.004), static_cast<float>(1.04)},
                                 {200.5, static_cast<float>(2.06)},
                                 {static_cast<float>(1e-7), 16777216.0},
                                 {-0.0, 0.0}};
  formatExactPklText(&text, 785.12346, 5000.4, 2, pairs.data(), 4);
  EXPECT_EQ(as_string(text), "785.12346\t5000.4\t2\n100.004\t1.04\n200.5\t2.06\n0.0000001\t16777216\n-0\t0");
  // A precursor is a double from the file's text: its own shortest text, not a float's.
  formatExactPklText(&text, 1234.567891, 0.1, 0, nullptr, 0);
  EXPECT_EQ(as_string(text), "1234.567891\t0.1\t0");
  // 64-bit peaks keep every digit of the double.
  PeakPair wide{0.1, 1.0 / 3.0};
  formatExactPklText(&text, 1, 1, -1, &wide, 1);
  EXPECT_EQ(as_string(text), "1\t1\t-1\n0.1\t0.3333333333333333");
  // The largest and the smallest values fit the buffer.
  const double huge = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  PeakPair extremes{-huge, std::numeric_limits<double>::min() * 1.2345678901234567};
  formatExactPklText(&text, tiny, huge, 3, &extremes, 1);
  std::string out = as_string(text);
  EXPECT_EQ(strtod(out.c_str(), nullptr), tiny);
  size_t line = out.find('\n') + 1;
  EXPECT_EQ(strtod(out.c_str() + line, nullptr), -huge);
  EXPECT_EQ(strtod(out.c_str() + out.find('\t', line) + 1, nullptr), extremes.intensity);
  freePklText(&text);
}

}  // namespace
