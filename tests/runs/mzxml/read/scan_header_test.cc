#include "runs/mzxml/read/scan_header.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "support/gen.h"

namespace {

// What the parser returned, copied out so the records can be released at once.
struct Header {
  ScanRecord scan;
  std::string polarity, scanType, msMassAnalyzer;
  PrecursorRecord precursor;
  int32_t originNum = 0;
  std::string parentFileID, parentFileName;
};

Header parse(const std::string &text, int64_t offset = 0) {
  std::string bytes = text;
  FILE *stream = fmemopen(bytes.data(), bytes.size() == 0 ? 1 : bytes.size(), "r");
  ScanRecord *scan = nullptr;
  PrecursorRecord *precursor = nullptr;
  ParentFileRecord *origin = nullptr;
  EXPECT_EQ(readScanHeaderMZXMLfile(stream, offset, &scan, &precursor, &origin), 0);
  fclose(stream);
  Header h;
  h.scan = *scan;
  h.scan.polarity = h.scan.scanType = h.scan.msMassAnalyzer = nullptr;
  h.polarity = scan->polarity;
  h.scanType = scan->scanType;
  h.msMassAnalyzer = scan->msMassAnalyzer;
  h.precursor = *precursor;
  h.originNum = origin->num;
  h.parentFileID = origin->parentFileID;
  h.parentFileName = origin->parentFileName;
  gen_free(const_cast<char *>(origin->parentFileName), "test");
  freeParentFileRecords(origin, 1);
  freeScanRecord(scan);
  gen_free(precursor, "test");
  return h;
}

const char *const kPeaksLine =
    "\t\t<peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\" "
    "compressionType=\"none\" compressedLen=\"0\">QsgAAENIAAA=</peaks>\n";

// A scan as the writer lays it out: one attribute per line, then scanOrigin,
// precursorMz and peaks each on a line of their own.
std::string writer_scan() {
  return std::string("\t<scan num=\"12\"\n") +
         "\t\tmsLevel=\"2\"\n"
         "\t\tpeaksCount=\"340\"\n"
         "\t\tpolarity=\"+\"\n"
         "\t\tscanType=\"Full\"\n"
         "\t\tcentroided=\"1\"\n"
         "\t\tretentionTime=\"PT1234.56S\"\n"
         "\t\tcollisionEnergy=\"35.00\"\n"
         "\t\tstartMz=\"100.0\"\n"
         "\t\tendMz=\"2000.0\"\n"
         "\t\tlowMz=\"110.5\"\n"
         "\t\thighMz=\"1990.5\"\n"
         "\t\tbasePeakMz=\"445.347000\"\n"
         "\t\tbasePeakIntensity=\"1.200530e+05\"\n"
         "\t\ttotIonCurrent=\"1.667550e+07\"\n"
         "\t\tscanEvent=\"3\"\n"
         "\t\tscanEventTrigger=\"0\"\n"
         "\t\tmsMassAnalyzer=\"unknown\">\n"
         "\t\t<scanOrigin parentFileID=\"da39a3ee5e6b4b0d3255bfef95601890afd80709\" num=\"1\" "
         "parentFileName=\"run7.1002.1002.2.pkl\"/>\n"
         "\t\t<precursorMz precursorIntensity=\"5000.00\" precursorCharge=\"2\">785.123400</precursorMz>\n" +
         kPeaksLine + "\t</scan>\n";
}

TEST(ReadScanHeader, EveryValueOfAWriterLaidOutScan) {
  Header h = parse("\n" + writer_scan(), 1);
  EXPECT_EQ(h.scan.num, 12);
  EXPECT_EQ(h.scan.msLevel, 2);
  EXPECT_EQ(h.scan.peaksCount, 340);
  EXPECT_EQ(h.polarity, "+");
  EXPECT_EQ(h.scanType, "Full");
  EXPECT_EQ(h.scan.centroided, 1);
  EXPECT_EQ(h.scan.deisotoped, 0);
  EXPECT_EQ(h.scan.chargeDeconvoluted, 0);
  EXPECT_DOUBLE_EQ(h.scan.retentionTime, 1234.56);
  EXPECT_DOUBLE_EQ(h.scan.collisionEnergy, 35.0);
  EXPECT_DOUBLE_EQ(h.scan.startMz, 100.0);
  EXPECT_DOUBLE_EQ(h.scan.endMz, 2000.0);
  EXPECT_DOUBLE_EQ(h.scan.lowMz, 110.5);
  EXPECT_DOUBLE_EQ(h.scan.highMz, 1990.5);
  EXPECT_DOUBLE_EQ(h.scan.basePeakMz, 445.347);
  EXPECT_DOUBLE_EQ(h.scan.basePeakIntensity, 120053.0);
  EXPECT_DOUBLE_EQ(h.scan.totIonCurrent, 16675500.0);
  EXPECT_EQ(h.scan.scanEvent, 3);
  EXPECT_EQ(h.scan.scanEventTrigger, 0);
  EXPECT_EQ(h.msMassAnalyzer, "unknown");
  EXPECT_EQ(h.originNum, 1);
  EXPECT_EQ(h.parentFileID, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(h.parentFileName, "run7.1002.1002.2.pkl");
  EXPECT_DOUBLE_EQ(h.precursor.precursorMz, 785.1234);
  EXPECT_DOUBLE_EQ(h.precursor.precursorIntensity, 5000.0);
  EXPECT_EQ(h.precursor.precursorCharge, 2);
  EXPECT_EQ(h.precursor.precursorScanNum, 0);
}

TEST(ReadScanHeader, ScanWithoutOriginOrPrecursor) {
  Header h = parse("<scan num=\"4\"\n msLevel=\"1\"\n peaksCount=\"1\">\n" + std::string(kPeaksLine));
  EXPECT_EQ(h.scan.num, 4);
  EXPECT_EQ(h.scan.msLevel, 1);
  EXPECT_EQ(h.originNum, 0);
  EXPECT_EQ(h.parentFileID, "");
  EXPECT_EQ(h.parentFileName, "");
  EXPECT_EQ(h.precursor.precursorMz, 0);
  EXPECT_EQ(h.precursor.precursorIntensity, 0);
  EXPECT_EQ(h.precursor.precursorCharge, 0);
  EXPECT_EQ(h.precursor.precursorScanNum, 0);
  // Absent values are zeros and empty texts, scanEvent included.
  EXPECT_EQ(h.scan.scanEvent, 0);
  EXPECT_EQ(h.scan.scanEventTrigger, 0);
  EXPECT_EQ(h.polarity, "");
  EXPECT_EQ(h.msMassAnalyzer, "");
  EXPECT_EQ(h.scan.retentionTime, 0);
}

TEST(ReadScanHeader, AttributesOnTheScanTagsOwnLine) {
  Header h = parse(
      "<scan num=\"1\" retentionTime=\"PT0.00000000S\" polarity=\"-\" msLevel=\"1\" "
      "peaksCount=\"22431\" deisotoped=\"1\" chargeDeconvoluted=\"1\" lowMz=\"999.93879118\" "
      "highMz=\"10001.92510912\" basePeakMz=\"4210.26107431\">\r\n"
      "<peaks precision=\"32\" byteOrder=\"network\" pairOrder=\"m/z-int\">AAAA</peaks>\r\n");
  EXPECT_EQ(h.scan.num, 1);
  EXPECT_EQ(h.scan.msLevel, 1);
  EXPECT_EQ(h.scan.peaksCount, 22431);
  EXPECT_EQ(h.polarity, "-");
  EXPECT_EQ(h.scan.deisotoped, 1);
  EXPECT_EQ(h.scan.chargeDeconvoluted, 1);
  EXPECT_DOUBLE_EQ(h.scan.lowMz, 999.93879118);
  EXPECT_DOUBLE_EQ(h.scan.highMz, 10001.92510912);
  EXPECT_DOUBLE_EQ(h.scan.basePeakMz, 4210.26107431);
}

TEST(ReadScanHeader, StartTagSharingTheLineOfThePeaksIsNotRead) {
  Header h = parse("<scan num=\"5\" msLevel=\"1\" peaksCount=\"1\">" + std::string(kPeaksLine));
  EXPECT_EQ(h.scan.num, 0);
  EXPECT_EQ(h.scan.msLevel, 0);
  EXPECT_EQ(h.scan.peaksCount, 0);
}

TEST(ReadScanHeader, TextValuesAreExactlyBetweenTheirQuotes) {
  struct Case {
    const char *line;
    const char *polarity, *scanType, *analyzer;
  } cases[] = {
      {"scanType=\"Full ms\"", "", "Full ms", ""},
      {"msMassAnalyzer=\"FTMS\"", "", "", "FTMS"},
      {"polarity=\"+\">", "+", "", ""},
      {"msMassAnalyzer=\"unknown\">", "", "", "unknown"},
      {"polarity=\"+\" scanType=\"SIM\" msMassAnalyzer=\"ion trap\">", "+", "SIM", "ion trap"},
      {"scanType=\"\"", "", "", ""},
      {"scanType=\"a&amp;b &lt;c&gt;\"", "", "a&b <c>", ""},
      {"polarity=\"+\"\r", "+", "", ""},
      // A value whose closing quote is missing runs to the end of its line.
      {"scanType=\"zoom", "", "zoom", ""},
  };
  for (const auto &c : cases) {
    Header h = parse("<scan num=\"1\"\n" + std::string(c.line) + "\n" + kPeaksLine);
    EXPECT_EQ(h.polarity, c.polarity) << c.line;
    EXPECT_EQ(h.scanType, c.scanType) << c.line;
    EXPECT_EQ(h.msMassAnalyzer, c.analyzer) << c.line;
  }
}

TEST(ReadScanHeader, LaterLinesOverwriteEarlierValues) {
  Header h = parse("<scan num=\"1\"\nscanType=\"Full\"\nscanType=\"\"\nmsLevel=\"1\"\nmsLevel=\"x\"\n" +
                   std::string(kPeaksLine));
  EXPECT_EQ(h.scanType, "");
  // A value that is no number leaves the one before.
  EXPECT_EQ(h.scan.msLevel, 1);
}

TEST(ReadScanHeader, TextsAreCutToTheirBuffers) {
  std::string long_text(300, 'x');
  Header h = parse("<scan num=\"1\"\nscanType=\"" + long_text + "\"\npolarity=\"" + long_text +
                   "\"\nmsMassAnalyzer=\"" + long_text + "\"\n<scanOrigin parentFileID=\"" +
                   std::string(150, 'i') + "\" parentFileName=\"" + std::string(300, 'n') +
                   "\"/>\n" + kPeaksLine);
  EXPECT_EQ(h.scanType, std::string(127, 'x'));
  EXPECT_EQ(h.polarity, std::string(127, 'x'));
  EXPECT_EQ(h.msMassAnalyzer, std::string(63, 'x'));
  EXPECT_EQ(h.parentFileID, std::string(127, 'i'));
  EXPECT_EQ(h.parentFileName, std::string(255, 'n'));
}

TEST(ReadScanHeader, RetentionTimeIsAnXmlDuration) {
  struct Case {
    const char *text;
    double seconds;
  } cases[] = {
      {"PT2M3S", 123},   {"PT1234.56S", 1234.56}, {"PT1H", 3600},       {"PT1H30M", 5400},
      {"P1DT1H1M1.5S", 90061.5}, {"P2D", 172800}, {"PT0S", 0},         {"PT.5S", 0.5},
      {"PT7.S", 7},      {"-PT5S", -5},         {"PT0.00000000S", 0},
      // Not a duration, or none of its parts readable: the value stays 0.
      {"abc", 0},        {"PT", 0},             {"P", 0},             {"1234", 0},
      {"P1Y", 0},        {"P1M", 0},            {"PT5", 0},           {"PTS", 0},
      {"PT-5S", 0},      {"", 0},
      // Parts out of order end the reading where they go wrong.
      {"PT3S2M", 3},     {"PT1M1M", 60},        {"P1DT2D", 86400},
  };
  for (const auto &c : cases) {
    Header h = parse("<scan num=\"1\"\nretentionTime=\"" + std::string(c.text) + "\"\n" + kPeaksLine);
    EXPECT_DOUBLE_EQ(h.scan.retentionTime, c.seconds) << c.text;
  }
}

TEST(ReadScanHeader, NumbersAsScanFormatsReadThem) {
  Header h = parse("<scan num=\" 7\"\nmsLevel=\"+2\"\npeaksCount=\"99999999999\"\ncentroided=\"-3\"\n"
                   "collisionEnergy=\"1e2\"\nlowMz=\" -4.5\"\nscanEvent=\"oops\"\n" +
                   std::string(kPeaksLine));
  EXPECT_EQ(h.scan.num, 7);
  EXPECT_EQ(h.scan.msLevel, 2);
  EXPECT_EQ(h.scan.peaksCount, INT32_MAX);
  EXPECT_EQ(h.scan.centroided, -3);
  EXPECT_DOUBLE_EQ(h.scan.collisionEnergy, 100);
  EXPECT_DOUBLE_EQ(h.scan.lowMz, -4.5);
  EXPECT_EQ(h.scan.scanEvent, 0);
}

TEST(ReadScanHeader, PrecursorScanNumberStartsRightAfterTheQuote) {
  Header h = parse("<scan num=\"2\" msLevel=\"2\"\n<precursorMz precursorScanNum=\"4711\" "
                   "precursorIntensity=\"12.5\">400.5</precursorMz>\n" +
                   std::string(kPeaksLine));
  EXPECT_EQ(h.precursor.precursorScanNum, 4711);
  EXPECT_DOUBLE_EQ(h.precursor.precursorIntensity, 12.5);
  EXPECT_DOUBLE_EQ(h.precursor.precursorMz, 400.5);
}

TEST(ReadScanHeader, PrecursorOverTwoLines) {
  Header h = parse("<scan num=\"2\" msLevel=\"2\"\n"
                   "<precursorMz precursorIntensity=\"5000\" precursorCharge=\"3\"\n"
                   "   precursorScanNum=\"7\">512.25</precursorMz>\n" +
                   std::string(kPeaksLine));
  EXPECT_DOUBLE_EQ(h.precursor.precursorIntensity, 5000);
  EXPECT_EQ(h.precursor.precursorCharge, 3);
  EXPECT_EQ(h.precursor.precursorScanNum, 7);
  EXPECT_DOUBLE_EQ(h.precursor.precursorMz, 512.25);
}

TEST(ReadScanHeader, PrecursorWithoutAttributesIsNotRecognised) {
  Header h = parse("<scan num=\"2\" msLevel=\"2\"\n<precursorMz>785.1</precursorMz>\n" +
                   std::string(kPeaksLine));
  EXPECT_EQ(h.precursor.precursorMz, 0);
  EXPECT_EQ(h.scan.msLevel, 2);
}

TEST(ReadScanHeader, ScanOriginClosedLaterStillFindsThePrecursor) {
  Header h = parse("<scan num=\"2\" msLevel=\"2\"\n"
                   "<scanOrigin parentFileID=\"abc\" num=\"9\" parentFileName=\"x.pkl\"></scanOrigin>\n"
                   "<precursorMz precursorIntensity=\"10\" precursorCharge=\"1\">300.5</precursorMz>\n" +
                   std::string(kPeaksLine));
  EXPECT_EQ(h.originNum, 9);
  EXPECT_EQ(h.parentFileName, "x.pkl");
  EXPECT_DOUBLE_EQ(h.precursor.precursorMz, 300.5);
  EXPECT_EQ(h.precursor.precursorCharge, 1);
}

TEST(ReadScanHeader, EscapedParentFileTextsAreUnescaped) {
  Header h = parse("<scan num=\"2\" msLevel=\"2\"\n"
                   "<scanOrigin parentFileID=\"&lt;id&gt;\" num=\"1\" "
                   "parentFileName=\"R&amp;D &quot;7&quot; &apos;a&apos;.pkl\"/>\n" +
                   std::string(kPeaksLine));
  EXPECT_EQ(h.parentFileID, "<id>");
  EXPECT_EQ(h.parentFileName, "R&D \"7\" 'a'.pkl");
}

TEST(ReadScanHeader, NegativeOffsetReadsNothing) {
  Header h = parse(writer_scan(), -1);
  EXPECT_EQ(h.scan.num, 0);
  EXPECT_EQ(h.scan.peaksCount, 0);
  EXPECT_EQ(h.scan.msLevel, 0);
  EXPECT_EQ(h.polarity, "");
  EXPECT_EQ(h.parentFileName, "");
  EXPECT_EQ(h.precursor.precursorMz, 0);
}

TEST(ReadScanHeader, OffsetIntoTheMiddleOfALine) {
  std::string text = "<scan num=\"3\" msLevel=\"2\"\n" + std::string(kPeaksLine);
  Header h = parse(text, static_cast<int64_t>(text.find("um=")));
  EXPECT_EQ(h.scan.num, 0);
  EXPECT_EQ(h.scan.msLevel, 2);
  Header past = parse(text, 100000);
  EXPECT_EQ(past.scan.msLevel, 0);
}

TEST(ReadScanHeader, LongLinesAreSeenInPieces) {
  // The attribute after the 511th character is found in the line's second piece.
  std::string filter(600, 'f');
  Header h = parse("<scan num=\"8\" filterLine=\"" + filter + "\" msLevel=\"2\"\n" +
                   std::string(kPeaksLine));
  EXPECT_EQ(h.scan.num, 8);
  EXPECT_EQ(h.scan.msLevel, 2);
}

TEST(ReadScanHeader, EveryTruncationOfAScanReadsSafely) {
  std::string full = writer_scan();
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    Header h = parse(full.substr(0, cut));
    if (cut == full.size()) {
      EXPECT_DOUBLE_EQ(h.precursor.precursorMz, 785.1234);
    }
  }
  Header empty = parse("");
  EXPECT_EQ(empty.scan.num, 0);
}

TEST(ReadScanHeader, GarbageReadsAsZeros) {
  std::string garbage;
  for (int i = 0; i < 5000; ++i) garbage += static_cast<char>((i * 7919 + 13) % 256);
  Header h = parse(garbage);
  (void)h;
  Header quotes = parse(std::string(2000, '"') + "num=\"" + "\n<precursorMz \n<scanOrigin \n");
  EXPECT_EQ(quotes.scan.num, 0);
}

}  // namespace
