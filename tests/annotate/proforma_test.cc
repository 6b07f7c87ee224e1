// ProForma peptides read under the shipped configuration: what is read, and the exact
// refusal for everything outside the part that is read.
#include <gtest/gtest.h>

#include <string>

#include "annotate/proforma.h"
#include "chemistry/chemistry_fixture.h"

namespace {

class ProformaTest : public ChemistryTest {
 protected:
  void SetUp() override {
    ChemistryTest::SetUp();
    install_shipped();
    load();
  }
};

TEST_F(ProformaTest, ReadsResiduesModificationsTerminiAndCharge) {
  Peptidoform p;
  ASSERT_EQ(parse_proforma("[Acetyl (N-term)]-EM[U:Oxidation]S[Phospho][+1.5]K-[Amidated]/3", &p), "");
  EXPECT_EQ(p.residues, "EMSK");
  EXPECT_EQ(p.charge, 3);
  EXPECT_NEAR(p.n_term_delta, 42.010565, 1e-5);
  EXPECT_NEAR(p.c_term_delta, -0.984016, 1e-5);
  ASSERT_EQ(p.residue_masses.size(), 4u);
  EXPECT_NEAR(p.residue_masses[1], 131.040485 + 15.994915, 1e-5);
  EXPECT_NEAR(p.residue_masses[2], 87.032028 + 79.966331 + 1.5, 1e-5);
  // A phosphate counts as one whatever else sits on the residue; a mass shift of the
  // phosphate's own mass counts too.
  EXPECT_EQ(std::string(p.phosphorylated.begin(), p.phosphorylated.end()), std::string("\0\0\1\0", 4));
  ASSERT_EQ(parse_proforma("PEPT[+79.966331]IDE", &p), "");
  EXPECT_EQ(p.phosphorylated[3], 1);
  EXPECT_EQ(p.charge, 0);
  EXPECT_NEAR(peptide_neutral_mass(p), 799.359964 + 79.966331, 1e-5);
}

TEST_F(ProformaTest, RefusalsNameTheCharacterWhereReadingStops) {
  struct Case {
    const char *text;
    const char *reason;
  } cases[] = {
      {"PEPJIDE", "ambiguous residue 'J' at character 4"},
      {"PEPOIDE", "unknown residue 'O' at character 4"},
      {"PEPtIDE", "unknown residue 't' at character 4"},
      {"PEP IDE", "unknown residue ' ' at character 4"},
      {"EM[Oxidation", "the bracket opened at character 3 is not closed"},
      {"EM[Oxidised]K", "unknown modification name 'Oxidised' at character 4"},
      {"EM[UNIMOD:35]K", "unknown modification name 'UNIMOD:35' at character 4"},
      {"EM[<b>x</b>]K", "unknown modification name '<b>x</b>' at character 4"},
      {"EM[+1.2.3]K", "mass shift '+1.2.3' is not a number at character 4"},
      {"EM[]K", "empty modification at character 4"},
      {"PEPTIDE/0", "charge 0 at character 9 is not a charge"},
      {"PEPTIDE/", "expected a charge at character 9"},
      {"PEPTIDE/21", "a charge above 20 at character 9"},
      {"PEPTIDE/2[+2Na+]", "adducts and chimeric peptides are not read; '[' at character 10"},
      {"PEPTIDE/2+PEPTIDE", "adducts and chimeric peptides are not read; '+' at character 10"},
      {"PEP(TI)DE", "ambiguity, glycans, labile and unplaced modifications are not read; '(' at character 4"},
      {"{Glycan:Hex}PEPTIDE", "ambiguity, glycans, labile and unplaced modifications are not read; '{' at character 1"},
      {"[Phospho]?PEPTIDE", "expected '-' after the N-terminal modification, not '?' at character 10"},
      {"<13C>PEPTIDE", "only fixed modifications <[...]@X> are read; '1' at character 2"},
      {"<[Carbamidomethyl]@C", "the fixed modification opened at character 1 is not closed"},
      {"PEPTIDE-", "expected a C-terminal modification in brackets at character 9"},
      {"[+42]-/2", "expected a residue at character 7"},
      {"/2", "expected a residue at character 1"},
      {"", "the peptide is empty"},
  };
  for (const Case &c : cases) {
    Peptidoform p;
    EXPECT_EQ(parse_proforma(c.text, &p), c.reason) << c.text;
  }
}

TEST_F(ProformaTest, AModificationWithoutFormulaIsRefused) {
  Peptidoform p;
  EXPECT_EQ(parse_proforma("PEPK[15N label]", &p),
            "modification '15N label' has no formula in the configuration at character 6");
}

}  // namespace
