// The interactive scan browser, end to end through the built program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "driver/browser.h"
#include "harness/program_runner.h"

namespace {

// Peaks texts worked out with an independent encoder (Python's struct, zlib, base64).
const char *const kTwoZ = "eJxzOsHA4OwBxNMcGJxPKDAAACF6A9o=";        // (100, 200) (300.5, 400.25)
const char *const kThree = "QsgAAENIAABDlkAAQ8ggAESaUis+AAAA";        // + (1234.5678, 0.125)

const std::string kScan1 =
    "\t<scan num=\"1\"\n"
    "\t\tmsLevel=\"2\"\n"
    "\t\tpeaksCount=\"2\"\n"
    "\t\tpolarity=\"+\"\n"
    "\t\tscanType=\"Full ms\"\n"
    "\t\tcentroided=\"1\"\n"
    "\t\tretentionTime=\"PT2M3S\"\n"
    "\t\tcollisionEnergy=\"35.00\"\n"
    "\t\tstartMz=\"100.0\"\n"
    "\t\tendMz=\"2000.0\"\n"
    "\t\tlowMz=\"100.0\"\n"
    "\t\thighMz=\"300.5\"\n"
    "\t\tbasePeakMz=\"300.500000\"\n"
    "\t\tbasePeakIntensity=\"4.002500e+02\"\n"
    "\t\ttotIonCurrent=\"6.002500e+02\"\n"
    "\t\tscanEvent=\"-1\"\n"
    "\t\tscanEventTrigger=\"-1\"\n"
    "\t\tmsMassAnalyzer=\"FTMS\">\n"
    "\t\t<scanOrigin parentFileID=\"da39a3ee5e6b4b0d3255bfef95601890afd80709\" num=\"1\" "
    "parentFileName=\"R&amp;D.1002.1002.2.pkl\"/>\n"
    "\t\t<precursorMz precursorIntensity=\"5000.00\" precursorCharge=\"2\">785.123400</precursorMz>\n"
    "\t\t<peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\" compressionType=\"zlib\" "
    "compressedLen=\"23\">" + std::string(kTwoZ) + "</peaks>\n"
    "\t</scan>";

const std::string kScan2 =
    "\t<scan num=\"2\"\n"
    "\t\tmsLevel=\"1\"\n"
    "\t\tpeaksCount=\"3\"\n"
    "\t\tpolarity=\"-\"\n"
    "\t\tretentionTime=\"PT1234.56S\"\n"
    "\t\tscanEvent=\"2\"\n"
    "\t\tscanEventTrigger=\"0\"\n"
    "\t\tmsMassAnalyzer=\"unknown\">\n"
    "\t\t<peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\" compressionType=\"none\" "
    "compressedLen=\"0\">" + std::string(kThree) + "</peaks>\n"
    "\t</scan>";

const std::string kScan3 =
    "\t<scan num=\"3\" msLevel=\"2\" peaksCount=\"0\">\n"
    "\t\t<precursorMz precursorIntensity=\"10\" precursorCharge=\"1\" precursorScanNum=\"2\">400.25</precursorMz>\n"
    "\t\t<peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\" compressionType=\"none\" "
    "compressedLen=\"0\">AAAAAAAAAAA=</peaks>\n"
    "\t</scan>";

// An indexed file of the given scans. With offsets given, the index holds them instead of
// the scans' own.
std::string indexed_file(const std::vector<std::string> &scans, std::vector<long long> offsets = {}) {
  std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<mzXML>\n <msRun scanCount=\"" +
                     std::to_string(scans.size()) + "\">";
  bool given = !offsets.empty();
  for (const auto &s : scans) {
    text += "\n";
    if (!given) offsets.push_back(static_cast<long long>(text.size()));
    text += s;
  }
  text += "\n </msRun>\n";
  size_t index_at = text.size();
  text += " <index name=\"scan\">\n";
  // Each entry's id is its scan's num, as writers give it (the browser checks the two agree).
  for (size_t k = 0; k < offsets.size(); ++k) {
    size_t num_at = k < scans.size() ? scans[k].find("num=\"") : std::string::npos;
    std::string id = num_at == std::string::npos ? std::to_string(k + 1)
                                                 : scans[k].substr(num_at + 5, scans[k].find('"', num_at + 5) - num_at - 5);
    text += "  <offset id=\"" + id + "\">" + std::to_string(offsets[k]) + "</offset>\n";
  }
  text += " </index>\n <indexOffset>" + std::to_string(index_at) +
          "</indexOffset>\n <sha1>0000000000000000000000000000000000000000</sha1>\n</mzXML>\n";
  return text;
}

const std::string kFile = indexed_file({kScan1, kScan2, kScan3});

std::string opening(const std::string &file, int scans) {
  size_t index_at = file.find(" <index name");
  return " Entering interactive mode\n before opening file: run.mzXML\n\n<BR>file_size (bytes): " +
         std::to_string(file.size()) + "\n<br><indexOffset> Offset found at " + std::to_string(index_at) +
         "\n<BR>Reading the scan index....\n Done. Found " + std::to_string(scans) +
         " scans\n opened file: run.mzXML\n";
}

const std::string kPrompt = "\nEnter a scan number (1-3) or 'q' to quit: ";
const std::string kQuit = "\nQuit.\n";

const std::string kHeader1 =
    "\n\tnum\t1"
    "\n\t\tmsLevel\t2"
    "\n\t\tpeaksCount\t2"
    "\n\t\tpolarity\t+"
    "\n\t\tscanType\tFull ms"
    "\n\t\tcentroided\t1"
    "\n\t\tretentionTime\tPT123.00S"
    "\n\t\tcollisionEnergy\t35.00"
    "\n\t\tstartMz\t100.0"
    "\n\t\tendMz\t2000.0"
    "\n\t\tlowMz\t100.0"
    "\n\t\thighMz\t300.5"
    "\n\t\tbasePeakMz\t300.500000"
    "\n\t\tbasePeakIntensity\t4.002500e+02"
    "\n\t\ttotIonCurrent\t6.002500e+02"
    "\n\t\tdetector\tFTMS"
    "\n"
    "\n\t\tprecursorMz\t785.123400"
    "\n\t\tprecursorCharge\t2"
    "\n\t\tprecursorIntensity\t5000.00"
    "\n\t\tprecursorScanNum\t0"
    "\n";
const std::string kPeaks1 = " ... press enter for peak list\n100.00\t200.0\n300.50\t400.2";
const std::string kScanShown1 = kHeader1 + kPeaks1;

const std::string kHeader2 =
    "\n\tnum\t2"
    "\n\t\tmsLevel\t1"
    "\n\t\tpeaksCount\t3"
    "\n\t\tpolarity\t-"
    "\n\t\tscanType\t"
    "\n\t\tcentroided\t0"
    "\n\t\tretentionTime\tPT1234.56S"
    "\n\t\tcollisionEnergy\t0.00"
    "\n\t\tstartMz\t0.0"
    "\n\t\tendMz\t0.0"
    "\n\t\tlowMz\t0.0"
    "\n\t\thighMz\t0.0"
    "\n\t\tbasePeakMz\t0.000000"
    "\n\t\tbasePeakIntensity\t0.000000e+00"
    "\n\t\ttotIonCurrent\t0.000000e+00"
    "\n\t\tscanEvent\t2"
    "\n\t\tscanEventTrigger\t0"
    "\n\t\tdetector\tunknown"
    "\n";
const std::string kScanShown2 =
    kHeader2 + " ... press enter for peak list\n100.00\t200.0\n300.50\t400.2\n1234.57\t0.1";

// No peaks: no "press enter" prompt. Absent scanEvent values read as 0 and are shown.
const std::string kScanShown3 =
    "\n\tnum\t3"
    "\n\t\tmsLevel\t2"
    "\n\t\tpeaksCount\t0"
    "\n\t\tpolarity\t"
    "\n\t\tscanType\t"
    "\n\t\tcentroided\t0"
    "\n\t\tretentionTime\tPT0.00S"
    "\n\t\tcollisionEnergy\t0.00"
    "\n\t\tstartMz\t0.0"
    "\n\t\tendMz\t0.0"
    "\n\t\tlowMz\t0.0"
    "\n\t\thighMz\t0.0"
    "\n\t\tbasePeakMz\t0.000000"
    "\n\t\tbasePeakIntensity\t0.000000e+00"
    "\n\t\ttotIonCurrent\t0.000000e+00"
    "\n\t\tscanEvent\t0"
    "\n\t\tscanEventTrigger\t0"
    "\n\t\tdetector\t"
    "\n"
    "\n\t\tprecursorMz\t400.250000"
    "\n\t\tprecursorCharge\t1"
    "\n\t\tprecursorIntensity\t10.00"
    "\n\t\tprecursorScanNum\t2"
    "\n";

RunResult browse(const std::string &file, const std::string &replies) {
  ScratchDir dir;
  dir.write("run.mzXML", file);
  Invocation invocation;
  invocation.args = {"run.mzXML"};
  invocation.cwd = dir.path();
  invocation.stdin_text = replies;
  return run_program(invocation);
}

TEST(Browser, ShowsEachScanAskedFor) {
  RunResult r = browse(kFile, "1\n\n2\n\n3\nq\n");
  EXPECT_EQ(r.out, opening(kFile, 3) + kPrompt + kScanShown1 + kPrompt + kScanShown2 + kPrompt +
                       kScanShown3 + kPrompt + kQuit);
  EXPECT_EQ(r.status, 0);
}

TEST(Browser, WaysToQuit) {
  for (const char *replies : {"q\n", "quit\n", "qwerty", "", "q"}) {
    RunResult r = browse(kFile, replies);
    EXPECT_EQ(r.out, opening(kFile, 3) + kPrompt + kQuit) << replies;
    EXPECT_EQ(r.status, 0) << replies;
  }
  // The end of input after a scan quits as q does.
  RunResult r = browse(kFile, "3\n");
  EXPECT_EQ(r.out, opening(kFile, 3) + kPrompt + kScanShown3 + kPrompt + kQuit);
  EXPECT_EQ(r.status, 0);
}

TEST(Browser, RepliesThatSelectNoScanOnlyPromptAgain) {
  struct Case {
    const char *name;
    std::string replies;
    std::string shown;
  } cases[] = {
      {"0, one past the count, an empty line, then a blank and 3", "0\n4\n\n 3\nq\n",
       kPrompt + kPrompt + kPrompt + kPrompt + kScanShown3},
      {"below 1 and far too large", "-2\n99999999999999999999\n+3\nq\n", kPrompt + kPrompt + kPrompt + kScanShown3},
      {"no number before any was entered", "abc\n   \nq\n", kPrompt + kPrompt},
      // A line without a number keeps the number last entered in force.
      {"no number after 3", "3\nxyz\nq\n", kPrompt + kScanShown3 + kPrompt + kScanShown3},
      {"no number after an out-of-range number", "7\nxyz\nq\n", kPrompt + kPrompt},
      {"an empty line after 3", "3\n\nq\n", kPrompt + kScanShown3 + kPrompt},
      {"a number followed by text", "3rd scan\nq\n", kPrompt + kScanShown3},
      {"a carriage return ending the reply", "3\r\nq\r\n", kPrompt + kScanShown3},
      {"a reply far longer than the line buffer",
       std::string(700, ' ') + "2" + std::string(900, 'x') + "\n\nq\n", kPrompt + kScanShown2},
      {"a long number", std::string(600, '0') + "1\n\nq\n", kPrompt + kScanShown1},
      {"the peak-list key is any one character, the rest is the next reply",
       "1\nx3\nq\n", kPrompt + kHeader1 + kPeaks1 + kPrompt + kScanShown3},
  };
  for (const auto &c : cases) {
    RunResult r = browse(kFile, c.replies);
    EXPECT_EQ(r.out, opening(kFile, 3) + c.shown + kPrompt + kQuit) << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
  }
}

TEST(Browser, PeakListAfterTheEndOfInput) {
  // The key for the peak list is not there: the list still follows, then the run quits.
  RunResult r = browse(kFile, "2");
  EXPECT_EQ(r.out, opening(kFile, 3) + kPrompt + kScanShown2 + kPrompt + kQuit);
  EXPECT_EQ(r.status, 0);
}

TEST(Browser, DamagedPeaksEndTheRun) {
  std::string bad = kScan1;
  bad.replace(bad.find(kTwoZ), 6, "eJxzOs" == std::string(kTwoZ, 6) ? "AAAAAA" : "eJxzOs");
  std::string file = indexed_file({bad});
  RunResult r = browse(file, "1\n\n2\n");
  std::string prompt = "\nEnter a scan number (1-1) or 'q' to quit: ";
  size_t scan_at = file.find("\t<scan");
  EXPECT_EQ(r.out, opening(file, 1) + prompt + kHeader1 +
                       " ... press enter for peak listCan not parse mzXML: peaks data of scan at offset " +
                       std::to_string(scan_at) + " is damaged or incomplete.\n");
  EXPECT_EQ(r.status, 1);
}

TEST(Browser, UnsupportedPeaksEndTheRun) {
  std::string little = kScan2;
  little.replace(little.find("network"), 7, "little");
  std::string file = indexed_file({little});
  RunResult r = browse(file, "1\n\n");
  std::string prompt = "\nEnter a scan number (1-1) or 'q' to quit: ";
  EXPECT_EQ(r.out, opening(file, 1) + prompt + kHeader2 +
                       " ... press enter for peak listCan not parse mzXML with byte order other than "
                       "network. Byte order supplied: little\n");
  EXPECT_EQ(r.status, 1);
}

// Offsets that miss their scans (negative, past the end, into the middle of a line) show
// what is found there, zeros where nothing is, and never a crash.
// Entries that miss their scans (before the file, past its end, inside a scan's start
// tag) make the index unusable when the first of them is used: the scans are found by
// reading the file, which one line says, and are then shown as through a good index.
TEST(Browser, IndexOffsetsThatMissTheirScans) {
  long long into_scan = static_cast<long long>(kFile.find("\t<scan num=\"1\"") + 8);
  std::string file = indexed_file({kScan1, kScan2, kScan3}, {-5, 99999999, into_scan});
  RunResult r = browse(file, "1\n\n2\n\n3\nq\n");
  EXPECT_EQ(r.out, opening(file, 3) + kPrompt + "\nNo usable scan index: 3 scans found by reading the file.\n" +
                       kScanShown1 + kPrompt + kScanShown2 + kPrompt + kScanShown3 + kPrompt + kQuit);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.signaled);
}

TEST(Browser, MalformedFilesNeverCrash) {
  std::vector<std::string> files;
  // Each scan cut short at a run of places, its index kept.
  std::string whole = kScan1 + "\n" + kScan2;
  for (size_t cut = 0; cut < whole.size(); cut += 37) files.push_back(indexed_file({whole.substr(0, cut)}));
  // A huge or negative peaksCount.
  std::string huge = kScan2;
  huge.replace(huge.find("peaksCount=\"3\""), 14, "peaksCount=\"2147483647\"");
  files.push_back(indexed_file({huge}));
  std::string negative = kScan2;
  negative.replace(negative.find("peaksCount=\"3\""), 14, "peaksCount=\"-3\"");
  files.push_back(indexed_file({negative}));
  std::string overflow = kScan2;
  overflow.replace(overflow.find("peaksCount=\"3\""), 14, "peaksCount=\"99999999999999\"");
  files.push_back(indexed_file({overflow}));
  // All attributes missing.
  files.push_back(indexed_file({"<scan>\n<peaks>" + std::string(kThree) + "</peaks>\n</scan>"}));
  files.push_back(indexed_file({"<scan peaksCount=\"3\">\n<peaks >" + std::string(kThree) + "</peaks>\n</scan>"}));
  for (const auto &file : files) {
    RunResult r = browse(file, "1\n\n1\n\nq\n");
    EXPECT_FALSE(r.signaled) << file;
    EXPECT_TRUE(r.status == 0 || r.status == 1) << file;
    if (r.status == 1) {
      EXPECT_NE(r.out.find("Can not parse mzXML"), std::string::npos) << file;
    }
  }
}

// Files written by other programs; what the browser showed is kept as golden output and
// the peak values were checked against an independent decoder.
struct SampleCase {
  const char *name;  // of the golden output and the test
  const char *file;
  const char *replies;
  int status;
};

class BrowserSamples : public ::testing::TestWithParam<SampleCase> {};

TEST_P(BrowserSamples, AsBrowsedBefore) {
  const SampleCase &c = GetParam();
  ScratchDir dir;
  dir.write(c.file, read_file(data_path(std::string("samples/") + c.file)));
  Invocation invocation;
  invocation.args = {c.file};
  invocation.cwd = dir.path();
  invocation.stdin_text = c.replies;
  RunResult r = run_program(invocation);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(compare_golden(std::string("browser/") + c.name + ".out", r.out), "");
}

INSTANTIATE_TEST_SUITE_P(
    Samples, BrowserSamples,
    ::testing::Values(
        SampleCase{"msconvert3_32bit_zlib", "msconvert3_32bit_zlib_from_tiny.mzXML", "1\n\n2\n\n3\nq\n", 0},
        SampleCase{"openms26", "openms26_FileConverter_of_layout_sample.mzXML", "1\n\n2\n\nq\n", 0},
        SampleCase{"openms_dev", "openms_dev_FileConverter_6_output.mzXML", "1\n\n2\n\n3\n\n4\nq\n", 0},
        SampleCase{"openms_old", "openms_old_OpenSwathWorkflow_2_input.mzXML", "1\nq\n", 0},
        SampleCase{"pyteomics_thermo", "pyteomics_test_Thermo2mzXML.mzXML", "1\nq\n", 0},
        SampleCase{"msconvert3_default", "msconvert3_default_from_tiny.mzXML", "3\n2\n\n", 0},
        SampleCase{"pwiz1_tiny", "pwiz1_example_tiny.pwiz.mzXML", "1\n\n", 0},
        SampleCase{"tpp_pwiz2", "tpp_amztpp_test_pwiz2.mzXML", "2\n\n", 0}),
    [](const ::testing::TestParamInfo<SampleCase> &info) { return std::string(info.param.name); });

// Bruker's single MALDI scan holds 22,431 peaks on one line of 240 kB.
TEST(BrowserSamplesBruker, LongPeakLine) {
  const char *name = "bruker_compassxport_A1-0_A1.mzXML";
  ScratchDir dir;
  dir.write(name, read_file(data_path(std::string("samples/") + name)));
  Invocation invocation;
  invocation.args = {name};
  invocation.cwd = dir.path();
  invocation.stdin_text = "1\n\nq\n";
  RunResult r = run_program(invocation);
  EXPECT_EQ(r.status, 0);
  const std::string header =
      "\n\tnum\t1\n\t\tmsLevel\t1\n\t\tpeaksCount\t22431\n\t\tpolarity\t+\n\t\tscanType\t"
      "\n\t\tcentroided\t0\n\t\tretentionTime\tPT0.00S\n\t\tcollisionEnergy\t0.00\n\t\tstartMz\t0.0"
      "\n\t\tendMz\t0.0\n\t\tlowMz\t999.9\n\t\thighMz\t10001.9\n\t\tbasePeakMz\t4210.261074"
      "\n\t\tbasePeakIntensity\t3.259400e+04\n\t\ttotIonCurrent\t6.371822e+07\n\t\tscanEvent\t0"
      "\n\t\tscanEventTrigger\t0\n\t\tdetector\t\n ... press enter for peak list";
  size_t at = r.out.find(header);
  ASSERT_NE(at, std::string::npos) << r.out.substr(0, 2000);
  std::string list = r.out.substr(at + header.size());
  const std::string tail = "\nEnter a scan number (1-1) or 'q' to quit: \nQuit.\n";
  ASSERT_GE(list.size(), tail.size());
  EXPECT_EQ(list.substr(list.size() - tail.size()), tail);
  list.resize(list.size() - tail.size());
  size_t lines = 0;
  for (char ch : list) lines += ch == '\n';
  EXPECT_EQ(lines, 22431u);
  EXPECT_EQ(list.substr(0, 47), "\n999.94\t11278.0\n1000.13\t11350.0\n1000.32\t10879.0");
  EXPECT_EQ(list.substr(list.size() - 28), "\n10001.32\t26.0\n10001.92\t37.0");
}

}  // namespace

namespace {

std::string printed(const std::function<int(FILE *)> &print, int *result) {
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  *result = print(stream);
  fclose(stream);
  std::string out(text, size);
  free(text);
  return out;
}

TEST(PrintPrecursor, OnlyForFragmentScans) {
  PrecursorRecord precursor{785.1234, 4711, 3, 5000.125};
  int result = -1;
  EXPECT_EQ(printed([&](FILE *f) { return printPrecursor(f, 1, &precursor); }, &result), "");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(printed([&](FILE *f) { return printPrecursor(f, 0, &precursor); }, &result), "");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(printed([&](FILE *f) { return printPrecursor(f, 3, &precursor); }, &result),
            "\n\t\tprecursorMz\t785.123400\n\t\tprecursorCharge\t3\n\t\tprecursorIntensity\t5000.12"
            "\n\t\tprecursorScanNum\t4711\n");
  EXPECT_EQ(result, 0);
}

TEST(PrintScanHeader, ScanEventLinesOnlyWhenZeroOrMore) {
  ScanRecord scan{};
  scan.polarity = const_cast<char *>("+");
  scan.scanType = const_cast<char *>("Full");
  scan.msMassAnalyzer = const_cast<char *>("TOF");
  struct Case {
    int event, trigger;
    const char *lines;
  } cases[] = {{-1, -1, ""},
               {0, -1, "\n\t\tscanEvent\t0"},
               {-1, 0, "\n\t\tscanEventTrigger\t0"},
               {5, 6, "\n\t\tscanEvent\t5\n\t\tscanEventTrigger\t6"}};
  for (const auto &c : cases) {
    scan.scanEvent = c.event;
    scan.scanEventTrigger = c.trigger;
    int result = -1;
    std::string out = printed([&](FILE *f) { return printScanHeader(f, &scan); }, &result);
    EXPECT_EQ(result, 0);
    std::string before = "\n\t\ttotIonCurrent\t0.000000e+00";
    size_t at = out.find(before);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(out.substr(at + before.size()), std::string(c.lines) + "\n\t\tdetector\tTOF\n")
        << c.event << " " << c.trigger;
  }
}

}  // namespace
