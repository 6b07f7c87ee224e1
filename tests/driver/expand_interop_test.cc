// Expanding runs of other writers (tests/data/interop/: msconvert and OpenMS, mzXML and
// mzML, indexed or not, 32- and 64-bit, compressed or not) end to end through the built
// program: one PKL file for every MS2 scan, named RUN.SCAN.SCAN.CHARGE.pkl, holding the
// precursor and the peaks the writer's own reader exports as MGF. Also a condensed mzML
// run expanded back into its PKL files, and damaged mzML stopping with one line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/cgi_request.h"
#include "harness/program_runner.h"
#include "harness/text_helpers.h"
#include "harness/writer_readings.h"

namespace {

float as_float(double value) { return static_cast<float>(value); }

// The names of the files written, in the order of the page.
std::vector<std::string> written_names(const std::string &page, const std::string &directory) {
  std::vector<std::string> names;
  const std::string mark = "\n<BR>Wrote file: " + directory;
  for (size_t at = page.find(mark); at != std::string::npos; at = page.find(mark, at + 1)) {
    size_t from = at + mark.size();
    names.push_back(page.substr(from, page.find(' ', from) - from));
  }
  return names;
}

class ExpandInteropTest : public ::testing::Test {
 protected:
  RunResult expand(const std::string &run, const std::string &bytes) const {
    install_.write(run, bytes);
    install_.mkdir("out");
    CgiRequest request = expand_request(run, "out/");
    request.add("exactPeaks", "1");
    return run_cgi_request(install_, request);
  }

  ScratchInstall install_;
};

TEST_F(ExpandInteropTest, EveryFragmentScanAsTheWritersReaderExportsIt) {
  const char *const files[] = {"msconvert_default.mzXML",    "msconvert_32bit_zlib.mzXML",
                               "msconvert_64bit_zlib.mzXML", "openms_FileConverter.mzXML",
                               "msconvert_default.mzML",     "msconvert_32bit_zlib.mzML",
                               "msconvert_64bit_zlib.mzML",  "msconvert_noindex.mzML",
                               "openms_FileConverter.mzML"};
  for (const char *name : files) {
    SCOPED_TRACE(name);
    std::string file = name;
    std::string stem = file.substr(0, file.rfind('.'));
    std::string ext = file.substr(file.rfind('.') + 1);
    std::string run = "in/" + file;
    RunResult r = expand(run, read_file(data_path("interop/" + file)));
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 3000);
    EXPECT_EQ(r.out.find("\n<BR>Converting from " + ext + " to PKL"), 0u) << r.out.substr(0, 200);
    std::vector<MgfSpectrum> mgf = parse_mgf(read_file(data_path("interop/" + file + ".mgf")));
    std::vector<std::string> names = written_names(r.out, "out/");
    ASSERT_EQ(names.size(), mgf.size());
    for (size_t k = 0; k < names.size(); ++k) {
      SCOPED_TRACE(names[k]);
      const MgfSpectrum &e = mgf[k];
      EXPECT_EQ(names[k], format("%s.%zu.%zu.%d.pkl", stem.c_str(), k + 1, k + 1, e.charge != 0 ? e.charge : 1));
      PklSource pkl = parse_pkl(read_file(install_.at("out/" + names[k])));
      EXPECT_EQ(as_float(pkl.mz), as_float(e.precursorMz));
      EXPECT_EQ(pkl.charge, e.charge);
      ASSERT_EQ(pkl.peaks.size(), e.peaks.size());
      for (size_t p = 0; p < e.peaks.size(); ++p) {
        EXPECT_EQ(as_float(pkl.peaks[p].first), as_float(e.peaks[p].first)) << e.peak_texts[p];
        EXPECT_EQ(as_float(pkl.peaks[p].second), as_float(e.peaks[p].second)) << e.peak_texts[p];
      }
    }
    for (const auto &written : list_files(install_.at("out"))) std::remove(install_.at("out/" + written).c_str());
  }
}

// Survey scans of an mzML run are skipped and counted, on the page and by the verb.
TEST_F(ExpandInteropTest, SurveyScansOfAnMzmlRunAreSkippedAndCounted) {
  install_.write("tiny.mzML", read_file(data_path("samples/pyteomics_tiny.pwiz.1.1.mzML")));
  Invocation invocation;
  invocation.args = {"expand", "tiny.mzML", "-d", "out"};
  invocation.cwd = install_.path();
  RunResult r = run_program(invocation);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "out/: 1 PKL files, 3 MS1 scans skipped\n");
  EXPECT_EQ(list_files(install_.at("out")), std::vector<std::string>{"tiny.20.20.2.pkl"});
}

// A run condensed into mzML comes back as the files it was made from, under their names.
TEST_F(ExpandInteropTest, ACondensedMzmlRunExpandsIntoItsPklFiles) {
  std::string out;
  ASSERT_EQ(run_command("python3 '" + source_path("scripts/generate_pkl_run.py") + "' '" + install_.at("gen") +
                            "' --run run5 --spectra 8 --peaks 12 --seed 3",
                        &out),
            0)
      << out;
  install_.write("gen/run5/run5.2.2.0.pkl", "612.5\t300\t0\n100.004\t0.25\n200.5\t3\n");
  Invocation condense;
  condense.args = {"condense", "gen/run5", "-o", "gen/run5.mzML", "--config=" + install_.config_dir()};
  condense.cwd = install_.path();
  ASSERT_EQ(run_program(condense).status, 0);
  Invocation expand;
  expand.args = {"expand", "gen/run5.mzML", "-d", "back", "--exact"};
  expand.cwd = install_.path();
  RunResult r = run_program(expand);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "back/: 9 PKL files\n");
  std::vector<std::string> names = list_files(install_.at("gen/run5"));
  ASSERT_EQ(list_files(install_.at("back")), names);
  for (const auto &name : names) {
    SCOPED_TRACE(name);
    PklSource source = parse_pkl(read_file(install_.at("gen/run5/" + name)));
    PklSource back = parse_pkl(read_file(install_.at("back/" + name)));
    EXPECT_EQ(back.mz, source.mz);
    EXPECT_EQ(back.intensity, source.intensity);
    // A charge the file did not give is not written into the run.
    EXPECT_EQ(back.charge, source.charge);
    ASSERT_EQ(back.peaks.size(), source.peaks.size());
    for (size_t p = 0; p < source.peaks.size(); ++p) {
      EXPECT_EQ(as_float(back.peaks[p].first), as_float(source.peaks[p].first));
      EXPECT_EQ(as_float(back.peaks[p].second), as_float(source.peaks[p].second));
    }
  }
}

// A damaged spectrum ends the expansion with one line naming the file and the spectrum;
// the files written before it stay whole and no other is left.
TEST_F(ExpandInteropTest, ADamagedMzmlRunStopsWithOneLine) {
  std::string run = read_file(data_path("interop/msconvert_32bit_zlib.mzML"));
  struct Case {
    const char *what;
    std::string bytes;
    std::string line;
    size_t files;
  } cases[] = {
      {"cut short", run.substr(0, run.find("<spectrum index=\"2\"") + 300),
       "Can not parse mzML file in/run.mzML: spectrum 3 of the file (index=\"2\" id=\"index=2\") is cut short: the file ends "
       "inside it.",
       2},
      {"numpress", [&] {
         std::string b = run;
         size_t at = b.find("MS:1000574", b.find("<spectrum index=\"1\""));
         b.replace(b.rfind("<cvParam", at), b.find("/>", at) + 2 - b.rfind("<cvParam", at),
                   "<cvParam cvRef=\"MS\" accession=\"MS:1002312\" name=\"MS-Numpress linear prediction compression\" value=\"\"/>");
         return b;
       }(),
       "Can not parse mzML file in/run.mzML: spectrum 2 of the file (index=\"1\" id=\"index=1\") has its m/z array in an "
       "unknown compression (MS-Numpress linear prediction compression).",
       1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto &written : list_files(install_.at("out"))) std::remove(install_.at("out/" + written).c_str());
    RunResult r = expand("in/run.mzML", c.bytes);
    EXPECT_EQ(r.status, 1);
    // The reader's own line ends the page.
    size_t at = r.out.rfind("Can not parse mzML file");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string line = r.out.substr(at);
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
    line.pop_back();
    if (!c.line.empty()) {
      EXPECT_EQ(line, c.line) << r.out;
    }
    EXPECT_NE(line.find("Can not parse mzML file in/run.mzML: spectrum "), std::string::npos) << r.out;
    EXPECT_EQ(list_files(install_.at("out")).size(), c.files);
  }
}

}  // namespace
