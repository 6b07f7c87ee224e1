#include "codec/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonText, StringsEscapedAsJsonRequires) {
  struct Case {
    const char *text;
    const char *json;
  } cases[] = {
      {"", "\"\""},
      {"run7.1.1.2.pkl", "\"run7.1.1.2.pkl\""},
      {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
      {"line\nfeed\ttab\rreturn", "\"line\\nfeed\\ttab\\u000Dreturn\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001F\\u007F\""},
      {"<script>&", "\"<script>&\""},
      // Valid UTF-8 stands as it is: two, three and four bytes.
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\xac", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\xac\""},
      // Anything else is read byte by byte as Latin-1: a lone byte, a cut sequence, an
      // overlong form, a surrogate, a value past U+10FFFF.
      {"caf\xe9", "\"caf\\u00E9\""},
      {"\xe2\x82", "\"\\u00E2\\u0082\""},
      {"\xc0\xaf", "\"\\u00C0\\u00AF\""},
      {"\xed\xa0\x80", "\"\\u00ED\\u00A0\\u0080\""},
      {"\xf4\x90\x80\x80", "\"\\u00F4\\u0090\\u0080\\u0080\""},
  };
  for (const Case &c : cases) {
    std::string out;
    json_append_string(&out, c.text);
    EXPECT_EQ(out, c.json) << c.text;
  }
  std::string none;
  json_append_string(&none, nullptr);
  EXPECT_EQ(none, "\"\"");
}

}  // namespace
