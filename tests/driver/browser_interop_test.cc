// The browser on files of other writers (tests/data/interop/), end to end through the
// built program: every scan's header lines and peaks against what the writer's own
// reader exported (MGF) and what OpenMS FileInfo lists, and the mzML and mzXML files that
// msconvert wrote with the same options against each other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness/program_runner.h"
#include "harness/text_helpers.h"
#include "harness/writer_readings.h"

namespace {

struct BrowsedScan {
  std::map<std::string, std::string> header;  // "msLevel" -> "2"
  std::string block;                          // the scan's lines as printed
  std::vector<std::string> peaks;             // "m/z\tintensity"
};

// The scans shown, in the order asked for: after each prompt, the header and precursor
// lines up to the peak-list prompt, then the peak lines.
std::vector<BrowsedScan> browsed_scans(const std::string &out) {
  std::vector<BrowsedScan> scans;
  const std::string prompt = "or 'q' to quit: ";
  size_t at = out.find(prompt);
  while (at != std::string::npos) {
    size_t from = at + prompt.size();
    size_t next = out.find("\nEnter a scan number", from);
    std::string part = out.substr(from, next == std::string::npos ? std::string::npos : next - from);
    at = out.find(prompt, from);
    if (part.find("\tnum\t") == std::string::npos) continue;
    BrowsedScan scan;
    size_t list_at = part.find(" ... press enter for peak list");
    scan.block = part.substr(0, list_at);
    std::istringstream lines(scan.block);
    for (std::string line; std::getline(lines, line);) {
      size_t tab = line.find_first_not_of('\t');
      if (tab == std::string::npos) continue;
      size_t split = line.find('\t', tab);
      if (split != std::string::npos) scan.header[line.substr(tab, split - tab)] = line.substr(split + 1);
    }
    if (list_at != std::string::npos) {
      std::istringstream peaks(part.substr(list_at + strlen(" ... press enter for peak list")));
      for (std::string line; std::getline(peaks, line);)
        if (!line.empty()) scan.peaks.push_back(line);
    }
    scans.push_back(scan);
  }
  return scans;
}

RunResult browse_fixture(const std::string &name, int scans) {
  ScratchDir dir;
  dir.write(name, read_file(source_path("tests/data/interop/" + name)));
  std::string replies;
  for (int k = 1; k <= scans; ++k) replies += std::to_string(k) + "\n\n";
  Invocation invocation;
  invocation.args = {name};
  invocation.cwd = dir.path();
  invocation.stdin_text = replies + "q\n";
  return run_program(invocation);
}

const char *const kFixtures[] = {
    "msconvert_default.mzXML", "msconvert_32bit_zlib.mzXML", "msconvert_64bit_zlib.mzXML",
    "openms_FileConverter.mzXML", "msconvert_default.mzML",  "msconvert_32bit_zlib.mzML",
    "msconvert_64bit_zlib.mzML",  "msconvert_noindex.mzML",  "openms_FileConverter.mzML",
};

class BrowserInterop : public ::testing::TestWithParam<const char *> {};

TEST_P(BrowserInterop, ShowsWhatTheWritersReadersReport) {
  const std::string name = GetParam();
  std::string path = source_path("tests/data/interop/" + name);
  std::vector<MgfSpectrum> mgf = parse_mgf(read_file(path + ".mgf"));
  std::vector<FileInfoSpectrum> info = parse_fileinfo(read_file(path + ".fileinfo.txt"));
  ASSERT_EQ(mgf.size(), info.size());
  int count = static_cast<int>(mgf.size());
  RunResult r = browse_fixture(name, count);
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 3000);
  EXPECT_NE(r.out.find(format("Enter a scan number (1-%d)", count)), std::string::npos) << r.out.substr(0, 1000);
  std::vector<BrowsedScan> scans = browsed_scans(r.out);
  ASSERT_EQ(scans.size(), mgf.size()) << r.out.substr(0, 3000);
  for (int k = 0; k < count; ++k) {
    SCOPED_TRACE(format("scan %d", k + 1));
    const BrowsedScan &s = scans[static_cast<size_t>(k)];
    const MgfSpectrum &m = mgf[static_cast<size_t>(k)];
    const FileInfoSpectrum &i = info[static_cast<size_t>(k)];
    EXPECT_EQ(s.header.at("msLevel"), format("%d", i.msLevel));
    EXPECT_EQ(s.header.at("peaksCount"), format("%d", i.peaks));
    EXPECT_EQ(s.header.at("retentionTime"), format("PT%.2fS", m.retentionTime));
    EXPECT_EQ(s.header.at("precursorMz"), format("%f", m.precursorMz));
    EXPECT_EQ(s.header.at("precursorCharge"), format("%d", m.charge));
    EXPECT_EQ(s.header.at("precursorCharge"), format("%d", i.precursorCharge));
    ASSERT_EQ(s.peaks.size(), m.peaks.size());
    for (size_t p = 0; p < m.peaks.size(); ++p)
      EXPECT_EQ(s.peaks[p], format("%0.2f\t%0.1f", m.peaks[p].first, m.peaks[p].second)) << m.peak_texts[p];
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, BrowserInterop, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           std::string name = info.param;
                           for (char &c : name)
                             if (c == '.') c = '_';
                           return name;
                         });

// The header lines of a scan do not depend on which of its two formats msconvert wrote.
TEST(BrowserInteropPairs, MzmlScansShowAsTheirMzxmlTwins) {
  const char *const pairs[][2] = {{"msconvert_default.mzXML", "msconvert_default.mzML"},
                                  {"msconvert_32bit_zlib.mzXML", "msconvert_32bit_zlib.mzML"},
                                  {"msconvert_64bit_zlib.mzXML", "msconvert_64bit_zlib.mzML"},
                                  {"msconvert_64bit_zlib.mzXML", "msconvert_noindex.mzML"}};
  for (const auto &pair : pairs) {
    SCOPED_TRACE(pair[1]);
    RunResult a = browse_fixture(pair[0], 6);
    RunResult b = browse_fixture(pair[1], 6);
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
    std::vector<BrowsedScan> xml = browsed_scans(a.out);
    std::vector<BrowsedScan> ml = browsed_scans(b.out);
    ASSERT_EQ(xml.size(), 6u);
    ASSERT_EQ(ml.size(), 6u);
    for (size_t k = 0; k < 6; ++k) {
      EXPECT_EQ(ml[k].block, xml[k].block) << k;
      EXPECT_EQ(ml[k].peaks, xml[k].peaks) << k;
    }
  }
}

}  // namespace

// Each fixture browsed in full, kept as golden output (exact bytes).
TEST_P(BrowserInterop, AsGolden) {
  const std::string name = GetParam();
  RunResult r = browse_fixture(name, 6);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(compare_golden("browser/interop_" + name + ".out", r.out), "");
}

std::string replaced(std::string text, const std::string &from, const std::string &to, size_t after = 0) {
  size_t at = text.find(from, after);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Damaged mzML files end with one line naming the spectrum and status 1, after the
// header of the spectrum asked for.
TEST(BrowserMzmlDamage, OneLineNamingTheSpectrum) {
  const std::string zlib32 = read_file(source_path("tests/data/interop/msconvert_32bit_zlib.mzML"));
  const std::string plain64 = read_file(source_path("tests/data/interop/msconvert_noindex.mzML"));
  size_t second32 = zlib32.find("<spectrum index=\"1\"");
  size_t second64 = plain64.find("<spectrum index=\"1\"");
  struct Case {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"broken_base64", replaced(zlib32, "<binary>eJ", "<binary>*J", second32)},
      {"wrong_length", replaced(zlib32, "defaultArrayLength=\"9\"", "defaultArrayLength=\"8\"", second32)},
      {"unknown_compression",
       replaced(plain64, "accession=\"MS:1000576\" name=\"no compression\"",
                "accession=\"MS:1002312\" name=\"MS-Numpress linear prediction compression\"", second64)},
      {"cut_short", plain64.substr(0, plain64.find("</binary>", plain64.find("intensity array", second64)) - 10)},
      {"not_well_formed", replaced(plain64, "</precursorList>", "</precursor>", second64)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("run.mzML", c.bytes);
    Invocation invocation;
    invocation.args = {"run.mzML"};
    invocation.cwd = dir.path();
    invocation.stdin_text = "2\n\n3\n";
    RunResult r = run_program(invocation);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(compare_golden(std::string("browser/interop_damaged_") + c.name + ".out", r.out), "");
  }
}

TEST(BrowserMzmlFiles, MissingFileOrDirectory) {
  ScratchDir dir;
  dir.mkdir("folder.mzML");
  Invocation invocation;
  invocation.cwd = dir.path();
  invocation.args = {"none.mzML"};
  RunResult missing = run_program(invocation);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, " Entering interactive mode\n before opening file: none.mzML\n\n<BR>File dose not exist: none.mzML");
  invocation.args = {"folder.mzML"};
  RunResult folder = run_program(invocation);
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.out,
            " Entering interactive mode\n before opening file: folder.mzML\n\nERROR MESSAGE\n-------------\n\n"
            "File read (fread) failure.\nFunction: openMzmlFile\nFilename = folder.mzML.\n\n"
            "System error message: Is a directory.\n");
}

// ---- The sample files of tests/data/samples ------------------------------------------

std::string sample_path(const std::string &name) { return data_path("samples/" + name); }

double header_number(const BrowsedScan &s, const char *key) {
  const std::string &text = s.header.at(key);
  return strtod(text.c_str() + (text.rfind("PT", 0) == 0 ? 2 : 0), nullptr);
}

class BrowserSampleReadings : public ::testing::TestWithParam<const char *> {};

// Every scan against FileInfo's listing (which prints six significant digits), and every
// MS2 spectrum the writer's reader exported to MGF against the scan of its retention
// time and precursor.
TEST_P(BrowserSampleReadings, ShowWhatTheWritersReadersReport) {
  const std::string name = GetParam();
  std::string readings = source_path("tests/data/interop/samples/" + name);
  std::vector<FileInfoSpectrum> info = parse_fileinfo(read_file(readings + ".fileinfo.txt"));
  std::vector<MgfSpectrum> mgf = parse_mgf(read_file(readings + ".mgf"));
  ASSERT_FALSE(info.empty());
  ScratchDir dir;
  dir.write(name, read_file(sample_path(name)));
  std::string replies;
  for (size_t k = 1; k <= info.size(); ++k) replies += std::to_string(k) + "\n\n";
  Invocation invocation;
  invocation.args = {name};
  invocation.cwd = dir.path();
  invocation.stdin_text = replies + "q\n";
  RunResult r = run_program(invocation);
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 3000);
  std::vector<BrowsedScan> scans = browsed_scans(r.out);
  ASSERT_EQ(scans.size(), info.size()) << r.out.substr(0, 3000);
  auto near = [](double a, double b) { return std::fabs(a - b) <= 5e-6 * std::fabs(b) + 0.006; };
  for (size_t k = 0; k < info.size(); ++k) {
    SCOPED_TRACE(format("scan %zu", k + 1));
    const BrowsedScan &s = scans[k];
    EXPECT_EQ(s.header.at("msLevel"), format("%d", info[k].msLevel));
    EXPECT_EQ(s.header.at("peaksCount"), format("%d", info[k].peaks));
    // FileInfo's -1 stands for no scan start time, which the header shows as 0.
    double time = info[k].retentionTime < 0 ? 0 : info[k].retentionTime;
    EXPECT_TRUE(near(header_number(s, "retentionTime"), time)) << s.header.at("retentionTime");
    if (!s.peaks.empty()) {
      double first = strtod(s.peaks.front().c_str(), nullptr);
      double last = strtod(s.peaks.back().c_str(), nullptr);
      EXPECT_TRUE(near(first, info[k].lowMz)) << first << " " << info[k].lowMz;
      EXPECT_TRUE(near(last, info[k].highMz)) << last << " " << info[k].highMz;
    }
    if (info[k].msLevel >= 2 && info[k].has_precursor) {
      EXPECT_EQ(s.header.at("precursorCharge"), format("%d", info[k].precursorCharge));
      EXPECT_TRUE(near(header_number(s, "precursorMz"), info[k].precursorMz)) << s.header.at("precursorMz");
    }
  }
  for (const MgfSpectrum &m : mgf) {
    SCOPED_TRACE(m.title);
    const BrowsedScan *match = nullptr;
    for (const BrowsedScan &s : scans)
      if (s.header.at("msLevel") != "1" && s.header.count("precursorMz") != 0 &&
          std::fabs(header_number(s, "retentionTime") - m.retentionTime) < 0.006 &&
          std::fabs(header_number(s, "precursorMz") - m.precursorMz) < 0.0006)
        match = &s;
    ASSERT_NE(match, nullptr);
    ASSERT_EQ(match->peaks.size(), m.peaks.size());
    for (size_t p = 0; p < m.peaks.size(); ++p)
      EXPECT_EQ(match->peaks[p], format("%0.2f\t%0.1f", m.peaks[p].first, m.peaks[p].second)) << m.peak_texts[p];
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, BrowserSampleReadings,
                         ::testing::Values("bruker_compassxport_A1-0_A1.mzXML", "msconvert3_32bit_zlib_from_tiny.mzXML",
                                           "msconvert3_default_from_tiny.mzXML",
                                           "openms26_FileConverter_of_layout_sample.mzXML",
                                           "openms_dev_FileConverter_6_output.mzXML",
                                           "openms_old_OpenSwathWorkflow_2_input.mzXML",
                                           "pwiz1_example_tiny.pwiz.mzXML", "pyteomics_test_Thermo2mzXML.mzXML",
                                           "pyteomics_tiny.pwiz.1.1.mzML", "tpp_amztpp_test_pwiz2.mzXML"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           std::string name = info.param;
                           for (char &c : name)
                             if (c == '.' || c == '-') c = '_';
                           return name;
                         });

// The readings' own parsers, on the forms the writers' readers print.
TEST(WriterReadings, MgfAndFileInfoListings) {
  std::vector<MgfSpectrum> mgf = parse_mgf(
      "COM=OpenMS_search\nCHARGE=1,2,3\n\nBEGIN IONS\r\nTITLE=a b\r\nRTINSECONDS=30.25\r\nPEPMASS=633.3059 6848\r\n"
      "CHARGE=3-\r\n522.6171875 527.799987793\r\nEND IONS\r\nBEGIN IONS\nPEPMASS=1.5\n10 20\n11.5 0\nEND IONS\n");
  ASSERT_EQ(mgf.size(), 2u);
  EXPECT_EQ(mgf[0].title, "a b");
  EXPECT_EQ(mgf[0].retentionTime, 30.25);
  EXPECT_EQ(mgf[0].precursorMz, 633.3059);
  EXPECT_EQ(mgf[0].precursorIntensity, 6848);
  EXPECT_EQ(mgf[0].charge, -3);
  EXPECT_EQ(mgf[0].peaks, (std::vector<std::pair<double, double>>{{522.6171875, 527.799987793}}));
  EXPECT_EQ(mgf[0].peak_texts, std::vector<std::string>{"522.6171875 527.799987793"});
  EXPECT_EQ(mgf[1].retentionTime, -1);
  EXPECT_EQ(mgf[1].charge, 0);
  EXPECT_EQ(mgf[1].precursorIntensity, 0);
  EXPECT_EQ(mgf[1].peaks.size(), 2u);

  std::vector<FileInfoSpectrum> info = parse_fileinfo(
      "Precursor charge distribution:\n  charge 2: 1x\n\n-- Detailed spectrum listing --\n\nSpectrum 1:\n"
      "  mslevel:    2\n  peaks:      10\n  RT:         5.2\n  m/z:        0 .. 18\nPrecursors:  2\nPrecursor[0]\n"
      "  charge: 2\n  mz:     5.5555\nPrecursor[1]\n  charge: 0\n  mz:     15.55\n\nSpectrum 2:\n  mslevel:    1\n"
      "  peaks:      0\n  RT:         -1\n  m/z:        Precursors:  0\n");
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0].msLevel, 2);
  EXPECT_EQ(info[0].peaks, 10);
  EXPECT_EQ(info[0].retentionTime, 5.2);
  EXPECT_EQ(info[0].lowMz, 0);
  EXPECT_EQ(info[0].highMz, 18);
  EXPECT_EQ(info[0].precursorCharge, 2);
  EXPECT_EQ(info[0].precursorMz, 5.5555);
  EXPECT_EQ(info[1].retentionTime, -1);
  EXPECT_FALSE(info[1].has_precursor);
}
