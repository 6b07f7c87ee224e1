// The configuration shipped in config/msparams_lith against published chemistry: NIST
// isotope data, Unimod compositions and residue masses, and the PEPTIDE check value of
// public peptide calculators.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "chemistry/amino_acids.h"
#include "chemistry/chemistry_fixture.h"
#include "chemistry/config_loader.h"
#include "chemistry/elements.h"
#include "chemistry/modifications.h"
#include "chemistry/weights.h"
#include "chemistry/xml_dom.h"
#include "params/search_defaults.h"

namespace {

// Fixture for tests that run on the configuration as shipped, not on a small made-up one. The
// order inside a test matters: search settings first, then load_shipped(), then build_weights(),
// because the weights are computed from the terminal groups and formulas that loading leaves
// behind. A test that loads more than once resets the chemistry configuration before each further
// load, so that modifications do not pile up.
class ShippedConfigTest : public ChemistryTest {
 protected:
  // Both lists hold modification ids. With both empty, the residues keep their unmodified
  // composition, which is what the plain mass tests compare against.
  void load_shipped(const std::vector<std::string> &fixed = {},
                    const std::vector<std::string> &var = {}) {
    install_shipped();
    load(fixed, var);
  }
  void build_weights() {
    initialise_amino_acid_weights(get_nTermFormula(), get_cTermFormula(), hydrogenSymbol,
                                  get_cysModification(), get_userAminoAcidFormula(),
                                  get_massFunction());
  }
  // Evaluates the residue's current formula instead of reading the weight table. Fixed
  // modifications therefore show up here straight after load_shipped(), without build_weights().
  double residue(char symbol) { return formula_to_monoisotopic_mass(aminoAcidComposition(symbol)); }

  // Reads the document that was loaded last, so load_shipped() has to come first. The ids are
  // copied into strings, which lets a caller reset the configuration and still loop over them.
  std::vector<std::string> modification_ids() {
    std::vector<std::string> ids;
    DomNodeList *mods = dom_elements_by_tag_name(get_chemistryDocument()->modifications, "mod");
    for (int i = 0; i < dom_list_length(mods); ++i) {
      char *id = nullptr;
      getAllocatedStringAttribute(dom_list_item(mods, i), "id", &id);
      // EXPECT does not leave the function, so a missing id fails the test and the loop goes on;
      // the null check keeps such an id out of the string copy.
      EXPECT_NE(id, nullptr);
      if (id != nullptr) ids.push_back(id);
      gen_free(id, "test");
    }
    dom_release_list(mods);
    return ids;
  }
};

struct ResidueMass {
  char symbol;
  double mono;
  double average;
};
const ResidueMass kResidues[] = {
    {'A', 71.037114, 71.0780},   {'R', 156.101111, 156.1859}, {'N', 114.042927, 114.1028},
    {'D', 115.026943, 115.0876}, {'C', 103.009185, 103.1428}, {'E', 129.042593, 129.1142},
    {'Q', 128.058578, 128.1294}, {'G', 57.021464, 57.0514},   {'H', 137.058912, 137.1395},
    {'I', 113.084064, 113.1579}, {'L', 113.084064, 113.1579}, {'K', 128.094963, 128.1725},
    {'M', 131.040485, 131.1960}, {'F', 147.068414, 147.1742}, {'P', 97.052764, 97.1154},
    {'S', 87.032028, 87.0774},   {'T', 101.047678, 101.1040}, {'W', 186.079313, 186.2103},
    {'Y', 163.063329, 163.1736}, {'V', 99.068414, 99.1313},
};

TEST_F(ShippedConfigTest, ResidueMassesMatchThePublishedValues) {
  load_shipped();
  build_weights();
  const AminoAcidWeights *weights = get_aminoAcidWeights();
  for (const ResidueMass &r : kResidues) {
    // Checks the mass along two independent routes: evaluated from the composition, and read from
    // the table, which is indexed by the character code of the residue letter.
    EXPECT_NEAR(residue(r.symbol), r.mono, 1e-5) << r.symbol;
    EXPECT_NEAR(weights->monoisotopicResidueMass[static_cast<int>(r.symbol)], r.mono, 1e-5) << r.symbol;
    EXPECT_NEAR(weights->averageResidueMass[static_cast<int>(r.symbol)], r.average, 1e-4) << r.symbol;
    // The cast drops the fraction, so W at 186.079313 is expected as 186. The fractions in
    // kResidues all stay below 0.2, so rounding would give the same integers.
    EXPECT_EQ(weights->integerResidueMass[static_cast<int>(r.symbol)], static_cast<int>(r.mono)) << r.symbol;
  }
  // Here the monoisotopic mass lies above the average one, because the monoisotopic value for Se
  // is 79.9165 while its average is 78.9594.
  EXPECT_NEAR(residue('U'), 150.953636, 1e-5);
  EXPECT_NEAR(formula_to_average_mass(aminoAcidComposition('U')), 150.0374, 1e-4);
}

TEST_F(ShippedConfigTest, PeptideCheckValue) {
  load_shipped();
  build_weights();
  const AminoAcidWeights *weights = get_aminoAcidWeights();
  double residues = 0.0;
  for (const char *p = "PEPTIDE"; *p != '\0'; ++p) residues += weights->monoisotopicResidueMass[static_cast<int>(*p)];
  EXPECT_NEAR(residues, 781.349399, 1e-5);
  // Lower-case "h" is the proton entry of the element table, not hydrogen. The two differ by
  // 0.000549, more than the tolerance of the next check, so mixing them up would fail it.
  double mh = residues + weights->nTermMass + weights->cTermMass + formula_to_monoisotopic_mass("h");
  EXPECT_NEAR(mh, 800.367240, 1e-4);
  // The program's own terminal sum counts a hydrogen atom, one electron above the proton.
  EXPECT_NEAR(residues + weights->mhTerminalSum, 800.367789, 1e-5);
  // b2 through the N-terminal offset, which the proton makes exact.
  EXPECT_NEAR(weights->monoisotopicResidueMass['P'] + weights->monoisotopicResidueMass['E'] +
                  weights->nTermOffset,
              227.102633, 1e-5);
}

// The monoisotopic value is the mass of the most abundant isotope, not the lightest: Li is
// expected at 7.0160, above its own average of 6.9400. Entries with a single isotope, such as h or
// Cx, have the same value in both columns.
TEST_F(ShippedConfigTest, ElementsAreNormalisedAndMatchTheStandardWeights) {
  load_shipped();
  ensureElementTable();
  const ElementTable *table = get_elementTable();
  struct Average {
    const char *symbol;
    double mono;
    double average;
  };
  const Average expected[] = {
      {"H", 1.00782503223, 1.007941}, {"C", 12.0, 12.010736},        {"N", 14.00307400443, 14.006703},
      {"O", 15.99491461957, 15.999405}, {"S", 31.9720711744, 32.064787}, {"P", 30.97376199842, 30.973762},
      {"Se", 79.9165218, 78.959389},  {"Na", 22.989769282, 22.989769}, {"K", 38.9637064864, 39.098301},
      {"Li", 7.0160034366, 6.940037}, {"Cl", 34.968852682, 35.452938}, {"Fe", 55.93493633, 55.845144},
      {"Hg", 201.9706434, 200.599167}, {"Ni", 57.93534241, 58.693347}, {"h", 1.007276466621, 1.007276466621},
      {"Nx", 15.00010889888, 15.00010889888}, {"Cx", 13.00335483507, 13.00335483507},
      {"Ox", 17.99915961286, 17.99915961286}, {"Hx", 2.01410177812, 2.01410177812},
  };
  for (const Average &e : expected) {
    // Compared almost to the last bit, since normalising the abundances must leave the isotope
    // masses themselves untouched.
    EXPECT_DOUBLE_EQ(formula_to_monoisotopic_mass(e.symbol), e.mono) << e.symbol;
    EXPECT_NEAR(formula_to_average_mass(e.symbol), e.average, 1e-6) << e.symbol;
  }
  // The list above names 19 elements; the loop that follows also covers the other entries of the
  // table. An average mass is right only if the abundances of its element add up to 1.
  EXPECT_EQ(table->count, 29);
  for (int i = 0; i < table->count; ++i) {
    double sum = 0.0;
    for (int j = 0; j < table->isotopeCounts[i]; ++j) sum += table->isotopeAbundances[i][j];
    EXPECT_NEAR(sum, 1.0, 1e-9) << table->symbols[i];
  }
}

// Takes the mass a modification adds as the residue's mass after loading minus the unmodified
// value from kResidues. For Carbamidomethyl on C that is 160.030649 - 103.009185 = 57.021464. No
// weight table is needed, because residue() works from the composition.
TEST_F(ShippedConfigTest, FixedModificationsAddTheirPublishedMasses) {
  struct Case {
    const char *id;
    char residue;
    double delta;
  };
  // An id that acts on several residues has a row for each one checked. The 15N rows count
  // nitrogen atoms: R has four and W two, each adding 15.00010889888 - 14.00307400443 =
  // 0.99703489445.
  const Case cases[] = {
      {"Carbamidomethyl", 'C', 57.021464},  {"Carboxymethyl", 'C', 58.005479},
      {"Propionamide", 'C', 71.037114},     {"Oxidation", 'M', 15.994915},
      {"Deamidated", 'N', 0.984016},        {"Deamidated", 'Q', 0.984016},
      {"Phospho", 'S', 79.966331},          {"Phospho", 'Y', 79.966331},
      {"Acetyl (K)", 'K', 42.010565},       {"Pyro-glu from Q", 'Q', -17.026549},
      {"Pyro-glu from E", 'E', -18.010565}, {"Sodium adduct", 'D', 21.981943},
      {"Methyl", 'R', 14.015650},           {"Methyl ester", 'E', 14.015650},
      {"Dimethyl", 'K', 28.031300},         {"iTRAQ4plex (K)", 'K', 144.102063},
      {"iTRAQ4plex (Y)", 'Y', 144.102063},  {"iTRAQ_8plex (K)", 'K', 304.205360},
      {"TMT6plex (K)", 'K', 229.162932},    {"SILAC K+8", 'K', 8.014199},
      {"SILAC R+10", 'R', 10.008269},       {"SILAC K+8 R+10", 'K', 8.014199},
      {"SILAC K+8 R+10", 'R', 10.008269},   {"15N label", 'R', 4 * 0.99703489445},
      {"15N label", 'W', 2 * 0.99703489445},
  };
  for (const Case &c : cases) {
    // Without the resets, the modification of the previous row could still be in the composition
    // and would be counted in this row's difference.
    reset_chemistry_configuration();
    reset_search_defaults();
    load_shipped({c.id});
    // Stays 0 if the row names a residue that kResidues lacks, which makes the comparison below
    // fail instead of passing by accident.
    double natural = 0.0;
    for (const ResidueMass &r : kResidues)
      if (r.symbol == c.residue) natural = r.mono;
    EXPECT_NEAR(residue(c.residue) - natural, c.delta, 1e-5) << c.id << " on " << c.residue;
  }
}

// A modified terminal group is merged into one formula with explicit counts: H plus C2 H2 O
// becomes "H3 C2 O1". The group that is not modified keeps its plain spelling, "O H" or "H".
TEST_F(ShippedConfigTest, FixedTerminalModifications) {
  struct Case {
    const char *id;
    const char *nterm;
    const char *cterm;
    double terminal_sum;
  };
  const Case cases[] = {
      {"Acetyl (N-term)", "H3 C2 O1", "O H", 43.018390 + 17.002740},
      {"Amidated", "H", "H2 N1", 1.007825 + 16.018724},
      {"iTRAQ4plex (N-term)", nullptr, "O H", 1.007825 + 144.102063 + 17.002740},
      {"TMT6plex (N-term)", nullptr, "O H", 1.007825 + 229.162932 + 17.002740},
      {"iTRAQ_8plex (N-term)", nullptr, "O H", 1.007825 + 304.205360 + 17.002740},
      {"Formyl", nullptr, "O H", 1.007825 + 27.994915 + 17.002740},
  };
  for (const Case &c : cases) {
    reset_chemistry_configuration();
    reset_search_defaults();
    load_shipped({c.id});
    // A null nterm means that the spelling is not checked; the mass sum below still covers that
    // group.
    if (c.nterm != nullptr) {
      EXPECT_STREQ(get_nTermFormula(), c.nterm) << c.id;
    }
    EXPECT_STREQ(get_cTermFormula(), c.cterm) << c.id;
    EXPECT_NEAR(formula_to_monoisotopic_mass(get_nTermFormula()) +
                    formula_to_monoisotopic_mass(get_cTermFormula()),
                c.terminal_sum, 1e-5)
        << c.id;
  }
}

// There is no check on the resulting masses: the point is that loading and building go through for
// each shipped id, in both roles.
TEST_F(ShippedConfigTest, EveryModificationAppliesAsFixedAndAsVariable) {
  load_shipped();
  std::vector<std::string> ids = modification_ids();
  // Keeps the test from passing on an empty or badly shortened list, where the loop would have
  // little or nothing to do.
  EXPECT_GE(ids.size(), 25u);
  for (const std::string &id : ids) {
    reset_chemistry_configuration();
    reset_search_defaults();
    // Set after reset_search_defaults(), which would otherwise put the search type back.
    set_searchType("variable");
    load_shipped({id});
    build_weights();
    reset_chemistry_configuration();
    reset_search_defaults();
    set_searchType("variable");
    load_shipped({}, {id});
    build_weights();
  }
}

TEST_F(ShippedConfigTest, LabelIdsAreRecognisedByTheirSubstrings) {
  load_shipped();
  int eight = 0, four = 0, six = 0;
  for (const std::string &id : modification_ids()) {
    // This branch has to come first: "iTRAQ_8plex (K)" also contains "iTRAQ" and would otherwise
    // be held to the "4plex" spelling and fail.
    if (id.find("8plex") != std::string::npos) {
      EXPECT_NE(id.find("iTRAQ_8plex"), std::string::npos) << id;
      ++eight;
    } else if (id.find("iTRAQ") != std::string::npos) {
      EXPECT_NE(id.find("4plex"), std::string::npos) << id;
      ++four;
    } else if (id.find("TMT") != std::string::npos) {
      EXPECT_NE(id.find("TMT6"), std::string::npos) << id;
      ++six;
    }
  }
  EXPECT_EQ(eight, 3);
  EXPECT_EQ(four, 3);
  EXPECT_EQ(six, 2);
}

// Carbamidomethyl is loaded along with each label to show that the finder passes over an ordinary
// fixed modification and reports the label.
TEST_F(ShippedConfigTest, QuantitationModifications) {
  struct Case {
    const char *id;
    int type;
    int cycles;
    const char *sites;
  };
  const Case cases[] = {
      {"SILAC K+8", 2, 2, "K"},
      {"SILAC R+10", 2, 2, "R"},
      {"SILAC K+8 R+10", 2, 2, "KR"},
      {"15N label", 4, 2, ""},
  };
  for (const Case &c : cases) {
    reset_chemistry_configuration();
    reset_search_defaults();
    load_shipped({"Carbamidomethyl", c.id});
    const char *name = nullptr;
    int type = -1, cycles = -1;
    char sites[8] = "";
    ASSERT_TRUE(findQuantitationModification(&name, &type, &cycles, sites, sizeof sites)) << c.id;
    EXPECT_STREQ(name, c.id);
    EXPECT_EQ(type, c.type) << c.id;
    EXPECT_EQ(cycles, c.cycles) << c.id;
    EXPECT_STREQ(sites, c.sites) << c.id;
  }
  reset_chemistry_configuration();
  // Fixed iTRAQ modifications are not reported as quantitation modifications here, so the finder
  // returns false. This call also does without a site buffer, passing null and size 0.
  load_shipped({"Carbamidomethyl", "iTRAQ4plex (K)", "iTRAQ4plex (N-term)"});
  const char *name = nullptr;
  int type = -1, cycles = -1;
  EXPECT_FALSE(findQuantitationModification(&name, &type, &cycles, nullptr, 0));
}

TEST_F(ShippedConfigTest, VariableModificationsDefineTheExpectedSymbols) {
  set_searchType("variable");
  load_shipped({"Carbamidomethyl"}, {"Oxidation", "Phospho", "Deamidated", "Pyro-glu from Q"});
  build_weights();
  // New symbols follow the 21 built-in ones in the order of the list: m from Oxidation, then s, t
  // and y from Phospho, then n and q from Deamidated. Pyro-glu from Q adds none, since q is
  // already taken.
  EXPECT_STREQ(get_aminoAcidTable()->residueSymbols, "ACDEFGHIKLMNPQRSTVWXYmstynq");
  EXPECT_NEAR(residue('m') - residue('M'), 15.994915, 1e-5);
  EXPECT_NEAR(residue('q') - residue('Q'), 0.984016, 1e-5);  // Deamidated came first
  // The fixed mod changed C itself.
  EXPECT_NEAR(residue('C'), 103.009185 + 57.021464, 1e-5);
  const AminoAcidWeights *weights = get_aminoAcidWeights();
  EXPECT_EQ(weights->siteMask[kMaskModifiedST], weights->siteBit['s'] | weights->siteBit['t']);
  // Needed because the comparison above would also hold if both symbols had no bit at all.
  EXPECT_NE(weights->siteMask[kMaskModifiedST], 0u);
}

// The difference is residue o minus M: 83.037114 - 131.040485 = -48.003371. The enzyme is chosen
// before loading, so that it is known when the residues and weights are set up.
TEST_F(ShippedConfigTest, CNBrResidue) {
  set_enzymeName("CNBr");
  load_shipped();
  build_weights();
  EXPECT_NEAR(get_aminoAcidWeights()->cnbrResidueDifference, -48.003371, 1e-6);
  EXPECT_NEAR(residue('o'), 83.037114, 1e-6);
}

TEST_F(ShippedConfigTest, ShippedUserModifications) {
  set_userModificationName("Nitro");
  load_shipped();
  build_weights();
  const AminoAcidWeights *weights = get_aminoAcidWeights();
  EXPECT_NEAR(weights->userModificationMass, 44.985078, 1e-6);
  EXPECT_EQ(weights->userModificationSites, weights->siteBit['Y']);
  // Lookup by name works for a record other than the selected one, Nitro. The top bit in the site
  // mask stands for "*", not for a residue.
  EXPECT_NEAR(formula_to_monoisotopic_mass(userModificationFormula("Carbamyl")), 43.005814, 1e-6);
  EXPECT_EQ(userModificationSites("Carbamyl"), 0x80000000u);
}

}  // namespace
