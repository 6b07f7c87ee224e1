#include "sibling/picker.h"

#include <gtest/gtest.h>

#include <string>

#include "harness/fatal_capture.h"
#include "harness/program_runner.h"
#include "params/html.h"
#include "params/run_parameters.h"

namespace {

const std::string kErrorFrame =
    "\n<html>\n<head>\n<title>Error Message - Korvane Verolith</title>"
    "\n<link rel=\"stylesheet\" href=\"/lithhtml/kvlforms.css\" type=\"text/css\"  />"
    "\n<link rel=\"stylesheet\" href=\"/lithhtml/kvlsumprint.css\" type=\"text/css\"  media=\"print\" />"
    "\n</head>\n<body Id=\"ResRev\" >\n<h2 align=\"center\" >Error Message</h2><hr />";

void apply(const std::string &request) {
  char *text = gen_copy_string(request.c_str(), "test");
  int count = 0;
  QueryEntry *entries = parse_query_entry(text, &count);
  gen_free(text, "test");
  parseParameters(entries, count);
}

// '&' in a request value.
std::string encoded(std::string value) {
  for (size_t at = value.find('&'); at != std::string::npos; at = value.find('&', at + 3))
    value.replace(at, 1, "%26");
  return value;
}

class PickerTest : public FatalTest {
 protected:
  void SetUp() override {
    FatalTest::SetUp();
    reset_run_parameters();
    set_parameter_defaults();
    html_set_error_handlers();
  }
  void TearDown() override {
    if (get_htmlStream() != stdout) fclose(get_htmlStream());
    set_htmlStream(nullptr);
    gen_set_value_filter(nullptr);
    FatalTest::TearDown();
  }
  ScratchDir scratch_;
};

TEST_F(PickerTest, PageFileTakesOverThePageStream) {
  std::string ms_dir = scratch_.mkdir("ms");
  std::string page = scratch_.write("ms/run1.htm", "an earlier page");
  apply("MSOrder=1&resultsSifterDirMS=" + ms_dir + "&resultsSifterDir=" + scratch_.path() +
        "&output_filename=run1");
  EXPECT_EQ(openPickerOutputFile(), 0);
  EXPECT_NE(get_htmlStream(), stdout);
  EXPECT_EQ(get_logStream(), stdout);
  EXPECT_EQ(read_file(page), "");  // emptied

  EXPECT_EQ(expect_fatal([] { gen_fatal_error("Later failure.\n"); }), 1);
  EXPECT_EQ(out_, "");
  EXPECT_EQ(read_file(page), kErrorFrame + "Later failure.\n<BR></BODY>");
  EXPECT_FALSE(file_exists(scratch_.at("run1.htm")));
}

TEST_F(PickerTest, DirectoryFollowsMSOrder) {
  std::string ms_dir = scratch_.mkdir("ms");
  std::string dir = scratch_.mkdir("other");
  struct Case {
    std::string request;
    std::string expected_page;
  };
  const Case cases[] = {
      {"MSOrder=2&resultsSifterDirMS=" + ms_dir + "&resultsSifterDir=" + dir + "&output_filename=p2",
       dir + "/p2.htm"},
      {"resultsSifterDirMS=" + ms_dir + "&resultsSifterDir=" + dir + "&output_filename=p0", dir + "/p0.htm"},
      {"MSOrder=1&resultsSifterDirMS=" + ms_dir + "/&output_filename=p1", ms_dir + "/p1.htm"},
  };
  for (const Case &c : cases) {
    apply(c.request);
    openPickerOutputFile();
    html_message("x");
    closePickerOutputFile();
    EXPECT_EQ(get_htmlStream(), stdout);
    EXPECT_EQ(read_file(c.expected_page), "x\n<BR>") << c.request;
  }
}

TEST_F(PickerTest, PageThatCannotBeOpenedIsReportedOnStandardOutput) {
  std::string missing = scratch_.at("no/such dir");
  apply("resultsSifterDir=" + encoded(missing) + "&output_filename=%3Cb%3E%26amp;%26");
  EXPECT_EQ(expect_fatal([] { openPickerOutputFile(); }), 1);
  EXPECT_EQ(out_, kErrorFrame + "File open (fopen) failure.\n<BR>Function: openPickerOutputFile\n<BR>Filename = " +
                      missing + "/&lt;b&gt;&amp;amp;&amp;.htm.\n<BR>System error message: No such file or directory.\n<BR></BODY>");
  EXPECT_EQ(get_htmlStream(), stdout);
}

TEST_F(PickerTest, PathThatDoesNotFitIsRefused) {
  std::string directory = scratch_.path() + "/" + std::string(900, 'd');
  std::string name(1023 - directory.size() - 5, 'n');  // exactly 1023 with "/" and ".htm"
  apply("resultsSifterDir=" + directory + "&output_filename=" + name + "x");
  EXPECT_EQ(expect_fatal([] { openPickerOutputFile(); }), 1);
  EXPECT_EQ(out_, kErrorFrame + "The picker page path " + directory + "/" + name +
                      "x.htm is longer than 1023 characters.\n<BR>Function: openPickerOutputFile\n<BR></BODY>");

  // One character less fits; it fails only because the directory does not exist.
  apply("output_filename=" + name);
  EXPECT_EQ(expect_fatal([] { openPickerOutputFile(); }), 1);
  EXPECT_NE(out_.find("File open (fopen) failure."), std::string::npos);
}

TEST_F(PickerTest, PageTheDiskCannotTakeIsNotASuccess) {
  FILE *full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  set_htmlStream(full);
  html_page_header("Peaks");
  EXPECT_EQ(expect_fatal([] { closePickerOutputFile(); }), 1);
  EXPECT_EQ(get_htmlStream(), stdout);
  EXPECT_EQ(out_, kErrorFrame +
                      "File close (fclose) failure.\n<BR>Function: closePickerOutputFile\n<BR>"
                      "System error message: No space left on device.\n<BR></BODY>");
  closePickerOutputFile();  // nothing left to close
}

}  // namespace
