// The MGF reader: blocks found in one pass over the file, each parsed on its own, and
// every way a file can break the format named by its file and line.
#include "peaklist/mgf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/sha1.h"
#include "harness/fatal_capture.h"
#include "harness/program_runner.h"
#include "support/gen.h"

namespace {

constexpr double kProton = 1.00727645;

struct Parsed {
  double mz = 0, intensity = 0, mh = 0;
  int32_t charge = 0, assumed = -1, scan = -1;
  double rt = -1;
  std::string title;
  std::vector<int32_t> others;
  std::vector<std::pair<double, double>> peaks;
  std::vector<int32_t> peak_charges;
};

Parsed parse(const std::string &block, int64_t first_line = 1) {
  PeakListSpectrum spectrum{};
  parseMgfBlock("x.mgf", block.data(), block.size(), first_line, kProton, &spectrum);
  Parsed p;
  p.mz = spectrum.parent->mz;
  p.intensity = spectrum.parent->intensity;
  p.mh = spectrum.parent->mh;
  p.charge = spectrum.parent->charge;
  p.assumed = spectrum.chargeAssumed;
  p.scan = spectrum.scanNumber;
  p.rt = spectrum.retentionTime;
  if (spectrum.title != nullptr) p.title = spectrum.title;
  for (int32_t c = 0; c < spectrum.otherChargeCount; ++c) p.others.push_back(spectrum.otherCharges[c]);
  for (int32_t i = 0; i < spectrum.count; ++i) {
    p.peaks.emplace_back(spectrum.peaks[i].mz, spectrum.peaks[i].intensity);
    p.peak_charges.push_back(spectrum.peaks[i].charge);
  }
  freeMgfSpectrum(&spectrum);
  return p;
}

TEST(ParseMgfBlock, KeysPeaksCommentsAndLineEnds) {
  Parsed p = parse(
      "BEGIN IONS\r\nTITLE=run7.1002.1002.3 (a=b)\r\n# a comment\r\n; another\r\n! and\r\n/ more\r\n\r\n"
      "PEPMASS=785.1234 5000.5\r\nCHARGE=3+\r\nRTINSECONDS=1234.56\r\nSCANS=1002\r\nUSER03=ignored\r\n"
      "300.5\t20 2+\r\n  100.25 10.5  \r\n200 0\r\nEND IONS\r\n");
  EXPECT_EQ(p.title, "run7.1002.1002.3 (a=b)");
  EXPECT_EQ(p.mz, 785.1234);
  EXPECT_EQ(p.intensity, 5000.5);
  EXPECT_EQ(p.charge, 3);
  EXPECT_EQ(p.assumed, 0);
  EXPECT_DOUBLE_EQ(p.mh, 3 * 785.1234 - 2 * kProton);
  EXPECT_EQ(p.rt, 1234.56);
  EXPECT_EQ(p.scan, 1002);
  EXPECT_EQ(p.peaks, (std::vector<std::pair<double, double>>{{100.25, 10.5}, {200, 0}, {300.5, 20}}));
  EXPECT_EQ(p.peak_charges, (std::vector<int32_t>{1, 1, 2}));
}

TEST(ParseMgfBlock, ChargeForms) {
  struct Case {
    const char *line;
    int32_t charge;
    std::vector<int32_t> others;
  } cases[] = {
      {"CHARGE=2+", 2, {}},         {"CHARGE=3-", -3, {}},           {"CHARGE=2", 2, {}},
      {"CHARGE=+2", 2, {}},         {"CHARGE=2+ and 3+", 2, {3}},    {"CHARGE=2+,3+", 2, {3}},
      {"CHARGE=2+, 3+, 4+", 2, {3, 4}}, {"CHARGE= 1+ ", 1, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    Parsed p = parse(std::string("BEGIN IONS\nPEPMASS=500\n") + c.line + "\n100 1\nEND IONS\n");
    EXPECT_EQ(p.charge, c.charge);
    EXPECT_EQ(p.others, c.others);
    EXPECT_EQ(p.assumed, 0);
  }
  // Without CHARGE the charge is assumed, as for a peak list's charge 0.
  Parsed none = parse("BEGIN IONS\nPEPMASS=500\nEND IONS\n");
  EXPECT_EQ(none.charge, 2);
  EXPECT_EQ(none.assumed, 1);
  EXPECT_EQ(none.intensity, 0);
  EXPECT_TRUE(none.peaks.empty());
  EXPECT_EQ(none.rt, -1);
  EXPECT_EQ(none.scan, -1);
  // A range of times or scans gives its first.
  Parsed ranges = parse("BEGIN IONS\nPEPMASS=500\nRTINSECONDS=30.5-31.25\nSCANS=1002-1004\nEND IONS\n");
  EXPECT_EQ(ranges.rt, 30.5);
  EXPECT_EQ(ranges.scan, 1002);
}

class MgfFailureTest : public FatalTest {
 protected:
  std::string failure_of_block(const std::string &block, int64_t first_line) {
    EXPECT_EQ(expect_fatal([&] { parse(block, first_line); }), 1);
    return message_;
  }
};

TEST_F(MgfFailureTest, BlocksThatBreakTheFormat) {
  struct Case {
    const char *block;
    const char *what;
    int line;
  } cases[] = {
      {"BEGIN IONS\nTITLE=a\n100 1\nEND IONS\n", "the block that begins here has no PEPMASS", 10},
      {"BEGIN IONS\nPEPMASS=500\n100 1\n150 abc\nEND IONS\n", "not a peak line of m/z and intensity: 150 abc", 13},
      {"BEGIN IONS\nPEPMASS=500\n100 1 2+ x\nEND IONS\n", "not a peak line of m/z and intensity: 100 1 2+ x", 12},
      {"BEGIN IONS\nPEPMASS=500\n100\nEND IONS\n", "not a peak line of m/z and intensity: 100", 12},
      {"BEGIN IONS\nPEPMASS=500\n100 inf\nEND IONS\n", "not a peak line of m/z and intensity: 100 inf", 12},
      {"BEGIN IONS\nPEPMASS=500\n100 1e300\nEND IONS\n", "not a peak line of m/z and intensity: 100 1e300", 12},
      {"BEGIN IONS\nPEPMASS=500\n0x10 5\nEND IONS\n", "not a peak line of m/z and intensity: 0x10 5", 12},
      {"BEGIN IONS\nPEPMASS=nan\nEND IONS\n", "PEPMASS is not an m/z above 0 and an optional intensity: PEPMASS=nan", 11},
      {"BEGIN IONS\nPEPMASS=500 7 8\nEND IONS\n",
       "PEPMASS is not an m/z above 0 and an optional intensity: PEPMASS=500 7 8", 11},
      {"BEGIN IONS\nPEPMASS=500\nCHARGE=two\nEND IONS\n", "CHARGE is not a list of charges: CHARGE=two", 12},
      {"BEGIN IONS\nPEPMASS=500\nRTINSECONDS=soon\nEND IONS\n", "RTINSECONDS is not a number of seconds: RTINSECONDS=soon", 12},
      {"BEGIN IONS\nPEPMASS=500\nSCANS=x\nEND IONS\n", "SCANS is not a scan number: SCANS=x", 12},
      {"BEGIN IONS\nPEPMASS=500\nsome words\nEND IONS\n", "neither a peak line nor KEY=value: some words", 12},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.block);
    EXPECT_EQ(failure_of_block(c.block, 10), std::string("Can not read MGF: ") + c.what +
                                                 ".\nFunction: parseMgfBlock\nFilename = x.mgf, line " +
                                                 std::to_string(c.line) + ".\n");
  }
}

TEST(IndexMgfFile, BlocksTitlesAndTheDigestOfTheWholeFile) {
  ScratchDir dir;
  std::string text =
      "COM=a header line\nCHARGE=1,2,3\n\nBEGIN IONS\nTITLE=first\nPEPMASS=500\n100 1\nEND IONS\n"
      "BEGIN IONS\nPEPMASS=600\nEND IONS\n\r\nBEGIN  IONS\r\nTITLE=third\r\nTITLE=not this\r\nPEPMASS=700\r\nEND IONS";
  std::string path = dir.write("a.mgf", text);
  MgfFileIndex index;
  indexMgfFile(path.c_str(), &index);
  ASSERT_EQ(index.blocks.size(), 3u);
  EXPECT_EQ(index.blocks[0].title, "first");
  EXPECT_EQ(index.blocks[0].line, 4);
  EXPECT_EQ(text.substr(static_cast<size_t>(index.blocks[0].offset), static_cast<size_t>(index.blocks[0].length)),
            "BEGIN IONS\nTITLE=first\nPEPMASS=500\n100 1\nEND IONS\n");
  EXPECT_EQ(index.blocks[1].title, "");
  EXPECT_EQ(index.blocks[1].line, 9);
  EXPECT_EQ(index.blocks[2].title, "third");
  EXPECT_EQ(index.blocks[2].line, 13);
  EXPECT_EQ(index.blocks[2].offset + index.blocks[2].length, static_cast<int64_t>(text.size()));
  char expected[SHA1_TEXT_LENGTH + 1];
  sha1TextOfBytes(reinterpret_cast<const unsigned char *>(text.data()), text.size(), expected);
  EXPECT_STREQ(index.digest, expected);
  std::string bytes;
  readMgfBlock(index.stream, path.c_str(), index.blocks[1], &bytes);
  EXPECT_EQ(bytes, "BEGIN IONS\nPEPMASS=600\nEND IONS\n");
  closeMgfFileIndex(&index, "test");
}

TEST_F(MgfFailureTest, FilesThatBreakTheFormat) {
  struct Case {
    const char *name;
    std::string text;
    std::string what;
    int line;
  } cases[] = {
      {"empty", "", "no BEGIN IONS block", 1},
      {"header only", "COM=x\nCHARGE=2+\n", "no BEGIN IONS block", 2},
      {"cut short", "BEGIN IONS\nPEPMASS=5\n100 1\nEND IONS\nBEGIN IONS\nPEPMASS=6\n100 1\n",
       "the block that begins here has no END IONS", 5},
      {"nested", "BEGIN IONS\nPEPMASS=5\nBEGIN IONS\n", "BEGIN IONS inside the block that began at an earlier line", 3},
      {"stray end", "END IONS\n", "END IONS outside a block", 1},
      {"endless line", "BEGIN IONS\nTITLE=" + std::string(size_t{1} << 20, 'x'), "a line longer than 1048576 bytes", 2},
  };
  ScratchDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.write("f.mgf", c.text);
    MgfFileIndex index;
    EXPECT_EQ(expect_fatal([&] { indexMgfFile(path.c_str(), &index); }), 1);
    EXPECT_EQ(message_, "Can not read MGF: " + c.what + ".\nFunction: indexMgfFile\nFilename = " + path + ", line " +
                            std::to_string(c.line) + ".\n");
  }
}

}  // namespace
