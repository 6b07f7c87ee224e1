// A folder of every dialect condensed and expanded again, end to end through the built
// program: each file comes back in its own layout and reads back, here and in OpenMS,
// with its precursor, charge and peaks; a whole run written as one MGF file reads back
// in OpenMS and msconvert with the run's values.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "harness/cgi_request.h"
#include "harness/install_test.h"
#include "harness/program_runner.h"
#include "harness/text_helpers.h"
#include "harness/writer_readings.h"

namespace {

float as_float(double value) { return static_cast<float>(value); }

// Each scan's precursor and peaks elements, in scan order.
std::vector<std::string> precursors_and_peaks(const std::string &run) {
  std::vector<std::string> found;
  std::regex element("<precursorMz [^>]*>[^<]*</precursorMz>|<peaks [^>]*>[^<]*</peaks>");
  for (auto it = std::sregex_iterator(run.begin(), run.end(), element); it != std::sregex_iterator(); ++it)
    found.push_back(it->str());
  return found;
}

class DialectRoundTrip : public ScratchInstallTest {
 protected:
  void SetUp() override {
    install_.write("d/r/r.1.1.3.dta", read_file(data_path("samples/openms_DTAFile_test.dta")));
    install_.write("d/r/r.2.2.2.mic", "500.25\t2\n100.5\t10\t1\n200.25\t20.5\t2\n300\t5\t1\n");
    install_.write("d/r/r.3.3.0.mic", "450.75 0\n120.5 3 1\n");
    install_.write("d/r/r.4.4.2.pkl", "612.5\t300\t2\n100.004\t0.25\n200.5\t3\n");
    install_.write("d/r/r.5.5.0.dta", "777.5\t0\n150.25\t7\n");
    install_.write("d/r/r.mgf", read_file(data_path("interop/ix.mgf")));
  }

};

TEST_F(DialectRoundTrip, EachFileComesBackInItsOwnLayout) {
  ASSERT_EQ(verb({"condense", config(), "d/r"}).status, 0);
  RunResult expanded = verb({"expand", "d/r.mzXML", "-d", "d/out", "--exact"});
  ASSERT_EQ(expanded.status, 0) << expanded.err;
  EXPECT_EQ(expanded.out, "d/out/: 6 files (1 PKL, 2 DTA, 2 MIC, 1 MGF)\n");
  EXPECT_EQ(list_files(install_.at("d/out")),
            (std::vector<std::string>{"r.1.1.3.dta", "r.2.2.2.mic", "r.3.3.0.mic", "r.4.4.2.pkl", "r.5.5.0.dta", "r.mgf"}));
  // M+H and charge; m/z and charge, then three columns (a run keeps no fragment charges);
  // an assumed charge stays 0.
  // M+H from the m/z the run holds (six decimals) at full precision.
  std::string dta = read_file(install_.at("d/out/r.1.1.3.dta"));
  EXPECT_TRUE(std::regex_search(dta, std::regex("^1745\\.2200[0-9]*\t3\n139\\.42\t318\\.52\n149\\.93\t"))) << dta.substr(0, 60);
  EXPECT_EQ(read_file(install_.at("d/out/r.2.2.2.mic")), "500.25\t2\n100.5\t10\t1\n200.25\t20.5\t1\n300\t5\t1\n");
  EXPECT_EQ(read_file(install_.at("d/out/r.3.3.0.mic")), "450.75\t0\n120.5\t3\t1\n");
  EXPECT_EQ(read_file(install_.at("d/out/r.4.4.2.pkl")), "612.5\t300\t2\n100.004\t0.25\n200.5\t3");
  EXPECT_EQ(read_file(install_.at("d/out/r.5.5.0.dta")), "777.5\t0\n150.25\t7\n");
  std::vector<MgfSpectrum> mgf = parse_mgf(read_file(install_.at("d/out/r.mgf")));
  ASSERT_EQ(mgf.size(), 6u);
  EXPECT_EQ(mgf[2].title, "ix.1002.1002.3");

  // Condensed again, every file gives the scan it was made from.
  ASSERT_EQ(verb({"condense", config(), "d/out", "-o", "d/again.mzXML"}).status, 0);
  EXPECT_EQ(precursors_and_peaks(read_file(install_.at("d/again.mzXML"))),
            precursors_and_peaks(read_file(install_.at("d/r.mzXML"))));

  // OpenMS reads the DTA file written as it reads the one condensed.
  std::string out;
  if (run_command("command -v FileConverter", &out) != 0) GTEST_SKIP() << "OpenMS FileConverter is not installed";
  std::string d = install_.at("d");
  ASSERT_EQ(run_command("FileConverter -in '" + d + "/r/r.1.1.3.dta' -out '" + d + "/before.mgf'", &out), 0) << out;
  ASSERT_EQ(run_command("FileConverter -in '" + d + "/out/r.1.1.3.dta' -out '" + d + "/after.mgf'", &out), 0) << out;
  std::vector<MgfSpectrum> before = parse_mgf(read_file(d + "/before.mgf"));
  std::vector<MgfSpectrum> after = parse_mgf(read_file(d + "/after.mgf"));
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NEAR(after[0].precursorMz, before[0].precursorMz, 1e-6);
  EXPECT_EQ(after[0].charge, before[0].charge);
  ASSERT_EQ(after[0].peaks.size(), before[0].peaks.size());
  for (size_t p = 0; p < before[0].peaks.size(); ++p) {
    EXPECT_EQ(as_float(after[0].peaks[p].first), as_float(before[0].peaks[p].first));
    EXPECT_EQ(as_float(after[0].peaks[p].second), as_float(before[0].peaks[p].second));
  }
}

// The expansion's line names what it wrote: the dialect when the files are all of one,
// else each dialect's count; from mzXML and mzML runs alike, files left as they were
// counted too.
TEST_F(DialectRoundTrip, TheExpansionSaysWhatItWrote) {
  install_.write("d/dta/r.1.1.3.dta", read_file(install_.at("d/r/r.1.1.3.dta")));
  install_.write("d/dta/r.5.5.0.dta", read_file(install_.at("d/r/r.5.5.0.dta")));
  ASSERT_EQ(verb({"condense", config(), "d/dta"}).status, 0);
  ASSERT_EQ(verb({"condense", config(), "d/r"}).status, 0);
  ASSERT_EQ(verb({"condense", config(), "d/r", "-o", "d/r.mzML"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"expand", "d/dta.mzXML", "-d", "d/a"}, "d/a/: 2 DTA files\n"},
      {{"expand", "d/r.mzXML", "-d", "d/b"}, "d/b/: 6 files (1 PKL, 2 DTA, 2 MIC, 1 MGF)\n"},
      // An MGF file is written whole each time; the others held their bytes already.
      {{"expand", "d/r.mzXML", "-d", "d/b"},
       "d/b/: 6 files (1 PKL, 2 DTA, 2 MIC, 1 MGF), 5 of them there already with the same bytes\n"},
      // In an mzML run the spectra of an MGF file are files of their own, as PKL files.
      {{"expand", "d/r.mzML", "-d", "d/c"}, "d/c/: 11 files (7 PKL, 2 DTA, 2 MIC)\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[3]);
    RunResult r = verb(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// A single file named on the command line is a file, whatever its name: one of no
// dialect is a PKL file, condensed, viewed and expanded back as one. A directory is a
// folder, whatever its name.
TEST_F(DialectRoundTrip, OneFileOfAnyNameIsAFile) {
  const std::string pkl = "612.5\t300\t2\n100.004\t0.25\n200.5\t3\n";
  install_.write("d/one/one.1.1.2.txt", pkl);
  install_.write("d/two/spectrum.pkl", pkl);
  RunResult one = verb({"condense", config(), "d/one/one.1.1.2.txt", "-o", "d/one.mzXML"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "d/one.mzXML: 1 scans\n");
  ASSERT_EQ(verb({"condense", config(), "d/two/spectrum.pkl", "-o", "d/two.mzXML"}).status, 0);
  EXPECT_EQ(precursors_and_peaks(read_file(install_.at("d/one.mzXML"))),
            precursors_and_peaks(read_file(install_.at("d/two.mzXML"))));

  RunResult expanded = verb({"expand", "d/one.mzXML", "-d", "d/back", "--exact"});
  ASSERT_EQ(expanded.status, 0) << expanded.err;
  EXPECT_EQ(expanded.out, "d/back/: 1 PKL files\n");
  EXPECT_EQ(read_file(install_.at("d/back/one.1.1.2.txt")), "612.5\t300\t2\n100.004\t0.25\n200.5\t3");
  // The viewer finds it by its name, from the file and from the run once the file is gone.
  const std::string shown = "612.5000\t300\t2\n100.00\t0.2\n200.50\t3.0";
  EXPECT_EQ(verb({"view", config(), "d/one/one.1.1.2.txt"}).out, "filenameFontColor\t3\n" + shown);
  std::filesystem::remove(install_.at("d/one/one.1.1.2.txt"));
  EXPECT_EQ(verb({"view", config(), "d/one/one.1.1.2.txt"}).out, "filenameFontColor\t2\n" + shown);

  for (const char *folder : {"d/run.pkl", "d/run.txt"}) {
    SCOPED_TRACE(folder);
    install_.write(std::string(folder) + "/a.dta", "777.5\t0\n150.25\t7\n");
    RunResult r = verb({"condense", config(), folder});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(folder) + ".mzXML: 1 scans\n");
  }
}

// One MGF file of the whole run, in scan order, by the verb and by the request alike, read
// back by OpenMS and msconvert with the run's values.
TEST_F(DialectRoundTrip, TheRunAsOneMgfFile) {
  ASSERT_EQ(verb({"condense", config(), "d/r"}).status, 0);
  RunResult written = verb({"expand", "d/r.mzXML", "--to", "mgf"});
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "d/r.mgf: 11 spectra\n");
  std::string mgf = read_file(install_.at("d/r.mgf"));
  EXPECT_EQ(mgf.rfind("BEGIN IONS\nTITLE=r.1.1.3.dta\nPEPMASS=582.411518\nCHARGE=3+\nSCANS=1\n139.42 318.52\n", 0), 0u);
  EXPECT_NE(mgf.find("BEGIN IONS\nTITLE=r.3.3.0.mic\nPEPMASS=450.75\nSCANS=3\n120.5 3\nEND IONS\n"), std::string::npos);
  EXPECT_NE(mgf.find("BEGIN IONS\nTITLE=ix.1002.1002.3\nPEPMASS=1387.4758 71822\nCHARGE=3+\nRTINSECONDS=90.2\nSCANS=8\n"),
            std::string::npos);

  // A file under that name is the user's until asked: the run may have come from it.
  install_.write("d/r.mgf", "the user's own\n");
  RunResult refused = verb({"expand", "d/r.mzXML", "--to", "mgf"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "scanBinder: d/r.mgf exists; nothing was written (--replace writes over it).\n");
  EXPECT_EQ(read_file(install_.at("d/r.mgf")), "the user's own\n");
  RunResult replaced = verb({"expand", "d/r.mzXML", "--to", "mgf", "--replace"});
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(read_file(install_.at("d/r.mgf")), mgf);

  install_.mkdir("web");
  RunResult request = run_cgi_request(
      install_, CgiRequest("sifterMode=Scan-Binder&sifterDataFilename=d/r.mzXML&logFileDir=web/&expandTo=mgf"));
  ASSERT_EQ(request.status, 0) << request.out;
  EXPECT_EQ(read_file(install_.at("web/r.mgf")), mgf);

  std::vector<MgfSpectrum> ours = parse_mgf(mgf);
  std::string out;
  std::string d = install_.at("d");
  if (run_command("command -v FileConverter && command -v msconvert", &out) != 0)
    GTEST_SKIP() << "OpenMS FileConverter or msconvert is not installed";
  ASSERT_EQ(run_command("FileConverter -in '" + d + "/r.mgf' -out '" + d + "/openms.mgf'", &out), 0) << out;
  ASSERT_EQ(run_peer_command("cd '" + d + "' && msconvert r.mgf --mgf -o . --outfile pwiz.mgf", &out), 0) << out;
  for (const char *reader : {"openms.mgf", "pwiz.mgf"}) {
    SCOPED_TRACE(reader);
    expect_same_mgf_spectra(parse_mgf(read_file(d + "/" + reader)), ours);
  }
}

}  // namespace
