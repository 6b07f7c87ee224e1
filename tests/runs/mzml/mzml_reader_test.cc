#include "runs/mzml/mzml_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>
#include <zlib.h>

#include "codec/base64.h"
#include "harness/counted_reads.h"
#include "harness/fatal_capture.h"
#include "harness/program_runner.h"
#include "harness/writer_readings.h"
#include "support/gen.h"

namespace {

using Pairs = std::vector<std::pair<double, double>>;

// The numbers as an mzML binary element holds them: little-endian, optionally zlib,
// then Base64 (the host is little-endian, as the reader also requires).
std::string encode(const std::vector<double> &values, int bits, bool zlib) {
  std::string bytes;
  for (double v : values) {
    if (bits == 32) {
      float f = static_cast<float>(v);
      bytes.append(reinterpret_cast<const char *>(&f), 4);
    } else {
      bytes.append(reinterpret_cast<const char *>(&v), 8);
    }
  }
  if (zlib) {
    uLongf length = compressBound(bytes.size());
    std::string packed(length, '\0');
    compress(reinterpret_cast<Bytef *>(packed.data()), &length, reinterpret_cast<const Bytef *>(bytes.data()),
             bytes.size());
    packed.resize(length);
    bytes = packed;
  }
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  b64Encode(text.data(), reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
  return text;
}

std::string array(const std::string &kind, int bits, const std::string &compression, const std::string &text) {
  return "<binaryDataArray encodedLength=\"" + std::to_string(text.size()) + "\">\n"
         "<cvParam cvRef=\"MS\" accession=\"" + std::string(bits == 64 ? "MS:1000523" : "MS:1000521") +
         "\" name=\"float\" value=\"\"/>\n" + compression + "\n" +
         "<cvParam cvRef=\"MS\" accession=\"" + (kind == "mz" ? "MS:1000514\" name=\"m/z array\"" : "MS:1000515\" name=\"intensity array\"") +
         " value=\"\"/>\n<binary>" + text + "</binary>\n</binaryDataArray>\n";
}

const std::string kZlib = "<cvParam cvRef=\"MS\" accession=\"MS:1000574\" name=\"zlib compression\" value=\"\"/>";
const std::string kNone = "<cvParam cvRef=\"MS\" accession=\"MS:1000576\" name=\"no compression\" value=\"\"/>";

const std::vector<double> kMz1 = {100.25, 200.5, 1234.5678};
const std::vector<double> kIn1 = {10, 2000.75, 0.125};
const std::vector<double> kMz2 = {150.123456789012, 1500.987654321};
const std::vector<double> kIn2 = {5, 7};

// An MS1 profile spectrum, negative, time in minutes, on the instrument configuration
// "IT"; its polarity from a shared parameter group.
std::string spectrum1(const std::string &arrays) {
  return "<spectrum index=\"0\" id=\"controllerType=0 controllerNumber=1 scan=19\" defaultArrayLength=\"3\">\n"
         "<referenceableParamGroupRef ref=\"CommonMS1\"/>\n"
         "<cvParam cvRef=\"MS\" accession=\"MS:1000511\" name=\"ms level\" value=\"1\"/>\n"
         "<cvParam cvRef=\"MS\" accession=\"MS:1000128\" name=\"profile spectrum\" value=\"\"/>\n"
         "<cvParam cvRef=\"MS\" accession=\"MS:1000504\" name=\"base peak m/z\" value=\"200.5\"/>\n"
         "<cvParam cvRef=\"MS\" accession=\"MS:1000505\" name=\"base peak intensity\" value=\"2000.75\"/>\n"
         "<cvParam cvRef=\"MS\" accession=\"MS:1000285\" name=\"total ion current\" value=\"2010.875\"/>\n"
         "<cvParam cvRef=\"MS\" accession=\"MS:1000528\" name=\"lowest observed m/z\" value=\"100.25\"/>\n"
         "<cvParam cvRef=\"MS\" accession=\"MS:1000527\" name=\"highest observed m/z\" value=\"1234.5678\"/>\n"
         "<scanList count=\"1\"><scan instrumentConfigurationRef=\"IT\">\n"
         "<cvParam cvRef=\"MS\" accession=\"MS:1000016\" name=\"scan start time\" value=\"5.5\" unitCvRef=\"UO\" "
         "unitAccession=\"UO:0000031\" unitName=\"minute\"/>\n"
         "<scanWindowList count=\"1\"><scanWindow>\n"
         "<cvParam cvRef=\"MS\" accession=\"MS:1000501\" name=\"scan window lower limit\" value=\"100\"/>\n"
         "<cvParam cvRef=\"MS\" accession=\"MS:1000500\" name=\"scan window upper limit\" value=\"2000\"/>\n"
         "</scanWindow></scanWindowList></scan></scanList>\n"
         "<binaryDataArrayList count=\"2\">\n" + arrays + "</binaryDataArrayList>\n</spectrum>";
}

// An MS2 centroid spectrum of the run's default configuration, 64-bit zlib peaks.
std::string spectrum2(const std::string &arrays, const std::string &length = "2") {
  return "<spectrum index=\"1\" id=\"controllerType=0 controllerNumber=1 scan=20\" defaultArrayLength=\"" + length +
         "\">\n"
         "<cvParam cvRef=\"MS\" accession=\"MS:1000580\" name=\"MSn spectrum\" value=\"\"/>\n"
         "<cvParam cvRef=\"MS\" accession=\"MS:1000511\" name=\"ms level\" value=\"2\"/>\n"
         "<cvParam cvRef=\"MS\" accession=\"MS:1000127\" name=\"centroid spectrum\" value=\"\"/>\n"
         "<cvParam cvRef=\"MS\" accession=\"MS:1000130\" name=\"positive scan\" value=\"\"/>\n"
         "<scanList count=\"1\"><scan>\n"
         "<cvParam cvRef=\"MS\" accession=\"MS:1000016\" name=\"scan start time\" value=\"359.43\" "
         "unitAccession=\"UO:0000010\"/>\n"
         "</scan></scanList>\n"
         "<precursorList count=\"1\"><precursor spectrumRef=\"controllerType=0 controllerNumber=1 scan=19\">\n"
         "<selectedIonList count=\"1\"><selectedIon>\n"
         "<cvParam cvRef=\"MS\" accession=\"MS:1000744\" name=\"selected ion m/z\" value=\"445.34\"/>\n"
         "<cvParam cvRef=\"MS\" accession=\"MS:1000041\" name=\"charge state\" value=\"2\"/>\n"
         "<cvParam cvRef=\"MS\" accession=\"MS:1000042\" name=\"peak intensity\" value=\"120053\"/>\n"
         "</selectedIon></selectedIonList>\n"
         "<activation><cvParam cvRef=\"MS\" accession=\"MS:1000045\" name=\"collision energy\" value=\"35\"/>"
         "</activation>\n"
         "</precursor></precursorList>\n"
         "<binaryDataArrayList count=\"2\">\n" + arrays + "</binaryDataArrayList>\n</spectrum>";
}

std::string good_arrays1() { return array("mz", 32, kNone, encode(kMz1, 32, false)) + array("in", 32, kNone, encode(kIn1, 32, false)); }
std::string good_arrays2() { return array("mz", 64, kZlib, encode(kMz2, 64, true)) + array("in", 64, kZlib, encode(kIn2, 64, true)); }

const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<mzML xmlns=\"http://psi.hupo.org/ms/mzml\" version=\"1.1.0\">\n"
    "<referenceableParamGroupList count=\"1\"><referenceableParamGroup id=\"CommonMS1\">\n"
    "<cvParam cvRef=\"MS\" accession=\"MS:1000129\" name=\"negative scan\" value=\"\"/>\n"
    "</referenceableParamGroup></referenceableParamGroupList>\n"
    "<instrumentConfigurationList count=\"2\">\n"
    "<instrumentConfiguration id=\"IT\"><componentList count=\"2\"><source order=\"1\"/>"
    "<analyzer order=\"2\"><cvParam cvRef=\"MS\" accession=\"MS:1000082\" name=\"quadrupole ion trap\" value=\"\"/>"
    "</analyzer></componentList></instrumentConfiguration>\n"
    "<instrumentConfiguration id=\"FT\"><componentList count=\"1\">"
    "<analyzer order=\"1\"><cvParam cvRef=\"MS\" accession=\"MS:1000079\" name=\"fourier transform ion cyclotron resonance mass spectrometer\" value=\"\"/>"
    "</analyzer></componentList></instrumentConfiguration>\n"
    "</instrumentConfigurationList>\n"
    "<run id=\"r\" defaultInstrumentConfigurationRef=\"FT\">\n<spectrumList count=\"2\">\n";

// A plain mzML document of the spectra.
std::string plain(const std::vector<std::string> &spectra) {
  std::string text = kHead;
  for (const auto &s : spectra) text += s + "\n";
  return text + "</spectrumList>\n</run>\n</mzML>\n";
}

// The same inside indexedmzML with its indexList; offsets given replace the true ones.
std::string indexed(const std::vector<std::string> &spectra, std::vector<long long> offsets = {}) {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<indexedmzML xmlns=\"http://psi.hupo.org/ms/mzml\">\n" +
                     kHead.substr(kHead.find("<mzML"));
  bool given = !offsets.empty();
  std::vector<std::string> ids;
  for (const auto &s : spectra) {
    if (!given) offsets.push_back(static_cast<long long>(text.size()));
    size_t id_at = s.find(" id=\"") + 5;
    ids.push_back(s.substr(id_at, s.find('"', id_at) - id_at));
    text += s + "\n";
  }
  text += "</spectrumList>\n</run>\n</mzML>\n";
  size_t list_at = text.size();
  text += "<indexList count=\"1\">\n<index name=\"spectrum\">\n";
  for (size_t k = 0; k < ids.size(); ++k)
    text += "<offset idRef=\"" + ids[k] + "\">" + std::to_string(offsets[k]) + "</offset>\n";
  text += "</index>\n</indexList>\n<indexListOffset>" + std::to_string(list_at) +
          "</indexListOffset>\n<fileChecksum>0</fileChecksum>\n</indexedmzML>\n";
  return text;
}

struct Reading {
  int32_t num, msLevel, peaksCount, centroided;
  std::string polarity, scanType, analyzer;
  double retentionTime, collisionEnergy, startMz, endMz, lowMz, highMz, basePeakMz, basePeakIntensity,
      totIonCurrent;
  double precursorMz, precursorIntensity;
  int32_t precursorCharge, precursorScanNum;
  Pairs peaks;
};

Reading read_one(MzmlFile *file, int position) {
  ScanRecord *scan = nullptr;
  PrecursorRecord *precursor = nullptr;
  PeakPair *pairs = nullptr;
  EXPECT_EQ(readMzmlSpectrum(file, position, &scan, &precursor, &pairs), 0);
  Reading r{scan->num, scan->msLevel, scan->peaksCount, scan->centroided, scan->polarity, scan->scanType,
            scan->msMassAnalyzer, scan->retentionTime, scan->collisionEnergy, scan->startMz, scan->endMz,
            scan->lowMz, scan->highMz, scan->basePeakMz, scan->basePeakIntensity, scan->totIonCurrent,
            precursor->precursorMz, precursor->precursorIntensity, precursor->precursorCharge,
            precursor->precursorScanNum, {}};
  for (int32_t i = 0; i < scan->peaksCount; ++i) r.peaks.emplace_back(pairs[i].mz, pairs[i].intensity);
  gen_free(pairs, "test");
  freeScanRecord(scan);
  gen_free(precursor, "test");
  return r;
}

// An open file over a copy of text, kept alive by the holder.
struct Opened {
  std::string bytes;
  MzmlFile *file = nullptr;
  explicit Opened(const std::string &text) : bytes(text) {
    FILE *stream = fmemopen(bytes.data(), bytes.size(), "r");
    file = openMzmlStream(stream, "t.mzML");
  }
  ~Opened() { closeMzmlFile(file); }
};

void expect_two_spectra(MzmlFile *file) {
  ASSERT_EQ(file->offsets.size(), 2u);
  Reading a = read_one(file, 0);
  EXPECT_EQ(a.num, 19);
  EXPECT_EQ(a.msLevel, 1);
  EXPECT_EQ(a.peaksCount, 3);
  EXPECT_EQ(a.polarity, "-");
  EXPECT_EQ(a.scanType, "");
  EXPECT_EQ(a.centroided, 0);
  EXPECT_EQ(a.analyzer, "quadrupole ion trap");
  EXPECT_DOUBLE_EQ(a.retentionTime, 330);
  EXPECT_EQ(a.startMz, 100);
  EXPECT_EQ(a.endMz, 2000);
  EXPECT_EQ(a.lowMz, 100.25);
  EXPECT_EQ(a.highMz, 1234.5678);
  EXPECT_EQ(a.basePeakMz, 200.5);
  EXPECT_EQ(a.basePeakIntensity, 2000.75);
  EXPECT_EQ(a.totIonCurrent, 2010.875);
  // 32-bit values come back as the floats they were.
  EXPECT_EQ(a.peaks, (Pairs{{100.25, 10}, {200.5, 2000.75}, {static_cast<float>(1234.5678), 0.125}}));

  Reading b = read_one(file, 1);
  EXPECT_EQ(b.num, 20);
  EXPECT_EQ(b.msLevel, 2);
  EXPECT_EQ(b.polarity, "+");
  EXPECT_EQ(b.scanType, "Full");
  EXPECT_EQ(b.centroided, 1);
  EXPECT_EQ(b.analyzer, "fourier transform ion cyclotron resonance mass spectrometer");
  EXPECT_EQ(b.retentionTime, 359.43);
  EXPECT_EQ(b.collisionEnergy, 35);
  EXPECT_EQ(b.precursorMz, 445.34);
  EXPECT_EQ(b.precursorCharge, 2);
  EXPECT_EQ(b.precursorIntensity, 120053);
  EXPECT_EQ(b.precursorScanNum, 19);
  // 64-bit values keep every bit.
  EXPECT_EQ(b.peaks, (Pairs{{kMz2[0], 5}, {kMz2[1], 7}}));
}

TEST(MzmlReader, PlainFileIsFoundByOneReadingPass) {
  Opened o(plain({spectrum1(good_arrays1()), spectrum2(good_arrays2())}));
  EXPECT_FALSE(o.file->index_used);
  EXPECT_EQ(o.file->indexListOffset, -1);
  expect_two_spectra(o.file);
}

TEST(MzmlReader, IndexedFileUsesItsIndexList) {
  Opened o(indexed({spectrum1(good_arrays1()), spectrum2(good_arrays2())}));
  EXPECT_TRUE(o.file->index_used);
  EXPECT_EQ(o.file->ids[1], "controllerType=0 controllerNumber=1 scan=20");
  expect_two_spectra(o.file);
}

// Offsets of the line's indentation before each tag, as some writers give them.
TEST(MzmlReader, IndexEntriesMayPointAtTheIndentation) {
  std::string probe = indexed({spectrum1(good_arrays1()), spectrum2(good_arrays2())});
  Opened exact(probe);
  std::vector<long long> offsets(exact.file->offsets.begin(), exact.file->offsets.end());
  for (long long &o : offsets) --o;  // the line feed before each spectrum
  Opened o(indexed({spectrum1(good_arrays1()), spectrum2(good_arrays2())}, offsets));
  EXPECT_TRUE(o.file->index_used);
  expect_two_spectra(o.file);
}

TEST(MzmlReader, IndexWhoseEntriesMissTheSpectraIsReplacedByAReadingPass) {
  Opened o(indexed({spectrum1(good_arrays1()), spectrum2(good_arrays2())}, {10, 20}));
  EXPECT_FALSE(o.file->index_used);
  expect_two_spectra(o.file);
}

// The reading pass reads 1 MiB at a time; a start tag across two reads is found once.
TEST(MzmlReader, ReadingPassFindsTagsAcrossReads) {
  std::string first = spectrum1(good_arrays1());
  std::string second = spectrum2(good_arrays2());
  std::string probe = plain({first, second});
  size_t second_at = probe.find("<spectrum index=\"1\"");
  for (size_t cut = 0; cut <= 10; ++cut) {
    SCOPED_TRACE(cut);
    // A comment inside the first spectrum moves the second to 1 MiB - cut.
    size_t padding = (1u << 20) - cut - second_at - 7;
    std::string padded = first;
    padded.insert(padded.find("<binaryDataArrayList"), "<!--" + std::string(padding, 'x') + "-->");
    Opened o(plain({padded, second}));
    ASSERT_EQ(o.file->offsets.size(), 2u);
    EXPECT_EQ(o.file->offsets[1], static_cast<int64_t>((1u << 20) - cut));
    expect_two_spectra(o.file);
  }
}

TEST(MzmlReader, SpectrumWithoutPeaksHasNoPairs) {
  Opened o(plain({spectrum2(array("mz", 64, kZlib, encode({}, 64, true)) + array("in", 64, kNone, ""), "0")}));
  ScanRecord *scan = nullptr;
  PrecursorRecord *precursor = nullptr;
  PeakPair *pairs = reinterpret_cast<PeakPair *>(1);
  readMzmlSpectrum(o.file, 0, &scan, &precursor, &pairs);
  EXPECT_EQ(scan->peaksCount, 0);
  EXPECT_EQ(pairs, nullptr);
  freeScanRecord(scan);
  gen_free(precursor, "test");
}

TEST(MzmlReader, NamesEndingInMzml) {
  EXPECT_TRUE(isMzmlFileName("a.mzML"));
  EXPECT_TRUE(isMzmlFileName("dir.x/.mzML"));
  EXPECT_FALSE(isMzmlFileName("a.mzml"));
  EXPECT_FALSE(isMzmlFileName("a.mzXML"));
  EXPECT_FALSE(isMzmlFileName("mzML"));
}

// A spectrum's own name: its title term, else OpenMS's userParam TITLE, else none; read
// by several threads at once, each spectrum gives its own, never its neighbour's.
TEST(MzmlReader, EachSpectrumGivesItsOwnTitle) {
  const std::string after = "name=\"MSn spectrum\" value=\"\"/>\n";
  auto titled = [&](int index, const std::string &params) {
    std::string s = spectrum2(good_arrays2());
    s.insert(s.find(after) + after.size(), params);
    s.replace(s.find("index=\"1\""), 9, "index=\"" + std::to_string(index) + "\"");
    s.replace(s.find("scan=20\""), 8, "scan=" + std::to_string(20 + index) + "\"");
    return s;
  };
  const std::string term = "<cvParam cvRef=\"MS\" accession=\"MS:1000796\" name=\"spectrum title\" value=\"";
  const std::string user = "<userParam name=\"TITLE\" type=\"xsd:string\" value=\"";
  struct Case {
    std::string params;
    std::string title;
  };
  const Case cases[] = {
      {term + "a &amp; &lt;b&gt;\"/>\n", "a & <b>"},
      {"", ""},
      {user + "from OpenMS\"/>\n", "from OpenMS"},
      {user + "second\"/>\n" + term + "first\"/>\n", "first"},
      {"<userParam name=\"other\" value=\"x\"/>\n", ""},
      // The term of a scan is no name of the spectrum.
      {"<scanList count=\"1\"><scan>" + term + "of a scan\"/></scan></scanList>\n", ""},
  };
  std::vector<std::string> spectra;
  for (size_t k = 0; k < std::size(cases); ++k) spectra.push_back(titled(static_cast<int>(k), cases[k].params));
  Opened o(indexed(spectra));
  ASSERT_EQ(o.file->offsets.size(), std::size(cases));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      FILE *stream = fmemopen(o.bytes.data(), o.bytes.size(), "r");
      for (int round = 0; round < 20; ++round)
        for (size_t i = 0; i < std::size(cases); ++i) {
          size_t k = (i * 5 + static_cast<size_t>(t + round)) % std::size(cases);
          ScanRecord *scan = nullptr;
          PrecursorRecord *precursor = nullptr;
          PeakPair *pairs = nullptr;
          MzmlSpectrumNames names;
          readMzmlSpectrumFrom(o.file, stream, static_cast<int>(k), &scan, &precursor, &pairs, &names);
          if (names.title != cases[k].title || scan->num != 20 + static_cast<int>(k) || scan->peaksCount != 2 ||
              pairs[1].mz != kMz2[1])
            ++wrong;
          gen_free(pairs, "test");
          gen_free(precursor, "test");
          freeScanRecord(scan);
        }
      fclose(stream);
    });
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

class MzmlDamage : public FatalTest {};

TEST_F(MzmlDamage, EndsWithOneLineNamingTheSpectrum) {
  const std::string good_mz = encode(kMz2, 64, true);
  const std::string good_in = encode(kIn2, 64, true);
  const std::string prefix =
      "Can not parse mzML file t.mzML: spectrum 2 of the file (index=\"1\" id=\"controllerType=0 controllerNumber=1 "
      "scan=20\") ";
  std::string bad_base64 = good_mz;
  bad_base64[5] = '*';
  std::string short_zlib = good_in.substr(0, good_in.size() - 8);
  struct Case {
    const char *what;
    std::string file;
    std::string line;
  } cases[] = {
      {"broken Base64", plain({spectrum1(good_arrays1()), spectrum2(array("mz", 64, kZlib, bad_base64) + array("in", 64, kZlib, good_in))}),
       prefix + "has broken Base64 in its m/z array (2 values expected).\n"},
      {"damaged zlib", plain({spectrum1(good_arrays1()), spectrum2(array("mz", 64, kZlib, good_mz) + array("in", 64, kZlib, encode(kIn2, 64, false)))}),
       prefix + "has a damaged zlib stream in its intensity array (2 values expected).\n"},
      {"zlib cut", plain({spectrum1(good_arrays1()), spectrum2(array("mz", 64, kZlib, good_mz) + array("in", 64, kZlib, short_zlib))}),
       prefix + "has a damaged zlib stream in its intensity array (2 values expected).\n"},
      {"array too long", plain({spectrum1(good_arrays1()), spectrum2(array("mz", 64, kZlib, encode({1, 2, 3}, 64, true)) + array("in", 64, kZlib, good_in))}),
       prefix + "has the wrong number of values in its m/z array (2 values expected).\n"},
      {"array too short", plain({spectrum1(good_arrays1()), spectrum2(array("mz", 64, kNone, encode({1}, 64, false)) + array("in", 64, kZlib, good_in))}),
       prefix + "has the wrong number of values in its m/z array (2 values expected).\n"},
      {"count above the arrays", plain({spectrum1(good_arrays1()), spectrum2(good_arrays2(), "3")}),
       prefix + "has the wrong number of values in its m/z array (3 values expected).\n"},
      {"count no array can hold", plain({spectrum1(good_arrays1()), spectrum2(good_arrays2(), "2000000000")}),
       prefix + "has the wrong number of values in its m/z array (2000000000 values expected).\n"},
      {"32-bit data read as 64-bit", plain({spectrum1(good_arrays1()), spectrum2(array("mz", 64, kNone, encode(kMz2, 32, false)) + array("in", 64, kZlib, good_in))}),
       prefix + "has the wrong number of values in its m/z array (2 values expected).\n"},
      {"unknown compression", plain({spectrum1(good_arrays1()), spectrum2(array("mz", 64, "<cvParam cvRef=\"MS\" accession=\"MS:1002312\" name=\"MS-Numpress linear prediction compression\" value=\"\"/>", good_mz) + array("in", 64, kZlib, good_in))}),
       prefix + "has its m/z array in an unknown compression (MS-Numpress linear prediction compression).\n"},
      {"no compression term", plain({spectrum1(good_arrays1()), spectrum2(array("mz", 64, "", good_mz) + array("in", 64, kZlib, good_in))}),
       prefix + "has its m/z array without a compression term.\n"},
      {"no intensity array", plain({spectrum1(good_arrays1()), spectrum2(array("mz", 64, kZlib, good_mz))}),
       prefix + "has peaks but no intensity array.\n"},
      {"cut short", plain({spectrum1(good_arrays1()), spectrum2(good_arrays2())}).substr(0, plain({spectrum1(good_arrays1()), spectrum2(good_arrays2())}).find("</binaryDataArrayList>\n</spectrum>\n</spectrumList>")),
       prefix + "is cut short: the file ends inside it.\n"},
      {"not well-formed", plain({spectrum1(good_arrays1()), spectrum2(good_arrays2() + "</scan>")}),
       prefix + "is not well-formed XML (Opening and ending tag mismatch: binaryDataArrayList line 17 and scan).\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Opened o(c.file);
    ASSERT_EQ(o.file->offsets.size(), 2u);
    read_one(o.file, 0);
    EXPECT_EQ(expect_fatal([&] { read_one(o.file, 1); }), 1);
    EXPECT_EQ(out_, c.line);
  }
}

// A spectrum that cannot be read leaves the next one to be read whole, whatever its
// parse left behind.
TEST_F(MzmlDamage, TheSpectrumAfterADamagedOneIsReadWhole) {
  std::string bad_base64 = encode(kMz2, 64, true);
  bad_base64[5] = '*';
  const std::string damaged[] = {
      spectrum2(good_arrays2() + "</scan>"),
      spectrum2(good_arrays2()).substr(0, spectrum2(good_arrays2()).find("<precursorList")) + "<precursorList>&bad;",
      spectrum2(array("mz", 64, kZlib, bad_base64) + array("in", 64, kZlib, encode(kIn2, 64, true))),
  };
  for (const std::string &bad : damaged) {
    SCOPED_TRACE(bad.substr(bad.size() - 60));
    Opened o(indexed({spectrum1(good_arrays1()), bad, spectrum1(good_arrays1())}));
    ASSERT_EQ(o.file->offsets.size(), 3u);
    ScanRecord *scan = nullptr;
    PrecursorRecord *precursor = nullptr;
    PeakPair *pairs = nullptr;
    std::string failure;
    EXPECT_EQ(tryReadMzmlSpectrum(o.file, 1, &scan, &precursor, &pairs, &failure), 1);
    EXPECT_NE(failure.find("spectrum 2 of the file"), std::string::npos) << failure;
    Reading r = read_one(o.file, 2);
    EXPECT_EQ(r.num, 19);
    ASSERT_EQ(r.peaks.size(), kMz1.size());
    for (size_t i = 0; i < kMz1.size(); ++i) {
      EXPECT_EQ(r.peaks[i].first, static_cast<float>(kMz1[i]));
      EXPECT_EQ(r.peaks[i].second, static_cast<float>(kIn1[i]));
    }
  }
}

TEST_F(MzmlDamage, IndexEntryInsideAnotherSpectrum) {
  // The first and the last entry are right, the middle one points into spectrum 0.
  std::string three = indexed({spectrum1(good_arrays1()), spectrum1(good_arrays1()), spectrum2(good_arrays2())});
  Opened probe(three);
  std::vector<long long> offsets(probe.file->offsets.begin(), probe.file->offsets.end());
  offsets[1] = offsets[0] + 10;
  Opened o(indexed({spectrum1(good_arrays1()), spectrum1(good_arrays1()), spectrum2(good_arrays2())}, offsets));
  EXPECT_TRUE(o.file->index_used);
  EXPECT_EQ(expect_fatal([&] { read_one(o.file, 1); }), 1);
  EXPECT_EQ(out_, "Can not parse mzML file t.mzML: spectrum 2 of the file (index=\"?\" id=\"controllerType=0 "
                  "controllerNumber=1 scan=19\") is not where the index puts it.\n");
}

// The tail, the indexList, the head and the spectrum asked for, each with at most a
// stream buffer of read-ahead; never the other spectra.
TEST_F(CountedReads, AnIndexedFileIsReadInItsTailIndexHeadAndTheSpectrumAskedFor) {
  std::vector<std::string> spectra;
  for (int k = 0; k < 400; ++k) {
    std::string s = spectrum2(good_arrays2());
    s.replace(s.find("scan=20"), 7, "scan=" + std::to_string(1000 + k));
    s.replace(s.find("index=\"1\""), 9, "index=\"" + std::to_string(k) + "\"");
    spectra.push_back(s);
  }
  std::string text = indexed(spectra);
  ScratchDir dir;
  std::string path = dir.at("big.mzML");
  write_uncounted([&] { dir.write("big.mzML", text); });
  reset();
  MzmlFile *file = openMzmlFile(path.c_str());
  ASSERT_TRUE(file->index_used);
  ASSERT_EQ(file->offsets.size(), 400u);
  Reading r = read_one(file, 250);
  EXPECT_EQ(r.num, 1250);
  EXPECT_EQ(r.peaks, (Pairs{{kMz2[0], 5}, {kMz2[1], 7}}));
  auto size = static_cast<int64_t>(text.size());
  int64_t regions = 1024 + (size - file->indexListOffset) + file->offsets[0] + (file->offsets[251] - file->offsets[250]);
  closeMzmlFile(file);
  EXPECT_LE(bytes_read(), regions + 7 * 8192) << "of " << size;
  EXPECT_LT(bytes_read(), size / 4);
}

// Every cut and a few thousand changed bytes of a real file: each spectrum is read or
// refused with a stop, never a crash (the sanitizer build checks the reads).
TEST_F(MzmlDamage, CutsAndChangedBytesNeverCrash) {
  const std::string good = read_file(source_path("tests/data/interop/msconvert_32bit_zlib.mzML"));
  std::vector<std::string> damaged;
  for (size_t cut = 0; cut < good.size(); cut += 97) damaged.push_back(good.substr(0, cut));
  uint32_t state = 12345;
  auto next = [&state] { return state = state * 1103515245u + 12345u; };
  for (int k = 0; k < 300; ++k) {
    std::string bytes = good;
    for (int n = 0; n < 8; ++n) bytes[next() % bytes.size()] = static_cast<char>(next() >> 16);
    damaged.push_back(bytes);
  }
  int stopped = 0;
  int read = 0;
  for (const std::string &bytes : damaged) {
    Opened o(bytes);
    for (size_t position = 0; position < o.file->offsets.size(); ++position) {
      int status = 0;
      StdoutCapture quiet;
      try {
        ScanRecord *scan = nullptr;
        PrecursorRecord *precursor = nullptr;
        PeakPair *pairs = nullptr;
        readMzmlSpectrum(o.file, static_cast<int>(position), &scan, &precursor, &pairs);
        freeScanRecord(scan);
        gen_free(precursor, "test");
        gen_free(pairs, "test");
        ++read;
      } catch (const FatalExit &exit) {
        status = exit.status;
        ++stopped;
      }
      std::string out = quiet.finish();
      if (status != 0) {
        EXPECT_EQ(status, 1);
        EXPECT_EQ(out.rfind("Can not parse mzML file t.mzML: spectrum ", 0), 0u) << out;
      }
    }
  }
  EXPECT_GT(stopped, 100);
  EXPECT_GT(read, 100);
}

// ---- Other writers' files ------------------------------------------------------------

struct Fixture {
  const char *name;
  bool indexed;
};

const Fixture kMzmlFixtures[] = {
    {"msconvert_default.mzML", true},    {"msconvert_32bit_zlib.mzML", true}, {"msconvert_64bit_zlib.mzML", true},
    {"msconvert_noindex.mzML", false},   {"openms_FileConverter.mzML", true},
};

// Every spectrum as the writer's own reader exported it to MGF, and as FileInfo lists it.
TEST(MzmlReaderInterop, ReadsWhatTheWritersReadersReport) {
  for (const Fixture &f : kMzmlFixtures) {
    SCOPED_TRACE(f.name);
    std::string path = source_path(std::string("tests/data/interop/") + f.name);
    std::vector<MgfSpectrum> mgf = parse_mgf(read_file(path + ".mgf"));
    std::vector<FileInfoSpectrum> info = parse_fileinfo(read_file(path + ".fileinfo.txt"));
    ASSERT_EQ(mgf.size(), 6u);
    ASSERT_EQ(info.size(), 6u);
    MzmlFile *file = openMzmlFile(path.c_str());
    EXPECT_EQ(file->index_used, f.indexed);
    ASSERT_EQ(file->offsets.size(), 6u);
    for (int k = 0; k < 6; ++k) {
      SCOPED_TRACE(k);
      Reading r = read_one(file, k);
      EXPECT_EQ(r.num, k + 1);
      EXPECT_EQ(r.msLevel, info[k].msLevel);
      EXPECT_EQ(r.peaksCount, info[k].peaks);
      EXPECT_NEAR(r.retentionTime, mgf[k].retentionTime, 1e-9);
      EXPECT_EQ(r.precursorMz, mgf[k].precursorMz);
      EXPECT_EQ(r.precursorCharge, mgf[k].charge);
      EXPECT_EQ(r.precursorCharge, info[k].precursorCharge);
      ASSERT_EQ(r.peaks.size(), mgf[k].peaks.size());
      // The MGF writers print fewer digits than a double holds; 1e-9 relative is far
      // below the distance between neighbouring 32-bit values.
      for (size_t p = 0; p < r.peaks.size(); ++p) {
        EXPECT_NEAR(r.peaks[p].first, mgf[k].peaks[p].first, 1e-9 * mgf[k].peaks[p].first) << p;
        EXPECT_NEAR(r.peaks[p].second, mgf[k].peaks[p].second, 1e-9 * mgf[k].peaks[p].second + 1e-6) << p;
      }
      if (!r.peaks.empty()) {
        EXPECT_NEAR(r.peaks.front().first, info[k].lowMz, 0.01);
        EXPECT_NEAR(r.peaks.back().first, info[k].highMz, 0.01);
      }
    }
    closeMzmlFile(file);
  }
}

// ---- The head and the index read as they are parsed, the sourceFiles in parts ----------

// A run of count MS2 spectra, each made from a peak list of its own: spectrum k names
// sourceFile refs[k] ("F" and the number; -1 names none), the list holds the files in
// list_order, and a parameter group and an instrument configuration follow the list.
// name_bytes lengthens every file's name. Offsets are where each spectrum's tag starts.
struct SourcedRun {
  std::string text;
  std::string head;  // the bytes before the first spectrum
  std::vector<int64_t> offsets;
  std::vector<std::string> ids;
};

SourcedRun sourced_run(int count, const std::vector<int> &list_order, const std::vector<int> &refs,
                       size_t name_bytes = 0, size_t blanks_before_index_end = 0) {
  SourcedRun run;
  std::string &t = run.text;
  t = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<indexedmzML xmlns=\"http://psi.hupo.org/ms/mzml\">\n"
      "<mzML xmlns=\"http://psi.hupo.org/ms/mzml\" version=\"1.1.0\">\n<fileDescription>\n<sourceFileList count=\"" +
      std::to_string(list_order.size()) + "\">\n";
  for (int k : list_order) {
    char digest[41];
    snprintf(digest, sizeof digest, "%040x", k * 7919 + 13);
    t += "<sourceFile id=\"F" + std::to_string(k) + "\" name=\"s" + std::to_string(k) + std::string(name_bytes, 'n') +
         ".pkl\" location=\"file:///d/\">\n"
         "<cvParam cvRef=\"MS\" accession=\"MS:1000565\" name=\"Micromass PKL format\"/>\n"
         "<cvParam cvRef=\"MS\" accession=\"MS:1000569\" name=\"SHA-1\" value=\"" + std::string(digest) + "\"/>\n"
         "</sourceFile>\n";
  }
  t += "</sourceFileList>\n</fileDescription>\n"
       "<referenceableParamGroupList count=\"1\"><referenceableParamGroup id=\"G\">\n"
       "<cvParam cvRef=\"MS\" accession=\"MS:1000130\" name=\"positive scan\" value=\"\"/>\n"
       "</referenceableParamGroup></referenceableParamGroupList>\n"
       "<instrumentConfigurationList count=\"1\">\n<instrumentConfiguration id=\"IT\"><componentList count=\"1\">"
       "<analyzer order=\"1\"><cvParam cvRef=\"MS\" accession=\"MS:1000264\" name=\"ion trap\" value=\"\"/>"
       "</analyzer></componentList></instrumentConfiguration>\n</instrumentConfigurationList>\n"
       "<run id=\"r\" defaultInstrumentConfigurationRef=\"IT\">\n<spectrumList count=\"" + std::to_string(count) + "\">\n";
  run.head = t;
  for (int k = 0; k < count; ++k) {
    run.offsets.push_back(static_cast<int64_t>(t.size()));
    run.ids.push_back("file=F" + std::to_string(k));
    std::string ref = refs[static_cast<size_t>(k)] < 0 ? "" : " sourceFileRef=\"F" + std::to_string(refs[static_cast<size_t>(k)]) + "\"";
    t += "<spectrum index=\"" + std::to_string(k) + "\" id=\"" + run.ids.back() + "\" defaultArrayLength=\"0\"" + ref +
         "><referenceableParamGroupRef ref=\"G\"/>"
         "<cvParam cvRef=\"MS\" accession=\"MS:1000511\" name=\"ms level\" value=\"2\"/></spectrum>\n";
  }
  t += "</spectrumList>\n</run>\n</mzML>\n";
  size_t list_at = t.size();
  t += "<indexList count=\"1\">\n<index name=\"spectrum\">\n";
  for (int k = 0; k < count; ++k)
    t += "<offset idRef=\"" + run.ids[static_cast<size_t>(k)] + "\">" + std::to_string(run.offsets[static_cast<size_t>(k)]) +
         "</offset>\n";
  t += "</index>\n" + std::string(blanks_before_index_end, ' ') + "</indexList>\n<indexListOffset>" +
       std::to_string(list_at) + "</indexListOffset>\n<fileChecksum>0</fileChecksum>\n</indexedmzML>\n";
  return run;
}

std::vector<int> counting(int count, bool reversed = false) {
  std::vector<int> order;
  for (int k = 0; k < count; ++k) order.push_back(reversed ? count - 1 - k : k);
  return order;
}

// An open file over a copy of text, its sourceFiles read source_part at a time.
struct OpenedInParts {
  std::string bytes;
  MzmlFile *file = nullptr;
  OpenedInParts(const std::string &text, size_t source_part) : bytes(text) {
    file = openMzmlStream(fmemopen(bytes.data(), bytes.size(), "r"), "t.mzML", source_part);
  }
  ~OpenedInParts() { closeMzmlFile(file); }
};

void expect_same_entry(const MzmlSourceFileEntry &a, const MzmlSourceFileEntry &b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.location, b.location);
  EXPECT_EQ(a.sha1, b.sha1);
  EXPECT_EQ(a.format, b.format);
}

// Looked up a part at a time, in whatever order the spectra ask, a sourceFile is the one
// the whole list gives: in the list's order, a step or a part back, far back, a name the
// list does not hold and then the list's order again, a list in the reverse order.
TEST(MzmlSourceParts, EachLookupFindsWhatTheWholeListFinds) {
  struct Case {
    const char *what;
    std::vector<int> list_order;
    std::vector<std::pair<std::string, std::string>> asks;  // (id, sourceFileRef)
  };
  auto by_ref = [](std::vector<int> ks) {
    std::vector<std::pair<std::string, std::string>> asks;
    for (int k : ks) asks.emplace_back("file=F" + std::to_string(k), k < 0 ? "" : "F" + std::to_string(k));
    return asks;
  };
  std::vector<std::pair<std::string, std::string>> by_id;
  for (int k = 0; k < 9; ++k) by_id.emplace_back("file=F" + std::to_string(k), "");
  const Case cases[] = {
      {"in the list's order", counting(9), by_ref({0, 1, 2, 3, 4, 5, 6, 7, 8})},
      {"by the id's file= alone", counting(9), by_id},
      {"a step back now and then", counting(9), by_ref({0, 2, 1, 4, 3, 3, 6, 5, 8, 7})},
      {"far back", counting(9), by_ref({8, 0, 1, 7, 2})},
      {"a name the list does not hold", counting(9), by_ref({0, 1, 12, 2, 3, 8})},
      {"the list in the reverse order", counting(9, true), by_ref({0, 1, 2, 3, 4, 5, 6, 7, 8})},
      {"no file named", counting(9), {{"scan=3", ""}, {"file=F1", ""}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SourcedRun run = sourced_run(9, c.list_order, counting(9));
    OpenedInParts whole(run.text, 0);
    ASSERT_EQ(whole.file->sourceFiles.size(), 9u);
    for (size_t part : {1, 2, 4}) {
      SCOPED_TRACE(part);
      OpenedInParts parts(run.text, part);
      EXPECT_TRUE(parts.file->sourceFiles.empty());
      for (const auto &[id, ref] : c.asks) {
        const MzmlSourceFileEntry *expected = mzmlSourceFileOf(whole.file, id, ref);
        MzmlSourceFileEntry found{"unset", "", "", "", ""};
        bool present = mzmlFindSourceFile(parts.file, id, ref, &found);
        ASSERT_EQ(present, expected != nullptr) << id << " " << ref;
        if (present) expect_same_entry(found, *expected);
        else EXPECT_EQ(found.id, "unset");
      }
    }
  }
}

// Threads asking at once, each for its own spectra, find each spectrum's own file.
TEST(MzmlSourceParts, ThreadsAskingAtOnceFindTheirFiles) {
  SourcedRun run = sourced_run(400, counting(400), counting(400));
  OpenedInParts parts(run.text, 16);
  std::vector<std::thread> threads;
  std::atomic<int> next{0};
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      MzmlSourceFileEntry found;
      for (int k; (k = next.fetch_add(1)) < 400;)
        if (!mzmlFindSourceFile(parts.file, "file=F" + std::to_string(k), "", &found) ||
            found.id != "F" + std::to_string(k))
          ++wrong;
    });
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A head and an index each longer than the reads they are parsed from, the index's end
// tag cut between two reads at every place: the entries, the instrument configuration,
// the parameter group and the sourceFiles are those of the head parsed whole.
TEST(MzmlSourceParts, LongHeadsAndIndexesAreParsedAsWholeOnes) {
  const int count = 7000;
  std::vector<int> none(count, -1);
  SourcedRun plain = sourced_run(count, {}, none);
  size_t list_at = plain.text.find("<indexList");
  size_t end_tag = plain.text.find("</indexList>");
  // The index is read from its start tag in blocks of 256 KiB: its end tag starts from 12
  // bytes before the end of the block after its entries to that end.
  constexpr size_t kBlock = 256 * 1024;
  ASSERT_GT(end_tag - list_at, kBlock);
  size_t boundary = list_at + ((end_tag - list_at) / kBlock + 1) * kBlock;
  for (size_t shift = boundary - 12; shift <= boundary; ++shift) {
    SCOPED_TRACE(shift);
    SourcedRun shifted = sourced_run(count, {}, none, 0, shift - end_tag);
    ASSERT_EQ(shifted.text.find("</indexList>"), shift);
    OpenedInParts whole(shifted.text, 0);
    ASSERT_TRUE(whole.file->index_used);
    ASSERT_EQ(whole.file->offsets, shifted.offsets);
    ASSERT_EQ(whole.file->ids.size(), shifted.ids.size());
    for (size_t k = 0; k < shifted.ids.size(); ++k) ASSERT_EQ(whole.file->ids[k], shifted.ids[k]);
  }

  SourcedRun run = sourced_run(count, counting(count), counting(count), 30);
  ASSERT_GT(run.head.size(), 3u * kBlock);
  MzmlFile head_alone;
  readMzmlHeadText(&head_alone, run.head);
  ASSERT_EQ(head_alone.sourceFiles.size(), static_cast<size_t>(count));
  OpenedInParts whole(run.text, 0);
  ASSERT_EQ(whole.file->sourceFiles.size(), head_alone.sourceFiles.size());
  for (size_t k = 0; k < head_alone.sourceFiles.size(); ++k)
    expect_same_entry(whole.file->sourceFiles[k], head_alone.sourceFiles[k]);
  OpenedInParts parts(run.text, 1000);
  for (MzmlFile *file : {whole.file, parts.file}) {
    ASSERT_EQ(file->instruments.size(), 1u);
    EXPECT_EQ(file->instruments[0].analyzer, "ion trap");
    ASSERT_EQ(file->groups.size(), 1u);
    EXPECT_EQ(file->groups[0].params.size(), 1u);
    EXPECT_EQ(file->defaultInstrumentConfigurationRef, "IT");
    Reading last = read_one(file, count - 1);
    EXPECT_EQ(last.polarity, "+");
    EXPECT_EQ(last.analyzer, "ion trap");
  }
  MzmlSourceFileEntry found;
  for (int k = 0; k < count; k += 97) {
    ASSERT_TRUE(mzmlFindSourceFile(parts.file, "file=F" + std::to_string(k), "", &found));
    expect_same_entry(found, head_alone.sourceFiles[static_cast<size_t>(k)]);
  }
}

// ProteoWizard's own sample: two MS1 and MS2 pairs with shared parameter groups, times
// in minutes, an instrument configuration; msconvert's mzXML of it holds these values.
TEST(MzmlReaderInterop, PwizTinySample) {
  std::string path = data_path("samples/pyteomics_tiny.pwiz.1.1.mzML");
  MzmlFile *file = openMzmlFile(path.c_str());
  ASSERT_GE(file->offsets.size(), 2u);
  Reading a = read_one(file, 0);
  EXPECT_EQ(a.num, 19);
  EXPECT_EQ(a.msLevel, 1);
  EXPECT_EQ(a.polarity, "+");
  EXPECT_EQ(a.scanType, "Full");
  EXPECT_EQ(a.analyzer, "quadrupole ion trap");
  EXPECT_NEAR(a.retentionTime, 353.43, 1e-9);
  Reading b = read_one(file, 1);
  EXPECT_EQ(b.num, 20);
  EXPECT_EQ(b.msLevel, 2);
  EXPECT_EQ(b.peaksCount, 10);
  EXPECT_NEAR(b.retentionTime, 359.43, 1e-9);
  EXPECT_EQ(b.precursorMz, 445.34);
  EXPECT_EQ(b.precursorCharge, 2);
  EXPECT_EQ(b.precursorScanNum, 19);
  EXPECT_EQ(b.collisionEnergy, 35);
  EXPECT_EQ(b.basePeakMz, 456.347);
  closeMzmlFile(file);
}

}  // namespace
