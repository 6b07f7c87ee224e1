// A condensed run that stores 64-bit peaks, end to end: the expansion writes each peak
// from its double (1234.565 shows as 1234.57 from a double, 1234.56 from a float), and the browser
// shows the doubles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/program_runner.h"
#include "runs/mzxml/condensed_run.h"
#include "runs/mzxml/wide_run.h"

namespace {

const std::vector<CondensedSpectrum> kSpectra = {
    {"w.1.1.2.pkl", 400.5, 2, 100.0, {{110.125, 1.25}, {1234.565, 2.45}}},
    {"w.2.2.3.pkl", 500.25, 3, 1234.6, {{100.005, 10.05}, {1999.995, 0.35}}},
};

class WidePeaks : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string path = install_.at("run.mzXML");
    write_condensed_run(path, install_.write("run.raw", "raw"), kSpectra);
    install_.write("run.mzXML", with_64bit_peaks(read_file(path), kSpectra));
  }
  ScratchInstall install_;
};

TEST_F(WidePeaks, TheExpansionWritesTheDoubles) {
  install_.mkdir("out");
  RunResult r = run_program(install_.cgi_get("sifterMode=Scan-Binder&sifterDataFilename=run.mzXML&logFileDir=out/"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(install_.at("out/w.1.1.2.pkl")), "400.5000\t100\t2\n110.12\t1.2\n1234.57\t2.5");
  EXPECT_EQ(read_file(install_.at("out/w.2.2.3.pkl")), "500.2500\t1235\t3\n100.00\t10.1\n1999.99\t0.3");
  EXPECT_NE(r.out.find("Final sha1"), std::string::npos);
}

// The lossless layout writes each double's own shortest text.
TEST_F(WidePeaks, TheExactExpansionWritesEveryDigit) {
  install_.mkdir("out");
  RunResult r = run_program(
      install_.cgi_get("sifterMode=Scan-Binder&sifterDataFilename=run.mzXML&logFileDir=out/&exactPeaks=1"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(install_.at("out/w.1.1.2.pkl")), "400.5\t100\t2\n110.125\t1.25\n1234.565\t2.45");
  EXPECT_EQ(read_file(install_.at("out/w.2.2.3.pkl")), "500.25\t1234.6\t3\n100.005\t10.05\n1999.995\t0.35");
}

TEST_F(WidePeaks, TheBrowserShowsTheDoubles) {
  Invocation invocation;
  invocation.args = {"run.mzXML"};
  invocation.cwd = install_.path();
  invocation.stdin_text = "1\n\n2\n\nq\n";
  RunResult r = run_program(invocation);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" ... press enter for peak list\n110.12\t1.2\n1234.57\t2.5\nEnter"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" ... press enter for peak list\n100.00\t10.1\n1999.99\t0.3\nEnter"), std::string::npos) << r.out;
}

}  // namespace
