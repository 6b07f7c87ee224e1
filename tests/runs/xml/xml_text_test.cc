#include "runs/xml/xml_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string unescape(const std::string &text, size_t capacity = 256) {
  std::string out(capacity, '\x7f');
  size_t n = unescapeXMLattribute(out.data(), capacity, text.data(), text.size());
  EXPECT_EQ(out[n], '\0');
  EXPECT_EQ(strlen(out.c_str()), n);
  return out.substr(0, n);
}

TEST(UnescapeXMLattribute, References) {
  struct Case {
    const char *text;
    const char *plain;
  } cases[] = {
      {"a&amp;b.pkl", "a&b.pkl"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"&#65;&#x42;&#x63;", "ABc"},
      {"&#233;", "\xc3\xa9"},
      {"&#x20AC;", "\xe2\x82\xac"},
      {"&#x1F600;", "\xf0\x9f\x98\x80"},
      // Not references: copied as they stand.
      {"&", "&"},
      {"a & b", "a & b"},
      {"&amp", "&amp"},
      {"&nbsp;", "&nbsp;"},
      {"&#;&#x;&#0;&#xD800;&#x110000;", "&#;&#x;&#0;&#xD800;&#x110000;"},
      {"&#12a;", "&#12a;"},
      {"&amp;amp;", "&amp;"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(unescape(c.text), c.plain) << c.text;
}

TEST(UnescapeXMLattribute, CutToCapacity) {
  EXPECT_EQ(unescape("abcdef", 4), "abc");
  EXPECT_EQ(unescape("ab&amp;cd", 4), "ab&");
  // A character whose bytes would not all fit is left out whole.
  EXPECT_EQ(unescape("ab&#233;", 4), "ab");
  EXPECT_EQ(unescape("abc", 1), "");
}

// Every attribute a span holds, as name=value texts (a missing closing quote shown by a
// trailing '~').
std::vector<std::string> attributes_of(const std::string &text) {
  std::vector<std::string> found;
  const char *cursor = text.data();
  XmlAttribute a;
  while (nextXMLattribute(&cursor, text.data() + text.size(), &a))
    found.push_back(std::string(a.name, a.nameLength) + "=" + std::string(a.value, a.valueLength) +
                    (a.closed ? "" : "~"));
  EXPECT_EQ(cursor, text.data() + text.size());
  return found;
}

TEST(NextXMLattribute, Tokens) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    V attributes;
  } cases[] = {
      {"<scan num=\"1\" msLevel=\"2\">", {"num=1", "msLevel=2"}},
      {"\t\tmsMassAnalyzer=\"unknown\">", {"msMassAnalyzer=unknown"}},
      {"<scanOrigin parentFileID='a\"b' num = \"3\"/>", {"parentFileID=a\"b", "num=3"}},
      {"<precursorMz precursorCharge=\"2\">785.1</precursorMz>", {"precursorCharge=2"}},
      {"scanType=\"Full ms\" polarity=+ x=\"\"", {"scanType=Full ms", "polarity=+", "x="}},
      {"name=\"open to the end", {"name=open to the end~"}},
      {"a=\"1\"b=\"2\"", {"a=1", "b=2"}},
      {"= \"x\" ==  > / <", {}},
      {"no attributes at all", {}},
      {"", {}},
      {std::string("k=\"a\0b\"", 7), {std::string("k=a\0b", 5)}},
  };
  for (const auto &c : cases) EXPECT_EQ(attributes_of(c.text), c.attributes) << c.text;
}

TEST(ReadXMLattributes, WholeNamesFirstOneCounts) {
  std::string tag = "<offset pid=\"p\" xml:id=\"x\" id=\"first\" id=\"second\" idx=\"i\">5</offset>";
  XmlWantedAttribute wanted[3];
  wanted[0].name = "id";
  wanted[1].name = "pid";
  wanted[2].name = "missing";
  readXMLattributes(tag.data(), tag.size(), wanted, 3);
  ASSERT_TRUE(wanted[0].present);
  EXPECT_EQ(std::string(wanted[0].found.value, wanted[0].found.valueLength), "first");
  ASSERT_TRUE(wanted[1].present);
  EXPECT_EQ(std::string(wanted[1].found.value, wanted[1].found.valueLength), "p");
  EXPECT_FALSE(wanted[2].present);
}

// Only the span is read: a number is never continued by what follows it in memory.
TEST(ReadXMLnumbers, StrtollAndStrtodFormsWithinTheSpan) {
  struct IntegerCase {
    std::string text;
    size_t length;
    bool read;
    int64_t value;
  } integers[] = {
      {" 7\"", 3, true, 7},
      {"+12abc", 6, true, 12},
      {"-3", 2, true, -3},
      {"123456", 3, true, 123},
      {"99999999999999999999999", 23, true, INT64_MAX},
      {"-99999999999999999999999", 24, true, INT64_MIN},
      {"x1", 2, false, 0},
      {"", 0, false, 0},
      {"  ", 2, false, 0},
      {std::string(100, ' ') + "42", 102, true, 42},
  };
  for (const auto &c : integers) {
    int64_t value = -1;
    EXPECT_EQ(readXMLinteger(c.text.data(), c.length, &value), c.read) << c.text;
    if (c.read) EXPECT_EQ(value, c.value) << c.text;
    else EXPECT_EQ(value, -1) << c.text;
  }
  struct Int32Case {
    const char *text;
    int32_t value;
  } narrow[] = {
      {"-2147483648", INT32_MIN}, {"-2147483649", INT32_MIN}, {"2147483648", INT32_MAX},
      {"-99999999999999999999", INT32_MIN}, {"17", 17},
  };
  for (const auto &c : narrow) {
    int32_t value = 0;
    EXPECT_TRUE(readXMLinteger32(c.text, strlen(c.text), &value)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  struct DecimalCase {
    const char *text;
    size_t length;
    bool read;
    double value;
  } decimals[] = {
      {"785.1234<", 9, true, 785.1234}, {" -4.5\"", 6, true, -4.5}, {"1e2", 3, true, 100},
      {"1.25e2", 3, true, 1.2},          {".5", 2, true, 0.5},       {"abc", 3, false, 0},
      {"", 0, false, 0},
  };
  for (const auto &c : decimals) {
    double value = -1;
    EXPECT_EQ(readXMLdecimal(c.text, c.length, &value), c.read) << c.text;
    if (c.read) EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    else EXPECT_EQ(value, -1) << c.text;
  }
}

}  // namespace
