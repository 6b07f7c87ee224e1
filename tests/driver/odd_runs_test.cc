// Run files that are not what they should be, end to end through the built program: a
// name that is a directory, and integers beyond their field's range.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "harness/program_runner.h"

namespace {

// A run name that is a directory is said at once, with the name and the system's reason,
// by whichever job opens it.
TEST(RunThatIsADirectory, ExpansionNamesItAndTheReason) {
  ScratchInstall install;
  install.mkdir("run.mzXML");
  install.mkdir("out");
  RunResult r = run_program(
      install.cgi_get("sifterMode=Scan-Binder&sifterDataFilename=run.mzXML&logFileDir=out/"));
  EXPECT_NE(r.out.find("<hr />File read (fread) failure.\n<BR>Function: openMZXMLfileForReading\n"
                       "<BR>Filename = run.mzXML.\n<BR>System error message: Is a directory.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("fclose"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1);
}

TEST(RunThatIsADirectory, BrowserNamesItAndTheReason) {
  ScratchDir dir;
  dir.mkdir("a<b>.mzXML");
  Invocation invocation;
  invocation.args = {"a<b>.mzXML"};
  invocation.cwd = dir.path();
  invocation.env = {{"PATH", "/usr/bin:/bin"}};
  RunResult r = run_program(invocation);
  // Plain at the console: the name as given.
  EXPECT_EQ(r.out, " Entering interactive mode\n before opening file: a<b>.mzXML\n"
                   "\nERROR MESSAGE\n-------------\n\nFile read (fread) failure.\n"
                   "Function: openMZXMLfileForReading\nFilename = a<b>.mzXML.\n"
                   "\nSystem error message: Is a directory.\n");
  EXPECT_EQ(r.status, 1);
}

// The run condensed from one PKL file, with the precursorCharge text of its scan
// replaced and the index offsets behind it moved to match.
std::string with_precursor_charge(const std::string &bytes, const std::string &charge) {
  const std::string written = "precursorCharge=\"2\"";
  size_t at = bytes.find(written);
  EXPECT_NE(at, std::string::npos);
  std::string text = bytes.substr(0, at) + "precursorCharge=\"" + charge + "\"" + bytes.substr(at + written.size());
  auto shift = static_cast<int64_t>(text.size()) - static_cast<int64_t>(bytes.size());
  for (const std::string line : {"<indexOffset>", "<indexOffset name=\"parentFileName\">"}) {
    size_t start = text.rfind(line) + line.size();
    size_t end = text.find('<', start);
    int64_t offset = std::stoll(text.substr(start, end - start)) + shift;
    text.replace(start, end - start, std::to_string(offset));
  }
  return text;
}

// Every integer of a file reads clamped to its field, without undefined arithmetic on the
// way (the sanitizer build runs this too): the viewer, the expansion and the browser show
// the clamped charge.
TEST(OutOfRangeIntegers, PrecursorChargeIsClamped) {
  struct Case {
    const char *text;
    const char *shown;
  } cases[] = {
      {"-2147483648", "-2147483648"},
      {"-2147483649", "-2147483648"},
      {"-99999999999999999999999", "-2147483648"},
      {"2147483647", "2147483647"},
      {"2147483648", "2147483647"},
      {"99999999999999999999999", "2147483647"},
  };
  ScratchInstall install;
  install.write("data/run.raw", "raw\n");
  install.write("data/run7/run7.1.1.2.pkl", "500.25\t1234\t2\n100.5\t10.5\n");
  RunResult condensed = run_program(install.cgi_get(
      "sifterMode=Scan-Binder&queryFiles=run7.1.1.2.pkl&queryDir=data/run7/&logFileDir=data/"
      "&output_filename=run7.mzXML&sifterDataFilename=data/run.raw"));
  ASSERT_EQ(condensed.status, 0) << condensed.out;
  std::remove(install.at("data/run7/run7.1.1.2.pkl").c_str());
  const std::string bytes = read_file(install.at("data/run7.mzXML"));
  install.mkdir("out");
  for (const auto &c : cases) {
    install.write("data/run7.mzXML", with_precursor_charge(bytes, c.text));
    const std::string parent = std::string("500.2500\t1234\t") + c.shown;

    RunResult viewed = run_program(
        install.cgi_get("sifterMode=Scan-Binder&LCMode=0&sifterDataFilename=data/run7/run7.1.1.2.pkl"));
    EXPECT_EQ(viewed.header, "Status: 200 OK\nContent-type: text/plain\n\n") << c.text;
    EXPECT_EQ(viewed.out, "filenameFontColor\t2\n" + parent + "\n100.50\t10.5") << c.text;
    EXPECT_EQ(viewed.status, 0) << c.text;

    RunResult expanded = run_program(
        install.cgi_get("sifterMode=Scan-Binder&sifterDataFilename=data/run7.mzXML&logFileDir=out/"));
    EXPECT_EQ(expanded.status, 0) << c.text << expanded.out;
    EXPECT_EQ(read_file(install.at("out/run7.1.1.2.pkl")), parent + "\n100.50\t10.5") << c.text;

    Invocation browse;
    browse.args = {"data/run7.mzXML"};
    browse.cwd = install.path();
    browse.env = {{"PATH", "/usr/bin:/bin"}};
    browse.stdin_text = "1\n\nq\n";
    RunResult browsed = run_program(browse);
    EXPECT_NE(browsed.out.find(std::string("\n\t\tprecursorCharge\t") + c.shown + "\n"), std::string::npos)
        << c.text << browsed.out;
    EXPECT_EQ(browsed.status, 0) << c.text;
  }
}

}  // namespace
