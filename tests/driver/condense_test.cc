// The condensing job end to end: PKL files in, one indexed mzXML file out, through the
// built program in the CGI setting, read back by the program's own readers, the console
// browser, xmllint and an independent Python reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>
#include <zlib.h>

#include "codec/sha1.h"
#include "harness/cgi_request.h"
#include "harness/fatal_capture.h"
#include "harness/program_runner.h"
#include "harness/text_helpers.h"
#include "runs/mzxml/read/peaks_reader.h"
#include "runs/mzxml/read/scan_header.h"
#include "runs/mzxml/read/scan_index.h"
#include "support/gen.h"

namespace {

// What the dispatch writes before the job starts.
std::string dispatch_lines(int count, const std::string &query_dir = "data/pkl/",
                           const std::string &output = "run.mzXML") {
  // The text ends without a line feed, because the program's next output follows directly: tests
  // append either a piece starting with "<BR>" or an error page to it.
  return "\n<BR>LC run out file suffix: mzXML\n<P>Converting from PKL to mzXML\n<BR>NumQueryFiles: " +
         std::to_string(count) + " Query directory: " + query_dir + "\n<BR>ouput filename: " + output;
}

std::string sha1_of(const std::string &path) {
  char *digest = sha1OfFile(path.c_str());
  // Copied before the free, since the caller owns the digest's memory and it is gone after
  // gen_free.
  std::string text = digest;
  gen_free(digest, "test");
  return text;
}

// Collects six bits per character and emits a byte as soon as eight are held. Bits left over at
// the end are dropped: three characters before an '=' hold 18 bits, which give two bytes and two
// unused bits. The text must consist of alphabet characters and '='; the regular expression in
// ScanElementLayout admits nothing else.
std::string base64_decode(const std::string &text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    if (c == '=') break;
    // Bytes already emitted stay in the upper part of the word and are shifted out in time. The
    // overflow is harmless because the type is unsigned and at most the lowest 12 bits still
    // count.
    bits = (bits << 6) | static_cast<uint32_t>(alphabet.find(c));
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes.push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  return bytes;
}

// The bytes a peaks element must encode: per pair the m/z and the intensity as 32-bit
// floats, most significant byte first.
std::string packed(const std::vector<std::pair<double, double>> &pairs) {
  std::string bytes;
  for (const auto &[mz, intensity] : pairs) {
    for (double value : {mz, intensity}) {
      // The rounding to a float happens here and nowhere else, so callers pass the values as the
      // PKL file has them: 16777217 becomes 16777216 and 1e-300 becomes 0.
      float single = static_cast<float>(value);
      uint32_t word;
      // The bit pattern is copied rather than read through a cast pointer, which the aliasing
      // rules forbid. For 1.0 the word is 0x3F800000, and after htonl its bytes lie in memory as
      // 3F 80 00 00 on a host of either byte order.
      memcpy(&word, &single, 4);
      word = htonl(word);
      bytes.append(reinterpret_cast<const char *>(&word), 4);
    }
  }
  return bytes;
}

// Three PKL files listed out of name order, so list order shows. a.pkl's base peak is
// not its highest m/z; b.pkl's parent charge 0 means charge 2 assumed; c.pkl lists its
// peaks descending and holds values a float cannot hold exactly.
const char *const kA = "500.25\t1234.6\t2\n100.0\t10\n200.126\t60.5\n300.5\t50\n";
// In all three texts the first line is the parent's m/z, intensity and charge, and each later line
// is one peak's m/z and intensity.
const char *const kB = "785.12346\t5000.4\t0\n150.0\t5\n";
const char *const kC = "1201.33333\t77\t3\n1999.98765\t0.25\n123.456789\t99999.5\n";

// Gives each test its own scratch installation holding the three PKL files and the data file. A
// test adds or replaces inputs with pkl(), runs the built program through condense() or request(),
// and then looks at the returned page text and at the file on disk through output().
class CondenseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_.mkdir("data/pkl");
    // The output's header carries this file's name and SHA-1, and the job ends with status 255
    // when it cannot be opened, so the fixture supplies one.
    install_.write("data/run.raw", "raw data of the run\n");
    pkl("a.pkl", kA);
    pkl("b.pkl", kB);
    pkl("c.pkl", kC);
  }

  void pkl(const std::string &name, const std::string &text) { install_.write("data/pkl/" + name, text); }

  // queryFiles as a browser sends a textarea: CR LF between the names.
  static std::string inline_list(const std::vector<std::string> &names) {
    std::string value;
    // The separator goes in front of every name but the first, giving for instance
    // queryFiles=a.pkl%0D%0Ab.pkl. Names are inserted as they are, so one holding '&', '<' or a
    // space must be encoded beforehand, as NamesHoldingMarkup does in its own request.
    for (const auto &name : names) value += (value.empty() ? "" : "%0D%0A") + name;
    return "queryFiles=" + value;
  }

  // Whatever is in extra comes last in the query and so overrides the defaults set here. It has to
  // start with '&', because it is joined on without a separator.
  CgiRequest request(const std::string &files, const std::string &extra = "") const {
    CgiRequest request = condense_request(files, "data/pkl/", "data/", "run.mzXML", "data/run.raw");
    request.query += extra;
    return request;
  }

  RunResult condense(const std::vector<std::string> &names, const std::string &extra = "") const {
    return run_cgi_request(install_, request(inline_list(names), extra));
  }

  // Reads the disk on every call, so a test that runs the program twice must keep the first result
  // in a variable.
  std::string output() const { return read_file(install_.at("data/run.mzXML")); }
  std::string output_path() const { return install_.at("data/run.mzXML"); }

  ScratchInstall install_;
};

TEST_F(CondenseTest, ThreeListedFilesGiveThreeScansInListOrder) {
  RunResult r = condense({"c.pkl", "a.pkl", "b.pkl"});
  EXPECT_EQ(r.status, 0) << r.out;
  // Each spectrum line holds the position in the list, the name, the number of peaks, the parent
  // m/z, the charge used and the peak of highest m/z. That is why c.pkl, whose peaks are listed
  // descending, shows 1999.98765, and why b.pkl shows charge 2 although its file says 0.
  EXPECT_EQ(r.out, dispatch_lines(3) +
                       "<BR>numSpectraMSMS: 3 directory: data/pkl/"
                       "\n<BR>0 c.pkl 2 1201.33333 3 1999.987650 0.250000"
                       "\n<BR>1 a.pkl 3 500.25000 2 300.500000 50.000000"
                       "\n<BR>2 b.pkl 1 785.12346 2 150.000000 5.000000");
  std::string bytes = output();

  EXPECT_NE(bytes.find("\n\tscanCount =\"3\""), std::string::npos);
  std::vector<int64_t> by_name = offsets_listed(bytes, "<index name=\"parentFileName\">");
  std::vector<int64_t> by_num = offsets_listed(bytes, "<index name=\"scan\">");
  ASSERT_EQ(by_num.size(), 3u);
  // Both indexes list the scans in document order, so their offsets must agree entry by entry,
  // even though one is keyed by file name and the other by scan number.
  EXPECT_EQ(by_name, by_num);
  const char *names[] = {"c.pkl", "a.pkl", "b.pkl"};
  for (size_t k = 0; k < 3; ++k) {
    // An offset points at the tab in front of "<scan", the first byte of that line, which the
    // check of the preceding line feed confirms. A shift by one byte in the writer would show up
    // here.
    auto at = static_cast<size_t>(by_num[k]);
    std::string start = "\t<scan num=\"" + std::to_string(k + 1) + "\"";
    EXPECT_EQ(bytes.substr(at, start.size()), start);
    EXPECT_EQ(bytes[at - 1], '\n');
    // The scan at that offset came from the k-th listed file, whose name is its id.
    size_t origin = bytes.find("<scanOrigin ", at);
    // 16 is the length of parentFileName=" and the final 1 takes in the closing quote, so for
    // c.pkl 22 characters are compared. A name that merely starts the same would fail.
    EXPECT_EQ(bytes.substr(bytes.find("parentFileName=\"", origin), 16 + strlen(names[k]) + 1),
              std::string("parentFileName=\"") + names[k] + "\"");
    EXPECT_NE(bytes.find("\n\t<offset id=\"" + std::string(names[k]) + "\">" + std::to_string(at) + "</offset>"),
              std::string::npos);
  }

  // The two tags cannot be mistaken for each other: the plain one closes directly after its name,
  // while the named one has a space there. The leading line feed ties the match to the start of a
  // line.
  int64_t scan_index = index_offset(bytes, "\n<indexOffset>");
  int64_t name_index = index_offset(bytes, "\n<indexOffset name=\"parentFileName\">");
  EXPECT_EQ(bytes.substr(static_cast<size_t>(scan_index), 19), "<index name=\"scan\">");
  EXPECT_EQ(bytes.substr(static_cast<size_t>(name_index), 29), "<index name=\"parentFileName\">");

  // The digest covers every byte from the start of the file through the opening tag itself, hence
  // the 6 for the length of "<sha1>". The prefix goes into a file of its own because sha1_of works
  // on a path.
  size_t end = bytes.rfind("<sha1>") + 6;
  std::string prefix = install_.write("prefix.bin", bytes.substr(0, end));
  EXPECT_EQ(bytes.substr(end), sha1_of(prefix) + "</sha1>\n</mzXML>\n");

  std::string out;
  EXPECT_EQ(run_command("python3 '" + source_path("tests/tools/check_mzxml.py") + "' '" + output_path() + "'", &out), 0)
      << out;
  EXPECT_EQ(out, "OK 3 scans\n");
}

TEST_F(CondenseTest, AListFileGivesTheSameFileAsTheInlineList) {
  RunResult inline_run = condense({"c.pkl", "a.pkl", "b.pkl"});
  ASSERT_EQ(inline_run.status, 0) << inline_run.out;
  std::string from_inline = output();

  // LF line ends, a CR LF one and a blank line: all the same list.
  install_.write("data/run.list", "c.pkl\na.pkl\r\n\nb.pkl\n");
  // Without the removal, a second run that wrote nothing would still pass the comparison below on
  // the first run's file.
  std::remove(output_path().c_str());
  RunResult listed = run_cgi_request(install_, request("queryFilesListFile=data/run.list"));
  EXPECT_EQ(listed.status, 0) << listed.out;
  // Equal page text also means equal counts: the blank line in the list file is not taken as a
  // fourth query file.
  EXPECT_EQ(listed.out, inline_run.out);
  EXPECT_EQ(output(), from_inline);
}

// The whole document, byte for byte.
TEST_F(CondenseTest, DocumentAsWritten) {
  RunResult r = condense({"c.pkl", "a.pkl", "b.pkl"});
  ASSERT_EQ(r.status, 0) << r.out;
  // The golden file contains the digests of the three PKL files and of run.raw, so any change to
  // kA, kB, kC or the fixture's data file calls for a new golden file as well. An empty result
  // means that the two are equal.
  EXPECT_EQ(compare_golden("condense/three_scans.mzXML", output()), "");
}

TEST_F(CondenseTest, RunHeaderNamesAndDigestsTheDataFile) {
  RunResult r = condense({"a.pkl"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string header =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
      "\n<mzXML"
      "\n xmlns=\"http://sashimi.sourceforge.net/schema_revision/mzXML_3.0\""
      "\n xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
      "\n xsi:schemaLocation=\"http://sashimi.sourceforge.net/schema_revision/mzXML_3.0 "
      "http://sashimi.sourceforge.net/schema_revision/mzXML_3.0/mzXML_3.0.xsd\">"
      "\n<msRun"
      "\n\tscanCount =\"1\""
      "\n\tstartTime =\"PT1.00S\""
      "\n\tendTime =\"PT2.00S\">"
      "\n\t<parentFile fileName=\"data/run.raw\""
      "\n\t\tfileType =\"RAWData\""
      "\n\t\tfileSha1 =\"" + sha1_of(install_.at("data/run.raw")) + "\"/>"
      "\n\t<dataProcessing>"
      "\n\t\t<software type=\"conversion\""
      "\n\t\t\tname=\"convertSpectra\""
      "\n\t\t\tversion=\"0.9\"/>"
      "\n\t</dataProcessing>"
      "\n\t<scan num=\"1\"";
  // Compares just the beginning of the document, up to the first scan's number; what follows in
  // the scan is checked by ScanElementLayout. The file name in the header is the relative one from
  // the request, while the digest is computed here from the full path.
  EXPECT_EQ(output().substr(0, header.size()), header);
}

// One PKL text and the parts of the scan it must turn into. ScanElementLayout assembles the
// expected element from these parts, the scan number and the digest of the PKL file.
struct ScanCase {
  const char *name;
  const char *pkl;
  std::string attributes;  // the five lines after num
  std::string precursor;
  std::vector<std::pair<double, double>> peaks;  // ascending m/z, as written
};

// The scan element: ten lines, the peak-list attributes of revision 3.0, and a peaks
// text that is the zlib stream of the packed pairs.
TEST_F(CondenseTest, ScanElementLayout) {
  // The totals and base peaks come from the values as read, not from the stored floats. For a.pkl
  // the total is 10 + 60.5 + 50 = 120.5. In odd.pkl the intensities are 1e-40, -5 and 1e-300: the
  // largest is 1e-40, which makes 16777217 the base peak, and the sum prints as -5.
  ScanCase cases[] = {
      {"a.pkl", kA,
       "\n\t\tmsLevel=\"2\"\n\t\tpeaksCount=\"3\"\n\t\tbasePeakMz=\"200.126000\""
       "\n\t\tbasePeakIntensity=\"6.050000e+01\"\n\t\ttotIonCurrent=\"1.205000e+02\">",
       "<precursorMz precursorIntensity=\"1234.60\" precursorCharge=\"2\">500.250000</precursorMz>",
       {{100.0, 10}, {200.126, 60.5}, {300.5, 50}}},
      // Charge 0 in the file: charge 2 assumed, written as 0.
      {"b.pkl", kB,
       "\n\t\tmsLevel=\"2\"\n\t\tpeaksCount=\"1\"\n\t\tbasePeakMz=\"150.000000\""
       "\n\t\tbasePeakIntensity=\"5.000000e+00\"\n\t\ttotIonCurrent=\"5.000000e+00\">",
       "<precursorMz precursorIntensity=\"5000.40\" precursorCharge=\"0\">785.123460</precursorMz>",
       {{150.0, 5}}},
      {"c.pkl", kC,
       "\n\t\tmsLevel=\"2\"\n\t\tpeaksCount=\"2\"\n\t\tbasePeakMz=\"123.456789\""
       "\n\t\tbasePeakIntensity=\"9.999950e+04\"\n\t\ttotIonCurrent=\"9.999975e+04\">",
       "<precursorMz precursorIntensity=\"77.00\" precursorCharge=\"3\">1201.333330</precursorMz>",
       {{123.456789, 99999.5}, {1999.98765, 0.25}}},
      // Values a float holds only approximately, or not at all: the peaks are the floats
      // nearest to the values read, the attributes the values read.
      {"odd.pkl", "700\t10\t2\n16777217\t1e-40\n0.1\t-5\n300.000001\t1e-300\n",
       "\n\t\tmsLevel=\"2\"\n\t\tpeaksCount=\"3\"\n\t\tbasePeakMz=\"16777217.000000\""
       "\n\t\tbasePeakIntensity=\"1.000000e-40\"\n\t\ttotIonCurrent=\"-5.000000e+00\">",
       "<precursorMz precursorIntensity=\"10.00\" precursorCharge=\"2\">700.000000</precursorMz>",
       {{0.1, -5}, {300.000001, 1e-300}, {16777217, 1e-40}}},
  };
  for (const auto &c : cases) pkl(c.name, c.pkl);
  RunResult r = condense({"a.pkl", "b.pkl", "c.pkl", "odd.pkl"});
  ASSERT_EQ(r.status, 0) << r.out;
  // The last line of the page belongs to odd.pkl. Its m/z of 16777217 shows that the page prints
  // the value before it is narrowed to a float, which would give 16777216; the intensity 1e-40
  // appears as zero at six decimals.
  EXPECT_EQ(r.out.substr(r.out.rfind("\n<BR>")), "\n<BR>3 odd.pkl 3 700.00000 2 16777217.000000 0.000000");
  std::string bytes = output();
  for (size_t k = 0; k < std::size(cases); ++k) {
    const ScanCase &c = cases[k];
    std::string num = std::to_string(k + 1);
    size_t start = bytes.find("\n\t<scan num=\"" + num + "\"");
    ASSERT_NE(start, std::string::npos) << c.name;
    // 9 is the length of the closing tag with its line feed and tab, so the cut includes the whole
    // tag.
    size_t end = bytes.find("\n\t</scan>", start) + 9;
    std::string scan = bytes.substr(start, end - start);

    std::smatch peaks;
    // The compressed text and its length are taken from the output itself, so that the layout
    // comparison does not depend on them; both are verified separately afterwards. The matches
    // point into scan, which therefore has to stay unchanged while they are in use.
    ASSERT_TRUE(std::regex_search(scan, peaks, std::regex("compressedLen=\"([0-9]+)\">([A-Za-z0-9+/=]*)</peaks>")))
        << scan;
    std::string expected = "\n\t<scan num=\"" + num + "\"" + c.attributes +
                           "\n\t\t<scanOrigin parentFileID=\"" + sha1_of(install_.at(std::string("data/pkl/") + c.name)) +
                           "\" num=\"1\" parentFileName=\"" + c.name + "\"/>"
                           "\n\t\t" + c.precursor +
                           "\n\t\t<peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\" "
                           "compressionType=\"zlib\" compressedLen=\"" + peaks[1].str() + "\">" + peaks[2].str() +
                           "</peaks>"
                           "\n\t</scan>";
    EXPECT_EQ(scan, expected) << c.name;

    // The text is the one-call zlib compression (default level) of exactly the pairs.
    std::string raw = packed(c.peaks);
    // The buffer has the worst-case size that zlib states for this input. The variable length goes
    // into compress() as the capacity and comes back as the number of bytes used. As the streams
    // are compared byte for byte, test and program need a zlib that compresses alike.
    std::vector<unsigned char> compressed(compressBound(raw.size()));
    uLongf length = compressed.size();
    ASSERT_EQ(compress(compressed.data(), &length, reinterpret_cast<const Bytef *>(raw.data()), raw.size()), Z_OK);
    std::string stream = base64_decode(peaks[2].str());
    EXPECT_EQ(stream, std::string(reinterpret_cast<char *>(compressed.data()), length)) << c.name;
    // compressedLen counts the bytes of the zlib stream, not the longer base64 text made from it.
    EXPECT_EQ(peaks[1].str(), std::to_string(stream.size())) << c.name;
  }
}

TEST_F(CondenseTest, BasePeakIsTheMostIntenseAndTheFirstOfEqualOnes) {
  // The two peaks of intensity 40 are listed with m/z 300 first, but the expected base peak is
  // 100: the tie goes to the first in ascending m/z, not to the first in the file. The total is 40
  // + 40 + 10 = 90.
  pkl("d.pkl", "600\t1\t2\n300\t40\n100\t40\n200\t10\n");
  RunResult r = condense({"d.pkl"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(output().find("\n\t\tbasePeakMz=\"100.000000\"\n\t\tbasePeakIntensity=\"4.000000e+01\""
                          "\n\t\ttotIonCurrent=\"9.000000e+01\">"),
            std::string::npos)
      << output();
}

// A file with a parent line and no peaks is a scan of 0 peaks with the empty peaks text.
TEST_F(CondenseTest, AFileWithoutPeaksIsAnEmptyScan) {
  pkl("e.pkl", "612.5\t300\t2\n");
  RunResult r = condense({"a.pkl", "e.pkl"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.substr(r.out.rfind("\n<BR>")), "\n<BR>1 e.pkl 0 612.50000 2 0.000000 0.000000");
  std::string bytes = output();
  size_t start = bytes.find("\n\t<scan num=\"2\"");
  std::string scan = bytes.substr(start, bytes.find("\n\t</scan>", start) + 9 - start);
  // With no pairs to compress, the element says compression type none and length 0 instead of
  // zlib. The base peak and the total are written as zeros, and the origin and precursor are the
  // same as for any other scan.
  EXPECT_EQ(scan, "\n\t<scan num=\"2\"\n\t\tmsLevel=\"2\"\n\t\tpeaksCount=\"0\"\n\t\tbasePeakMz=\"0.000000\""
                  "\n\t\tbasePeakIntensity=\"0.000000e+00\"\n\t\ttotIonCurrent=\"0.000000e+00\">"
                  "\n\t\t<scanOrigin parentFileID=\"" + sha1_of(install_.at("data/pkl/e.pkl")) +
                  "\" num=\"1\" parentFileName=\"e.pkl\"/>"
                  "\n\t\t<precursorMz precursorIntensity=\"300.00\" precursorCharge=\"2\">612.500000</precursorMz>"
                  "\n\t\t<peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\" "
                  "compressionType=\"none\" compressedLen=\"0\">AAAAAAAAAAA=</peaks>"
                  "\n\t</scan>");
  std::string out;
  EXPECT_EQ(run_command("python3 '" + source_path("tests/tools/check_mzxml.py") + "' '" + output_path() + "'", &out), 0)
      << out;
}

// What the expansion job writes for a scan: the PKL layout, parent with four decimals,
// peaks with two and one.
std::string pkl_layout(double mz, double intensity, int charge, const std::vector<std::pair<double, double>> &peaks) {
  // Both the source and what is read back go through this one function, so they are compared as
  // text at the layout's precision. An m/z of 123.456789 counts as equal to anything that also
  // prints as 123.46.
  std::string text = format("%0.4f\t%.0f\t%d", mz, intensity, charge);
  for (const auto &[peak_mz, peak_intensity] : peaks) text += format("\n%.2f\t%.1f", peak_mz, peak_intensity);
  return text;
}

// Condensing a generated run and reading every scan back gives each file's precursor and
// peaks at the precision of the PKL layout (peaks as the 32-bit floats they are stored
// in), and its name and digest.
TEST_F(CondenseTest, EverySpectrumComesBack) {
  std::string out;
  // The fixed seed makes the generated run the same each time, so a failure can be repeated.
  ASSERT_EQ(run_command("python3 '" + source_path("scripts/generate_pkl_run.py") + "' '" + install_.at("gen") +
                            "' --run run9 --spectra 120 --peaks 225 --seed 11",
                        &out),
            0)
      << out;
  RunResult r = run_cgi_request(install_, condense_request("queryFilesListFile=gen/run9.list", "gen/run9/", "gen/",
                                                            "run9.mzXML", "data/run.raw"));
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 2000);
  std::string path = install_.at("gen/run9.mzXML");

  std::vector<std::string> names;
  std::istringstream list(read_file(install_.at("gen/run9.list")));
  for (std::string name; std::getline(list, name);) names.push_back(name);
  ASSERT_EQ(names.size(), 120u);

  // The readers print progress lines, which are kept out of the test's report. gtest reports
  // failures on standard output too, so differences are collected in a list and the expectations
  // come after quiet.finish().
  StdoutCapture quiet;
  int count = 0;
  int64_t *offsets = nullptr;
  // Scans are numbered from 1 in this array: offsets[1] is the first scan, and the name belonging
  // to scan k is names[k - 1]. The array and the stream are the caller's to release.
  FILE *stream = openMZXMLscanIndex(path.c_str(), &count, &offsets);
  std::vector<std::string> failures;
  // The second bound keeps the index into names valid if more scans than expected are found. The
  // count itself is checked after the loop.
  for (int k = 1; k <= count && k <= 120; ++k) {
    std::string file = install_.at("gen/run9/" + names[static_cast<size_t>(k - 1)]);
    PklSource source = parse_pkl(read_file(file));
    ScanRecord *scan = nullptr;
    PrecursorRecord *precursor = nullptr;
    ParentFileRecord *origin = nullptr;
    readScanHeaderMZXMLfile(stream, offsets[k], &scan, &precursor, &origin);
    PeakPair *pairs = nullptr;
    // The header has to be read first, because the number of peaks to read comes from its record.
    readPeaksMZXMLfile(stream, offsets[k], &pairs, scan->peaksCount);

    std::vector<std::pair<double, double>> stored, read_back;
    // The source values are narrowed to floats before formatting, as the file stores them so;
    // formatting the original doubles could round differently in the last printed digit.
    for (const auto &[mz, intensity] : source.peaks)
      stored.emplace_back(static_cast<float>(mz), static_cast<float>(intensity));
    for (int32_t i = 0; i < scan->peaksCount; ++i) read_back.emplace_back(pairs[i].mz, pairs[i].intensity);
    std::string expected = pkl_layout(source.mz, source.intensity, source.charge, stored);
    std::string actual = pkl_layout(precursor->precursorMz, precursor->precursorIntensity,
                                    precursor->precursorCharge, read_back);
    if (actual != expected) failures.push_back(names[static_cast<size_t>(k - 1)]);
    if (origin->parentFileName != names[static_cast<size_t>(k - 1)] || origin->parentFileID != sha1_of(file))
      failures.push_back(names[static_cast<size_t>(k - 1)] + " origin");

    gen_free(pairs, "test");
    freeScanRecord(scan);
    gen_free(precursor, "test");
    // The name is released separately and before its record, since the pointer to it could not be
    // reached afterwards.
    gen_free(const_cast<char *>(origin->parentFileName), "test");
    freeParentFileRecords(origin, 1);
  }
  gen_free(offsets, "test");
  gen_close_stream(stream, "test");
  quiet.finish();
  EXPECT_EQ(count, 120);
  // The message is evaluated on failure alone, so front() is not called on an empty list.
  EXPECT_TRUE(failures.empty()) << failures.size() << " differ, first " << failures.front();

  out.clear();
  EXPECT_EQ(run_command("python3 '" + source_path("tests/tools/check_mzxml.py") + "' '" + path + "'", &out), 0) << out;
  EXPECT_EQ(out, "OK 120 scans\n");
}

// The console browser shows every condensed scan with its precursor and peaks.
TEST_F(CondenseTest, TheBrowserShowsEveryScan) {
  RunResult r = condense({"c.pkl", "a.pkl", "b.pkl"});
  ASSERT_EQ(r.status, 0) << r.out;
  Invocation browse;
  browse.cwd = install_.path();
  browse.args = {"data/run.mzXML"};
  // Scans are asked for by their number in the document, so 1, 2 and 3 are c.pkl, a.pkl and b.pkl,
  // the order in which they were listed.
  browse.stdin_text = "1\n\n2\n\n3\n\nq\n";
  RunResult shown = run_program(browse);
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(compare_golden("condense/browse_three_scans.out", shown.out), "");
  // The browser prints m/z with two decimals and intensity with one: 1999.98765 becomes 1999.99,
  // and 0.25, an exact tie in binary, becomes 0.2.
  for (const char *peaks : {"\n123.46\t99999.5\n1999.99\t0.2\n", "\n100.00\t10.0\n200.13\t60.5\n300.50\t50.0\n",
                            "\n150.00\t5.0\n"})
    EXPECT_NE(shown.out.find(peaks), std::string::npos) << peaks;
  // The charge shown is the stored 0; the charge 2 assumed while condensing appears on the job's
  // page but not in the file.
  EXPECT_NE(shown.out.find("\t\tprecursorMz\t785.123460\n\t\tprecursorCharge\t0\n"), std::string::npos);
}

TEST_F(CondenseTest, WellFormedAndValidButForTheKnownDepartures) {
  RunResult r = condense({"c.pkl", "a.pkl", "b.pkl"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string out;
  EXPECT_EQ(run_command("xmllint --noout '" + output_path() + "'", &out), 0) << out;
  EXPECT_EQ(out, "");

  // The catalog maps the schema's references to local copies and --nonet forbids fetching, so the
  // result does not depend on a network.
  std::string schema = "XML_CATALOG_FILES='" + data_path("schema/local/catalog.xml") +
                       "' xmllint --nonet --noout --schema '" + data_path("schema/local/mzXML_idx_3.0.xsd") + "' ";
  out.clear();
  // xmllint exits with 3 for a document that is well-formed but does not validate, which separates
  // this from a parse error or an unreadable schema.
  EXPECT_EQ(run_command(schema + "'" + output_path() + "'", &out), 3) << out;
  for (const char *departure :
       {"attribute 'parentFileName': The attribute 'parentFileName' is not allowed", "of keyref",
        "attribute 'precursorCharge': '0' is not a valid value",
        "'c.pkl' is not a valid value of the atomic type 'xs:positiveInteger'",
        "index': This element is not expected"})
    EXPECT_NE(out.find(departure), std::string::npos) << departure << "\n" << out;

  // With exactly those points taken out, the file is valid.
  std::string bytes = output();
  bytes = std::regex_replace(bytes, std::regex("\n\t\t<scanOrigin [^>]*/>"), "");
  bytes = std::regex_replace(bytes, std::regex(" precursorCharge=\"0\""), "");
  // The class [^] matches line feeds as well, which a dot would not, and the lazy repeat stops at
  // the first closing tag, so the scan index that follows stays in place. After these cuts the
  // offsets and the digest no longer fit the bytes, which does not matter to a schema check.
  bytes = std::regex_replace(bytes, std::regex("\n<index name=\"parentFileName\">[^]*?\n</index>"), "");
  bytes = std::regex_replace(bytes, std::regex("\n<indexOffset name=\"parentFileName\">[0-9]+</indexOffset>"), "");
  std::string stripped = install_.write("stripped.mzXML", bytes);
  out.clear();
  EXPECT_EQ(run_command(schema + "'" + stripped + "'", &out), 0) << out;
}

// Names that are markup: the document stays well-formed, the scan is found under the
// name as listed, and the page shows the names as text.
TEST_F(CondenseTest, NamesHoldingMarkup) {
  install_.write("data/R&D <1>/x&y <2>.pkl", kA);
  // In the query a '+' stands for a space and %26, %3C and %3E for '&', '<' and '>', so this names
  // the directory and file written above.
  RunResult r = run_cgi_request(install_, condense_request("queryFiles=x%26y+%3C2%3E.pkl", "data/R%26D+%3C1%3E/",
                                                            "data/", "run.mzXML", "data/run.raw"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, dispatch_lines(1, "data/R&amp;D &lt;1&gt;/") +
                       "<BR>numSpectraMSMS: 1 directory: data/R&amp;D &lt;1&gt;/"
                       "\n<BR>0 x&amp;y &lt;2&gt;.pkl 3 500.25000 2 300.500000 50.000000");
  std::string bytes = output();
  EXPECT_NE(bytes.find(" parentFileName=\"x&amp;y &lt;2&gt;.pkl\"/>"), std::string::npos);
  EXPECT_NE(bytes.find("\n\t<offset id=\"x&amp;y &lt;2&gt;.pkl\">"), std::string::npos);

  std::string out;
  EXPECT_EQ(run_command("xmllint --noout '" + output_path() + "'", &out), 0) << out;
  out.clear();
  EXPECT_EQ(run_command("python3 '" + source_path("tests/tools/check_mzxml.py") + "' '" + output_path() + "'", &out), 0)
      << out;

  // The program's own header parser gives the name back as listed.
  StdoutCapture quiet;
  int count = 0;
  int64_t *offsets = nullptr;
  FILE *stream = openMZXMLscanIndex(output_path().c_str(), &count, &offsets);
  ScanRecord *scan = nullptr;
  PrecursorRecord *precursor = nullptr;
  ParentFileRecord *origin = nullptr;
  readScanHeaderMZXMLfile(stream, offsets[1], &scan, &precursor, &origin);
  // Output is restored before the expectations, so that a failure is visible in the test's report.
  quiet.finish();
  EXPECT_STREQ(origin->parentFileName, "x&y <2>.pkl");
  EXPECT_EQ(origin->parentFileID, sha1_of(install_.at("data/R&D <1>/x&y <2>.pkl")));
  freeScanRecord(scan);
  gen_free(precursor, "test");
  gen_free(const_cast<char *>(origin->parentFileName), "test");
  freeParentFileRecords(origin, 1);
  gen_free(offsets, "test");
  gen_close_stream(stream, "test");
}

// A file whose name is no dialect's is a PKL file: the same scan as from a.pkl, under
// its own name.
TEST_F(CondenseTest, AFileOfNoDialectsNameIsAPklFile) {
  pkl("other.txt", kA);
  RunResult r = condense({"other.txt"});
  EXPECT_EQ(r.status, 0) << r.out;
  // Apart from the name, this is the line that a.pkl gives, so the text was parsed in the same
  // way.
  EXPECT_EQ(r.out, dispatch_lines(1) + "<BR>numSpectraMSMS: 1 directory: data/pkl/"
                                       "\n<BR>0 other.txt 3 500.25000 2 300.500000 50.000000");
  std::string bytes = output();
  EXPECT_NE(bytes.find("parentFileName=\"other.txt\"/>\n\t\t<precursorMz precursorIntensity=\"1234.60\" "
                       "precursorCharge=\"2\">500.250000</precursorMz>"),
            std::string::npos)
      << bytes;
}

// ---- Failures: never an output under the final name but a complete one ------------

struct FailureCase {
  const char *what;
  std::vector<std::string> names;
  std::string extra;      // more request entries (a later entry overrides)
  std::string out_after;  // stdout after the dispatch lines
  int status;
};

// Each case starts from an earlier output file and a listing of the data directory, and both must
// be the same after the failed run. The listing would also reveal a partial file under another
// name.
TEST_F(CondenseTest, FailuresLeaveTheEarlierFileAndNoOther) {
  // A directory with a PKL name can be opened but not read, which reaches the read error rather
  // than the open error.
  install_.mkdir("data/pkl/sub.pkl");
  pkl("empty.pkl", "");
  pkl("blank.pkl", "\n\n");
  pkl("garbage.pkl", "this is not\na peak list\n");
  // The length is given explicitly because the bytes include zeros; without it the string would
  // end after the third byte.
  pkl("binary.pkl", std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10));
  auto page = [](const std::string &lines) { return error_page(lines); };
  // Four kinds of unusable content end in this one message, because the test is whether the parent
  // line yields an m/z above 0, not what else the file holds.
  auto no_spectrum = [&](const std::string &name) {
    return page("No precursor m/z above 0 in the parent line of the peak-list file.\n<BR>readInSpectra\n<BR>"
                "Filename = data/pkl/" + name + ".\n<BR>");
  };
  // The expected output shows how far the job got. A bad PKL file ends it before the
  // numSpectraMSMS line, even when good files precede it; an unreadable data file or a missing
  // output directory is noticed after that line, once the spectra have been read.
  FailureCase cases[] = {
      {"missing PKL file", {"a.pkl", "missing.pkl", "b.pkl"}, "",
       page("File open (fopen) failure.\n<BR>Function name: get_file_info.\n<BR>Filename = data/pkl/missing.pkl.\n<BR>"
            "System error message: No such file or directory.\n<BR>"),
       1},
      {"directory", {"a.pkl", "sub.pkl"}, "",
       page("File read (fread) failure.\n<BR>Function name: get_file_info.\n<BR>Filename = data/pkl/sub.pkl.\n<BR>"
            "System error message: Is a directory.\n<BR>"),
       1},
      {"empty file", {"a.pkl", "empty.pkl"}, "", no_spectrum("empty.pkl"), 1},
      {"only line feeds", {"blank.pkl"}, "", no_spectrum("blank.pkl"), 1},
      {"text", {"garbage.pkl", "a.pkl"}, "", no_spectrum("garbage.pkl"), 1},
      {"binary", {"binary.pkl"}, "", no_spectrum("binary.pkl"), 1},
      {"unreadable data file", {"a.pkl", "b.pkl"}, "&sifterDataFilename=data/nowhere.raw",
       "<BR>numSpectraMSMS: 2 directory: data/pkl/\n<BR>Sha1 calculation unable to open file: data/nowhere.raw", 255},
      {"missing output directory", {"a.pkl"}, "&logFileDir=data/none/",
       "<BR>numSpectraMSMS: 1 directory: data/pkl/" +
           page("File open (fopen) failure.\n<BR>Function: openMZXMLfileForWriting\n<BR>Filename = "
                "data/none/run.mzXML.\n<BR>System error message: No such file or directory.\n<BR>"),
       1},
  };
  for (const auto &c : cases) {
    install_.write("data/run.mzXML", "an earlier run\n");
    std::vector<std::string> before = list_files(install_.at("data"));
    RunResult r = condense(c.names, c.extra);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out, dispatch_lines(static_cast<int>(c.names.size())) + c.out_after) << c.what;
    EXPECT_EQ(read_file(output_path()), "an earlier run\n") << c.what;
    EXPECT_EQ(list_files(install_.at("data")), before) << c.what;
  }
}

// A disk that fills while the document is written: status 1, the earlier file intact and
// no partial file, whether the disk fills at the end or half-way through the scans.
TEST_F(CondenseTest, AFullDiskLeavesTheEarlierFile) {
  std::string out;
  ASSERT_EQ(run_command("python3 '" + source_path("scripts/generate_pkl_run.py") + "' '" + install_.at("data") +
                            "' --run big --spectra 60 --seed 5",
                        &out),
            0)
      << out;
  struct Case {
    std::string files;
    std::string query_dir;
    int limit;
  } cases[] = {
      {inline_list({"c.pkl", "a.pkl", "b.pkl"}), "data/pkl/", 2000},
      {"queryFilesListFile=data/big.list", "data/big/", 100000},
  };
  for (const auto &c : cases) {
    install_.write("data/run.mzXML", "an earlier run\n");
    std::vector<std::string> before = list_files(install_.at("data"));
    CgiRequest job = request(c.files, "&queryDir=" + c.query_dir);
    // The limit on file size plays the full disk: writes beyond it fail with "File too large".
    // Both limits are smaller than the document being written, so neither run can finish.
    job.file_size_limit = c.limit;
    RunResult r = run_cgi_request(install_, job);
    EXPECT_EQ(r.status, 1) << c.limit;
    // Exceeding a file size limit ends a process by signal unless it arranges otherwise. The
    // program has to survive that to print its error page and exit by itself.
    EXPECT_FALSE(r.signaled);
    EXPECT_EQ(r.out.substr(r.out.find(kErrorPageHead)),
              error_page("File write (fflush) failure.\n<BR>Function: writeMZXMLfooter\n<BR>Filename = "
                         "data/run.mzXML.\n<BR>System error message: File too large.\n<BR>"))
        << c.limit;
    EXPECT_EQ(read_file(output_path()), "an earlier run\n") << c.limit;
    EXPECT_EQ(list_files(install_.at("data")), before) << c.limit;

    // The same run with room to spare succeeds.
    job.file_size_limit = -1;
    // Success without the limit shows that the limit caused the failure, not the request or the
    // input files.
    r = run_cgi_request(install_, job);
    EXPECT_EQ(r.status, 0) << c.limit;
  }
}

// In the peak-picking mode the page file takes the error page; standard output keeps
// only the progress lines.
TEST_F(CondenseTest, PeakPickerErrorPageGoesToItsPageFile) {
  install_.mkdir("pages");
  RunResult r = run_cgi_request(
      install_, "sifterMode=Peak-Picker&resultsSifterDir=pages&queryFiles=a.pkl%0D%0Amissing.pkl&queryDir=data/pkl/"
                "&logFileDir=data/&output_filename=run1.mzXML&sifterDataFilename=data/run.raw");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, dispatch_lines(2, "data/pkl/", "run1.mzXML"));
  // The page file lies in resultsSifterDir and is named after the output file with ".htm" added.
  // The error page is searched for within it, as the page may hold other text too.
  std::string page = read_file(install_.at("pages/run1.mzXML.htm"));
  EXPECT_NE(page.find(error_page("File open (fopen) failure.\n<BR>Function name: get_file_info.\n<BR>"
                                 "Filename = data/pkl/missing.pkl.\n<BR>System error message: No such file or "
                                 "directory.\n<BR>")),
            std::string::npos)
      << page;
  EXPECT_FALSE(file_exists(install_.at("data/run1.mzXML")));
}

}  // namespace
