/*
 * Checks the element table built from the configuration file and the formula functions that work
 * on it: parsing into counts, monoisotopic and average masses, adding two formulas as text, and
 * swapping the data of two elements. A formula is a blank-separated list of symbols with optional
 * signed counts; parsing turns it into a list indexed like the table, and masses follow from that.
 * Two fixtures are used because the configuration loads once: one loads the standard elements in
 * SetUp, the other lets a test supply its own section first.
 */
#include "chemistry/elements.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "chemistry/chemistry_fixture.h"
#include "chemistry/config_loader.h"
#include "support/gen.h"

namespace {

// First-isotope masses of the fixture's elements. They must agree with its text, since sums are
// compared to within 1e-9.
constexpr double kH = 1.00782503223;
constexpr double kC = 12.0;
constexpr double kN = 14.00307400443;
constexpr double kO = 15.99491461957;

class ElementsTest : public ChemistryTest {
 protected:
  void SetUp() override {
    ChemistryTest::SetUp();
    install(fixture_config(""));
    // The load has to follow install(), whose file it reads. No modifications are defined, so the
    // elements keep the data of the document.
    load();
  }

  // The formula's counts by symbol, zero counts left out.
  std::map<std::string, int> counts(const char *formula) {
    const ElementTable *table = get_elementTable();
    // The list has one entry per table element, in table order. The caller owns it and releases it
    // with gen_free.
    int *list = formula_to_multiplier_list(formula);
    std::map<std::string, int> result;
    for (int i = 0; i < table->count; ++i)
      if (list[i] != 0) result[table->symbols[i]] = list[i];
    gen_free(list, "test");
    return result;
  }
};

TEST_F(ElementsTest, TableFollowsTheDocument) {
  const ElementTable *table = get_elementTable();
  // Indexes follow document order: 0 is H, 1 is C, 2 is N, 3 is O, and the labels Nx and Cx come
  // last at 9 and 10.
  ASSERT_EQ(table->count, 11);
  EXPECT_STREQ(table->symbols[0], "H");
  EXPECT_STREQ(table->symbols[10], "Cx");
  EXPECT_EQ(table->valencies[1], 4);
  EXPECT_EQ(table->isotopeCounts[3], 3);
  EXPECT_DOUBLE_EQ(table->isotopeMasses[3][2], 17.99915961286);
  EXPECT_DOUBLE_EQ(table->monoisotopicMasses[0], kH);
  EXPECT_NEAR(table->averageMasses[0], 1.007941, 1e-6);
  EXPECT_STREQ(hydrogenSymbol, "H");
  EXPECT_EQ(massFunction, &formula_to_monoisotopic_mass);
  EXPECT_EQ(get_massFunction(), &formula_to_monoisotopic_mass);
}

TEST_F(ElementsTest, FormulaCounts) {
  using Counts = std::map<std::string, int>;
  struct Case {
    const char *formula;
    Counts expected;
  };
  // A count must touch its symbol. In "C 99999999999" the blank ends the term with count 1 and the
  // digit then stops the parse, while "C99999999999" is one term whose count is capped at the
  // largest int. "C H-" gives H the count 0, which counts() leaves out.
  const Case cases[] = {
      {"C2 H3 N O", {{"C", 2}, {"H", 3}, {"N", 1}, {"O", 1}}},
      {"C2 C3", {{"C", 3}}},  // the last term of an element wins
      {"H-2", {{"H", -2}}},
      {"", {}},
      {"2C H4", {}},  // a digit first stops the parse
      {"H2O", {{"H", 2}}},  // no blank: the O is never read
      {"  C2   H3 ", {{"C", 2}, {"H", 3}}},
      {"N H3", {{"N", 1}, {"H", 3}}},
      {"Na Nx2 N-1", {{"Na", 1}, {"Nx", 2}, {"N", -1}}},
      {"C H-", {{"C", 1}}},  // '-' without digits reads 0
      {"C 99999999999", {{"C", 1}}},
      {"C99999999999", {{"C", 2147483647}}},
      {"H2 .O", {{"H", 2}}},
  };
  for (const Case &c : cases) EXPECT_EQ(counts(c.formula), c.expected) << c.formula;
  // A null formula behaves like an empty one.
  EXPECT_EQ(counts(nullptr), Counts{});
}

TEST_F(ElementsTest, FormulaMasses) {
  struct Case {
    const char *formula;
    double mass;
  };
  // Masses obey the same parsing rules: "2H" weighs 0 because nothing is read, and "H2O" weighs
  // only its two hydrogens, about 2.01565.
  const Case cases[] = {
      {"C2 H3 N O", 2 * kC + 3 * kH + kN + kO},
      {"H-2", -2 * kH},
      {"", 0.0},
      {"2H", 0.0},
      {"0", 0.0},
      {"H2O", 2 * kH},
      {"C O2", kC + 2 * kO},
  };
  for (const Case &c : cases)
    EXPECT_NEAR(formula_to_monoisotopic_mass(c.formula), c.mass, 1e-9) << c.formula;
  EXPECT_NEAR(formula_to_average_mass("O H"), 15.999405 + 1.007941, 1e-5);
}

TEST_F(ElementsTest, UndefinedElementPrintsItsLineThenFails) {
  struct Case {
    const char *formula;
    const char *symbol;
  };
  // A run of letters is one symbol, so "CO" is looked up as a single element and not as C and O.
  // In "C2 X<b>" the symbol ends at the '<', yet the message quotes the whole formula.
  const Case cases[] = {
      {"C2 Xx", "Xx"},
      {"C2 Hydrogen", "Hydrogen"},  // a letter run longer than three is no element
      {"CO", "CO"},
      {"C2 X<b>", "X"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(expect_fatal([&] { formula_to_monoisotopic_mass(c.formula); }), 1) << c.formula;
    // The symbol line is ordinary output and arrives separately from the fatal message, so both
    // captures are compared.
    EXPECT_EQ(out_, std::string("\n<BR>temp_element: ") + c.symbol) << c.formula;
    EXPECT_EQ(message_, std::string("\nThe element: ") + c.symbol +
                            " is not defined in the file msparams_lith//vrconfig.xml. The element "
                            "was present in the formula: " +
                            (std::string(c.formula) == "C2 X<b>" ? "C2 X&lt;b&gt;" : c.formula) +
                            ". \n<P>Please notify the server administrator about this error "
                            "message. ")
        << c.formula;
  }
}

TEST_F(ElementsTest, AddFormulas) {
  struct Case {
    const char *a;
    const char *b;
    const char *sum;
  };
  // The sum keeps the order of a, appends what only b has, writes every count out and drops zeros.
  // For "O H" plus "H N O-1", O becomes 1-1=0 and vanishes, H becomes 2 and N is appended, giving
  // "H2 N1".
  const Case cases[] = {
      {"C2 H3 N O", "H-1 O2", "C2 H2 N1 O3"},
      {"H2", "H-2", ""},
      {"H", "O H", "H2 O1"},
      {"O H", "H N O-1", "H2 N1"},
      {"H", "C2 H2 O", "H3 C2 O1"},
      {"", "", ""},
      {"", "N", "N1"},
      {"C2 C3", "C1", "C3 C3"},  // b goes to the first matching term of a only
      {"C", "C1 C1", "C3"},
      {"H2O", "O", "H2 O1"},
      {nullptr, "H", "H1"},
  };
  for (const Case &c : cases)
    EXPECT_STREQ(add_formulas(c.a, c.b), c.sum) << (c.a ? c.a : "null") << " + " << c.b;

  // The result of one call may be an argument of the next.
  const char *inner = add_formulas("H", "O H");
  EXPECT_STREQ(add_formulas(inner, "H"), "H3 O1");
}

TEST_F(ElementsTest, AddFormulasRejectsWhatDoesNotFit) {
  std::string many;
  // Equal terms within one formula are not merged, so 101 times H counts as 101 terms.
  for (int i = 0; i < 101; ++i) many += "H ";
  EXPECT_EQ(expect_fatal([&] { add_formulas(many.c_str(), "H"); }), 1);
  EXPECT_NE(message_.find("has more than 100 terms"), std::string::npos) << message_;

  std::string hundred_a, hundred_b;
  // The digit is the count, so these are 60 terms of A and 60 of B. Each formula is within the
  // limit alone, but no B finds an A to join, and together they need 120 terms.
  for (int i = 0; i < 60; ++i) hundred_a += "A" + std::to_string(i % 10) + " ";
  for (int i = 0; i < 60; ++i) hundred_b += "B" + std::to_string(i % 10) + " ";
  EXPECT_EQ(expect_fatal([&] { add_formulas(hundred_a.c_str(), hundred_b.c_str()); }), 1);
  EXPECT_NE(message_.find("has more than 100 terms"), std::string::npos) << message_;

  std::string long_symbols;
  // Twenty symbols of 60 letters make 1200 bytes while staying far below 100 terms, so it is the
  // byte limit that triggers. Symbols are not looked up in the element table when formulas are
  // added.
  for (int i = 0; i < 20; ++i) long_symbols += std::string(60, 'Q') + " ";
  EXPECT_EQ(expect_fatal([&] { add_formulas(long_symbols.c_str(), ""); }), 1);
  EXPECT_NE(message_.find("more than 1000 bytes of element symbols"), std::string::npos);

  // Exactly 100 terms fit.
  std::string hundred, expected;
  for (int i = 0; i < 100; ++i) {
    hundred += "H ";
    // Terms are separated by one blank with none at the end, unlike the input.
    expected += i == 0 ? "H1" : " H1";
  }
  EXPECT_EQ(add_formulas(hundred.c_str(), ""), expected);
}

TEST_F(ElementsTest, SwapElementData) {
  // The masses are read before the swap, as they cannot be obtained under the old symbols
  // afterwards.
  double n = formula_to_monoisotopic_mass("N");
  double nx = formula_to_monoisotopic_mass("Nx");
  double average_n = formula_to_average_mass("N");
  EXPECT_EQ(swapElementData("N", "Nx"), 0);
  EXPECT_DOUBLE_EQ(formula_to_monoisotopic_mass("N"), nx);
  EXPECT_DOUBLE_EQ(formula_to_monoisotopic_mass("Nx"), n);
  EXPECT_DOUBLE_EQ(formula_to_average_mass("Nx"), average_n);
  const ElementTable *table = get_elementTable();
  // Symbols keep their places and only the data behind them moves: index 2 is still N but now has
  // the single isotope of Nx, whose index 9 holds the two of N.
  EXPECT_STREQ(table->symbols[2], "N");
  EXPECT_EQ(table->isotopeCounts[2], 1);
  EXPECT_EQ(table->isotopeCounts[9], 2);

  // An unknown symbol on either side is reported with -1 and leaves the table as it was.
  EXPECT_EQ(swapElementData("N", "Zz"), -1);
  EXPECT_EQ(swapElementData("Zz", "N"), -1);
  EXPECT_DOUBLE_EQ(formula_to_monoisotopic_mass("N"), nx);
}

// Derives from ChemistryTest and not ElementsTest, because a load in SetUp would turn the test's
// own load into a second call that reads nothing.
class ElementTableTest : public ChemistryTest {
 protected:
  void load_elements(const std::string &elements) {
    std::string text = fixture_config("");
    size_t from = text.find("  <elements>");
    // The range covers the section with its tags and last newline; the replacement supplies all of
    // these again.
    size_t to = text.find("</elements>\n") + std::string("</elements>\n").size();
    text.replace(from, to - from, "  <elements>\n" + elements + "  </elements>\n");
    install(text);
    load();
  }
};

TEST_F(ElementTableTest, AverageIsTheAbundanceWeightedSumAndMonoIsTheFirstIsotope) {
  std::string standard = fixture_config("");
  // Only the inner lines of the standard section are copied. They stay in front of the new
  // elements so that the residue formulas of the fixture still find theirs.
  size_t from = standard.find("  <elements>") + std::string("  <elements>\n").size();
  size_t to = standard.find("  </elements>");
  load_elements(standard.substr(from, to - from) +
                "<element symbol=\"Tst\" valency=\"4\"><isotope mass=\"12\" abund=\"0.9\"/>"
                "<isotope mass=\"13\" abund=\"0.1\"/></element>\n"
                "<element symbol=\"Lgt\" valency=\"1\"><isotope mass=\"80\" abund=\"0.4\"/>"
                "<isotope mass=\"74\" abund=\"0.6\"/></element>\n");
  // 12 * 0.9 + 13 * 0.1 = 12.1.
  EXPECT_DOUBLE_EQ(formula_to_average_mass("Tst"), 12.1);
  EXPECT_DOUBLE_EQ(formula_to_monoisotopic_mass("Tst"), 12.0);
  // The first listed isotope, not the lightest, nor the most abundant.
  EXPECT_DOUBLE_EQ(formula_to_monoisotopic_mass("Lgt"), 80.0);
}

TEST_F(ElementTableTest, BadElementsEndTheRunNamingWhatIsWrong) {
  struct Case {
    const char *element;
    const char *complaint;
  };
  // The first two complaints are matched with number and symbol, the others by their ending. "C13"
  // has an allowed length but contains digits. The last case has a complete first isotope, which
  // shows that later isotopes are checked as well.
  const Case cases[] = {
      {"<element valency=\"1\"><isotope mass=\"1\" abund=\"1\"/></element>",
       "Element number 1 (no symbol) of the elements section in the file "
       "msparams_lith//vrconfig.xml has no symbol attribute."},
      {"<element symbol=\"Abcd\" valency=\"1\"><isotope mass=\"1\" abund=\"1\"/></element>",
       "Element number 1 (Abcd) of the elements section in the file msparams_lith//vrconfig.xml "
       "has a symbol that is not one to three letters."},
      {"<element symbol=\"\" valency=\"1\"><isotope mass=\"1\" abund=\"1\"/></element>",
       "has a symbol that is not one to three letters."},
      {"<element symbol=\"C13\" valency=\"1\"><isotope mass=\"1\" abund=\"1\"/></element>",
       "has a symbol that is not one to three letters."},
      {"<element symbol=\"H\"><isotope mass=\"1\" abund=\"1\"/></element>", "has no valency attribute."},
      {"<element symbol=\"H\" valency=\"1\"/>", "has no isotope."},
      {"<element symbol=\"H\" valency=\"1\"><isotope abund=\"1\"/></element>",
       "has an isotope without a mass attribute."},
      {"<element symbol=\"H\" valency=\"1\"><isotope mass=\"1\" abund=\"1\"/><isotope "
       "mass=\"2\"/></element>",
       "has an isotope without an abund attribute."},
  };
  for (const Case &c : cases) {
    // Clears what the previous failed load left behind, so each case is a first load.
    reset_chemistry_configuration();
    EXPECT_EQ(expect_fatal([&] { load_elements(c.element); }), 1) << c.element;
    EXPECT_NE(message_.find(c.complaint), std::string::npos) << message_;
  }
}

}  // namespace
