/*
 * Tests the XML layer from parsing up to the lookup of a modification: searches by tag name, XPath
 * selection, typed attribute reads and the report of a failed load. Most tests write their text to
 * a scratch file and parse it into document_, which the fixture owns and releases. Node lists are
 * released by the test that asked for them, while single nodes are just used and dropped. The
 * tests of findModificationNode() go through the loaded configuration instead and leave document_
 * null.
 */
#include "chemistry/xml_dom.h"

#include <gtest/gtest.h>

#include <string>

#include "chemistry/chemistry_fixture.h"
#include "chemistry/config_loader.h"
#include "support/gen.h"

namespace {

class DomTest : public ChemistryTest {
 protected:
  void TearDown() override {
    dom_release_document(document_);
    ChemistryTest::TearDown();
  }

  // Loads text as a document of its own (outside the configuration).
  bool parse(const std::string &text, DomParseError *error) {
    std::string path = scratch_.write("doc.xml", text);
    unsigned code = 0;
    // Drops the document of an earlier call, so a test can parse several texts in a row. Nodes
    // obtained from the earlier document must not be used afterwards.
    dom_release_document(document_);
    document_ = dom_create_document(&code);
    EXPECT_NE(document_, nullptr);
    if (document_ == nullptr) return false;
    return dom_load(document_, path.c_str(), error);
  }

  DomDocument *document_ = nullptr;
};

// The n values follow document order, with item 3 nested inside item 2, so the searches can tell
// descendants from children. The attributes of item 4 feed the typed reads. The text starts right
// after the opening parenthesis, because an XML declaration must be the very first thing in a
// document.
const char *kSample = R"(<?xml version="1.0"?>
<root>
  <group name="first">
    <item n="1"/>
    <item n="2"><item n="3"/></item>
  </group>
  <item n="4" text="  12abc" real="1.5e-1x" empty="" letter="Zed"/>
  <group name="second"/>
</root>
)";

TEST_F(DomTest, ElementsByTagNameAreAllDescendantsInDocumentOrder) {
  DomParseError error;
  ASSERT_TRUE(parse(kSample, &error)) << error.reason;
  DomNodeList *items = dom_document_elements_by_tag_name(document_, "item");
  ASSERT_EQ(dom_list_length(items), 4);
  for (int i = 0; i < 4; ++i) {
    int n = 0;
    EXPECT_TRUE(getIntAttribute(dom_list_item(items, i), "n", &n));
    EXPECT_EQ(n, i + 1);
  }
  // An index past the end or below zero gives null, so the list needs no bounds check by the
  // caller.
  EXPECT_EQ(dom_list_item(items, 4), nullptr);
  EXPECT_EQ(dom_list_item(items, -1), nullptr);
  dom_release_list(items);

  DomNode *group = dom_first_element_by_tag_name(document_, "group");
  DomNodeList *inner = dom_elements_by_tag_name(group, "item");
  // Items 1, 2 and the nested 3; item 4 lies outside the first group.
  EXPECT_EQ(dom_list_length(inner), 3);
  dom_release_list(inner);
  // An element is not its own descendant; the document's root is one of the document's.
  DomNodeList *groups = dom_elements_by_tag_name(group, "group");
  EXPECT_EQ(dom_list_length(groups), 0);
  dom_release_list(groups);
  EXPECT_NE(dom_first_element_by_tag_name(document_, "root"), nullptr);
  EXPECT_EQ(dom_first_element_by_tag_name(document_, "absent"), nullptr);
}

TEST_F(DomTest, SelectionIsRelativeToTheContextAndValuesAreNeverXPath) {
  DomParseError error;
  ASSERT_TRUE(parse(kSample, &error)) << error.reason;
  DomNode *root = dom_first_element_by_tag_name(document_, "root");
  // The value is bound to the XPath variable $value and is not part of the expression text.
  DomNode *second = dom_select_single_node(root, "group[@name=$value]", "second");
  ASSERT_NE(second, nullptr);
  // The second group is empty. The items elsewhere in the document are not found, which shows that
  // the search starts from the given node.
  EXPECT_EQ(dom_select_single_node(second, "./item", nullptr), nullptr);

  DomNode *first = dom_select_single_node(root, "group[@name=$value]", "first");
  DomNodeList *children = dom_select_nodes(first, "./item", nullptr);
  EXPECT_EQ(dom_list_length(children), 2);  // children only, not the nested item
  dom_release_list(children);

  // A value that would change the expression if it were pasted into it.
  for (const char *value : {"first' or '1'='1", "x\" or \"1\"=\"1", "'", "\"", "]"}) {
    // Pasted into a quoted string, the first value would make the predicate true for every group.
    // Bound as a variable, it is just a name that no group has.
    EXPECT_EQ(dom_select_single_node(root, "group[@name=$value]", value), nullptr) << value;
  }
  // An expression that is not a node set, or not XPath at all, selects nothing.
  EXPECT_EQ(dom_select_single_node(root, "count(group)", nullptr), nullptr);
  EXPECT_EQ(dom_select_single_node(root, "group[", nullptr), nullptr);
  // For a list, a broken expression gives an empty one, which is released like any other.
  DomNodeList *none = dom_select_nodes(root, "))", nullptr);
  EXPECT_EQ(dom_list_length(none), 0);
  dom_release_list(none);
}

TEST_F(DomTest, TypedReadsLeaveTheOutputAloneWhenNotFound) {
  DomParseError error;
  ASSERT_TRUE(parse(kSample, &error)) << error.reason;
  DomNode *root = dom_first_element_by_tag_name(document_, "root");
  DomNode *item = dom_select_single_node(root, "item[@n=$value]", "4");
  ASSERT_NE(item, nullptr);

  int number = -7;
  // Parsing skips leading blanks and stops at the first character that does not fit, so "  12abc"
  // reads as 12 and "1.5e-1x" below as 0.15.
  EXPECT_TRUE(getIntAttribute(item, "text", &number));
  EXPECT_EQ(number, 12);
  // The return value says that the attribute exists, not that it holds a number: "Zed" gives true
  // and 0.
  EXPECT_TRUE(getIntAttribute(item, "letter", &number));
  EXPECT_EQ(number, 0);
  number = -7;
  EXPECT_FALSE(getIntAttribute(item, "missing", &number));
  EXPECT_EQ(number, -7);

  double real = -7.0;
  EXPECT_TRUE(getDoubleAttribute(item, "real", &real));
  EXPECT_DOUBLE_EQ(real, 0.15);
  real = -7.0;
  EXPECT_FALSE(getDoubleAttribute(item, "missing", &real));
  EXPECT_EQ(real, -7.0);

  char letter = '?';
  EXPECT_TRUE(getCharAttribute(item, "letter", &letter));
  EXPECT_EQ(letter, 'Z');
  EXPECT_TRUE(getCharAttribute(item, "empty", &letter));
  EXPECT_EQ(letter, '\0');
  letter = '?';
  EXPECT_FALSE(getCharAttribute(item, "missing", &letter));
  EXPECT_EQ(letter, '?');

  char *text = nullptr;
  EXPECT_TRUE(getAllocatedStringAttribute(item, "letter", &text));
  EXPECT_STREQ(text, "Zed");
  gen_free(text, "test");
  EXPECT_TRUE(getAllocatedStringAttribute(item, "empty", &text));
  EXPECT_STREQ(text, "");
  gen_free(text, "test");
  // Starts from a non-null pointer to show that the string read, unlike the numeric and character
  // reads above, does write its output when the attribute is missing: it sets it to null.
  text = reinterpret_cast<char *>(0x1);
  EXPECT_FALSE(getAllocatedStringAttribute(item, "missing", &text));
  EXPECT_EQ(text, nullptr);

  EXPECT_TRUE(dom_has_attribute(item, "empty"));
  EXPECT_FALSE(dom_has_attribute(item, "missing"));
  EXPECT_FALSE(dom_has_attribute(nullptr, "empty"));
}

TEST_F(DomTest, FailedLoadsReportTheFirstError) {
  struct Case {
    const char *name;
    std::string text;
    long line;
  };
  const Case cases[] = {
      {"cut inside a tag on line 3", "<?xml version=\"1.0\"?>\n<root>\n  <item n=\"1", 3},
      {"mismatched end tag", "<root>\n<a>\n</b>\n</root>\n", 3},
      {"garbage", "\x01\x02 not xml at all", 1},
      {"empty file", "", 1},
      {"text after the root", "<root/>\n<second/>\n", 2},
  };
  for (const Case &c : cases) {
    DomParseError error;
    EXPECT_FALSE(parse(c.text, &error)) << c.name;
    EXPECT_EQ(error.line, c.line) << c.name << ": " << error.reason;
    EXPECT_NE(error.reason[0], '\0') << c.name;
    std::string reason = error.reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos) << c.name;
  }

  DomParseError error;
  unsigned code = 0;
  dom_release_document(document_);
  document_ = dom_create_document(&code);
  std::string missing = scratch_.at("missing.xml");
  EXPECT_FALSE(dom_load(document_, missing.c_str(), &error));
  EXPECT_EQ(error.line, 0);
  EXPECT_STREQ(error.reason, "cannot open the file: No such file or directory");
}

// Ids are compared character by character, so another case or a trailing blank is a different id.
// Quotes of either kind may occur in an id, and &quot; in the file is looked up as a plain quote
// character.
TEST_F(DomTest, FindModificationNodeComparesIdsExactly) {
  install(fixture_config(R"(    <mod id="Oxidation" formula="O"><site aa="M"/></mod>
    <mod id="it's" formula="C"><site aa="K"/></mod>
    <mod id="quote&quot;d" formula="H"><site aa="K"/></mod>
)"));
  load();
  EXPECT_NE(findModificationNode("Oxidation"), nullptr);
  EXPECT_EQ(findModificationNode("oxidation"), nullptr);
  EXPECT_EQ(findModificationNode("Oxidation "), nullptr);
  EXPECT_EQ(findModificationNode("' or '1'='1"), nullptr);
  EXPECT_EQ(findModificationNode("x' or @id='Oxidation"), nullptr);
  EXPECT_EQ(findModificationNode(""), nullptr);
  DomNode *apostrophe = findModificationNode("it's");
  ASSERT_NE(apostrophe, nullptr);
  char *formula = nullptr;
  getAllocatedStringAttribute(apostrophe, "formula", &formula);
  // The formula tells this entry from the other two, so the right node was found and not just some
  // node.
  EXPECT_STREQ(formula, "C");
  gen_free(formula, "test");
  EXPECT_NE(findModificationNode("quote\"d"), nullptr);
}

// The last fixture argument leaves out the modifications section; the lookup then finds nothing
// and returns null instead of ending the run.
TEST_F(DomTest, FindModificationNodeWithoutModificationsSection) {
  install(fixture_config("", "", false));
  load();
  EXPECT_EQ(findModificationNode("Oxidation"), nullptr);
}

}  // namespace
