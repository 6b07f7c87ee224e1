#include "runs/mzxml/write/scan_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runs/mzxml/write/document_writer.h"

namespace {

// A scan as the condensing job makes it: the peak-list attribute set leaves most of these
// out, the full set writes them all.
ScanRecord condensed_scan() {
  static char polarity[] = "+", scan_type[] = "Full", analyzer[] = "unknown";
  return ScanRecord{.peaksCount = 2,
                    .num = 1,
                    .msLevel = 2,
                    .centroided = 1,
                    .deisotoped = 1,
                    .chargeDeconvoluted = 1,
                    .scanEvent = -1,
                    .scanEventTrigger = -1,
                    .retentionTime = -60.0,
                    .collisionEnergy = -1.0,
                    .startMz = 100.0,
                    .endMz = 200.126,
                    .lowMz = 100.04,
                    .highMz = 200.16,
                    .basePeakMz = 200.126,
                    .basePeakIntensity = 20.04,
                    .totIonCurrent = 30.04,
                    .polarity = polarity,
                    .scanType = scan_type,
                    .msMassAnalyzer = analyzer};
}

char kText[] = "eJxjYGBgOHHi7jkGBgBfbAd1";
char kNetwork[] = "network", kPairs[] = "m/z-int", kZlib[] = "zlib";
const PeaksRecord kPeaks{2, 32, 19, kText, kNetwork, kPairs, kPairs, kZlib};
const PrecursorRecord kPrecursor{500.25, 0, 2, 1234.6};
char kDigest[] = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";
const ParentFileRecord kOrigin{1, kDigest, "a.pkl"};

std::string written(const ScanRecord &scan, const PeaksRecord &peaks,
                    const ParentFileRecord *origins, int32_t origin_count, double revision,
                    int attribute_set, const PrecursorRecord *precursor = &kPrecursor) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  EXPECT_EQ(writeMZXMLscan(stream, &scan, &peaks, precursor, origins, origin_count, revision,
                           attribute_set),
            0);
  fclose(stream);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

TEST(WriteMZXMLscan, PeakListSetRevision3IsTenLines) {
  EXPECT_EQ(written(condensed_scan(), kPeaks, &kOrigin, 1, schemaRevision, MZXML_ATTRIBUTES_PEAK_LIST),
            "\n\t<scan num=\"1\""
            "\n\t\tmsLevel=\"2\""
            "\n\t\tpeaksCount=\"2\""
            "\n\t\tbasePeakMz=\"200.126000\""
            "\n\t\tbasePeakIntensity=\"2.004000e+01\""
            "\n\t\ttotIonCurrent=\"3.004000e+01\">"
            "\n\t\t<scanOrigin parentFileID=\"DA39A3EE5E6B4B0D3255BFEF95601890AFD80709\" num=\"1\" parentFileName=\"a.pkl\"/>"
            "\n\t\t<precursorMz precursorIntensity=\"1234.60\" precursorCharge=\"2\">500.250000</precursorMz>"
            "\n\t\t<peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\" compressionType=\"zlib\" compressedLen=\"19\">eJxjYGBgOHHi7jkGBgBfbAd1</peaks>"
            "\n\t</scan>");
}

TEST(WriteMZXMLscan, Revision21WritesPairOrderInstead) {
  std::string text = written(condensed_scan(), kPeaks, &kOrigin, 1, 2.1, MZXML_ATTRIBUTES_PEAK_LIST);
  EXPECT_NE(text.find("\n\t\t<peaks precision=\"32\" byteOrder=\"network\" pairOrder=\"m/z-int\">eJxjYGBgOHHi7jkGBgBfbAd1</peaks>\n\t</scan>"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("contentType"), std::string::npos);
  EXPECT_EQ(text.find("compressionType"), std::string::npos);
  EXPECT_EQ(text.find("compressedLen"), std::string::npos);
}

TEST(WriteMZXMLscan, FullSetWritesEveryAttributeInOrder) {
  ScanRecord scan = condensed_scan();
  scan.retentionTime = 0.0;
  scan.collisionEnergy = 35.0;
  scan.scanEvent = 0;
  scan.scanEventTrigger = 3;
  EXPECT_EQ(written(scan, kPeaks, &kOrigin, 1, schemaRevision, MZXML_ATTRIBUTES_FULL),
            "\n\t<scan num=\"1\""
            "\n\t\tmsLevel=\"2\""
            "\n\t\tpeaksCount=\"2\""
            "\n\t\tpolarity=\"+\""
            "\n\t\tscanType=\"Full\""
            "\n\t\tcentroided=\"1\""
            "\n\t\tretentionTime=\"PT0.00S\""
            "\n\t\tcollisionEnergy=\"35.00\""
            "\n\t\tstartMz=\"100.0\""
            "\n\t\tendMz=\"200.1\""
            "\n\t\tlowMz=\"100.0\""
            "\n\t\thighMz=\"200.2\""
            "\n\t\tbasePeakMz=\"200.126000\""
            "\n\t\tbasePeakIntensity=\"2.004000e+01\""
            "\n\t\ttotIonCurrent=\"3.004000e+01\""
            "\n\t\tscanEvent=\"0\""
            "\n\t\tscanEventTrigger=\"3\""
            "\n\t\tmsMassAnalyzer=\"unknown\">"
            "\n\t\t<scanOrigin parentFileID=\"DA39A3EE5E6B4B0D3255BFEF95601890AFD80709\" num=\"1\" parentFileName=\"a.pkl\"/>"
            "\n\t\t<precursorMz precursorIntensity=\"1234.60\" precursorCharge=\"2\">500.250000</precursorMz>"
            "\n\t\t<peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\" compressionType=\"zlib\" compressedLen=\"19\">eJxjYGBgOHHi7jkGBgBfbAd1</peaks>"
            "\n\t</scan>");
  // Any value other than the two named sets is the full set.
  EXPECT_EQ(written(scan, kPeaks, &kOrigin, 1, schemaRevision, 7),
            written(scan, kPeaks, &kOrigin, 1, schemaRevision, MZXML_ATTRIBUTES_FULL));
}

TEST(WriteMZXMLscan, HeaderOnlySet) {
  ScanRecord scan = condensed_scan();
  scan.retentionTime = 10;
  scan.scanEvent = 1;
  EXPECT_EQ(written(scan, kPeaks, nullptr, 0, schemaRevision, MZXML_ATTRIBUTES_HEADER_ONLY),
            "\n\t<scan num=\"1\""
            "\n\t\tmsLevel=\"2\""
            "\n\t\tpeaksCount=\"2\">"
            "\n\t\t<precursorMz precursorIntensity=\"1234.60\" precursorCharge=\"2\">500.250000</precursorMz>"
            "\n\t\t<peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\" compressionType=\"zlib\" compressedLen=\"19\">eJxjYGBgOHHi7jkGBgBfbAd1</peaks>"
            "\n\t</scan>");
}

TEST(WriteMZXMLscan, ThresholdsOfTheOptionalAttributes) {
  struct Case {
    double retention_time, collision_energy;
    int32_t event, trigger;
    std::string present, absent;
  } cases[] = {
      {-1.0, -1.0, -1, -1, "", "retentionTime"},
      {-1.0, -1.0, -1, -1, "", "collisionEnergy"},
      {-1.0, -1.0, -1, -1, "", "scanEvent"},
      {-0.999, -1.0, -1, -1, "retentionTime=\"PT-1.00S\"", "collisionEnergy"},
      {0.0, 0.0, 0, 0, "retentionTime=\"PT0.00S\"", ""},
      {0.0, 0.0, 0, 0, "collisionEnergy=\"0.00\"", ""},
      {0.0, 0.0, 0, 0, "scanEvent=\"0\"", ""},
      {0.0, 0.0, 0, 0, "scanEventTrigger=\"0\"", ""},
      {1234.567, -2.0, -5, 2, "retentionTime=\"PT1234.57S\"", "scanEvent="},
  };
  for (const auto &c : cases) {
    ScanRecord scan = condensed_scan();
    scan.retentionTime = c.retention_time;
    scan.collisionEnergy = c.collision_energy;
    scan.scanEvent = c.event;
    scan.scanEventTrigger = c.trigger;
    std::string text = written(scan, kPeaks, &kOrigin, 1, schemaRevision, MZXML_ATTRIBUTES_PEAK_LIST);
    if (!c.present.empty()) {
      EXPECT_NE(text.find("\n\t\t" + c.present), std::string::npos) << text;
    }
    if (!c.absent.empty()) {
      EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
    }
  }
}

TEST(WriteMZXMLscan, PrecursorOnlyAboveMsLevel1) {
  ScanRecord scan = condensed_scan();
  scan.msLevel = 1;
  // The precursor is not even read for a survey scan.
  std::string text = written(scan, kPeaks, &kOrigin, 1, schemaRevision, MZXML_ATTRIBUTES_PEAK_LIST, nullptr);
  EXPECT_EQ(text.find("precursorMz"), std::string::npos);
  EXPECT_NE(text.find("msLevel=\"1\""), std::string::npos);

  scan.msLevel = 2;
  PrecursorRecord uncharged{785.12346, 0, 0, 5000.4};
  text = written(scan, kPeaks, &kOrigin, 1, schemaRevision, MZXML_ATTRIBUTES_PEAK_LIST, &uncharged);
  EXPECT_NE(text.find("\n\t\t<precursorMz precursorIntensity=\"5000.40\" precursorCharge=\"0\">785.123460</precursorMz>"),
            std::string::npos);
}

TEST(WriteMZXMLscan, OneScanOriginLinePerParentFileRecord) {
  char second_id[] = "0123456789ABCDEF0123456789ABCDEF01234567";
  ParentFileRecord origins[] = {kOrigin, {2, second_id, "b.pkl"}};
  std::string none = written(condensed_scan(), kPeaks, origins, 0, schemaRevision, MZXML_ATTRIBUTES_PEAK_LIST);
  EXPECT_EQ(none.find("scanOrigin"), std::string::npos);
  std::string two = written(condensed_scan(), kPeaks, origins, 2, schemaRevision, MZXML_ATTRIBUTES_PEAK_LIST);
  EXPECT_NE(two.find("parentFileName=\"a.pkl\"/>\n\t\t<scanOrigin parentFileID=\"0123456789ABCDEF0123456789ABCDEF01234567\" num=\"2\" parentFileName=\"b.pkl\"/>\n\t\t<precursorMz"),
            std::string::npos)
      << two;
}

TEST(WriteMZXMLscan, TextValuesAreEscaped) {
  char polarity[] = "<+>", type[] = "Full & \"zoom\"", analyzer[] = "it's";
  ScanRecord scan = condensed_scan();
  scan.polarity = polarity;
  scan.scanType = type;
  scan.msMassAnalyzer = analyzer;
  char id[] = "a&b";
  ParentFileRecord origin{1, id, "R&D <run> \"7\" 'x'.pkl"};
  std::string text = written(scan, kPeaks, &origin, 1, schemaRevision, MZXML_ATTRIBUTES_FULL);
  EXPECT_NE(text.find("polarity=\"&lt;+&gt;\""), std::string::npos);
  EXPECT_NE(text.find("scanType=\"Full &amp; &quot;zoom&quot;\""), std::string::npos);
  EXPECT_NE(text.find("msMassAnalyzer=\"it&apos;s\">"), std::string::npos);
  EXPECT_NE(text.find("<scanOrigin parentFileID=\"a&amp;b\" num=\"1\" parentFileName=\"R&amp;D &lt;run&gt; &quot;7&quot; &apos;x&apos;.pkl\"/>"),
            std::string::npos)
      << text;
}

}  // namespace
