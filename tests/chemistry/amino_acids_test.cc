#include "chemistry/amino_acids.h"

#include <gtest/gtest.h>

#include <string>

#include "chemistry/chemistry_fixture.h"
#include "chemistry/config_loader.h"
#include "chemistry/elements.h"
#include "chemistry/xml_dom.h"
#include "params/search_defaults.h"

namespace {

class AminoAcidsTest : public ChemistryTest {};

// Homoserine lactone, and ambiguity codes whose formulas differ from their sources on
// purpose: the program must take D, L and E for them.
const char *kExtraResidues = R"(    <aa symbol="o" id="Homoserine lactone" formula="C4 H5 N O" AChain="H" BChain="0" pkNterm="7.5"/>
    <aa symbol="B" id="Asx" formula="C99" AChain="H" BChain="0" pkAside="1.0"/>
    <aa symbol="X" id="Unknown" formula="S9" AChain="H" BChain="0"/>
    <aa symbol="Z" id="Glx" formula="P9" AChain="H" BChain="0"/>
)";

TEST_F(AminoAcidsTest, TrypsinIgnoresTheCNBrResidue) {
  install(fixture_config("", kExtraResidues));
  load();
  const AminoAcidTable *table = get_aminoAcidTable();
  EXPECT_STREQ(table->residueSymbols, "ACDEFGHIKLMNPQRSTVWXY");
  EXPECT_STREQ(table->residueSources, "ACDEFGHIKLMNPQRSTVWLY");
  EXPECT_STREQ(table->allSymbols, "ABCDEFGHIKLMNPQRSTVWXYZ");
  EXPECT_STREQ(table->allSources, "ADCDEFGHIKLMNPQRSTVWLYE");
  EXPECT_STREQ(table->nominalResidues, "ACDEFGHLMNPQRSTVWY");
  EXPECT_EQ(table->records['o'].symbol, 0);
  EXPECT_EQ(expect_fatal([] { aminoAcidComposition('o'); }), 1);
  EXPECT_EQ(message_,
            "\nThere is no ElementalComposition entry in the file msparams_lith/vrconfig.xml for "
            "the amino acid o.\n<P>Please notify the server administrator about this error "
            "message. ");
}

TEST_F(AminoAcidsTest, CNBrAddsTheLactoneResidue) {
  set_enzymeName("CNBr");
  install(fixture_config("", kExtraResidues));
  load();
  const AminoAcidTable *table = get_aminoAcidTable();
  EXPECT_STREQ(table->residueSymbols, "ACDEFGHIKLMNPQRSTVWXYo");
  EXPECT_STREQ(table->residueSources, "ACDEFGHIKLMNPQRSTVWLYo");
  EXPECT_STREQ(table->allSymbols, "ABCDEFGHIKLMNPQRSTVWXYZ");
  EXPECT_STREQ(aminoAcidComposition('o'), "C4 H5 N O");
  EXPECT_STREQ(table->records['o'].id, "Homoserine lactone");
  EXPECT_EQ(table->records['o'].pkNterm, 7.5);
  EXPECT_EQ(table->records['o'].pkCterm, kMissingPk);
}

TEST_F(AminoAcidsTest, UserAminoAcidEndsEveryAlphabet) {
  set_userAminoAcidFormula("C2 H3 N O Se");
  install(fixture_config(""));
  load();
  const AminoAcidTable *table = get_aminoAcidTable();
  EXPECT_STREQ(table->residueSymbols, "ACDEFGHIKLMNPQRSTVWXYu");
  EXPECT_STREQ(table->residueSources, "ACDEFGHIKLMNPQRSTVWLYu");
  EXPECT_STREQ(table->nominalResidues, "ACDEFGHLMNPQRSTVWYu");
  EXPECT_STREQ(table->allSymbols, "ABCDEFGHIKLMNPQRSTVWXYZu");
  EXPECT_STREQ(table->allSources, "ADCDEFGHIKLMNPQRSTVWLYEu");
  const AminoAcidRecord &user = table->records['u'];
  EXPECT_EQ(user.symbol, 'u');
  EXPECT_STREQ(user.id, "UserAA");
  EXPECT_STREQ(aminoAcidComposition('u'), "C2 H3 N O Se");
  EXPECT_STREQ(aminoAcidSideChainA('u'), "H1");
  EXPECT_STREQ(aminoAcidSideChainB('u'), "0");
  double c, n, a, b;
  aminoAcidPkValues('u', &c, &n, &a, &b);
  EXPECT_EQ(c, kMissingPk);
  EXPECT_EQ(n, kMissingPk);
  EXPECT_EQ(a, kMissingPk);
  EXPECT_EQ(b, kMissingPk);
  EXPECT_DOUBLE_EQ(table->averageResidueMasses['u'], formula_to_average_mass("C2 H3 N O Se"));
}

TEST_F(AminoAcidsTest, AmbiguityCodesTakeTheirSourcesValues) {
  install(fixture_config("", kExtraResidues));
  load();
  const AminoAcidTable *table = get_aminoAcidTable();
  struct Case {
    char symbol;
    char source;
  };
  for (Case c : {Case{'B', 'D'}, Case{'X', 'L'}, Case{'Z', 'E'}, Case{'D', 'D'}, Case{'K', 'K'}}) {
    EXPECT_DOUBLE_EQ(table->averageResidueMasses[static_cast<int>(c.symbol)],
                     formula_to_average_mass(aminoAcidComposition(c.source)))
        << c.symbol;
    EXPECT_EQ(table->pkAside[static_cast<int>(c.symbol)], table->records[static_cast<int>(c.source)].pkAside)
        << c.symbol;
  }
  // The file's own B record is still there for whoever asks for it by symbol.
  EXPECT_STREQ(aminoAcidComposition('B'), "C99");
  EXPECT_EQ(table->pkAside['B'], 4.05);
}

TEST_F(AminoAcidsTest, PkValuesMissingOrEmptyAreAbsent) {
  install(fixture_config(""));
  load();
  double c, n, a, b;
  aminoAcidPkValues('G', &c, &n, &a, &b);  // no pK attributes at all
  EXPECT_EQ(c, kMissingPk);
  EXPECT_EQ(n, kMissingPk);
  EXPECT_EQ(a, kMissingPk);
  EXPECT_EQ(b, kMissingPk);
  aminoAcidPkValues('M', &c, &n, &a, &b);  // pkAside="" and pkBside="-98.0"
  EXPECT_EQ(c, 3.55);
  EXPECT_EQ(n, 7.0);
  EXPECT_EQ(a, kMissingPk);
  EXPECT_EQ(b, kMissingPk);
}

TEST_F(AminoAcidsTest, DefineExtendsARecordWithOnlyTheAttributesGiven) {
  install(fixture_config(R"(    <mod id="probe"><site aa="D" pkAside="5.5"/><site aa="D" formula="N"/></mod>
)"));
  load();
  DomNode *mod = findModificationNode("probe");
  DomNodeList *sites = dom_select_nodes(mod, "./site", nullptr);
  AminoAcidRecord *d = aminoAcidRecord('D');
  DefineAminoAcid(d, dom_list_item(sites, 0), "O1");
  EXPECT_STREQ(d->formula, "C4 H5 N1 O4");
  EXPECT_STREQ(d->AChain, "C H O2");
  EXPECT_EQ(d->pkCterm, 4.55);
  EXPECT_EQ(d->pkNterm, 7.5);
  EXPECT_EQ(d->pkAside, 5.5);
  EXPECT_EQ(d->pkBside, kMissingPk);

  // Without an added formula the record is defined anew from the element: its formula
  // and the pK values it lacks.
  DefineAminoAcid(d, dom_list_item(sites, 1), nullptr);
  EXPECT_STREQ(d->formula, "N");
  EXPECT_EQ(d->pkCterm, kMissingPk);
  EXPECT_STREQ(d->AChain, "C H O2");
  dom_release_list(sites);
}

TEST_F(AminoAcidsTest, LaterElementRedefinesASymbol) {
  install(fixture_config("", R"(    <aa symbol="G" id="Glycine again" formula="C2 H3 N O S"/>
)"));
  load();
  EXPECT_STREQ(aminoAcidComposition('G'), "C2 H3 N O S");
  EXPECT_STREQ(get_aminoAcidTable()->records['G'].id, "Glycine again");
  // The redefinition gave no side chains: the old ones stay.
  EXPECT_STREQ(aminoAcidSideChainA('G'), "H");
}

TEST_F(AminoAcidsTest, SideChainsMustBeginWithALetterOrZero) {
  install(fixture_config("", R"(    <aa symbol="W" formula="C11 H10 N2 O" AChain="-C8" />
    <aa symbol="F" formula="C9 H9 N O" AChain="C6 H5" BChain=""/>
    <aa symbol="U" formula="C3 H5 N O Se"/>
)"));
  load();
  EXPECT_STREQ(aminoAcidSideChainB('I'), "C H3");
  EXPECT_STREQ(aminoAcidSideChainB('A'), "0");
  EXPECT_EQ(expect_fatal([] { aminoAcidSideChainA('W'); }), 1);
  EXPECT_EQ(message_,
            "\nThere is not a valid SideChainAElementalComposition entry in the file "
            "msparams_lith/vrconfig.xml for the amino acid W.\n<P>Please notify the server "
            "administrator about this error message. ");
  EXPECT_EQ(expect_fatal([] { aminoAcidSideChainB('F'); }), 1);
  EXPECT_EQ(message_,
            "\nThere is not a valid SideChainBElementalComposition entry in the file "
            "msparams_lith/vrconfig.xml for the amino acid F.\n<P>Please notify the server "
            "administrator about this error message. ");
  EXPECT_EQ(expect_fatal([] { aminoAcidSideChainA('U'); }), 1);
  EXPECT_NE(message_.find("SideChainA"), std::string::npos);
}

TEST_F(AminoAcidsTest, TableBeforeTheConfigurationEndsTheRun) {
  EXPECT_EQ(expect_fatal([] { aminoAcidComposition('A'); }), 1);
  EXPECT_EQ(message_, "\nFailure while reading <aminoAcids> section in msparams_dir/vrconfig.xml\n");
}

TEST_F(AminoAcidsTest, BadAminoAcidElementsEndTheRun) {
  struct Case {
    const char *extra;
    const char *complaint;
  };
  const Case cases[] = {
      {"    <aa id=\"Nameless\" formula=\"C\"/>\n",
       "The aa element number 21 of the aminoAcids section in the file "
       "msparams_lith//vrconfig.xml has no symbol."},
      {"    <aa symbol=\"\" formula=\"C\"/>\n", "has no symbol."},
      {"    <aa symbol=\"\xc3\xa9\" formula=\"C\"/>\n", "is not a 7-bit ASCII character"},
      // A standard residue without a formula: the average-mass table needs it.
      {"    <aa symbol=\"V\" id=\"Valine\"/>\n",
       "There is no ElementalComposition entry in the file msparams_lith/vrconfig.xml for the "
       "amino acid V."},
      {"    <aa symbol=\"V\" formula=\"C5 H9 N O Qq\"/>\n", "The element: Qq is not defined"},
  };
  for (const Case &c : cases) {
    reset_chemistry_configuration();
    install(fixture_config("", c.extra));
    EXPECT_EQ(expect_fatal([&] { load(); }), 1) << c.extra;
    EXPECT_NE(message_.find(c.complaint), std::string::npos) << message_;
  }
}

TEST_F(AminoAcidsTest, AlphabetsHoldAtMost31Symbols) {
  install(fixture_config(""));
  load();
  // 23 symbols now; 8 more fit, the ninth does not.
  appendAminoAcidSymbols("abcdefgh");
  EXPECT_EQ(std::string(get_aminoAcidTable()->allSymbols).size(), 31u);
  EXPECT_EQ(expect_fatal([] { appendAminoAcidSymbols("i"); }), 1);
  EXPECT_NE(message_.find("The amino acid i cannot be added: an amino-acid alphabet holds at most 31 symbols."),
            std::string::npos)
      << message_;
}

}  // namespace
