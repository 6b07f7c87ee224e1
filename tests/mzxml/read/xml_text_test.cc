#include "mzxml/read/xml_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

}  // namespace
