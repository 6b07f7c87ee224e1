// Peaks matched to fragment ions: the window in Da and ppm, the most intense peak
// winning, several ions on one peak, the summary counts and the mzPAF text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "annotate/peak_match.h"

namespace {

FragmentIon ion(char series, int ordinal, int charge, const char *loss, double mz) {
  return {series, ordinal, charge, loss, mz};
}

SpectrumPeak peak(double mz, double intensity) { return {mz, 0.0, 0.0, intensity, 0}; }

TEST(PeakMatch, MostIntensePeakInTheWindowWinsAndErrorsAreObservedLessTheoretical) {
  std::vector<FragmentIon> ions = {ion('b', 2, 1, "", 200.0), ion('y', 1, 1, "", 300.0),
                                   ion('y', 3, 2, "", 300.005), ion('b', 3, 1, "H2O", 500.0)};
  // Given out of m/z order on purpose.
  std::vector<SpectrumPeak> peaks = {peak(300.004, 50), peak(200.010, 100), peak(199.999, 40), peak(300.030, 999),
                                     peak(450.0, 10)};
  FragmentTolerance tolerance;  // 0.02 Da
  SpectrumAnnotation a = annotate_peaks(peaks.data(), 5, ions, 4, tolerance);
  EXPECT_EQ(mzpaf_peak_text(a.matches[1], ions, tolerance), "b2/0.0100");
  EXPECT_EQ(mzpaf_peak_text(a.matches[2], ions, tolerance), "?");
  // 300.030 lies outside the window of y1; both y ions take 300.004, the nearer first.
  EXPECT_EQ(mzpaf_peak_text(a.matches[0], ions, tolerance), "y3^2/-0.0010,y1/0.0040");
  EXPECT_EQ(mzpaf_peak_text(a.matches[3], ions, tolerance), "?");
  EXPECT_EQ(std::vector<char>(a.ion_matched), (std::vector<char>{1, 1, 1, 0}));
  EXPECT_EQ(a.b_explained, 1);
  EXPECT_EQ(a.y_explained, 2);
  EXPECT_EQ(a.sites, 3);
  EXPECT_DOUBLE_EQ(a.explained_intensity, 150.0 / 1199.0);
}

TEST(PeakMatch, PpmWindowsScaleWithMz) {
  std::vector<FragmentIon> ions = {ion('y', 2, 1, "", 100.0), ion('y', 5, 1, "", 1000.0)};
  std::vector<SpectrumPeak> peaks = {peak(100.0015, 10), peak(1000.0015, 10)};
  FragmentTolerance tolerance{.value = 10, .ppm = true};
  SpectrumAnnotation a = annotate_peaks(peaks.data(), 2, ions, 6, tolerance);
  EXPECT_EQ(mzpaf_peak_text(a.matches[0], ions, tolerance), "?");
  EXPECT_EQ(mzpaf_peak_text(a.matches[1], ions, tolerance), "y5/1.5ppm");
}

TEST(PeakMatch, IonNamesInMzPAF) {
  struct Case {
    FragmentIon ion;
    const char *name;
  } cases[] = {
      {ion('b', 3, 1, "", 0), "b3"},          {ion('b', 3, 2, "", 0), "b3^2"},
      {ion('y', 7, 1, "H2O", 0), "y7-H2O"},   {ion('y', 7, 3, "NH3", 0), "y7-NH3^3"},
      {ion('p', 9, 2, "", 0), "p^2"},         {ion('p', 9, 3, "H3PO4", 0), "p-H3PO4^3"},
      {ion('z', 2, 1, "", 0), "z2"},
  };
  for (const Case &c : cases) EXPECT_EQ(mzpaf_ion_name(c.ion), c.name);
}

TEST(PeakMatch, NoPeaksAndNoIntensity) {
  std::vector<FragmentIon> ions = {ion('b', 1, 1, "", 100.0)};
  SpectrumAnnotation a = annotate_peaks(nullptr, 0, ions, 2, FragmentTolerance{});
  EXPECT_TRUE(a.matches.empty());
  EXPECT_EQ(a.explained_intensity, 0.0);
  SpectrumPeak zero = peak(100.0, 0.0);
  a = annotate_peaks(&zero, 1, ions, 2, FragmentTolerance{});
  EXPECT_EQ(a.explained_intensity, 0.0);
  EXPECT_EQ(a.b_explained, 1);
}

TEST(FragmentTolerance, ReadsDaltonsAndPpm) {
  struct Case {
    const char *text;
    double value;
    bool ppm;
    const char *shown;
  } good[] = {{"0.02Da", 0.02, false, "0.02Da"}, {"0.5 da", 0.5, false, "0.5Da"}, {"0.05", 0.05, false, "0.05Da"},
              {"10ppm", 10, true, "10ppm"},      {"2.5 PPM", 2.5, true, "2.5ppm"}};
  for (const Case &c : good) {
    FragmentTolerance t;
    ASSERT_EQ(parse_fragment_tolerance(c.text, &t), "") << c.text;
    EXPECT_EQ(t.value, c.value);
    EXPECT_EQ(t.ppm, c.ppm);
    EXPECT_EQ(fragment_tolerance_text(t), c.shown);
  }
  for (const char *bad : {"", "ppm", "0Da", "-1ppm", "1e400", "0x10", "nan", "10 ppm ppm", "10mDa"}) {
    FragmentTolerance t;
    EXPECT_EQ(parse_fragment_tolerance(bad, &t), "not a positive number of Da or ppm (as 0.02Da or 10ppm)") << bad;
  }
}

}  // namespace
