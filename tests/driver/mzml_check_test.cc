// The check verb on mzML runs end to end: a condensed run and its PKL files, the same run
// broken on purpose, and the runs other writers made (a checksum or an index they leave
// out is said, not counted).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/check.h"
#include "harness/program_runner.h"
#include "harness/text_helpers.h"

namespace {

class MzmlCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string out;
    ASSERT_EQ(run_command("python3 '" + source_path("scripts/generate_pkl_run.py") + "' '" + install_.at("gen") +
                              "' --run run5 --spectra 6 --peaks 12 --seed 5",
                          &out),
              0)
        << out;
    RunResult r = verb({"condense", "gen/run5", "-o", "gen/run5.mzML", "--config=" + install_.config_dir()});
    ASSERT_EQ(r.status, 0) << r.err;
    run_ = read_file(install_.at("gen/run5.mzML"));
  }

  RunResult verb(std::vector<std::string> args) const {
    Invocation invocation;
    invocation.args = std::move(args);
    invocation.cwd = install_.path();
    return run_program(invocation);
  }

  ScratchInstall install_;
  std::string run_;
};

TEST_F(MzmlCheckTest, ACondensedRunAndItsFilesHold) {
  RunResult r = verb({"check", "gen/run5.mzML"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "gen/run5.mzML: ok (sha1, 6 spectra, 6 index entries, 6 PKL files compared)\n");

  std::vector<std::string> names = list_files(install_.at("gen/run5"));
  install_.write("gen/run5/" + names[2], "100.5\t10\t2\n50.25\t1\n");
  std::string digest = sha1sum(install_.at("gen/run5/" + names[2]));
  r = verb({"check", "gen/run5.mzML"});
  EXPECT_EQ(r.status, 1);
  size_t source = run_.find("name=\"" + names[2] + "\"");
  size_t value = run_.find("name=\"SHA-1\" value=\"", source) + 20;
  std::string made_from = run_.substr(value, 40);
  EXPECT_EQ(r.out, "gen/run5.mzML: spectrum 3: gen/run5/" + names[2] + " has SHA-1 " + digest +
                       ", the spectrum was made from " + made_from +
                       "\ngen/run5.mzML: 1 problem (6 spectra read, 6 PKL files compared)\n");
}

// Each run broken in one way: the file's digest no longer holds, and a line names what
// else broke and where.
TEST_F(MzmlCheckTest, ABrokenRunIsReportedLineByLine) {
  std::string second = "<spectrum index=\"1\"";
  size_t spectrum = run_.find(second);
  size_t binary = run_.find("<binary>", spectrum) + 8;
  size_t base_peak = run_.find("name=\"base peak m/z\" value=\"", spectrum) + 28;
  size_t list = run_.find("<offset idRef=\"file=F2\">") + 24;
  struct Case {
    const char *what;
    size_t at;
    char byte;
    std::string line;  // a problem line after "gen/run5.mzML: "; * stands for the rest
  } cases[] = {
      {"a changed value", base_peak, '9', "fileChecksum: the file's digest is *"},
      {"broken Base64", binary + 3, '*', "spectrum 2 of the file (index=\"1\" id=\"file=F2\") has broken Base64 in its m/z array*"},
      {"an index entry one off", list + 1, static_cast<char>(run_[list + 1] == '9' ? '8' : run_[list + 1] + 1),
       "spectrum index: entry 2 (idRef file=F2) at offset *"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string broken = run_;
    broken[c.at] = c.byte;
    install_.write("gen/run5.mzML", broken);
    RunResult r = verb({"check", "gen/run5.mzML"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("gen/run5.mzML: fileChecksum: the file's digest is "), 0u) << r.out;
    std::string want = "\ngen/run5.mzML: " + c.line;
    EXPECT_NE(("\n" + r.out).find(want.substr(0, want.find('*'))), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" problem"), std::string::npos) << r.out;
  }
}

// The check reading the sourceFiles two at a time says what it says reading them all at
// once: of the run as written, with a PKL file changed, with its list in the reverse of
// the spectra's order, and with a spectrum naming a file the list does not hold.
TEST_F(MzmlCheckTest, TheListReadInPartsIsCheckedAsTheWholeList) {
  std::vector<std::string> names = list_files(install_.at("gen/run5"));
  std::string reversed = run_;
  {
    size_t first = reversed.find("<sourceFile ");
    size_t end = reversed.find("</sourceFileList>");
    std::vector<std::string> entries;
    for (size_t at = first; at < end;) {
      size_t next = reversed.find("</sourceFile>", at) + strlen("</sourceFile>");
      size_t blanks = reversed.find('<', next);
      entries.push_back(reversed.substr(at, (blanks < end ? blanks : end) - at));
      at = blanks < end ? blanks : end;
    }
    std::string list;
    for (size_t k = entries.size(); k-- > 0;) list += entries[k];
    reversed.replace(first, end - first, list);
  }
  std::string missing = run_;
  missing.replace(missing.find("sourceFileRef=\"F3\""), 18, "sourceFileRef=\"F9\"");
  struct Case {
    const char *what;
    std::string run;
    std::string changed_pkl;  // a file of the run's directory given other bytes, if any
  } cases[] = {
      {"as written", run_, ""},
      {"a PKL file changed", run_, names[4]},
      {"the list reversed", reversed, ""},
      {"a file the list does not hold", missing, ""},
  };
  std::string path = install_.at("gen/run5.mzML");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    install_.write("gen/run5.mzML", c.run);
    if (!c.changed_pkl.empty()) install_.write("gen/run5/" + c.changed_pkl, "100.5\t10\t2\n50.25\t1\n");
    std::string outs[2];
    int statuses[2];
    const size_t parts[2] = {0, 2};
    for (int k = 0; k < 2; ++k) {
      testing::internal::CaptureStdout();
      statuses[k] = run_check_mzml(path.c_str(), parts[k]);
      fflush(stdout);
      outs[k] = testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(outs[1], outs[0]);
    EXPECT_EQ(statuses[1], statuses[0]);
    EXPECT_NE(outs[0].find(" PKL files compared"), std::string::npos) << outs[0];
  }
}

TEST_F(MzmlCheckTest, OtherWritersRunsSayWhatTheyCarry) {
  struct Case {
    const char *file;
    const char *summary;
  } cases[] = {
      {"msconvert_default.mzML", "ok (sha1, 6 spectra, 6 index entries)"},
      {"msconvert_32bit_zlib.mzML", "ok (sha1, 6 spectra, 6 index entries)"},
      {"openms_FileConverter.mzML", "ok (no fileChecksum: the file carries none, 6 spectra, 6 index entries)"},
      {"msconvert_noindex.mzML",
       "ok (no fileChecksum: the file carries none, 6 spectra, no index: the spectra found by reading the file)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    install_.write(std::string("other/") + c.file, read_file(data_path(std::string("interop/") + c.file)));
    RunResult r = verb({"check", std::string("other/") + c.file});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, std::string("other/") + c.file + ": " + c.summary + "\n");
  }
}

}  // namespace
