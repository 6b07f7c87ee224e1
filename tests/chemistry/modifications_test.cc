/*
 * Checks how the fixed and variable modification lists passed to load() change the residues, the
 * termini and the element table. Fixed modifications alter the upper-case residues and terminal
 * groups in place; variable ones, used only when the search type is not "identity", add lower-case
 * residues or set terminal deltas. An isotope label is applied before other fixed modifications,
 * because it swaps element data and decides how their formulas are rewritten. The search type must
 * therefore be set before load(), and cases that load repeatedly reset the global state first.
 */
#include "chemistry/modifications.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "chemistry/amino_acids.h"
#include "chemistry/chemistry_fixture.h"
#include "chemistry/config_loader.h"
#include "chemistry/elements.h"
#include "chemistry/xml_dom.h"
#include "params/search_defaults.h"

namespace {

// First-isotope masses of N and Nx in the fixture. Their difference, 0.997035, is what the label
// adds per nitrogen.
constexpr double k14N = 14.00307400443;
constexpr double k15N = 15.00010889888;

// A modification has no effect until a list names it, so one shared text can hold variants that
// would conflict. They differ in where the formula stands, how a terminus is marked and which
// quantitation attributes are present.
const char *kMods = R"(    <mod id="Carbamidomethyl" formula="C2 H3 N O">
      <site aa="C" AChain="C2 H4 N O S" pkAside="8.0"/>
    </mod>
    <mod id="ICAT" formula="C10 H17 N3 O3" type="cyclic"><site aa="C"/></mod>
    <mod id="Acetyl" formula="C2 H2 O"><site aa="*" term="n"/></mod>
    <mod id="Amidated" formula="H N O-1"><site aa="*" term="c"/></mod>
    <mod id="Caret" formula="C2 H2 O"><site aa="*" term="^"/></mod>
    <mod id="Oxidation" formula="O"><site aa="M" AChain="C2 H5 O S"/></mod>
    <mod id="Sulfone" formula="O2"><site aa="M"/></mod>
    <mod id="Phospho" formula="H P O3"><site aa="S" pkAside="2.1"/><site aa="T"/><site aa="Y"/></mod>
    <mod id="Deamidated" formula="H-1 N-1 O" useMetabolicIsotope="1"><site aa="N"/><site aa="Q"/></mod>
    <mod id="Carbamyl" formula="H C N O"><site aa="K"/></mod>
    <mod id="Sodium" formula="H-1 Na"><site aa="D"/></mod>
    <mod id="15N" isotope="Nx" element="N" DEQType="isotope" DEQ="M"/>
    <mod id="Methyl C-term" formula="C H2"><site aa="*" term="c"/></mod>
    <mod id="Acetyl N-term var" formula="C2 H2 O"><site aa="*" term="^"/></mod>
    <mod id="Heavy K" DEQType="SILAC" DEQ="Mark">
      <site aa="K" formula="Cx6 C-6 Nx2 N-2"/><site aa="R" formula="Cx6 C-6 Nx4 N-4"/>
      <cycles><cycle/><cycle/><cycle/></cycles>
    </mod>
    <mod id="Per site" ><site aa="K" formula="C"/><site aa="R"/><site aa="H" formula="S"/></mod>
    <mod id="Borrow"><site aa="W" ref="Oxidation"/></mod>
    <mod id="Normal quant" formula="C" DEQ="Main"><site aa="K"/><site term="n" aa="*"/></mod>
    <mod id="Odd quant" formula="C" DEQType="other" DEQ="M"><site aa="K"/></mod>
    <mod id="Unmarked quant" formula="C" DEQType="SILAC" DEQ="light"><site aa="K"/></mod>
)";

class ModificationsTest : public ChemistryTest {
 protected:
  // The extra modifications go behind the common ones; extra_aa supplies additional residue
  // elements.
  void install_mods(const std::string &extra = "", const std::string &extra_aa = "") {
    install(fixture_config(kMods + extra, extra_aa));
  }
  const AminoAcidRecord &record(char symbol) {
    // The cast keeps the index from going negative where char is signed.
    return get_aminoAcidTable()->records[static_cast<unsigned char>(symbol)];
  }
};

TEST_F(ModificationsTest, FixedTerminalModificationsReplaceTheTerminalGroups) {
  install_mods();
  load({"Acetyl", "Amidated"});
  EXPECT_STREQ(get_nTermName(), "Acetyl");
  // The modification is added to the existing group: "H" plus "C2 H2 O" gives "H3 C2 O1". At the
  // other end "O H" plus "H N O-1" cancels the oxygen and leaves "H2 N1".
  EXPECT_STREQ(get_nTermFormula(), "H3 C2 O1");
  EXPECT_STREQ(get_cTermName(), "Amidated");
  EXPECT_STREQ(get_cTermFormula(), "H2 N1");
  EXPECT_STREQ(get_cysModification(), "unmodified");
}

TEST_F(ModificationsTest, OnlyNAndCMarkTerminiOfFixedModifications) {
  install_mods();
  // The mark '^' has no effect in the fixed list, whereas the variable list accepts it for the
  // N-terminus.
  load({"Caret"});
  EXPECT_STREQ(get_nTermName(), "Hydrogen");
  EXPECT_STREQ(get_nTermFormula(), "H");
}

TEST_F(ModificationsTest, FixedResidueModificationExtendsTheResidue) {
  install_mods();
  load({"Carbamidomethyl"});
  // "C3 H5 N O S" plus "C2 H3 N O". The side chain, in contrast, is not summed: the site's AChain
  // replaces it as written.
  EXPECT_STREQ(aminoAcidComposition('C'), "C5 H8 N2 O2 S1");
  EXPECT_STREQ(aminoAcidSideChainA('C'), "C2 H4 N O S");
  EXPECT_STREQ(get_cysModification(), "Carbamidomethyl");
  EXPECT_EQ(record('C').pkAside, 8.0);
  EXPECT_EQ(record('C').pkCterm, kMissingPk);
  // The average-mass table follows the changed residue.
  EXPECT_DOUBLE_EQ(get_aminoAcidTable()->averageResidueMasses['C'],
                   formula_to_average_mass("C5 H8 N2 O2 S1"));
  EXPECT_EQ(get_aminoAcidTable()->pkAside['C'], 8.0);
}

TEST_F(ModificationsTest, CyclicFixedModificationOnlyNamesTheCysteineModification) {
  install_mods();
  load({"ICAT"});
  // The formula keeps the spelling of the document, without written-out ones, which shows that no
  // addition took place.
  EXPECT_STREQ(aminoAcidComposition('C'), "C3 H5 N O S");
  EXPECT_STREQ(get_cysModification(), "ICAT");
  EXPECT_STREQ(aminoAcidSideChainA('C'), "H S");
}

TEST_F(ModificationsTest, SiteFormulasServeAModificationWithoutItsOwn) {
  install_mods();
  load({"Per site"});
  // K is "C6 H12 N2 O" plus the site's C. R has no formula and takes the C of the site before it,
  // so the order of the sites matters; H brings its own S.
  EXPECT_STREQ(aminoAcidComposition('K'), "C7 H12 N2 O1");
  // A site without a formula keeps the one before it.
  EXPECT_STREQ(aminoAcidComposition('R'), "C7 H12 N4 O1");
  EXPECT_STREQ(aminoAcidComposition('H'), "C6 H7 N3 O1 S1");
}

TEST_F(ModificationsTest, VariableModificationsDefineLowerCaseResidues) {
  set_searchType("variable");
  install_mods();
  load({}, {"Oxidation", "Phospho"});
  const AminoAcidTable *table = get_aminoAcidTable();
  // New symbols are appended to both alphabets. The source strings run parallel to the symbol
  // strings: X draws on L, B on D and Z on E, while a lower-case residue is its own source.
  EXPECT_STREQ(table->residueSymbols, "ACDEFGHIKLMNPQRSTVWXYmsty");
  EXPECT_STREQ(table->residueSources, "ACDEFGHIKLMNPQRSTVWLYmsty");
  EXPECT_STREQ(table->allSymbols, "ABCDEFGHIKLMNPQRSTVWXYZmsty");
  EXPECT_STREQ(table->allSources, "ADCDEFGHIKLMNPQRSTVWLYEmsty");
  EXPECT_STREQ(table->nominalResidues, "ACDEFGHLMNPQRSTVWY");
  EXPECT_STREQ(aminoAcidComposition('m'), "C5 H9 N1 O2 S1");
  EXPECT_STREQ(record('m').id, "Oxidation");
  EXPECT_STREQ(aminoAcidSideChainA('m'), "C2 H5 O S");
  EXPECT_STREQ(aminoAcidSideChainB('m'), "0");
  EXPECT_EQ(record('m').pkNterm, 7.0);
  // S is "C3 H5 N O2", and adding "H P O3" gives this sum. The site supplies only pkAside, so the
  // side chain is that of the unmodified S.
  EXPECT_STREQ(aminoAcidComposition('s'), "C3 H6 N1 O5 P1");
  EXPECT_EQ(record('s').pkAside, 2.1);
  EXPECT_STREQ(aminoAcidSideChainA('s'), "O H");
  // The upper-case residue stays unmodified beside its variable form.
  EXPECT_STREQ(aminoAcidComposition('M'), "C5 H9 N O S");
  EXPECT_GT(table->averageResidueMasses['m'], 147.0);
  EXPECT_NEAR(formula_to_monoisotopic_mass(aminoAcidComposition('m')), 147.035400, 1e-6);
}

TEST_F(ModificationsTest, SecondVariableModificationOnAResidueChangesNothing) {
  set_searchType("homology");
  install_mods();
  // Both modify M, and the first in the list takes the symbol m. Had Sulfone been added too, the
  // formula would show O4 and not O2.
  load({}, {"Oxidation", "Sulfone"});
  EXPECT_STREQ(get_aminoAcidTable()->residueSymbols, "ACDEFGHIKLMNPQRSTVWXYm");
  EXPECT_STREQ(aminoAcidComposition('m'), "C5 H9 N1 O2 S1");
  EXPECT_STREQ(record('m').id, "Oxidation");
}

TEST_F(ModificationsTest, SameVariableModificationTwiceAddsItsSymbolsOnce) {
  set_searchType("variable");
  install_mods();
  load({}, {"Phospho", "Phospho"});
  EXPECT_STREQ(get_aminoAcidTable()->residueSymbols, "ACDEFGHIKLMNPQRSTVWXYsty");
  // Its residue sites are still counted the second time.
  char suffix[32] = "";
  // The return value counts residue sites, not additions: S, T and Y give 3, while the suffix
  // stays empty because all three symbols already exist.
  EXPECT_EQ(defineVariableModification("Phospho", findModificationNode("Phospho"), suffix), 3);
  EXPECT_STREQ(suffix, "");
}

TEST_F(ModificationsTest, IdentitySearchIgnoresTheVariableList) {
  install_mods();
  EXPECT_STREQ(get_searchType(), "identity");
  // The undefined name causes no failure, as an identity search never looks the variable list up.
  EXPECT_EQ(load({}, {"Oxidation", "Not defined anywhere"}), 0);
  EXPECT_STREQ(get_aminoAcidTable()->residueSymbols, "ACDEFGHIKLMNPQRSTVWXY");
  EXPECT_EQ(record('m').symbol, 0);
}

TEST_F(ModificationsTest, VariableTerminalSitesSetTheTerminalDeltas) {
  set_searchType("variable");
  install_mods();
  load({}, {"Methyl C-term", "Acetyl N-term var"});
  // The delta is the mass of the whole modified group: "C H2" plus the terminal "O H" gives "C H3
  // O", and "C2 H2 O" plus "H" gives "C2 H3 O". The fixed terminal groups keep their names.
  EXPECT_NEAR(get_cTermVariableDelta(), formula_to_monoisotopic_mass("C H3 O"), 1e-9);
  EXPECT_NEAR(get_nTermVariableDelta(), formula_to_monoisotopic_mass("C2 H3 O"), 1e-9);
  EXPECT_STREQ(get_aminoAcidTable()->residueSymbols, "ACDEFGHIKLMNPQRSTVWXY");
  EXPECT_STREQ(get_nTermName(), "Hydrogen");
}

TEST_F(ModificationsTest, RefSiteBorrowsAnotherModificationsFormulaAndSite) {
  set_searchType("variable");
  install_mods();
  load({}, {"Borrow"});
  // W is "C11 H10 N2 O" and gains the O of Oxidation. The record carries the id of the
  // modification referred to, not of the one listed.
  EXPECT_STREQ(aminoAcidComposition('w'), "C11 H10 N2 O2");
  EXPECT_STREQ(record('w').id, "Oxidation");
  // The first site of Oxidation lends its AChain; aa stays this site's.
  EXPECT_STREQ(aminoAcidSideChainA('w'), "C2 H5 O S");
}

TEST_F(ModificationsTest, MetabolicLabelSwapsAndRewrites) {
  set_searchType("variable");
  install_mods();
  // The label is listed after Carbamyl but applied before it. Deamidated carries
  // useMetabolicIsotope and is exempt from rewriting.
  load({"Carbamyl", "15N"}, {"Oxidation", "Deamidated"});
  EXPECT_TRUE(get_isotopeLabelActive());
  EXPECT_STREQ(get_labelElement(), "N");
  EXPECT_STREQ(get_labelIsotope(), "Nx");
  // After the swap the symbol N weighs as 15N and Nx as natural nitrogen. Residue formulas thus
  // become labelled without being edited.
  EXPECT_DOUBLE_EQ(formula_to_monoisotopic_mass("N"), k15N);
  EXPECT_DOUBLE_EQ(formula_to_monoisotopic_mass("Nx"), k14N);

  struct Case {
    const char *formula;
    bool exempt;
    const char *rewritten;
  };
  // The replacement goes by character, so each N becomes Nx wherever it stands, as "Na" becoming
  // "Nxa" shows.
  const Case cases[] = {
      {"C2 H3 N O", false, "C2 H3 Nx O"},
      {"Na", false, "Nxa"},
      {"N2 N", false, "Nx2 Nx"},
      {"C2 H3 N O", true, "C2 H3 N O"},
      {"", false, ""},
  };
  for (const Case &c : cases)
    EXPECT_STREQ(rewriteForMetabolicLabel(c.formula, c.exempt), c.rewritten) << c.formula;

  // The label went first, so the fixed mod's own N was rewritten to (now natural) Nx.
  EXPECT_STREQ(aminoAcidComposition('K'), "C7 H13 N2 O2 Nx1");
  // A variable residue's base keeps the label like every unmodified residue; the atoms of
  // a mod go natural unless it is exempt, whose own N is the residue's (labelled) N.
  EXPECT_STREQ(aminoAcidComposition('m'), "C5 H9 N1 O2 S1");
  EXPECT_STREQ(aminoAcidComposition('n'), "C4 H5 N1 O3");
  auto mass_of = [](char symbol) { return formula_to_monoisotopic_mass(aminoAcidComposition(symbol)); };
  // The residue loses a labelled nitrogen: 15.994915 - 1.007825 - 15.000109 = -0.013019. With
  // natural nitrogen the difference would be 0.984016.
  EXPECT_NEAR(mass_of('n') - mass_of('N'), -0.013019, 1e-6);
  EXPECT_NEAR(mass_of('m') - mass_of('M'), 15.994915, 1e-6);
  // M has one nitrogen, so the label adds 0.997035 once.
  EXPECT_NEAR(mass_of('M'), 131.040485 + 0.997035, 1e-6);
}

TEST_F(ModificationsTest, FixedLabelIsAppliedFirstWhereverItIsListed) {
  install_mods();
  load({"Carbamidomethyl", "15N"});
  // Carbamidomethyl's N was rewritten to Nx, which after the swap holds natural nitrogen.
  EXPECT_STREQ(aminoAcidComposition('C'), "C5 H8 N1 O2 S1 Nx1");
  // The three terms are the unmodified cysteine, the label on its own nitrogen, and the
  // modification with natural nitrogen.
  EXPECT_NEAR(formula_to_monoisotopic_mass(aminoAcidComposition('C')),
              103.009185 + 0.997035 + 57.021464, 1e-5);
}

TEST_F(ModificationsTest, AnyUseMetabolicIsotopeValueExemptsAModification) {
  struct Case {
    const char *attribute;
    const char *formula;
  };
  // The presence of the attribute decides, not its value, so even "no" exempts. Without it the
  // formula becomes "H-1 Nx-1 O": both N of the residue remain and a separate Nx-1 is carried,
  // giving "C4 H5 N2 O3 Nx-1".
  const Case cases[] = {
      {" useMetabolicIsotope=\"no\"", "C4 H5 N1 O3"},
      {" useMetabolicIsotope=\"\"", "C4 H5 N1 O3"},
      {"", "C4 H5 N2 O3 Nx-1"},
  };
  for (const Case &c : cases) {
    // Each case needs a new file and therefore a real load; without the reset the first result
    // would simply remain.
    reset_chemistry_configuration();
    install(fixture_config(std::string(kMods) + "<mod id=\"Deamidation\" formula=\"H-1 N-1 O\"" +
                           c.attribute + "><site aa=\"N\"/></mod>\n"));
    load({"Deamidation", "15N"});
    EXPECT_STREQ(aminoAcidComposition('N'), c.formula) << c.attribute;
  }
}

TEST_F(ModificationsTest, MissingModificationNamesEndTheRun) {
  install_mods();
  EXPECT_EQ(expect_fatal([&] { load({"Acetyl", "No such mod"}); }), 1);
  EXPECT_EQ(message_,
            "<br><b>Error:</b> Modification 'No such mod' is not defined in vrconfig.<br>Please "
            "see Verolith Help for assistance on how to define custom modifications.<br>");

  // After the label the isotope pass stops; the fixed pass still finds the missing name.
  reset_chemistry_configuration();
  // The file installed above is still in place, so resetting the loaded state is enough to read it
  // again.
  EXPECT_EQ(expect_fatal([&] { load({"15N", "Missing after label"}); }), 1);
  EXPECT_NE(message_.find("Modification 'Missing after label' is not defined in vrconfig."),
            std::string::npos);

  reset_chemistry_configuration();
  set_searchType("variable");
  EXPECT_EQ(expect_fatal([&] { load({}, {"Oxidation", "Unknown var"}); }), 1);
  // The variable list has its own wording, without markup, so the whole text is compared.
  EXPECT_EQ(message_, "Modification Unknown var is not defined in vrconfig.xml");
}

TEST_F(ModificationsTest, NamesAreNeitherXPathNorMarkup) {
  install_mods();
  // The quotes would match every modification if the name were pasted into a query. Reporting it
  // as undefined shows that it is compared literally.
  EXPECT_EQ(expect_fatal([&] { load({"x' or '1'='1"}); }), 1);
  EXPECT_NE(message_.find("Modification 'x' or '1'='1' is not defined"), std::string::npos);
  reset_chemistry_configuration();
  EXPECT_EQ(expect_fatal([&] { load({"<script>alert(1)</script>"}); }), 1);
  // The name reaches the markup message only in escaped form.
  EXPECT_NE(message_.find("'&lt;script&gt;alert(1)&lt;/script&gt;'"), std::string::npos)
      << message_;
  EXPECT_EQ(message_.find("<script>"), std::string::npos);
}

TEST_F(ModificationsTest, QuantitationModification) {
  install_mods();
  // Acetyl has no quantitation attributes and is passed over; Heavy K comes next and wins over the
  // later Normal quant.
  load({"Acetyl", "Heavy K", "Normal quant"});
  EXPECT_TRUE(get_silacFlag());
  EXPECT_STREQ(get_silacSites(), "KR");

  const char *name = nullptr;
  // Starting at -1 shows that the call really writes both values, even when the result is 0.
  int type = -1, cycles = -1;
  char sites[16] = "";
  EXPECT_TRUE(findQuantitationModification(&name, &type, &cycles, sites, sizeof sites));
  EXPECT_STREQ(name, "Heavy K");
  EXPECT_EQ(type, 2);
  // One for each cycle element below cycles.
  EXPECT_EQ(cycles, 3);
  EXPECT_STREQ(sites, "KR");
  // A caller that does not need the sites may pass null with size 0.
  EXPECT_TRUE(findQuantitationModification(&name, &type, &cycles, nullptr, 0));

  // Sites are appended to the text given, and cut to its size.
  char small[3] = "x";
  // Three bytes hold the "x" already there, one site and the terminator, so R is dropped.
  EXPECT_TRUE(findQuantitationModification(&name, &type, &cycles, small, sizeof small));
  EXPECT_STREQ(small, "xK");
}

TEST_F(ModificationsTest, QuantitationTypeCodes) {
  struct Case {
    std::vector<std::string> fixed;
    bool found;
    const char *name;
    int type;
    int cycles;
    const char *sites;
  };
  // Type 1 is a modification without DEQType, 4 an isotope label, 0 an unrecognised type, and 2,
  // seen above, is SILAC. A DEQ of "light" does not qualify. A terminal site contributes its term
  // letter, hence "Kn". With several candidates the list order decides, although the label is
  // applied first.
  const Case cases[] = {
      {{}, false, nullptr, 0, 0, ""},
      {{"Acetyl", "Unmarked quant"}, false, nullptr, 0, 0, ""},
      {{"Normal quant"}, true, "Normal quant", 1, 0, "Kn"},
      {{"Odd quant"}, true, "Odd quant", 0, 0, "K"},
      {{"Acetyl", "Normal quant", "15N"}, true, "Normal quant", 1, 0, "Kn"},
      {{"Acetyl", "15N", "Normal quant"}, true, "15N", 4, 0, ""},
  };
  for (const Case &c : cases) {
    reset_chemistry_configuration();
    reset_search_defaults();
    install_mods();
    load(c.fixed);
    const char *name = nullptr;
    int type = -1, cycles = -1;
    char sites[16] = "";
    EXPECT_EQ(findQuantitationModification(&name, &type, &cycles, sites, sizeof sites), c.found);
    // The name is compared only on success; type and cycles are set to 0 on failure too, and the
    // sites stay empty.
    if (c.found) {
      EXPECT_STREQ(name, c.name);
    }
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(cycles, c.cycles);
    EXPECT_STREQ(sites, c.sites);
  }
}

TEST_F(ModificationsTest, SilacBaseIsTheResiduesCurrentFormula) {
  set_searchType("variable");
  install_mods();
  load({"Heavy K"}, {"Carbamyl"});
  // Zero counts are left out of a sum.
  EXPECT_STREQ(aminoAcidComposition('K'), "H12 O1 Cx6 Nx2");
  // Built on the heavy K and not on the original residue, so the variable form carries both
  // changes: 8.014199 for the label and 43.005814 for Carbamyl.
  EXPECT_STREQ(aminoAcidComposition('k'), "H13 O2 Cx6 Nx2 C1 N1");
  EXPECT_NEAR(formula_to_monoisotopic_mass(aminoAcidComposition('k')) -
                  formula_to_monoisotopic_mass("C6 H12 N2 O"),
              8.014199 + 43.005814, 1e-6);
}

TEST_F(ModificationsTest, BadModificationsEndTheRunNamingWhatIsWrong) {
  struct Case {
    const char *mod;
    std::vector<std::string> fixed;
    std::vector<std::string> var;
    const char *complaint;
  };
  std::string long_formula(130, ' ');
  // Alternating N and blank gives 65 separate nitrogen terms in 130 characters. Rewriting each N
  // to Nx adds 65 more, 195 in all, which is beyond the limit of 127.
  for (size_t i = 0; i < long_formula.size(); i += 2) long_formula[i] = 'N';
  // Kept in a named string because the case below stores only a pointer to its characters.
  std::string long_label = "<mod id=\"Long\" formula=\"" + long_formula + "\"><site aa=\"A\"/></mod>";
  // J has no residue element at all, while U has one without a formula, and the two give different
  // complaints. The last case adds nine lower-case symbols to the 23 of the full alphabet, at
  // least 32 where 31 fit. Eight SILAC sites likewise exceed the limit of 7 by one.
  const Case cases[] = {
      {"<mod id=\"Bad\" formula=\"C\"><site/></mod>", {"Bad"}, {},
       "The modification Bad in the file msparams_lith//vrconfig.xml has no aa or term attribute "
       "at its site number 1."},
      {"<mod id=\"Bad\"><site aa=\"K\"/></mod>", {"Bad"}, {}, "has no formula at its site number 1."},
      {"<mod id=\"Bad\"><site aa=\"*\" term=\"n\"/></mod>", {}, {"Bad"}, "has no formula at its site number 1."},
      {"<mod id=\"Bad\" formula=\"C\"><site term=\"n\"/></mod>", {}, {"Bad"},
       "has no aa attribute at its site number 1."},
      {"<mod id=\"Bad\" formula=\"O\"><site aa=\"J\"/></mod>", {}, {"Bad"},
       "names at its site number 1 the residue J, which has no aa element"},
      {"<mod id=\"Bad\" formula=\"O\"><site aa=\"U\"/></mod>", {}, {"Bad"},
       "names at its site number 1 the residue U, whose aa element has no formula"},
      {"<mod id=\"Bad\" isotope=\"Nxxx\" element=\"N\"/>", {"Bad"}, {},
       "has a label isotope text longer than 3 characters"},
      {"<mod id=\"Bad\" isotope=\"Nx\"/>", {"Bad"}, {}, "has an isotope label but no element attribute"},
      {"<mod id=\"Bad\" formula=\"C\" DEQType=\"SILAC\"><site aa=\"A\"/><site aa=\"C\"/><site aa=\"D\"/>"
       "<site aa=\"E\"/><site aa=\"F\"/><site aa=\"G\"/><site aa=\"H\"/><site aa=\"I\"/></mod>",
       {"Bad"}, {}, "has more than 7 SILAC sites"},
      {long_label.c_str(), {"15N", "Long"}, {}, "becomes longer than 127 characters under the metabolic label Nx"},
      {"<mod id=\"Bad\" formula=\"C Qq\"><site aa=\"A\"/></mod>", {"Bad"}, {}, "The element: Qq is not defined"},
      {"<mod id=\"Bad\" formula=\"O\"><site aa=\"&#233;\"/></mod>", {"Bad"}, {}, "is not a 7-bit ASCII character"},
      {"<mod id=\"Many\" formula=\"O\"><site aa=\"A\"/><site aa=\"C\"/><site aa=\"D\"/><site aa=\"E\"/>"
       "<site aa=\"F\"/><site aa=\"G\"/><site aa=\"H\"/><site aa=\"I\"/><site aa=\"K\"/></mod>",
       {}, {"Many"}, "cannot be added: an amino-acid alphabet holds at most 31 symbols"},
  };
  // Defines U without a formula, which the case for a residue lacking one depends on.
  const char *kLongBase = "    <aa symbol=\"U\" id=\"Selenocysteine\"/>\n";
  for (const Case &c : cases) {
    reset_chemistry_configuration();
    reset_search_defaults();
    // Set after the defaults are restored, since the variable lists would be ignored under
    // "identity".
    set_searchType("variable");
    install_mods(std::string(c.mod) + "\n", kLongBase);
    EXPECT_EQ(expect_fatal([&] { load(c.fixed, c.var); }), 1) << c.mod;
    EXPECT_NE(message_.find(c.complaint), std::string::npos) << c.mod << "\n" << message_;
  }
}

TEST_F(ModificationsTest, OverlongBaseFormulaEndsTheRun) {
  // The text starts with 12 characters and grows by 3 until it passes 127, which happens at 129.
  // The added C0 terms lengthen the text without adding atoms.
  std::string formula = "C3 H5 N O Se";
  while (formula.size() <= 127) formula += " C0";
  set_searchType("variable");
  install(fixture_config(std::string(kMods) + "<mod id=\"Se-ox\" formula=\"O\"><site aa=\"U\"/></mod>\n",
                         "    <aa symbol=\"U\" formula=\"" + formula + "\" AChain=\"H\" BChain=\"0\"/>\n"));
  EXPECT_EQ(expect_fatal([&] { load({}, {"Se-ox"}); }), 1);
  EXPECT_NE(message_.find("has a residue formula longer than 127 characters at its site number 1"),
            std::string::npos)
      << message_;
}

TEST_F(ModificationsTest, SilacModificationsDoNotGoWithA15NLabel) {
  install_mods();
  EXPECT_EQ(expect_fatal([&] { load({"15N", "Heavy K"}); }), 1);
  // The label rewrites the N inside "Nx2" as well, which yields the symbol Nxx. No such element
  // exists, so the combination ends at the element lookup.
  EXPECT_EQ(out_, "\n<BR>temp_element: Nxx");
}

}  // namespace
