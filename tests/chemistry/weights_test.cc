/*
 * Builds the amino acid weight table from a small fixture configuration and compares its masses,
 * site bits and masks, terminal offsets and nominal lookup with values worked out by hand. A test
 * installs a configuration, loads it and calls initialise_amino_acid_weights(), then reads the
 * shared result through get_aminoAcidWeights(). Settings such as the enzyme or the user
 * modification name have to be in place before that sequence starts. Other tests cover the user
 * modification file and masses too large for the table; there expect_fatal() returns the exit
 * status and message_ holds the error text.
 */
#include "chemistry/weights.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "chemistry/chemistry_fixture.h"
#include "chemistry/config_loader.h"
#include "params/search_defaults.h"

namespace {

constexpr double kH = 1.00782503223;
// Smaller than kH by 0.000549, the mass of one electron. The terminal tests use the two constants
// to tell a hydrogen atom from a proton.
constexpr double kProton = 1.007276466621;

class WeightsTest : public ChemistryTest {
 protected:
  // Runs install, load and initialise in the order they depend on each other. A null usermod means
  // that no user modification file exists. There is no parameter for fixed modifications or
  // another mass function, so tests that need those write the steps out. A test that passes var
  // also sets the search type to "variable" beforehand.
  void build(const std::string *usermod = nullptr, const std::string &mods = "",
             const std::vector<std::string> &var = {}) {
    install(fixture_config(mods), usermod);
    load({}, var);
    initialise_amino_acid_weights(get_nTermFormula(), get_cTermFormula(), hydrogenSymbol,
                                  get_cysModification(), get_userAminoAcidFormula(),
                                  get_massFunction());
  }
};

// A residue's bit depends on its position in the alphabet, not on its letter: A is 1, C is 2, D is
// 4, and Y, the 21st, is 2^20 = 0x100000.
TEST_F(WeightsTest, SiteBitsDoubleAlongTheResidueAlphabet) {
  build();
  const AminoAcidWeights *weights = get_aminoAcidWeights();
  const char *residues = "ACDEFGHIKLMNPQRSTVWXY";
  uint32_t bit = 1;
  for (const char *p = residues; *p != '\0'; ++p, bit *= 2)
    EXPECT_EQ(weights->siteBit[static_cast<int>(*p)], bit) << *p;
  EXPECT_EQ(weights->siteBit['A'], 0x1u);
  EXPECT_EQ(weights->siteBit['C'], 0x2u);
  EXPECT_EQ(weights->siteBit['D'], 0x4u);
  EXPECT_EQ(weights->siteBit['Y'], 0x100000u);

  struct Case {
    const char *residues;
    uint32_t mask;
  };
  // A leading "*" gives bit 31 alone and the rest of the string is ignored, so "*C" lacks the 0x2
  // of C. Anywhere else "*" is just a character without a bit, and "A*" is plain A. The order of
  // the residues makes no difference.
  const Case cases[] = {
      {"AC", 0x3u}, {"*C", 0x80000000u}, {"*", 0x80000000u}, {"", 0u},
      {"A*", 0x1u}, {"Bb1", 0u},  // characters without a bit add nothing
      {"CA", 0x3u}, {"Y", 0x100000u},
  };
  for (const Case &c : cases) EXPECT_EQ(sitesToMask(c.residues), c.mask) << c.residues;
  EXPECT_EQ(weights->siteMask[kMaskMethionine], weights->siteBit['M']);
  EXPECT_EQ(weights->siteMask[kMaskMethionineAgain], weights->siteBit['M']);
  EXPECT_EQ(weights->siteMask[kMaskITV],
            weights->siteBit['I'] | weights->siteBit['T'] | weights->siteBit['V']);
  EXPECT_EQ(weights->siteMask[kMaskModifiedMethionine], 0u);  // no 'm' in this run
}

// The symbol m comes right after Y (0x100000) and so gets 0x200000. Its residue mass is that of M
// plus one O, 131.040485 + 15.994915 = 147.035400. The side chain mass is that of C2 H5 S, without
// the added O.
TEST_F(WeightsTest, AppendedSymbolGetsTheNextBit) {
  set_searchType("variable");
  build(nullptr, "<mod id=\"Oxidation\" formula=\"O\"><site aa=\"M\"/></mod>\n", {"Oxidation"});
  const AminoAcidWeights *weights = get_aminoAcidWeights();
  EXPECT_EQ(weights->siteBit['m'], 0x200000u);
  EXPECT_EQ(weights->siteMask[kMaskModifiedMethionine], 0x200000u);
  EXPECT_NEAR(weights->monoisotopicResidueMass['m'], 147.035400, 1e-6);
  EXPECT_NEAR(weights->monoisotopicSideChainA['m'], 61.011196, 1e-6);
}

// With H and O H as terminal groups, the MH formula gains one more H and becomes H3 O1: 3 *
// 1.007825 + 15.994915 = 19.018390.
TEST_F(WeightsTest, TerminalValuesWithTheDefaultGroups) {
  // Has to run before build(): until the table is filled, the getter returns 0.
  EXPECT_EQ(get_weightsHydrogenMass(), 0.0);
  build();
  const AminoAcidWeights *weights = get_aminoAcidWeights();
  EXPECT_STREQ(weights->mhTerminalFormula, "H3 O1");
  EXPECT_DOUBLE_EQ(weights->hydrogenMass, kH);
  EXPECT_DOUBLE_EQ(get_weightsHydrogenMass(), kH);
  EXPECT_DOUBLE_EQ(weights->hydrogenAtomMass, kH);
  EXPECT_NEAR(weights->nTermMass, 1.007825, 1e-6);
  EXPECT_NEAR(weights->cTermMass, 17.002740, 1e-6);
  // The offset is the N-terminal group less one electron, which for a plain H leaves exactly a
  // proton. The tolerance of 1e-9 is tight enough to tell it from nTermMass.
  EXPECT_NEAR(weights->nTermOffset, kProton, 1e-9);
  EXPECT_NEAR(weights->mhTerminalSum, 19.018390, 1e-6);
  EXPECT_NEAR(weights->cTermOffset, 19.018390, 1e-6);
  EXPECT_NEAR(weights->waterAverageMass, 18.015287, 1e-5);
  EXPECT_EQ(weights->massScale, 1.00050792);
  // Compares addresses, not contents: the selected table is a pointer to one of the two real
  // tables and follows the mass function.
  EXPECT_EQ(weights->selectedResidueMass, weights->monoisotopicResidueMass);
  EXPECT_NEAR(weights->fixedFormulaMass[kMassH3PO4], 97.976896, 1e-6);
  EXPECT_NEAR(weights->fixedFormulaMass[kMassSOCH4], 63.998286, 1e-6);
  EXPECT_NEAR(weights->fixedFormulaMass[kMassC2H3NO], 57.021464, 1e-6);
  EXPECT_NEAR(weights->negatedAmmoniaMass, -17.026549, 1e-6);
  EXPECT_NEAR(weights->negatedCysteineMass, -89.029920, 1e-6);
  EXPECT_EQ(weights->cysteineDifference, 0.0);
  EXPECT_EQ(weights->userModificationMass, 0.0);
  EXPECT_EQ(weights->userModificationSites, 0u);
  EXPECT_STREQ(weights->numberFormat, "%.4f");
  EXPECT_STREQ(weights->secondNumberFormat, "%.4f");
  EXPECT_EQ(weights->lowMassConstant, 700.0);
  EXPECT_EQ(weights->highMassConstant, 830.0);
  EXPECT_EQ(weights->massFunction, &formula_to_monoisotopic_mass);
  // The empty user modification name never looks for the file, which does not exist here.
  EXPECT_STREQ(get_userModificationPath(), "");
}

// The acetyl group goes into both terminal values: H3 O1 plus C2 H2 O gives H5 C2 O2, and the
// offset grows from 1.007276 by 42.010565 to 43.017841.
TEST_F(WeightsTest, TerminalFormulaFollowsFixedTerminalModifications) {
  install(fixture_config("<mod id=\"Acetyl\" formula=\"C2 H2 O\"><site aa=\"*\" term=\"n\"/></mod>\n"));
  load({"Acetyl"});
  initialise_amino_acid_weights(get_nTermFormula(), get_cTermFormula(), hydrogenSymbol,
                                get_cysModification(), get_userAminoAcidFormula(),
                                get_massFunction());
  const AminoAcidWeights *weights = get_aminoAcidWeights();
  EXPECT_STREQ(weights->mhTerminalFormula, "H5 C2 O2");
  EXPECT_NEAR(weights->nTermOffset, 43.017841, 1e-6);
}

// The mass function passed in decides the scale factor and which tables the selected pointers
// refer to. The other arguments are written out, so nothing here depends on the search settings.
TEST_F(WeightsTest, AverageMassFunctionSelectsTheAverageTables) {
  install(fixture_config(""));
  load();
  initialise_amino_acid_weights("H", "O H", "H", "unmodified", "", formula_to_average_mass);
  const AminoAcidWeights *weights = get_aminoAcidWeights();
  EXPECT_EQ(weights->massScale, 1.0011413);
  EXPECT_EQ(weights->selectedResidueMass, weights->averageResidueMass);
  EXPECT_EQ(weights->selectedSideChainA, weights->averageSideChainA);
  EXPECT_NEAR(weights->hydrogenMass, 1.007941, 1e-6);
  EXPECT_NEAR(weights->cysteineDifference, 0.0, 1e-12);
}

TEST_F(WeightsTest, NominalLookupHoldsTheNominalResidues) {
  // Set before build(), which hands the formula on. The residue is left out of the lookup by mass
  // but still gets its integer mass under 'u', checked below.
  set_userAminoAcidFormula("C20 H30 N O");  // 300: too heavy for the lookup
  build();
  const AminoAcidWeights *weights = get_aminoAcidWeights();
  EXPECT_EQ(weights->nominalLookup[57], 'G');
  EXPECT_EQ(weights->nominalLookup[71], 'A');
  // The lookup maps an integer mass to one letter, so residues that share a mass cannot all be
  // found: 113 gives L and 128 gives Q.
  EXPECT_EQ(weights->nominalLookup[113], 'L');  // I is left out
  EXPECT_EQ(weights->nominalLookup[128], 'Q');  // so is K
  EXPECT_EQ(weights->nominalLookup[186], 'W');
  EXPECT_EQ(weights->nominalLookup[0], 0);
  EXPECT_EQ(weights->integerResidueMass['K'], 128);
  EXPECT_EQ(weights->integerResidueMass['u'], 300);
  EXPECT_EQ(weights->integerResidueMass['X'], 113);
  // Exact equality, because X takes over the mass of L.
  EXPECT_EQ(weights->monoisotopicResidueMass['X'], weights->monoisotopicResidueMass['L']);
  EXPECT_EQ(weights->monoisotopicSideChainB['I'], weights->monoisotopicSideChainA['V']);
}

// The fixture configuration has no residue o, so the test adds one: C4 H5 N O weighs 83.037114,
// and taking away M at 131.040485 gives -48.003371. As the first symbol after Y it gets the bit
// that m has in the Oxidation test.
TEST_F(WeightsTest, CNBrResidueDifference) {
  set_enzymeName("CNBr");
  install(fixture_config("", "    <aa symbol=\"o\" formula=\"C4 H5 N O\" AChain=\"H\" BChain=\"0\"/>\n"));
  load();
  initialise_amino_acid_weights("H", "O H", "H", "unmodified", "", formula_to_monoisotopic_mass);
  EXPECT_NEAR(get_aminoAcidWeights()->cnbrResidueDifference, -48.003371, 1e-6);
  EXPECT_EQ(get_aminoAcidWeights()->siteBit['o'], 0x200000u);
}

// A record takes four lines: name, description, formula and sites. The line starting with #
// belongs to none of them and does not count towards the number of records.
const char *kTwoRecords =
    "# user modifications\n"
    "Carbamyl\ncarbamylation\nH C N O\nKR\n"
    "Anywhere\nanything goes\nC H2\n*\n";

// One record lists its residues, the other uses "*", which becomes bit 31. The selected name fills
// the two user modification fields of the table, while lookup by name reaches both records.
TEST_F(WeightsTest, UserModificationFileWithTwoRecords) {
  std::string usermod = kTwoRecords;
  set_userModificationName("Anywhere");
  build(&usermod);
  EXPECT_STREQ(get_userModificationPath(), "msparams_lith/usermod.txt");
  EXPECT_STREQ(userModificationFormula("Carbamyl"), "H C N O");
  EXPECT_EQ(userModificationSites("Carbamyl"),
            get_aminoAcidWeights()->siteBit['K'] | get_aminoAcidWeights()->siteBit['R']);
  EXPECT_STREQ(userModificationFormula("Anywhere"), "C H2");
  EXPECT_EQ(userModificationSites("Anywhere"), 0x80000000u);
  EXPECT_NEAR(get_aminoAcidWeights()->userModificationMass, 14.015650, 1e-6);
  EXPECT_EQ(get_aminoAcidWeights()->userModificationSites, 0x80000000u);
}

TEST_F(WeightsTest, UserModificationNameWithoutARecord) {
  std::string usermod = kTwoRecords;
  build(&usermod);
  // A name has to match in full: "Carbamy" is only the start of an existing name and is not found.
  EXPECT_EQ(expect_fatal([] { userModificationFormula("Carbamy"); }), 1);
  EXPECT_EQ(message_,
            "\nThere is no entry in the file msparams_lith//usermod.txt for the user defined "
            "modification: Carbamy.\n<P>Please notify the server administrator about this error "
            "message so the user defined modification: Carbamy can be used. ");
  // The name is repeated in an HTML message, so its markup characters must come out escaped.
  EXPECT_EQ(expect_fatal([] { userModificationSites("<i>x</i>"); }), 1);
  EXPECT_EQ(message_.find("<i>"), std::string::npos);
  EXPECT_NE(message_.find("modification: &lt;i&gt;x&lt;/i&gt;.\n"), std::string::npos);
}

// The number of records is the number of line feeds, comment line aside, divided by four. Without
// the last one, seven are left and 7 / 4 gives 1, so the second record is not read although its
// text is complete.
TEST_F(WeightsTest, FileWithoutItsFinalLineFeedHoldsOneRecordLess) {
  std::string usermod = kTwoRecords;
  usermod.pop_back();
  build(&usermod);
  EXPECT_STREQ(userModificationFormula("Carbamyl"), "H C N O");
  EXPECT_EQ(expect_fatal([] { userModificationFormula("Anywhere"); }), 1);
  EXPECT_NE(message_.find("for the user defined modification: Anywhere."), std::string::npos);
}

// No file is installed here. An empty name is answered at once with an empty formula and no sites,
// and the path staying empty shows that the file was not looked for.
TEST_F(WeightsTest, EmptyNameReadsNoFile) {
  build();
  EXPECT_STREQ(userModificationFormula(""), "");
  EXPECT_EQ(userModificationSites(""), 0u);
  EXPECT_STREQ(get_userModificationPath(), "");
}

// build() succeeds without the file because no user modification is selected; the missing file
// comes to light at the first lookup of a real name.
TEST_F(WeightsTest, MissingFileFailsWhenANameIsLookedUp) {
  build();
  EXPECT_EQ(expect_fatal([] { userModificationFormula("Carbamyl"); }), 1);
  EXPECT_NE(message_.find("File open (fopen) failure."), std::string::npos) << message_;
  EXPECT_NE(message_.find("msparams_lith/usermod.txt"), std::string::npos);
}

TEST_F(WeightsTest, LinesRunningOutBeforeTheRecordCountEndTheRun) {
  // Eight line feeds promise two records, but two of the lines are empty.
  std::string usermod = "Carbamyl\ncarbamylation\n\nH C N O\nKR\n\nOther\nC\n";
  build(&usermod);
  // The name asked for is in the first, complete record, yet the lookup fails: the whole file is
  // read before any name is compared. Six non-empty lines remain, which leaves two for the second
  // record.
  EXPECT_EQ(expect_fatal([] { userModificationFormula("Carbamyl"); }), 1);
  EXPECT_EQ(message_,
            "\n<BR>The file msparams_lith/usermod.txt ends inside its user modification number 2: "
            "each one takes four non-empty lines.\n<P>Please notify the server administrator "
            "about this error message. ");
}

TEST_F(WeightsTest, UserModificationFormulaIsEvaluatedLikeAnyOther) {
  std::string usermod = "Odd\nx\nC Qq\nK\n";
  set_userModificationName("Odd");
  // The error comes up while the table is being built, since the formula of the selected
  // modification is evaluated there. The whole build is therefore inside expect_fatal().
  EXPECT_EQ(expect_fatal([&] { build(&usermod); }), 1);
  EXPECT_NE(message_.find("The element: Qq is not defined"), std::string::npos);
}

}  // namespace

// An element mass of the configuration far beyond any real one must be refused, naming
// the element, rather than converted into the integer residue masses (undefined there).
class WeightsMassRangeTest : public ChemistryTest {};

TEST_F(WeightsMassRangeTest, MassesTheTableCannotHoldAreRefusedNamingTheElement) {
  struct Case {
    const char *element_line;  // replaces the line of the element given first
    const char *replacement;
    const char *message;
  };
  // A comes first in the alphabet, so it is the residue named in each message. Its three C atoms
  // turn 1e10 into 3e10, beyond a 32-bit integer. The nan row matters because nan compares false
  // with any limit, and the -1e300 row covers the negative side.
  const Case cases[] = {
      {R"(<element symbol="C" valency="4"><isotope mass="12.0")",
       R"(<element symbol="C" valency="4"><isotope mass="1e10")",
       "<br><b>ERROR:</b> The mass of element C (1e+10) in msparams_lith//vrconfig.xml gives amino "
       "acid A (C3 H5 N O) a mass of 3e+10, more than the weight table can hold.\n"},
      {R"(<element symbol="N" valency="3"><isotope mass="14.00307400443")",
       R"(<element symbol="N" valency="3"><isotope mass="nan")",
       "<br><b>ERROR:</b> The mass of element N (nan) in msparams_lith//vrconfig.xml gives amino "
       "acid A (C3 H5 N O) a mass of nan, more than the weight table can hold.\n"},
      {R"(<element symbol="O" valency="2"><isotope mass="15.99491461957")",
       R"(<element symbol="O" valency="2"><isotope mass="-1e300")",
       "<br><b>ERROR:</b> The mass of element O (-1e+300) in msparams_lith//vrconfig.xml gives amino "
       "acid A (C3 H5 N O) a mass of -1e+300, more than the weight table can hold.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.replacement);
    reset_chemistry_configuration();
    reset_search_defaults();
    std::string config = fixture_config("");
    size_t at = config.find(c.element_line);
    // Stops here if the fixture text no longer contains the line, since replace() would throw on
    // npos.
    ASSERT_NE(at, std::string::npos);
    config.replace(at, strlen(c.element_line), c.replacement);
    install(config);
    // Kept outside expect_fatal(), because loading accepts these masses; the refusal comes from
    // building the weight table.
    load();
    int status = expect_fatal([] {
      initialise_amino_acid_weights(get_nTermFormula(), get_cTermFormula(), hydrogenSymbol,
                                    get_cysModification(), get_userAminoAcidFormula(),
                                    get_massFunction());
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(message_, c.message);
  }
}

// A is C3 H5 N O, so its mass is 3 * 1e8 + 35.037, cut to 300000035. The residue richest in
// carbon, W with eleven atoms, reaches about 1.1e9 and still fits below 2147483647.
TEST_F(WeightsMassRangeTest, LargeButHoldableMassesAreKept) {
  std::string config = fixture_config("");
  const char *line = R"(<element symbol="C" valency="4"><isotope mass="12.0")";
  size_t at = config.find(line);
  ASSERT_NE(at, std::string::npos);
  config.replace(at, strlen(line), R"(<element symbol="C" valency="4"><isotope mass="1e8")");
  install(config);
  load();
  initialise_amino_acid_weights(get_nTermFormula(), get_cTermFormula(), hydrogenSymbol,
                                get_cysModification(), get_userAminoAcidFormula(), get_massFunction());
  EXPECT_EQ(get_aminoAcidWeights()->integerResidueMass['A'], 300000035);
}
