/*
 * Checks that the chemistry configuration is read once, on the first load() or the first formula,
 * and that broken input ends the run with a fixed message. A test installs a file text, calls
 * load() and looks at the global document and tables; a failing load runs inside expect_fatal,
 * which returns the exit code and leaves the text in message_. The loaded state is shared, so a
 * second real load needs reset_chemistry_configuration() first.
 */
#include "chemistry/config_loader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "chemistry/amino_acids.h"
#include "chemistry/chemistry_fixture.h"
#include "chemistry/elements.h"
#include "chemistry/xml_dom.h"
#include "params/search_defaults.h"

namespace {

class ConfigLoaderTest : public ChemistryTest {};

// The double slash comes from joining a directory text that already ends in a slash. The prefix
// stops right before the line number, so tests can examine what follows it.
const char *kOpenFailurePrefix =
    "<br><b>ERROR:</b> Failed to open msparams_lith//vrconfig.xml.\n"
    "<br>&nbsp;&nbsp;XML ErrorInfo: line#";

TEST_F(ConfigLoaderTest, PathIsComposedFromTheDirectoryText) {
  EXPECT_STREQ(chemistryConfigurationDirectory, "msparams_lith/");
  EXPECT_STREQ(chemistryConfigurationPath(), "msparams_lith//vrconfig.xml");
}

TEST_F(ConfigLoaderTest, SecondCallReadsNothingAndIgnoresItsLists) {
  install(fixture_config(R"(    <mod id="Acetyl" formula="C2 H2 O"><site aa="*" term="n"/></mod>
)"));
  EXPECT_EQ(load(), 0);
  ChemistryDocument *chemistry = get_chemistryDocument();
  EXPECT_TRUE(chemistry->loaded);
  ASSERT_NE(chemistry->document, nullptr);
  // The document pointer and one residue formula are kept as evidence: a second read would replace
  // the first, and applied lists could alter the second.
  DomDocument *document = chemistry->document;
  std::string formula_c = aminoAcidComposition('C');

  // The file is gone and the lists name a mod that would change the N-terminus or does
  // not exist: neither is looked at.
  ASSERT_EQ(std::remove(scratch_.at("msparams_lith/vrconfig.xml").c_str()), 0);
  EXPECT_EQ(load({"Acetyl", "Nonexistent"}, {"Missing"}), 0);
  EXPECT_EQ(chemistry->document, document);
  EXPECT_STREQ(get_nTermName(), "Hydrogen");
  EXPECT_EQ(aminoAcidComposition('C'), formula_c);
}

TEST_F(ConfigLoaderTest, MissingFileEndsWithTheOpenMessage) {
  ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
  EXPECT_EQ(expect_fatal([&] { load(); }), 1);
  EXPECT_EQ(message_, std::string(kOpenFailurePrefix) +
                          "0 position 0 : cannot open the file: No such file or directory\n");
}

TEST_F(ConfigLoaderTest, FileCutInsideATagOnItsThirdLineNamesLine3) {
  install("<?xml version=\"1.0\"?>\n<config>\n  <elements><element symbol=\"H");
  EXPECT_EQ(expect_fatal([&] { load(); }), 1);
  ASSERT_EQ(message_.rfind(kOpenFailurePrefix, 0), 0u) << message_;
  std::string info = message_.substr(std::string(kOpenFailurePrefix).size());
  EXPECT_EQ(info.rfind("3 position ", 0), 0u) << info;
  EXPECT_NE(info.find(" : "), std::string::npos);
  EXPECT_EQ(info.back(), '\n');
}

TEST_F(ConfigLoaderTest, ParserTextIsEscapedInTheErrorInfo) {
  install("<config>\n<a>\n</b&amp;>\n</config>\n");
  EXPECT_EQ(expect_fatal([&] { load(); }), 1);
  EXPECT_EQ(message_.find("<b&"), std::string::npos) << message_;
  EXPECT_NE(message_.find("line#3"), std::string::npos) << message_;
}

TEST_F(ConfigLoaderTest, GarbageFileEndsWithTheOpenMessage) {
  // The length is given because the text holds zero bytes: without it the string would end after
  // four bytes instead of 18.
  install(std::string("PK\x03\x04\x00\x00 binary junk", 18));
  EXPECT_EQ(expect_fatal([&] { load(); }), 1);
  EXPECT_EQ(message_.rfind(kOpenFailurePrefix, 0), 0u) << message_;
}

TEST_F(ConfigLoaderTest, DocumentWithoutModificationsLoadsAndIgnoresTheLists) {
  install(fixture_config("", "", false));
  // An identity search would skip the variable list anyway; with "variable" it is the absent
  // section alone that keeps the undefined names from failing.
  set_searchType("variable");
  EXPECT_EQ(load({"Undefined fixed"}, {"Undefined variable"}), 0);
  EXPECT_EQ(get_chemistryDocument()->modifications, nullptr);
  EXPECT_NE(get_chemistryDocument()->aminoAcids, nullptr);
  EXPECT_STREQ(get_aminoAcidTable()->residueSymbols, "ACDEFGHIKLMNPQRSTVWXY");
}

TEST_F(ConfigLoaderTest, CreationFailureShowsTheCodeInHexadecimal) {
  EXPECT_EQ(expect_fatal([] { report_document_creation_failure(0x80004005u); }), 1);
  EXPECT_EQ(message_,
            "<br><b>ERROR:</b> Failed to create xml dom object - cannot read vrconfig.xml. "
            "hr=80004005lx\n");
}

TEST_F(ConfigLoaderTest, MissingSectionsEndTheRun) {
  install("<config><elements><element symbol=\"H\" valency=\"1\"><isotope mass=\"1\" "
          "abund=\"1\"/></element></elements></config>\n");
  EXPECT_EQ(expect_fatal([&] { load(); }), 1);
  // The two section messages differ in directory text and final newline, and both are compared
  // whole.
  EXPECT_EQ(message_, "\nFailure while reading <aminoAcids> section in msparams_dir/vrconfig.xml\n");

  reset_chemistry_configuration();
  std::string without_elements = fixture_config("");
  size_t from = without_elements.find("  <elements>");
  // The end position lies behind the closing tag and its newline, so the whole section goes and
  // the rest stays well-formed.
  size_t to = without_elements.find("</elements>\n") + std::string("</elements>\n").size();
  without_elements.erase(from, to - from);
  install(without_elements);
  EXPECT_EQ(expect_fatal([&] { load(); }), 1);
  EXPECT_EQ(message_, "\nFailure while reading <elements> section in msparams_dir_/vrconfig.xml");
}

TEST_F(ConfigLoaderTest, FirstFormulaLoadsTheConfigurationWithEmptyLists) {
  install(fixture_config(R"(    <mod id="Acetyl" formula="C2 H2 O"><site aa="*" term="n"/></mod>
)"));
  EXPECT_NEAR(formula_to_monoisotopic_mass("C2 H3 N O"), 57.021464, 1e-6);
  EXPECT_TRUE(get_chemistryDocument()->loaded);
  EXPECT_NE(get_aminoAcidTable()->records, nullptr);
  // Acetyl is defined in the file but no list names it, so the N-terminus stays hydrogen.
  EXPECT_STREQ(get_nTermName(), "Hydrogen");
  // A later load with lists is the second call: it changes nothing.
  EXPECT_EQ(load({"Acetyl"}), 0);
  EXPECT_STREQ(get_nTermName(), "Hydrogen");
}

}  // namespace
