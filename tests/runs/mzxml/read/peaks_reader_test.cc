#include "runs/mzxml/read/peaks_reader.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

#include "codec/base64.h"
#include "harness/fatal_capture.h"
#include "harness/program_runner.h"
#include "harness/text_helpers.h"
#include "support/gen.h"

namespace {

using Pairs = std::vector<std::pair<double, double>>;

// The Base64 texts below were worked out with an independent encoder (Python's struct,
// zlib and base64 modules) from the pairs they hold.
const char *const kOne = "QsgAAENIAAA=";                      // (100, 200)
const char *const kTwo = "QsgAAENIAABDlkAAQ8ggAA==";          // + (300.5, 400.25)
const char *const kThree = "QsgAAENIAABDlkAAQ8ggAESaUis+AAAA";  // + (1234.5678f, 0.125)
const char *const kOneZ = "eJxzOsHA4OzBwAAACXQBlg==";          // 16 bytes
const char *const kTwoZ = "eJxzOsHA4OwBxNMcGJxPKDAAACF6A9o=";  // 23 bytes
const char *const kThreeZ = "eJxzOsHA4OwBxNMcGJxPKDC4zArStmNgYAAASlsFcw==";  // 31 bytes

const Pairs kOnePairs = {{100, 200}};
const Pairs kTwoPairs = {{100, 200}, {300.5, 400.25}};
const Pairs kThreePairs = {{100, 200}, {300.5, 400.25}, {0x1.34a4560000000p+10, 0.125}};

std::string none_tag(const std::string &text) {
  return "<peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\" "
         "compressionType=\"none\" compressedLen=\"0\">" + text + "</peaks>";
}

std::string zlib_tag(const std::string &text, int length) {
  return "<peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\" "
         "compressionType=\"zlib\" compressedLen=\"" + std::to_string(length) + "\">" + text +
         "</peaks>";
}

std::string scan(const std::string &peaks, int count = 1) {
  return "\t<scan num=\"1\"\n\t\tmsLevel=\"2\"\n\t\tpeaksCount=\"" + std::to_string(count) +
         "\">\n\t\t" + peaks + "\n\t</scan>\n";
}

Pairs decode(const std::string &text, int32_t count, int64_t offset = 0) {
  std::string bytes = text;
  FILE *stream = fmemopen(bytes.data(), bytes.size(), "r");
  PeakPair *pairs = reinterpret_cast<PeakPair *>(1);
  EXPECT_EQ(readPeaksMZXMLfile(stream, offset, &pairs, count), 0);
  fclose(stream);
  Pairs out;
  for (int32_t i = 0; i < count; ++i) out.emplace_back(pairs[i].mz, pairs[i].intensity);
  if (count <= 0) {
    EXPECT_EQ(pairs, nullptr);
  }
  gen_free(pairs, "test");
  return out;
}

TEST(ReadPeaks, UncompressedAndCompressed) {
  struct Case {
    const char *name;
    std::string text;
    int32_t count;
    Pairs pairs;
  } cases[] = {
      {"1 none", none_tag(kOne), 1, kOnePairs},
      {"2 none", none_tag(kTwo), 2, kTwoPairs},
      {"3 none", none_tag(kThree), 3, kThreePairs},
      // One peak compresses to more bytes than it has: the whole stream is still used.
      {"1 zlib", zlib_tag(kOneZ, 16), 1, kOnePairs},
      {"2 zlib", zlib_tag(kTwoZ, 23), 2, kTwoPairs},
      {"3 zlib", zlib_tag(kThreeZ, 31), 3, kThreePairs},
      // A stream holding more peaks than the count: the first ones, the rest checked.
      {"3 zlib read as 1", zlib_tag(kThreeZ, 31), 1, kOnePairs},
      {"3 zlib read as 2", zlib_tag(kThreeZ, 31), 2, kTwoPairs},
  };
  for (const auto &c : cases) EXPECT_EQ(decode(scan(c.text, c.count), c.count), c.pairs) << c.name;
}

TEST(ReadPeaks, StartTagsOfOtherLayouts) {
  struct Case {
    const char *name;
    std::string peaks;
    int32_t count;
    Pairs pairs;
  } cases[] = {
      {"one attribute per line, in the writer's order",
       "<peaks precision=\"32\"\n byteOrder=\"network\"\n contentType=\"m/z-int\"\n"
       " compressionType=\"zlib\"\n compressedLen=\"23\">" + std::string(kTwoZ) + "</peaks>",
       2, kTwoPairs},
      {"compressionType first, as msconvert writes it",
       "<peaks compressionType=\"zlib\"\n             compressedLen=\"31\"\n"
       "             precision=\"32\"\n             byteOrder=\"network\"\n"
       "             contentType=\"m/z-int\">" + std::string(kThreeZ) + "</peaks>",
       3, kThreePairs},
      {"the 2.x form: pairOrder, no compressionType",
       "<peaks precision=\"32\" byteOrder=\"network\" pairOrder=\"m/z-int\">" + std::string(kTwo) + "</peaks>",
       2, kTwoPairs},
      {"precision 16 decodes as 32-bit",
       "<peaks precision=\"16\" byteOrder=\"network\" contentType=\"m/z-int\" compressionType=\"none\">" +
           std::string(kOne) + "</peaks>",
       1, kOnePairs},
      {"no precision",
       "<peaks byteOrder=\"network\" contentType=\"m/z-int\" compressionType=\"none\">" + std::string(kOne) +
           "</peaks>",
       1, kOnePairs},
      {"single quotes and blanks around '='",
       "<peaks precision = '32' byteOrder='network' contentType='m/z-int' compressionType='zlib' "
       "compressedLen='16'>" + std::string(kOneZ) + "</peaks>",
       1, kOnePairs},
      {"names that only end like the wanted ones are other attributes",
       "<peaks xprecision=\"64\" precision=\"32\" mybyteOrder=\"little\" byteOrder=\"network\" "
       "contentType=\"m/z-int\" compressionType=\"none\">" + std::string(kOne) + "</peaks>",
       1, kOnePairs},
      {"pairOrder is taken before contentType",
       "<peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z\" pairOrder=\"m/z-int\" "
       "compressionType=\"none\">" + std::string(kOne) + "</peaks>",
       1, kOnePairs},
      {"text longer than the peaks need",
       none_tag(kThree), 2, kTwoPairs},
      {"text without its padding", none_tag("QsgAAENIAAA"), 1, kOnePairs},
      {"blanks around the text", none_tag("  QsgAAENIAAA=\t"), 1, kOnePairs},
      {"a self-closing tag after the peaks is no matter",
       none_tag(kOne) + "<nameValue name=\"a\" value=\"b\"/>", 1, kOnePairs},
  };
  for (const auto &c : cases) EXPECT_EQ(decode(scan(c.peaks, c.count), c.count), c.pairs) << c.name;
}

TEST(ReadPeaks, LineEndingsAndTheLastLine) {
  std::string crlf = "<scan num=\"1\" peaksCount=\"1\">\r\n" + none_tag(kOne) + "\r\n</scan>\r\n";
  EXPECT_EQ(decode(crlf, 1), kOnePairs);
  // The text's line is the file's last and no line feed ends it.
  EXPECT_EQ(decode("<scan>\n<peaks precision=\"32\" byteOrder=\"network\" pairOrder=\"m/z-int\">" +
                       std::string(kOne),
                   1),
            kOnePairs);
}

// Every scan gets its own peaks, whatever order its start tag lists the attributes in:
// no search runs past the start tag into the next scan.
TEST(ReadPeaks, EachScanFromItsOwnStartTag) {
  std::string first = "<scan num=\"1\" peaksCount=\"1\">\n"
                      "<peaks compressionType=\"zlib\" compressedLen=\"16\" precision=\"32\"\n"
                      " byteOrder=\"network\" contentType=\"m/z-int\">" + std::string(kOneZ) +
                      "</peaks>\n</scan>\n";
  std::string second = "<scan num=\"2\" peaksCount=\"3\">\n"
                       "<peaks compressionType=\"none\" compressedLen=\"0\" precision=\"32\" "
                       "byteOrder=\"network\" contentType=\"m/z-int\">" + std::string(kThree) +
                       "</peaks>\n</scan>\n";
  std::string file = first + second;
  EXPECT_EQ(decode(file, 1, 0), kOnePairs);
  EXPECT_EQ(decode(file, 3, static_cast<int64_t>(first.size())), kThreePairs);
}

TEST(ReadPeaks, NoPeaksForCountZeroOrBelow) {
  for (int32_t count : {0, -1, INT32_MIN}) {
    EXPECT_EQ(decode(scan(none_tag(kOne), count), count), Pairs{}) << count;
    // No peaks element, or none at all to read: nothing is needed, so nothing is said.
    EXPECT_EQ(decode("<scan num=\"1\">\n</scan>\n", count), Pairs{}) << count;
    EXPECT_EQ(decode(scan(none_tag(kOne)), count, -1), Pairs{}) << count;
  }
  // msconvert's empty scan: a nil peaks element with zlib and compressedLen 0.
  EXPECT_EQ(decode(scan("<peaks xsi:nil=\"true\"\n compressionType=\"zlib\"\n compressedLen=\"0\"\n"
                        " precision=\"32\"\n byteOrder=\"network\"\n contentType=\"m/z-int\"></peaks>", 0),
                   0),
            Pairs{});
}

// Random finite floats, which zlib cannot shrink: the stream is longer than the raw data.
TEST(ReadPeaks, HundredThousandRandomPeaksCompressed) {
  const int32_t count = 100000;
  std::mt19937 random(2024);
  std::vector<uint32_t> bits(2 * count);
  for (auto &b : bits) {
    do b = static_cast<uint32_t>(random());
    while (((b >> 23) & 0xFF) == 0xFF);
  }
  std::vector<uint32_t> network(bits.size());
  for (size_t i = 0; i < bits.size(); ++i) network[i] = htonl(bits[i]);
  uLongf length = compressBound(8 * count);
  std::vector<unsigned char> compressed(length);
  ASSERT_EQ(compress(compressed.data(), &length, reinterpret_cast<const Bytef *>(network.data()),
                     8 * count),
            Z_OK);
  ASSERT_GT(length, 8u * count);
  std::string text(4 * ((length + 2) / 3), '\0');
  b64Encode(text.data(), compressed.data(), length);

  std::string bytes = scan(zlib_tag(text, static_cast<int>(length)), count);
  FILE *stream = fmemopen(bytes.data(), bytes.size(), "r");
  PeakPair *pairs = nullptr;
  readPeaksMZXMLfile(stream, 0, &pairs, count);
  fclose(stream);
  ASSERT_NE(pairs, nullptr);
  int wrong = 0;
  for (int32_t i = 0; i < count; ++i) {
    float mz = static_cast<float>(pairs[i].mz);
    float intensity = static_cast<float>(pairs[i].intensity);
    uint32_t mz_bits, intensity_bits;
    memcpy(&mz_bits, &mz, 4);
    memcpy(&intensity_bits, &intensity, 4);
    if (mz_bits != bits[2 * i] || intensity_bits != bits[2 * i + 1]) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  gen_free(pairs, "test");

  // The same peaks uncompressed: a line of over a megabyte, read whole.
  std::string plain(4 * ((8 * count + 2) / 3), '\0');
  b64Encode(plain.data(), reinterpret_cast<const unsigned char *>(network.data()), 8 * count);
  Pairs got = decode(std::string(3000, '\n') + scan(none_tag(plain), count), count);
  ASSERT_EQ(got.size(), static_cast<size_t>(count));
  float last = static_cast<float>(got.back().second);
  uint32_t last_bits;
  memcpy(&last_bits, &last, 4);
  EXPECT_EQ(last_bits, bits.back());
}

// Peaks that compress well inflate to many times the stream's size: the output grows
// over several rounds of inflation, and a stream holding more than the count still gives
// exactly the count's peaks.
TEST(ReadPeaks, CompressibleStreamsGrowTheOutput) {
  const int32_t held = 50000;
  std::vector<uint32_t> network(2 * held);
  for (int32_t i = 0; i < held; ++i) {
    float mz = 100.0f + static_cast<float>(i % 7);
    float intensity = 10.0f;
    uint32_t mz_bits, intensity_bits;
    memcpy(&mz_bits, &mz, 4);
    memcpy(&intensity_bits, &intensity, 4);
    network[2 * i] = htonl(mz_bits);
    network[2 * i + 1] = htonl(intensity_bits);
  }
  uLongf length = compressBound(8 * held);
  std::vector<unsigned char> compressed(length);
  ASSERT_EQ(compress(compressed.data(), &length, reinterpret_cast<const Bytef *>(network.data()), 8 * held),
            Z_OK);
  ASSERT_LT(4 * length, 64u * 1024);
  std::string text(4 * ((length + 2) / 3), '\0');
  b64Encode(text.data(), compressed.data(), length);
  std::string tag = zlib_tag(text, static_cast<int>(length));
  for (int32_t count : {held, held - 1, 9000}) {
    SCOPED_TRACE(count);
    Pairs got = decode(scan(tag, count), count);
    ASSERT_EQ(got.size(), static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      ASSERT_EQ(got[static_cast<size_t>(i)], std::make_pair(100.0 + i % 7, 10.0)) << i;
    }
  }
}

class ReadPeaksStops : public FatalTest {
 protected:
  // Runs the decoder, expecting it to stop; returns its status (stdout in out_).
  int stop(const std::string &text, int32_t count, int64_t offset = 0) {
    std::string bytes = text;
    FILE *stream = fmemopen(bytes.data(), bytes.size(), "r");
    PeakPair *pairs = nullptr;
    int status = expect_fatal([&] { readPeaksMZXMLfile(stream, offset, &pairs, count); });
    fclose(stream);
    EXPECT_EQ(pairs, nullptr);
    EXPECT_EQ(message_, "");
    return status;
  }
};

std::string damaged(int64_t offset) {
  return "Can not parse mzXML: peaks data of scan at offset " + std::to_string(offset) +
         " is damaged or incomplete.\n";
}

TEST_F(ReadPeaksStops, AttributesItCannotDecode) {
  const std::string precision = "Can not parse mzXML with precision > 32.\n";
  struct Case {
    std::string tag;
    std::string out;
  } cases[] = {
      {"<peaks precision=\"128\" byteOrder=\"network\" contentType=\"m/z-int\" compressionType=\"none\">",
       precision},
      {"<peaks precision=\"48\">", precision},
      {"<peaks precision=\"33\">", precision},
      {"<peaks precision=\"32\" byteOrder=\"little\" contentType=\"m/z-int\" compressionType=\"none\">",
       "Can not parse mzXML with byte order other than network. Byte order supplied: little\n"},
      {"<peaks precision=\"32\" contentType=\"m/z-int\" compressionType=\"none\">",
       "Can not parse mzXML with byte order other than network. Byte order supplied: \n"},
      {"<peaks precision=\"32\" byteOrder=\"network\" pairOrder=\"int-m/z\">",
       "Can not parse mzXML with pair order other than m/z-int. Pair order supplied: int-m/z\n"},
      {"<peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z ruler\" compressionType=\"none\">",
       "Can not parse mzXML with contentType other than m/z-int. contentType supplied: m/z ruler\n"},
      {"<peaks precision=\"32\" byteOrder=\"network\" compressionType=\"none\">",
       "Can not parse mzXML with contentType other than m/z-int. contentType supplied: \n"},
      {"<peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\" compressionType=\"bzip2\">",
       "Can not parse mzXML with compressionType other than zlib or none. contentType supplied: bzip2\n"},
      // Reported in this order: precision, byte order, pair order, compression.
      {"<peaks compressionType=\"bzip2\" contentType=\"TOF\" byteOrder=\"little\" precision=\"128\">",
       precision},
      {"<peaks compressionType=\"bzip2\" contentType=\"TOF\" byteOrder=\"little\">",
       "Can not parse mzXML with byte order other than network. Byte order supplied: little\n"},
      {"<peaks compressionType=\"bzip2\" contentType=\"TOF\" byteOrder=\"network\">",
       "Can not parse mzXML with contentType other than m/z-int. contentType supplied: TOF\n"},
      {"<peaks precision=\"32\"\n byteOrder=\"network\"\n contentType=\"m/z-int\"\n compressionType=\"bz\"\n>",
       "Can not parse mzXML with compressionType other than zlib or none. contentType supplied: bz\n"},
      // A value is cut to 127 characters.
      {"<peaks byteOrder=\"" + std::string(300, 'b') + "\">",
       "Can not parse mzXML with byte order other than network. Byte order supplied: " +
           std::string(127, 'b') + "\n"},
  };
  for (const auto &c : cases) {
    for (int32_t count : {3, 0}) {
      EXPECT_EQ(stop(scan(c.tag + kThree + "</peaks>", count), count), 1) << c.tag;
      EXPECT_EQ(out_, c.out) << c.tag;
    }
  }
}

TEST_F(ReadPeaksStops, DataThatCannotGiveThePeaks) {
  std::string damaged_stream = kOneZ;
  damaged_stream[8] = damaged_stream[8] == 'A' ? 'B' : 'A';
  std::string thousand_zeros(4 * ((8 * 1000 + 2) / 3), 'A');
  struct Case {
    const char *name;
    std::string peaks;
    int32_t count;
  } cases[] = {
      {"damaged stream", zlib_tag(damaged_stream, 16), 1},
      {"checksum of the stream wrong", zlib_tag("eJxzOsHA4OzBwAAACXQBlw==", 16), 1},
      {"compressedLen larger than the text holds", zlib_tag(kOneZ, 17), 1},
      {"compressedLen short of the stream", zlib_tag(kOneZ, 15), 1},
      {"compressedLen 0", zlib_tag(kOneZ, 0), 1},
      {"compressedLen negative", zlib_tag(kOneZ, -5), 1},
      {"compressedLen not a number",
       "<peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\" compressionType=\"zlib\" "
       "compressedLen=\"many\">" + std::string(kOneZ) + "</peaks>", 1},
      {"zlib without compressedLen",
       "<peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\" compressionType=\"zlib\">" +
           std::string(kOneZ) + "</peaks>", 1},
      {"stream holding fewer peaks than the count", zlib_tag(kTwoZ, 23), 3},
      {"stream cut short after the first peak", zlib_tag("eJxzOsHA4OwBxNMc", 12), 1},
      {"text holding fewer peaks than the count", none_tag(kTwo), 3},
      {"text padded early", none_tag("QsgA=AAAAAAA"), 1},
      {"text with a terminator inside", none_tag(std::string("QsgAAE\0IAAA=", 12)), 1},
      {"text on the line after the start tag",
       "<peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\" compressionType=\"none\">\n" +
           std::string(kOne) + "</peaks>", 1},
      {"empty text", none_tag(""), 1},
      {"a self-closing peaks element", "<peaks precision=\"32\" byteOrder=\"network\" pairOrder=\"m/z-int\"/>", 1},
      {"huge count, uncompressed", none_tag(kOne), INT32_MAX},
      {"huge count, compressed", zlib_tag(kOneZ, 16), INT32_MAX},
      {"count of a thousand, text one byte short", none_tag(thousand_zeros.substr(2)), 1000},
      {"start tag never closed", "<peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\"", 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(stop(scan(c.peaks, c.count), c.count), 1) << c.name;
    EXPECT_EQ(out_, damaged(0)) << c.name;
  }
}

TEST_F(ReadPeaksStops, NoPeaksElementToReadFrom) {
  std::string text = "<mzXML>\n<scan num=\"1\" peaksCount=\"2\">\n</scan>\n</mzXML>\n";
  EXPECT_EQ(stop(text, 2, 8), 1);
  EXPECT_EQ(out_, damaged(8));
  EXPECT_EQ(stop(text, 2, -1), 1);
  EXPECT_EQ(out_, damaged(-1));
  EXPECT_EQ(stop(text, 2, 123456789012LL), 1);
  EXPECT_EQ(out_, damaged(123456789012LL));
}

// A good scan cut anywhere either still gives its peaks or stops with a message.
TEST_F(ReadPeaksStops, EveryTruncationEndsCleanly) {
  std::string full = scan("<peaks compressionType=\"zlib\"\n compressedLen=\"23\"\n precision=\"32\"\n"
                          " byteOrder=\"network\"\n contentType=\"m/z-int\">" + std::string(kTwoZ) + "</peaks>", 2);
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    std::string part = full.substr(0, cut);
    FILE *stream = fmemopen(part.data(), part.size() == 0 ? 1 : part.size(), part.empty() ? "w+" : "r");
    PeakPair *pairs = nullptr;
    bool stopped = false;
    StdoutCapture capture;
    try {
      readPeaksMZXMLfile(stream, 0, &pairs, 2);
    } catch (const FatalExit &exit) {
      stopped = true;
      EXPECT_EQ(exit.status, 1);
    }
    std::string out = capture.finish();
    fclose(stream);
    if (stopped) {
      EXPECT_TRUE(out == damaged(0) ||
                  out.rfind("Can not parse mzXML with byte order", 0) == 0 ||
                  out.rfind("Can not parse mzXML with contentType", 0) == 0 ||
                  out.rfind("Can not parse mzXML with compressionType", 0) == 0)
          << cut << ": " << out;
    } else {
      ASSERT_NE(pairs, nullptr) << cut;
      EXPECT_EQ(pairs[1].intensity, 400.25) << cut;
    }
    gen_free(pairs, "test");
  }
}

TEST_F(ReadPeaksStops, GarbageNeverCrashes) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 200; ++trial) {
    std::string text = trial % 2 ? "<peaks " : "";
    size_t length = random() % 2000;
    for (size_t i = 0; i < length; ++i) {
      static const char kPieces[] = "<peaks>\"= \nzlibcompressionType=compressedLen=none99-";
      text += random() % 3 ? kPieces[random() % (sizeof kPieces - 1)] : static_cast<char>(random());
    }
    std::string bytes = text.empty() ? std::string(" ") : text;
    FILE *stream = fmemopen(bytes.data(), bytes.size(), "r");
    PeakPair *pairs = nullptr;
    StdoutCapture capture;
    try {
      readPeaksMZXMLfile(stream, 0, &pairs, static_cast<int32_t>(random() % 5));
    } catch (const FatalExit &) {
    }
    capture.finish();
    fclose(stream);
    gen_free(pairs, "test");
  }
}

// Files written by other programs.
// A double as Python's float.hex() writes it: "0x1.<13 hex digits>p<exponent>".
std::string python_hex(double value) {
  if (value == 0) return "0x0.0p+0";
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  int exponent = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
  char text[64];
  snprintf(text, sizeof text, "%s0x1.%013llxp%+d", (bits >> 63) != 0 ? "-" : "",
           static_cast<unsigned long long>(bits & ((1ull << 52) - 1)), exponent);
  return text;
}

struct SampleFile {
  explicit SampleFile(const std::string &name) {
    stream = fopen(data_path("samples/" + name).c_str(), "rb");
  }
  ~SampleFile() {
    if (stream != nullptr) fclose(stream);
  }
  FILE *stream;
};

Pairs sample_peaks(const char *name, int64_t offset, int32_t count) {
  SampleFile file(name);
  // A value-returning helper cannot stop the test: a missing sample gives no peaks.
  EXPECT_NE(file.stream, nullptr) << name;
  if (file.stream == nullptr) return {};
  PeakPair *pairs = nullptr;
  readPeaksMZXMLfile(file.stream, offset, &pairs, count);
  Pairs out;
  for (int32_t i = 0; i < count; ++i) out.emplace_back(pairs[i].mz, pairs[i].intensity);
  gen_free(pairs, "test");
  return out;
}

TEST(ReadPeaksSamples, MsconvertZlibGivesEveryScanItsOwnPeaks) {
  Pairs first, second;
  for (int i = 0; i < 15; ++i) first.emplace_back(i, 15 - i);
  for (int i = 0; i < 10; ++i) second.emplace_back(2 * i, 20 - 2 * i);
  EXPECT_EQ(sample_peaks("msconvert3_32bit_zlib_from_tiny.mzXML", 1577, 15), first);
  EXPECT_EQ(sample_peaks("msconvert3_32bit_zlib_from_tiny.mzXML", 2258, 10), second);
  EXPECT_EQ(sample_peaks("msconvert3_32bit_zlib_from_tiny.mzXML", 3103, 0), Pairs{});
}

TEST(ReadPeaksSamples, OpenMSUncompressed) {
  EXPECT_EQ(sample_peaks("openms26_FileConverter_of_layout_sample.mzXML", 2619, 5),
            (Pairs{{100.0, 200.0},
                   {175.11900329589844, 1520.5},
                   {262.1510009765625, 830.25},
                   {401.20001220703125, 3100.0},
                   {785.5999755859375, 12.5}}));
  EXPECT_EQ(sample_peaks("openms26_FileConverter_of_layout_sample.mzXML", 3004, 3),
            (Pairs{{147.11279296875, 450.0}, {244.1656036376953, 980.0}, {357.2496032714844, 2210.5}}));
  // The mzXML 2.1 form, with pairOrder and no compressionType.
  EXPECT_EQ(sample_peaks("openms_old_OpenSwathWorkflow_2_input.mzXML", 2673, 2),
            (Pairs{{500.010009765625, 95.21895599365234}, {510.04998779296875, 95.21895599365234}}));
  EXPECT_EQ(sample_peaks("openms_old_OpenSwathWorkflow_2_input.mzXML", 3165, 3),
            (Pairs{{501.010009765625, 63.10188293457031},
                   {501.1499938964844, 31.550941467285156},
                   {501.25, 21.033960342407227}}));
}

TEST(ReadPeaksSamples, BrukerLongLineOfPeaks) {
  Pairs peaks = sample_peaks("bruker_compassxport_A1-0_A1.mzXML", 1146, 22431);
  ASSERT_EQ(peaks.size(), 22431u);
  EXPECT_EQ(peaks[0], (std::pair<double, double>{0x1.f3f82ap+9, 0x1.607p+13}));
  EXPECT_EQ(peaks[1], (std::pair<double, double>{0x1.f410d8p+9, 0x1.62bp+13}));
  EXPECT_EQ(peaks[1000], (std::pair<double, double>{0x1.2c822ap+10, 0x1.1728p+13}));
  EXPECT_EQ(peaks[22429], (std::pair<double, double>{0x1.388a86p+13, 0x1.ap+4}));
  EXPECT_EQ(peaks[22430], (std::pair<double, double>{0x1.388f66p+13, 0x1.28p+5}));
  double sum = 0;
  for (const auto &p : peaks) {
    sum += p.first;
    sum += p.second;
  }
  EXPECT_EQ(sum, 0x1.4386e489b98p+27);
}

// 64-bit peaks, plain and zlib, as msconvert writes them by default: every value's bits
// as Python's struct reads them (tests/tools/decode_peaks.py).
TEST(ReadPeaksSamples, SixtyFourBitPeaksKeepTheirDoubles) {
  struct Case {
    const char *path;
    int64_t offset;  // -1: the start of scan 2
    int32_t count;
  } cases[] = {{"tests/data/interop/msconvert_default.mzXML", -1, 9},
               {"tests/data/interop/msconvert_64bit_zlib.mzXML", -1, 9},
               {"tests/data/samples/tpp_amztpp_test_pwiz2.mzXML", 1493, 1365},
               {"tests/data/samples/pwiz1_example_tiny.pwiz.mzXML", 1247, 15},
               {"tests/data/samples/msconvert3_default_from_tiny.mzXML", 1577, 15}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    std::string path = source_path(c.path);
    std::string bytes = read_file(path);
    int64_t offset = c.offset >= 0 ? c.offset : static_cast<int64_t>(bytes.find("<scan num=\"2\""));
    ASSERT_GT(offset, 0);
    FILE *stream = fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    PeakPair *pairs = nullptr;
    readPeaksMZXMLfile(stream, offset, &pairs, c.count);
    fclose(stream);
    std::string shown;
    for (int32_t i = 0; i < c.count; ++i) {
      // Python's float.hex() form.
      char line[96];
      snprintf(line, sizeof line, "%s %s\n", python_hex(pairs[i].mz).c_str(), python_hex(pairs[i].intensity).c_str());
      shown += line;
    }
    gen_free(pairs, "test");
    std::string expected;
    ASSERT_EQ(run_command("python3 '" + source_path("tests/tools/decode_peaks.py") + "' '" + path + "' " +
                              std::to_string(offset),
                          &expected),
              0)
        << expected;
    EXPECT_EQ(shown, expected);
  }
}

}  // namespace

namespace {

// The reporting form says what the stopping form would stop with, and goes on: the text
// in problem (cut to its size), no pairs, nothing written and no exit.
TEST(TryReadPeaks, ReportsWhatTheStopWouldSayAndReturns) {
  std::string damaged_stream = kOneZ;
  damaged_stream[8] = damaged_stream[8] == 'A' ? 'B' : 'A';
  struct Case {
    std::string scan_text;
    int32_t count;
    int result;
    std::string problem;
  } cases[] = {
      {scan(none_tag(kTwo), 2), 2, 0, ""},
      {scan(zlib_tag(damaged_stream, 16)), 1, 1, damaged(0)},
      {scan("<peaks precision=\"128\" byteOrder=\"network\">" + std::string(kOne) + "</peaks>"), 1, 1,
       "Can not parse mzXML with precision > 32.\n"},
      {"no scan here", 1, 1, damaged(0)},
  };
  for (const Case &c : cases) {
    std::string bytes = c.scan_text;
    FILE *stream = fmemopen(bytes.data(), bytes.size(), "r");
    ASSERT_NE(stream, nullptr);
    PeakPair *pairs = reinterpret_cast<PeakPair *>(1);
    char problem[256] = "unset";
    EXPECT_EQ(tryReadPeaksMZXMLfile(stream, 0, &pairs, c.count, problem, sizeof problem), c.result) << c.scan_text;
    EXPECT_EQ(problem, c.problem) << c.scan_text;
    if (c.result == 0) {
      ASSERT_NE(pairs, nullptr);
      EXPECT_EQ(pairs[1].mz, 300.5);
    } else {
      EXPECT_EQ(pairs, nullptr);
    }
    gen_free(pairs, "test");
    fclose(stream);
  }
  // A problem longer than its room is cut and terminated.
  std::string bytes = scan("<peaks precision=\"64\">" + std::string(kOne) + "</peaks>");
  FILE *stream = fmemopen(bytes.data(), bytes.size(), "r");
  PeakPair *pairs = nullptr;
  char small[8];
  EXPECT_EQ(tryReadPeaksMZXMLfile(stream, 0, &pairs, 1, small, sizeof small), 1);
  EXPECT_STREQ(small, "Can not");
  fclose(stream);
}

}  // namespace
