#include "codec/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char *text;
  const char *html;
  const char *xml;
};

TEST(Escape, HtmlTextAndXmlAttributeValues) {
  const Case cases[] = {
      {"plain name.pkl", "plain name.pkl", "plain name.pkl"},
      {"", "", ""},
      {"R&D", "R&amp;D", "R&amp;D"},
      {"&amp;", "&amp;amp;", "&amp;amp;"},
      {"a<b>c", "a&lt;b&gt;c", "a&lt;b&gt;c"},
      {"say \"x\"", "say &quot;x&quot;", "say &quot;x&quot;"},
      {"it's", "it's", "it&apos;s"},
      {"'\"&<>", "'&quot;&amp;&lt;&gt;", "&apos;&quot;&amp;&lt;&gt;"},
      {"\t\n\xE9\x01", "\t\n\xE9\x01", "\t\n\xE9\x01"},
  };
  for (const Case &c : cases) {
    EXPECT_STREQ(html_text_escaped(c.text), c.html) << c.text;
    EXPECT_STREQ(xml_attribute_escaped(c.text), c.xml) << c.text;
  }
  EXPECT_STREQ(html_text_escaped(nullptr), "");
  EXPECT_STREQ(xml_attribute_escaped(nullptr), "");
  // Nothing to escape: no copy.
  const char *plain = "nothing to escape";
  EXPECT_EQ(html_text_escaped(plain), plain);
  EXPECT_EQ(xml_attribute_escaped(plain), plain);
  EXPECT_EQ(html_text_escaped("it's"), std::string("it's"));
}

// Both escapers share the ring: eight results of either kind stay valid together.
TEST(Escape, EightResultsOfEitherKindStayValidTogether) {
  std::string values[8];
  const char *escaped[8];
  for (int i = 0; i < 8; ++i) {
    values[i] = "<" + std::string(static_cast<size_t>(i) * 300 + 1, static_cast<char>('a' + i)) + "'";
    escaped[i] = i % 2 == 0 ? html_text_escaped(values[i].c_str()) : xml_attribute_escaped(values[i].c_str());
  }
  for (int i = 0; i < 8; ++i) {
    std::string middle = values[i].substr(1, values[i].size() - 2);
    EXPECT_EQ(escaped[i], "&lt;" + middle + (i % 2 == 0 ? "'" : "&apos;")) << i;
  }
}

}  // namespace
