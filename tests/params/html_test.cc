#include "params/html.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "harness/fatal_capture.h"
#include "harness/program_runner.h"

namespace {

const std::string kFrameStart =
    "\n<html>\n<head>";
const std::string kStyleSheets =
    "\n<link rel=\"stylesheet\" href=\"/lithhtml/kvlforms.css\" type=\"text/css\"  />"
    "\n<link rel=\"stylesheet\" href=\"/lithhtml/kvlsumprint.css\" type=\"text/css\"  media=\"print\" />"
    "\n</head>\n<body Id=\"ResRev\" >";

std::string error_page(const std::string &body) {
  return kFrameStart + "\n<title>Error Message - Korvane Verolith</title>" + kStyleSheets +
         "\n<h2 align=\"center\" >Error Message</h2><hr />" + body + "</BODY>";
}

class HtmlTest : public FatalTest {
 protected:
  void TearDown() override {
    set_htmlStream(nullptr);
    gen_set_value_filter(nullptr);
    FatalTest::TearDown();
  }

  template <typename Body>
  std::string written(Body body) {
    StdoutCapture capture;
    body();
    return capture.finish();
  }
};

TEST_F(HtmlTest, PageHeader) {
  EXPECT_EQ(written([] { html_page_header("Run Summary"); }),
            kFrameStart + "\n<title>Run Summary - Korvane Verolith</title>" + kStyleSheets +
                "\n<h2 align=\"center\" >Run Summary</h2><hr />");
  const std::string untitled = kFrameStart + "\n<title>Korvane Verolith</title>" + kStyleSheets;
  EXPECT_EQ(written([] { html_page_header(""); }), untitled);
  EXPECT_EQ(written([] { html_page_header(nullptr); }), untitled);
}

TEST_F(HtmlTest, MessagesBreakAtEveryLine) {
  struct Case {
    const char *text;
    std::string expected;
  };
  const Case cases[] = {
      {"a\nb", "a\n<BR>b\n<BR>"},
      {"a\n\nb", "a\n<BR>b\n<BR>"},
      {"one line", "one line\n<BR>"},
      {"\nlead and trail\n", "lead and trail\n<BR>"},
      {"", ""},
      {"\n\n", ""},
      {nullptr, ""},
  };
  for (const Case &c : cases) EXPECT_EQ(written([&] { html_message(c.text); }), c.expected);
}

TEST_F(HtmlTest, ErrorPageFramesTheFinalText) {
  EXPECT_EQ(written([] { html_error_page("First line.\nFunction: query.\n"); }),
            error_page("First line.\n<BR>Function: query.\n<BR>"));
}

TEST_F(HtmlTest, ErrorPageAsTheFatalPath) {
  html_set_error_handlers();
  EXPECT_EQ(gen_get_message_handler(), html_message);
  EXPECT_EQ(expect_fatal([] { gen_fatal_error("<br><b>ERROR:</b> Failed.\n"); }), 1);
  // The program's own markup stands as it is.
  EXPECT_EQ(out_, error_page("<br><b>ERROR:</b> Failed.\n<BR>"));
}

TEST_F(HtmlTest, EscapeTable) {
  struct Case {
    const char *text;
    const char *expected;
  };
  const Case cases[] = {
      {"plain name.pkl", "plain name.pkl"},
      {"<script>alert(\"x\")</script>", "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"},
      {"R&D", "R&amp;D"},
      {"&amp;", "&amp;amp;"},
      {"it's", "it's"},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_STREQ(html_text_escaped(c.text), c.expected) << c.text;
  EXPECT_STREQ(html_text_escaped(nullptr), "");
  const char *plain = "nothing to escape";
  EXPECT_EQ(html_text_escaped(plain), plain);
}

TEST_F(HtmlTest, EightEscapedValuesStayValidTogether) {
  std::string values[8];
  const char *escaped[8];
  for (int i = 0; i < 8; ++i) {
    values[i] = "<" + std::string(static_cast<size_t>(i) * 100 + 1, static_cast<char>('a' + i)) + ">";
    escaped[i] = html_text_escaped(values[i].c_str());
  }
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(escaped[i], "&lt;" + values[i].substr(1, values[i].size() - 2) + "&gt;");
}

TEST_F(HtmlTest, OutsideValuesAreEscapedOnTheErrorPage) {
  ScratchDir scratch;
  std::string name = scratch.at("missing/<script>x&y</script>.htm");
  html_set_error_handlers();
  EXPECT_EQ(expect_fatal([&] { gen_open_text_stream(name.c_str(), "w", "Function: test"); }), 1);
  std::string escaped = scratch.at("missing/&lt;script&gt;x&amp;y&lt;/script&gt;.htm");
  EXPECT_EQ(out_, error_page("File open (fopen) failure.\n<BR>Function: test\n<BR>Filename = " + escaped +
                             ".\n<BR>System error message: No such file or directory.\n<BR>"));

  // The console setting shows the same message plain.
  gen_set_value_filter(nullptr);
  gen_set_error_handlers(nullptr, capture_error_handler, nullptr);
  EXPECT_EQ(expect_fatal([&] { gen_open_text_stream(name.c_str(), "w", "Function: test"); }), 1);
  EXPECT_EQ(message_, "File open (fopen) failure.\nFunction: test\nFilename = " + name +
                          ".\n\nSystem error message: No such file or directory.\n");
}

TEST_F(HtmlTest, PagesFollowThePageStream) {
  ScratchDir scratch;
  std::string path = scratch.at("page.htm");
  FILE *page = fopen(path.c_str(), "w");
  set_htmlStream(page);
  EXPECT_EQ(get_htmlStream(), page);
  EXPECT_EQ(get_logStream(), stdout);
  EXPECT_EQ(written([] {
              html_page_header("T");
              html_message("m");
            }),
            "");
  set_htmlStream(nullptr);
  EXPECT_EQ(get_htmlStream(), stdout);
  fclose(page);
  EXPECT_EQ(read_file(path), kFrameStart + "\n<title>T - Korvane Verolith</title>" + kStyleSheets +
                                 "\n<h2 align=\"center\" >T</h2><hr />m\n<BR>");
}

TEST_F(HtmlTest, ErrorPageThatThePageFileCannotTakeGoesToStandardOutput) {
  FILE *full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  set_htmlStream(full);
  EXPECT_EQ(written([] { html_error_page("Disk trouble.\n"); }), error_page("Disk trouble.\n<BR>"));
  set_htmlStream(nullptr);
  fclose(full);
}

}  // namespace
