// Runs whose scan index cannot be used, end to end through the built program: the
// browser and the expansion find the scans by reading the file, say so in one line, and
// show or write every scan as they would through a good index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/program_runner.h"
#include "harness/text_helpers.h"
#include "runs/mzxml/condensed_run.h"

namespace {

const char *const kRecovered4 = "\nNo usable scan index: 4 scans found by reading the file.\n";

std::vector<CondensedSpectrum> four_spectra() {
  std::vector<CondensedSpectrum> spectra;
  for (int i = 0; i < 4; ++i)
    spectra.push_back({"run.10" + std::to_string(i) + "." + std::to_string(i) + ".2.pkl", 500.5 + i, 2, 1000.0 + i,
                       {{100.25 + i, 10}, {200.5 + i, 20.5}, {1500.75, 30.25 + i}}});
  return spectra;
}

// The text between "<offset id=\"ID\">" and its "</offset>" in the scan index.
std::pair<size_t, size_t> entry_span(const std::string &bytes, int id) {
  size_t at = bytes.find("<offset id=\"" + std::to_string(id) + "\">", bytes.find("<index name=\"scan\""));
  size_t from = bytes.find('>', at) + 1;
  return {from, bytes.find('<', from) - from};
}

class IndexRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    write_condensed_run(install_.at("good.mzXML"), install_.write("run.raw", "raw"), four_spectra());
    good_ = read_file(install_.at("good.mzXML"));
  }

  RunResult browse(const std::string &bytes, const std::string &replies) {
    install_.write("lithbin/run.mzXML", bytes);
    Invocation invocation;
    invocation.args = {"run.mzXML"};
    invocation.cwd = install_.lithbin();
    invocation.stdin_text = replies;
    return run_program(invocation);
  }

  RunResult expand(const std::string &bytes) {
    install_.write("run.mzXML", bytes);
    install_.mkdir("out");
    return run_program(install_.cgi_get("sifterMode=Scan-Binder&sifterDataFilename=run.mzXML&logFileDir=out/"));
  }

  // The run's entry for scan 2 holding scan 3's offset, at the same length.
  std::string second_entry_on_third() const {
    std::string bytes = good_;
    auto [at2, length2] = entry_span(bytes, 2);
    auto [at3, length3] = entry_span(bytes, 3);
    EXPECT_EQ(length2, length3);
    bytes.replace(at2, length2, bytes.substr(at3, length3));
    return bytes;
  }

  ScratchInstall install_;
  std::string good_;
};

const char *const kAllScans = "1\n\n2\n\n3\n\n4\n\nq\n";

// The browser's lines after its index lines, which the damage does not change.
std::string after_opening(const std::string &out) { return out.substr(out.find(" opened file:")); }

TEST_F(IndexRecovery, TheBrowserFindsTheScansOfAnUnusableIndex) {
  RunResult good = browse(good_, kAllScans);
  ASSERT_EQ(good.status, 0);
  size_t tail_at = good_.rfind("<indexOffset>") + strlen("<indexOffset>");
  std::string offset_text = good_.substr(tail_at, good_.find('<', tail_at) - tail_at);
  size_t index_at = good_.find("<index name=\"scan\"");
  auto with_offset = [&](const std::string &text) {
    std::string bytes = good_;
    bytes.replace(tail_at, offset_text.size(), text);
    return bytes;
  };
  std::string no_offset = good_;
  no_offset.replace(good_.rfind("<indexOffset>"), 13, "<indexOffsex>");
  struct Case {
    const char *name;
    std::string bytes;
    std::string offset_line;  // "Offset found at"
  } cases[] = {
      {"no indexOffset", no_offset, "-1"},
      {"offset 0", with_offset("0"), "0"},
      {"past the end", with_offset("99999999"), "99999999"},
      {"not on <index", with_offset(std::to_string(index_at + 3)), std::to_string(index_at + 3)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = browse(c.bytes, kAllScans);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, " Entering interactive mode\n before opening file: run.mzXML\n\n<BR>file_size (bytes): " +
                         std::to_string(c.bytes.size()) + "\n<br><indexOffset> Offset found at " + c.offset_line +
                         kRecovered4 + after_opening(good.out));
  }
}

// Found when the entry is used: the line comes before the scan it was asked for.
TEST_F(IndexRecovery, AnEntryThatMissesItsScanIsFoundWhenItIsUsed) {
  std::string bytes = second_entry_on_third();
  RunResult good = browse(good_, kAllScans);
  RunResult r = browse(bytes, kAllScans);
  EXPECT_EQ(r.status, 0);
  std::string expected = good.out;
  std::string second = "or 'q' to quit: \n\tnum\t2";
  size_t at = expected.find(second);
  ASSERT_NE(at, std::string::npos);
  expected.insert(at + strlen("or 'q' to quit: "), kRecovered4);
  EXPECT_EQ(r.out, expected);
}

TEST_F(IndexRecovery, TheExpansionWritesEveryScanAndNamesTheDamage) {
  RunResult good = expand(good_);
  ASSERT_EQ(good.status, 0) << good.out;
  std::vector<std::string> written = list_files(install_.at("out"));
  ASSERT_EQ(written.size(), 4u);

  install_.mkdir("out");
  for (const auto &name : written) remove(install_.at("out/" + name).c_str());
  RunResult r = expand(second_entry_on_third());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(list_files(install_.at("out")), written);
  std::string expected = good.out;
  size_t at = expected.find("\n<BR>num 2 ");
  ASSERT_NE(at, std::string::npos);
  expected.insert(at, std::string(kRecovered4) + "\n<BR>Damaged scan index: the index entry of scan 2 does not lead to it.");
  EXPECT_EQ(r.out, expected);
}

}  // namespace
