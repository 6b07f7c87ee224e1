// Fragment masses of ProForma peptides under the shipped configuration, against values
// this test computes on its own from element masses (NIST) and residue compositions,
// never through the program's formula code.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "annotate/fragments.h"
#include "annotate/proforma.h"
#include "chemistry/chemistry_fixture.h"

namespace {

constexpr double kH = 1.00782503223, kC = 12.0, kN = 14.00307400443, kO = 15.99491461957, kS = 31.9720711744,
                 kP = 30.97376199842;
constexpr double kProton = 1.007276466621;

double composition(int c, int h, int n, int o, int s = 0, int p = 0) {
  return c * kC + h * kH + n * kN + o * kO + s * kS + p * kP;
}

const std::map<char, double> &residues() {
  static const std::map<char, double> table = {
      {'G', composition(2, 3, 1, 1)},  {'A', composition(3, 5, 1, 1)},  {'S', composition(3, 5, 1, 2)},
      {'P', composition(5, 7, 1, 1)},  {'V', composition(5, 9, 1, 1)},  {'T', composition(4, 7, 1, 2)},
      {'C', composition(3, 5, 1, 1, 1)}, {'L', composition(6, 11, 1, 1)}, {'I', composition(6, 11, 1, 1)},
      {'N', composition(4, 6, 2, 2)},  {'D', composition(4, 5, 1, 3)},  {'Q', composition(5, 8, 2, 2)},
      {'K', composition(6, 12, 2, 1)}, {'E', composition(5, 7, 1, 3)},  {'M', composition(5, 9, 1, 1, 1)},
      {'H', composition(6, 7, 3, 1)},  {'F', composition(9, 9, 1, 1)},  {'R', composition(6, 12, 4, 1)},
      {'Y', composition(9, 9, 1, 2)},  {'W', composition(11, 10, 2, 1)}};
  return table;
}

const double kCarbamidomethyl = composition(2, 3, 1, 1);
const double kOxidation = kO;
const double kPhospho = composition(0, 1, 0, 3, 0, 1);
const double kAcetyl = composition(2, 2, 0, 1);
const double kWater = composition(0, 2, 0, 1);

struct PeptideCase {
  const char *proforma;
  const char *sequence;
  std::vector<double> shifts;  // per residue
  double n_term;
  int charge;
};

// Unmodified, carbamidomethyl C (named, by mass, and as a fixed modification), oxidised
// M, phosphorylated S, T and Y, N-terminal acetyl, charges 1 to 3.
const PeptideCase kPeptides[] = {
    {"PEPTIDE/1", "PEPTIDE", {0, 0, 0, 0, 0, 0, 0}, 0, 1},
    {"LCEK/2", "LCEK", {0, 0, 0, 0}, 0, 2},
    {"LC[Carbamidomethyl]EK/2", "LCEK", {0, kCarbamidomethyl, 0, 0}, 0, 2},
    {"<[Carbamidomethyl]@C>ACDCK/2", "ACDCK", {0, kCarbamidomethyl, 0, kCarbamidomethyl, 0}, 0, 2},
    {"LC[+57.021464]EK/3", "LCEK", {0, kCarbamidomethyl, 0, 0}, 0, 3},
    {"EM[Oxidation]EVEK/2", "EMEVEK", {0, kOxidation, 0, 0, 0, 0}, 0, 2},
    {"EM[+15.9949]EVEES[+79.9663]PEK/3", "EMEVEESPEK", {0, 15.9949, 0, 0, 0, 0, 79.9663, 0, 0, 0}, 0, 3},
    {"S[Phospho]AT[Phospho]Y[Phospho]R/3", "SATYR", {kPhospho, 0, kPhospho, kPhospho, 0}, 0, 3},
    {"[Acetyl (N-term)]-SAMPLER/2", "SAMPLER", {0, 0, 0, 0, 0, 0, 0}, kAcetyl, 2},
    {"[+42.010565]-M[Oxidation]ASTERK/2", "MASTERK", {kOxidation, 0, 0, 0, 0, 0, 0}, kAcetyl, 2},
};

class FragmentsTest : public ChemistryTest {
 protected:
  void SetUp() override {
    ChemistryTest::SetUp();
    install_shipped();
    load();
  }
};

TEST_F(FragmentsTest, ByIonsOfThePeptideTableAgreeWithResidueSums) {
  for (const PeptideCase &c : kPeptides) {
    SCOPED_TRACE(c.proforma);
    Peptidoform peptide;
    ASSERT_EQ(parse_proforma(c.proforma, &peptide), "");
    ASSERT_EQ(peptide.residues, c.sequence);
    ASSERT_EQ(peptide.charge, c.charge);
    std::vector<FragmentIon> ions = fragment_ions(peptide, peptide.charge, FragmentOptions{});
    std::map<std::string, double> expected;
    size_t n = peptide.residues.size();
    int top = c.charge > 1 ? c.charge - 1 : 1;
    for (size_t i = 1; i < n; ++i) {
      double prefix = c.n_term, suffix = 0;
      for (size_t k = 0; k < i; ++k) prefix += residues().at(c.sequence[k]) + c.shifts[k];
      for (size_t k = n - i; k < n; ++k) suffix += residues().at(c.sequence[k]) + c.shifts[k];
      for (int z = 1; z <= top; ++z) {
        expected["b" + std::to_string(i) + "^" + std::to_string(z)] = (prefix + z * kProton) / z;
        expected["y" + std::to_string(i) + "^" + std::to_string(z)] = (suffix + kWater + z * kProton) / z;
      }
    }
    double whole = c.n_term + kWater;
    for (size_t k = 0; k < n; ++k) whole += residues().at(c.sequence[k]) + c.shifts[k];
    expected["p^" + std::to_string(c.charge)] = (whole + c.charge * kProton) / c.charge;
    std::map<std::string, double> actual;
    for (const FragmentIon &ion : ions) {
      ASSERT_STREQ(ion.loss, "");
      std::string key = std::string(1, ion.series) + (ion.series == 'p' ? "" : std::to_string(ion.ordinal)) + "^" +
                        std::to_string(ion.charge);
      actual[key] = ion.mz;
    }
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto &[name, mz] : expected) {
      ASSERT_TRUE(actual.count(name)) << name;
      EXPECT_NEAR(actual[name], mz, 1e-5) << name;
    }
  }
}

// The other series and the losses, each against its definition from b and y.
TEST_F(FragmentsTest, OtherSeriesAndLossesFollowFromBAndY) {
  Peptidoform peptide;
  ASSERT_EQ(parse_proforma("GAS[Phospho]K/2", &peptide), "");
  FragmentOptions options{.series = "abcxyz", .losses = true};
  std::map<std::string, double> mz;
  for (const FragmentIon &ion : fragment_ions(peptide, 2, options))
    mz[std::string(1, ion.series) + std::to_string(ion.ordinal) + ion.loss] = ion.mz;
  const double co = kC + kO, nh3 = kN + 3 * kH, h3po4 = composition(0, 3, 0, 4, 0, 1);
  struct Relation {
    const char *ion, *from;
    double shift;
  } relations[] = {
      {"a2", "b2", -co},           {"c2", "b2", nh3},      {"x2", "y2", co - 2 * kH},
      {"z2", "y2", -nh3 + kH},     {"b2H2O", "b2", -kWater}, {"y3NH3", "y3", -nh3},
      {"y2H3PO4", "y2", -h3po4},   {"b3H3PO4", "b3", -h3po4},
  };
  for (const Relation &r : relations) {
    ASSERT_TRUE(mz.count(r.ion) && mz.count(r.from)) << r.ion;
    EXPECT_NEAR(mz[r.ion], mz[r.from] + r.shift, 1e-9) << r.ion;
  }
  // No phosphate in b1 or b2, so no H3PO4 loss from them.
  EXPECT_EQ(mz.count("b2H3PO4"), 0u);
  EXPECT_EQ(mz.count("y1H3PO4"), 0u);
  EXPECT_EQ(mz.count("p4H3PO4"), 1u);
}

TEST_F(FragmentsTest, ChargesRunToOneBelowThePrecursor) {
  Peptidoform peptide;
  ASSERT_EQ(parse_proforma("PEPTIDEK", &peptide), "");
  for (int precursor : {1, 2, 3, 4}) {
    int highest = 0;
    for (const FragmentIon &ion : fragment_ions(peptide, precursor, FragmentOptions{}))
      if (ion.series != 'p') highest = std::max(highest, ion.charge);
      else EXPECT_EQ(ion.charge, precursor);
    EXPECT_EQ(highest, precursor > 1 ? precursor - 1 : 1) << precursor;
  }
}

TEST(FragmentSeries, OnlyTheSixLettersAreSeries) {
  EXPECT_EQ(check_fragment_series("by"), "");
  EXPECT_EQ(check_fragment_series("abcxyz"), "");
  EXPECT_EQ(check_fragment_series("bd"), "unknown ion series 'd' (any of abcxyz)");
  EXPECT_EQ(check_fragment_series(""), "no ion series given (any of abcxyz)");
}

}  // namespace
