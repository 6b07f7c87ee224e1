#include "peaklist/peak_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "harness/fatal_capture.h"
#include "harness/program_runner.h"
#include "support/gen.h"

namespace {

constexpr double H = 1.007825;
// M+H and m/z differ by protons: the hydrogen atom less its electron.
constexpr double P = H - 0.000548579909;

// Stands in for the chemistry's formula mass: anything but the hydrogen formula is a
// mistake of the caller, and NaN makes it show in every mass derived from it.
double fake_mass(const char *formula) { return strcmp(formula, "H") == 0 ? H : NAN; }

struct Peak {
  double mz;
  double intensity;
  int32_t charge;
  double mh;
};

struct Read {
  SpectrumPeak parent{};
  std::vector<Peak> peaks;
  int32_t count = -1;
  bool array = false;
  int32_t flag = -1;
};

Read read_peak_list(const ScratchDir &dir, const std::string &name, const std::string &text) {
  std::string path = dir.write(name, text);
  PeakListSpectrum spectrum{};
  SpectrumPeak *parent = nullptr;
  SpectrumPeak *peaks = readPeaksFromMSMSfile(path.c_str(), &parent, &spectrum, "H", fake_mass);
  Read result;
  result.flag = get_chargeAssumedFlag();
  result.count = spectrum.count;
  result.array = peaks != nullptr;
  result.parent = *parent;
  for (int32_t i = 0; i < spectrum.count; ++i)
    result.peaks.push_back({peaks[i].mz, peaks[i].intensity, peaks[i].charge, peaks[i].mh});
  for (int32_t i = 0; i < spectrum.count; ++i) EXPECT_EQ(peaks[i].tolerance, 0.0);
  gen_free(peaks, "test");
  gen_free(parent, "test");
  return result;
}

struct ParentCase {
  const char *name;
  const char *text;
  double mz;
  double mh;
  double intensity;
  int32_t charge;
  int32_t flag;
};

TEST(ReadPeaksFromMSMSfile, ParentLinesOfTheThreeDialects) {
  const ParentCase cases[] = {
      {"a.pkl", "500.5 1000 2\n100 1\n", 500.5, 1001.0 - P, 1000, 2, 0},
      {"a.pkl", "500.5\t1000\t1\n100 1\n", 500.5, 500.5, 1000, 1, 0},
      {"a.pkl", "500.5 1000 0\n100 1\n", 500.5, 1001.0 - P, 1000, 2, 1},
      {"a.pkl", "500.5 1000 -1\n100 1\n", 500.5, 1800.0, 1000, 1, 0},
      {"a.pkl", "500.5 1000 3\n", 500.5, 3 * 500.5 - 2 * P, 1000, 3, 0},
      // Negative charges other than -1 get no special case in a parent line.
      {"a.pkl", "500.5 1000 -2\n", 500.5, -2 * 500.5 + 3 * P, 1000, -2, 0},
      {"a.dta", "1000.0 2\n100 1\n", (1000.0 + P) / 2, 1000.0, 0, 2, 0},
      {"a.dta", "1000.0 1\n", 1000.0, 1000.0, 0, 1, 0},
      {"a.dta", "1000.0 0\n", 1000.0, 2000.0 - P, 0, 2, 1},
      {"a.dta", "1000.0 -1\n", (1000.0 - 2 * P) / -1, 1000.0, 0, -1, 0},
      {"a.mic", "500.0 2\n300 50 1\n", 500.0, 1000.0 - P, 0, 2, 0},
      {"a.mic", "500.0 1\n", 500.0, 500.0, 0, 1, 0},
      {"a.mic", "500.0 0\n", 500.0, 1000.0 - P, 0, 2, 1},
      {"a.mic", "500.0 -1\n", 500.0, -500.0 + 2 * P, 0, -1, 0},
      // An extension in capitals names the same dialect; any other name is a PKL file,
      // and a name without a dot has no extension, whatever its letters.
      {"a.MIC", "500.0 2\n300 50 1\n", 500.0, 1000.0 - P, 0, 2, 0},
      {"a.Dta", "1000.0 2\n100 1\n", (1000.0 + P) / 2, 1000.0, 0, 2, 0},
      {"a.PKL", "500.5 1000 2\n", 500.5, 1001.0 - P, 1000, 2, 0},
      {"a.txt", "500.5 1000 0\n", 500.5, 1001.0 - P, 1000, 2, 1},
      {"spectrum", "500.5 1000 3\n", 500.5, 3 * 500.5 - 2 * P, 1000, 3, 0},
      {"dta", "500.5 1000 3\n", 500.5, 3 * 500.5 - 2 * P, 1000, 3, 0},
      {"a.dta.txt", "500.5 1000 3\n", 500.5, 3 * 500.5 - 2 * P, 1000, 3, 0},
      // Leading empty lines are skipped; carriage returns do not disturb the numbers.
      {"a.pkl", "\n\n500.5 1000 2\n100 1", 500.5, 1001.0 - P, 1000, 2, 0},
      {"a.pkl", "500.5 1000 2\r\n100 1\r\n", 500.5, 1001.0 - P, 1000, 2, 0},
      // Missing tokens read as 0.
      {"a.pkl", "500.5 1000\n100 1\n", 500.5, 1001.0 - P, 1000, 2, 1},
      {"a.pkl", "500.5", 500.5, 1001.0 - P, 0, 2, 1},
      {"a.pkl", "", 0, -P, 0, 2, 1},
      {"a.dta", "1000.0", 1000.0, 2000.0 - P, 0, 2, 1},
      {"a.mic", "\n\n\n", 0, -P, 0, 2, 1},
      {"a.pkl", "mass intensity charge\n", 0, -P, 0, 2, 1},
      // A charge is an integer's leading digits.
      {"a.pkl", "500.5 1000 2.9 extra\n", 500.5, 1001.0 - P, 1000, 2, 0},
  };
  ScratchDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.text);
    Read r = read_peak_list(dir, c.name, c.text);
    EXPECT_DOUBLE_EQ(r.parent.mz, c.mz);
    EXPECT_DOUBLE_EQ(r.parent.mh, c.mh);
    EXPECT_EQ(r.parent.intensity, c.intensity);
    EXPECT_EQ(r.parent.charge, c.charge);
    EXPECT_EQ(r.parent.tolerance, 0.0);
    EXPECT_EQ(r.flag, c.flag);
  }
}

TEST(ReadPeaksFromMSMSfile, EveryFileStartsWithTheFlagCleared) {
  ScratchDir dir;
  EXPECT_EQ(read_peak_list(dir, "a.pkl", "500 1 0\n").flag, 1);
  // A parent line that neither sets nor clears the flag leaves it as the read began.
  EXPECT_EQ(read_peak_list(dir, "b.pkl", "500 1 -1\n").flag, 0);
  EXPECT_EQ(read_peak_list(dir, "c.mic", "500 0\n").flag, 1);
  EXPECT_EQ(read_peak_list(dir, "d.dta", "1000 2\n").flag, 0);
  EXPECT_EQ(read_peak_list(dir, "e.mic", "500 0\n").flag, 1);
  EXPECT_EQ(read_peak_list(dir, "f.txt", "500 1 -1\n").flag, 0);
}

struct PeaksCase {
  const char *name;
  const char *text;
  std::vector<Peak> peaks;
};

TEST(ReadPeaksFromMSMSfile, PeakLines) {
  const PeaksCase cases[] = {
      {"a.pkl", "500.25 1234.6 2\n100 10\n200.126 20.04", {{100, 10, 1, 100}, {200.126, 20.04, 1, 200.126}}},
      // The charge of a two-column line is 1 whatever else the line holds.
      {"a.pkl", "500 1 2\n300.0 50 2\n", {{300, 50, 1, 300}}},
      {"a.dta", "1000 2\n300.0\t50\t-2\n", {{300, 50, 1, 300}}},
      {"a.mic",
       "500 2\n300.0 50 -2\n400 10 0\n500 5 1\n600 4 2\n",
       {{300, 50, -2, 600 + 3 * P}, {400, 10, 0, 400 + P}, {500, 5, 1, 500}, {600, 4, 2, 1200 - P}}},
      {"a.MIC", "500 2\n300.0 50 -2\n", {{300, 50, -2, 600 + 3 * P}}},
      // Three columns are the MIC dialect's, not a last letter's.
      {"a.abc", "500 1 2\n300.0 50 -2\n", {{300, 50, 1, 300}}},
      // Descending input comes back ascending.
      {"a.pkl", "500 1 2\n300 3\n200 2\n100 1\n", {{100, 1, 1, 100}, {200, 2, 1, 200}, {300, 3, 1, 300}}},
      // An m/z of 0 ends the list; what follows is not read.
      {"a.pkl", "500 1 2\n100 1\n0 5\n200 2\n", {{100, 1, 1, 100}}},
      {"a.pkl", "500 1 2\n100 1\nabc 5\n200 2\n", {{100, 1, 1, 100}}},
      // An empty line between peaks is skipped, empty lines at the end end the list.
      {"a.pkl", "500 1 2\n100 1\n\n200 2\n\n\n", {{100, 1, 1, 100}, {200, 2, 1, 200}}},
      {"a.pkl", "500 1 2\r\n100 1\r\n\r\n200 2\r\n", {{100, 1, 1, 100}, {200, 2, 1, 200}}},
      {"a.pkl", "500 1 2\r\n100 1\r\n200 2\r\n", {{100, 1, 1, 100}, {200, 2, 1, 200}}},
      // Blanks and tabs in any mix between columns; trailing ones before the feed.
      {"a.pkl", "500 1 2\n \t100 \t 1 \n\t200\t2\t\n", {{100, 1, 1, 100}, {200, 2, 1, 200}}},
      // A line without its second column borrows from the next line, as the columns are
      // tokens and not lines.
      {"a.pkl", "500 1 2\n100\n200 2\n", {{100, 2, 1, 100}}},
      // A last line without its intensity (or a MIC line without its charge) reads 0 for
      // what is missing.
      {"a.pkl", "500 1 2\n100 1\n200", {{100, 1, 1, 100}, {200, 0, 1, 200}}},
      {"a.mic", "500 2\n300 50", {{300, 50, 0, 300 + P}}},
      {"a.mic", "500 2\n300", {{300, 0, 0, 300 + P}}},
      // Only the parent line.
      {"a.pkl", "500 1 2\n", {}},
      {"a.pkl", "500 1 2", {}},
      {"a.pkl", "", {}},
  };
  ScratchDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.text);
    Read r = read_peak_list(dir, c.name, c.text);
    ASSERT_EQ(r.count, static_cast<int32_t>(c.peaks.size()));
    for (size_t i = 0; i < c.peaks.size(); ++i) {
      EXPECT_EQ(r.peaks[i].mz, c.peaks[i].mz) << i;
      EXPECT_EQ(r.peaks[i].intensity, c.peaks[i].intensity) << i;
      EXPECT_EQ(r.peaks[i].charge, c.peaks[i].charge) << i;
      EXPECT_DOUBLE_EQ(r.peaks[i].mh, c.peaks[i].mh) << i;
    }
  }
}

TEST(ReadPeaksFromMSMSfile, TextWithNulInsideStopsThere) {
  ScratchDir dir;
  Read r = read_peak_list(dir, "a.pkl", std::string("500 1 2\n100 1\n\0\n200 2\n", 21));
  EXPECT_EQ(r.count, 1);
}

TEST(ReadPeaksFromMSMSfile, NoArrayWithoutALineFeed) {
  ScratchDir dir;
  EXPECT_FALSE(read_peak_list(dir, "a.pkl", "500 1 2").array);
  EXPECT_TRUE(read_peak_list(dir, "a.pkl", "500 1 2\n").array);
}

// Decimal numbers only: the forms strtod reads beyond them are refused (below).
TEST(ReadPeaksFromMSMSfile, NumbersReadAsStrtodReadsThem) {
  std::vector<std::string> tokens = {
      "1", "-1", "+2.5", "1e2", "1E-2", "2.", ".5", "-.5", ".", "-", "+", "1e", "1e+", "1.5e+3x",
      "1e-310",
      "4.9406564584124654e-324", "2.2250738585072011e-308", "0.1000000000000000055511151231257827",
      "123456789012345678901234567890", "00012.50", "1,5", "1.2.3", "5abc", "e5", "abc",
      "9007199254740993", "0.30000000000000004", "1.00000000000000011102230246251565404236316680908203125",
  };
  std::mt19937_64 random(7);
  for (int i = 0; i < 3000; ++i) {
    char buffer[64];
    double value = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 80) - 60);
    switch (i % 4) {
      case 0: snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(random() % 12), value); break;
      case 1: snprintf(buffer, sizeof buffer, "%.17g", value); break;
      case 2: snprintf(buffer, sizeof buffer, "%.*e", static_cast<int>(random() % 20), -value); break;
      default: {
        int digits = 1 + static_cast<int>(random() % 25);
        std::string text;
        for (int d = 0; d < digits; ++d) text += static_cast<char>('0' + random() % 10);
        text.insert(random() % (text.size() + 1), ".");
        snprintf(buffer, sizeof buffer, "%s", text.c_str());
      }
    }
    tokens.push_back(buffer);
  }
  std::string text = "500 1 2\n";
  for (const auto &t : tokens) text += "1 " + t + "\n";
  ScratchDir dir;
  Read r = read_peak_list(dir, "n.pkl", text);
  ASSERT_EQ(r.count, static_cast<int32_t>(tokens.size()));
  for (size_t i = 0; i < tokens.size(); ++i) {
    double expected = strtod(tokens[i].c_str(), nullptr);
    double got = r.peaks[i].intensity;
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(got)) << tokens[i];
    } else {
      EXPECT_EQ(memcmp(&got, &expected, sizeof got), 0) << tokens[i] << " read " << got;
    }
  }
}

class PeakListFailureTest : public FatalTest {
 protected:
  // Reads the text, or returns false when the reader took the fatal path with status 1.
  // What the reader held when it stopped is abandoned here, as the process would end there;
  // the name keeps that within the sanitizer build's suppression of fatal-path leaks.
  bool read_or_expect_fatal(const ScratchDir &dir, const std::string &name, const std::string &text,
                            Read *out) {
    reset_captured_message();
    try {
      *out = read_peak_list(dir, name, text);
    } catch (const FatalExit &exit) {
      EXPECT_EQ(exit.status, 1);
      return false;
    }
    return true;
  }
};

TEST_F(PeakListFailureTest, GarbageNeverCrashesNorReadsPastTheText) {
  // The text is a heap block of the file's size plus its terminator, so under the
  // sanitizers any read past it fails here; the results must at least be consistent.
  const char alphabet[] = "0123456789.-+eE \t\n\r\nxa";
  std::mt19937 random(11);
  ScratchDir dir;
  const char *names[] = {"g.pkl", "g.dta", "g.mic", "g.MIC", "g.txt"};
  for (int round = 0; round < 400; ++round) {
    std::string text;
    size_t length = random() % 120;
    for (size_t i = 0; i < length; ++i) text += alphabet[random() % (sizeof alphabet - 1)];
    if (round % 7 == 0) text += std::string(1, static_cast<char>(random() % 256));
    for (const char *name : names) {
      // A number beyond a float's range ends the run, as it must; anything else is read.
      Read r;
      if (!read_or_expect_fatal(dir, name, text, &r)) {
        EXPECT_EQ(captured_message().rfind("Value ", 0), 0u) << captured_message();
        continue;
      }
      int64_t feeds = 0;
      for (char c : text) feeds += (c == '\n');
      EXPECT_LE(r.count, feeds);
      for (size_t i = 1; i < r.peaks.size(); ++i)
        EXPECT_FALSE(r.peaks[i - 1].mz > r.peaks[i].mz) << text;
    }
  }
}

TEST_F(PeakListFailureTest, AnUnreadableFileEndsTheRun) {
  ScratchDir dir;
  std::string missing = dir.at("missing.pkl");
  PeakListSpectrum spectrum{};
  SpectrumPeak *parent = nullptr;
  EXPECT_EQ(expect_fatal([&] {
              readPeaksFromMSMSfile(missing.c_str(), &parent, &spectrum, "H", fake_mass);
            }),
            1);
  EXPECT_EQ(message_, "File open (fopen) failure.\nFunction name: get_file_info.\nFilename = " +
                          missing + ".\n\nSystem error message: No such file or directory.\n");
}

TEST_F(PeakListFailureTest, ADirectoryIsNoPeakListEither) {
  ScratchDir dir;
  std::string directory = dir.mkdir("spectra.pkl");
  PeakListSpectrum spectrum{};
  SpectrumPeak *parent = nullptr;
  EXPECT_EQ(expect_fatal([&] {
              readPeaksFromMSMSfile(directory.c_str(), &parent, &spectrum, "H", fake_mass);
            }),
            1);
  EXPECT_NE(message_.find("Function name: get_file_info."), std::string::npos) << message_;
}

// A value no float holds, or one that is not a decimal number, never reaches a run: the
// file and its line are named, whatever dialect and column hold it.
TEST_F(PeakListFailureTest, ValuesThatAreNotFiniteDecimalsEndTheRun) {
  struct Case {
    const char *name;
    const char *text;
    const char *value;
    int line;
  } cases[] = {
      {"a.pkl", "inf 1000 2\n100 1\n", "inf", 1},
      {"a.pkl", "500.5 1000 2\n100 1\n200 NaN\n", "NaN", 3},
      {"a.pkl", "\n\n500.5 -Infinity 2\n", "-Infinity", 3},
      {"a.pkl", "500.5 1000 2\n0x1p7 5\n", "0x1p7", 2},
      {"a.pkl", "500.5 1000 2\r\n100 1\r\n\r\n150 1e300\r\n", "1e300", 4},
      {"a.pkl", "500.5 1000 2\n-3.5e39 1\n", "-3.5e39", 2},
      {"a.dta", "1e309 2\n100 1\n", "1e309", 1},
      {"a.mic", "500 2\n300 nan 1\n", "nan", 2},
      {"a.mic", "500 2\n300 50 1\n400 0X10 2\n", "0X10", 3},
      {"a.pkl", "500 1 2\n1 0x1A\n", "0x1A", 2},
      {"a.pkl", "500 1 2\n1 -0x10\n", "-0x10", 2},
      {"a.pkl", "500 1 2\n1 0X1p3\n", "0X1p3", 2},
      {"a.pkl", "500 1 2\n1 -infinity\n", "-infinity", 2},
      {"a.pkl", "500 1 2\n1 1e400\n", "1e400", 2},
      {"a.pkl", "500 1 2\n1 -1e400\n", "-1e400", 2},
  };
  ScratchDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.text);
    std::string path = dir.write(c.name, c.text);
    PeakListSpectrum spectrum{};
    SpectrumPeak *parent = nullptr;
    EXPECT_EQ(expect_fatal([&] { readPeaksFromMSMSfile(path.c_str(), &parent, &spectrum, "H", fake_mass); }), 1);
    EXPECT_EQ(message_, std::string("Value ") + c.value +
                            " is not a finite decimal number within the float range.\nreadPeaksFromMSMSfile\nFilename = " +
                            path + ", line " + std::to_string(c.line) + ".\n");
  }
}

TEST(ReadPeaksFromMSMSfile, TheLargestFloatsAndTinyValuesAreNumbers) {
  ScratchDir dir;
  Read r = read_peak_list(dir, "a.pkl", "500.5 3.4028234e38 2\n1e-300 1\n100 -3.4028234e38\n");
  EXPECT_EQ(r.parent.intensity, 3.4028234e38);
  ASSERT_EQ(r.count, 2);
  EXPECT_EQ(r.peaks[0].mz, 1e-300);
  EXPECT_EQ(r.peaks[1].intensity, -3.4028234e38);
}

TEST(InterpretMSMStopLine, ANullLineIsAnEmptyLine) {
  SpectrumPeak *parent = nullptr;
  EXPECT_EQ(interpretMSMStopLine("x.dta", &parent, nullptr, P), 0);
  EXPECT_EQ(parent->charge, 2);
  EXPECT_DOUBLE_EQ(parent->mh, -P);
  gen_free(parent, "test");
}

SpectrumPeak peak(double mz, double intensity) { return SpectrumPeak{mz, 0, 0, intensity, 1}; }

TEST(SpectrumPeakOrders, SignOfTheDifference) {
  struct Case {
    SpectrumPeak a, b;
    int by_mz, by_intensity;
  } cases[] = {
      {peak(100, 5), peak(200, 1), -1, -1},
      {peak(200, 1), peak(100, 5), 1, 1},
      {peak(100, 5), peak(100, 5), 0, 0},
      {peak(NAN, NAN), peak(100, 5), 0, 0},
      {peak(100.0000001, 1), peak(100, 1.0000001), 1, 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(compareSpectrumPeaksByMz(&c.a, &c.b), c.by_mz);
    EXPECT_EQ(compareSpectrumPeaksByIntensity(&c.a, &c.b), c.by_intensity);
  }
  SpectrumPeak peaks[] = {peak(300, 2), peak(100, 9), peak(200, 5)};
  gen_sort(peaks, 3, sizeof peaks[0], compareSpectrumPeaksByIntensity);
  EXPECT_EQ(peaks[0].mz, 100);
  EXPECT_EQ(peaks[2].mz, 300);
}

TEST(TotalSpectrumIntensity, SumsInOrder) {
  SpectrumPeak peaks[] = {peak(1, 1e16), peak(2, 1), peak(3, -1e16), peak(4, 1)};
  EXPECT_EQ(totalSpectrumIntensity(peaks, 0), 0.0);
  EXPECT_EQ(totalSpectrumIntensity(nullptr, 0), 0.0);
  EXPECT_EQ(totalSpectrumIntensity(peaks, 2), 1e16);
  // In index order, the 1 added to 1e16 is lost and the last one counts.
  EXPECT_EQ(totalSpectrumIntensity(peaks, 4), 1.0);
}

std::string printed(const SpectrumPeak *peaks, int32_t count) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  EXPECT_EQ(printSpectrumPeaks(peaks, count, stream), 0);
  fclose(stream);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

TEST(PrintSpectrumPeaks, OneLinePerPeakEachAfterItsLineFeed) {
  SpectrumPeak peaks[] = {peak(200.126, 20.04), peak(100, 10), peak(0.005, 0.25)};
  EXPECT_EQ(printed(peaks, 1), "\n200.13\t20.0");
  EXPECT_EQ(printed(peaks, 3), "\n200.13\t20.0\n100.00\t10.0\n0.01\t0.2");
  EXPECT_EQ(printed(peaks, 0), "");
}

}  // namespace
