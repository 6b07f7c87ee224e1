// The peaks element's byteOrder, pairOrder, contentType and compressionType come from the
// file; where the decoder refuses them, the refusal line names the value, HTML-escaped in
// the CGI setting (the expansion's page) and as it stands at the console.
#include <gtest/gtest.h>

#include <string>

#include "harness/program_runner.h"

namespace {

// The condensed run of three scans with one attribute text of its first scan replaced by
// one of the same length, so every offset stays right.
std::string altered_run(const std::string &from, const std::string &to) {
  std::string run = read_file(source_path("tests/golden/condense/three_scans.mzXML"));
  EXPECT_EQ(from.size(), to.size());
  size_t at = run.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) run.replace(at, from.size(), to);
  return run;
}

struct Case {
  std::string from, to;
  std::string line_start;  // the refusal up to the value
  std::string value;       // as unescaped from the file
  std::string escaped;
};

// The values are taken from the start tag as they stand (no character references are
// resolved), so markup in them would reach the page as markup.
const Case kCases[] = {
    {"byteOrder=\"network\"", "byteOrder=\"<script\"",
     "Can not parse mzXML with byte order other than network. Byte order supplied: ", "<script", "&lt;script"},
    {"contentType=\"m/z-int\"", "pairOrder=\"<i&amp;<x\"",
     "Can not parse mzXML with pair order other than m/z-int. Pair order supplied: ", "<i&amp;<x",
     "&lt;i&amp;amp;&lt;x"},
    {"contentType=\"m/z-int\"", "contentType=\"<a&b<cd\"",
     "Can not parse mzXML with contentType other than m/z-int. contentType supplied: ", "<a&b<cd",
     "&lt;a&amp;b&lt;cd"},
    {"compressionType=\"zlib\"", "compressionType=\"<i&x\"",
     "Can not parse mzXML with compressionType other than zlib or none. contentType supplied: ", "<i&x",
     "&lt;i&amp;x"},
};

TEST(PeaksRefusals, ValuesFromTheFileAreEscapedOnTheExpansionPage) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.to);
    ScratchInstall install;
    install.write("data/run.mzXML", altered_run(c.from, c.to));
    install.mkdir("data/out");
    RunResult r = run_program(
        install.cgi_get("sifterMode=Scan-Binder&sifterDataFilename=data/run.mzXML&logFileDir=data/out/"));
    EXPECT_EQ(r.status, 1);
    std::string line = c.line_start + c.escaped + "\n";
    ASSERT_GE(r.out.size(), line.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - line.size()), line) << r.out;
    EXPECT_EQ(r.out.find(c.value), std::string::npos) << "the value reached the page as markup";
  }
}

TEST(PeaksRefusals, ValuesFromTheFileStandAsTheyAreAtTheConsole) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.to);
    ScratchDir dir;
    dir.write("run.mzXML", altered_run(c.from, c.to));
    Invocation invocation;
    invocation.args = {"run.mzXML"};
    invocation.stdin_text = "1\n";
    invocation.cwd = dir.path();
    RunResult r = run_program(invocation);
    EXPECT_EQ(r.status, 1) << r.out;
    std::string line = c.line_start + c.value + "\n";
    ASSERT_GE(r.out.size(), line.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - line.size()), line) << r.out;
  }
}

}  // namespace
