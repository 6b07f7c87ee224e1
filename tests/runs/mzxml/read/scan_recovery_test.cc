#include "runs/mzxml/read/scan_recovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "harness/counted_reads.h"
#include "harness/program_runner.h"
#include "runs/mzxml/condensed_run.h"
#include "runs/mzxml/read/peaks_reader.h"
#include "runs/mzxml/read/scan_header.h"
#include "support/gen.h"

namespace {

struct Stream {
  std::string bytes;
  FILE *file;
  explicit Stream(std::string text) : bytes(std::move(text)) { file = fmemopen(bytes.data(), bytes.size(), "r"); }
  ~Stream() { fclose(file); }
};

std::vector<int64_t> found(const std::string &text) {
  Stream s(text);
  int count = -1;
  int64_t *offsets = findScansByReading(s.file, &count);
  std::vector<int64_t> out(offsets + 1, offsets + 1 + count);
  EXPECT_EQ(offsets[count + 1], -1);
  gen_free(offsets, "test");
  return out;
}

TEST(ScanRecovery, FindsEveryScanStartTagInFileOrder) {
  const std::string text =
      "<msRun>\n<scan num=\"1\">\n <scanOrigin num=\"1\"/>\n <scan\tnum=\"2\">\n </scan>\n</scan>\n"
      "<scan\r\n num=\"3\"><peaks>x</peaks></scan><scan>";
  EXPECT_EQ(found(text), (std::vector<int64_t>{8, 47, 79, 118}));
  EXPECT_EQ(found(""), std::vector<int64_t>{});
  EXPECT_EQ(found("<scanOrigin/><scans></scan>"), std::vector<int64_t>{});
}

// A tag that falls across two reads (they are 1 MiB long) is found once, at its place.
TEST(ScanRecovery, TagsAcrossReads) {
  for (size_t cut = 0; cut <= 6; ++cut) {
    SCOPED_TRACE(cut);
    size_t at = (1u << 20) - cut;
    std::string text(at, 'x');
    text += "<scan num=\"1\">";
    text += std::string(1u << 20, 'y') + "<scan num=\"2\">";
    EXPECT_EQ(found(text), (std::vector<int64_t>{static_cast<int64_t>(at), static_cast<int64_t>(at + 14 + (1u << 20))}));
  }
}

TEST(ScanRecovery, StartTagChecks) {
  Stream s("<scan num=\"1\"\n msLevel=\"1\">\n<scan  num = '12' >\n<scanOrigin num=\"3\"/>\n\n <index name=\"scan\">"
           "<scan num=\"4\"");
  struct Case {
    int64_t offset, num;
    bool scan;
  } cases[] = {
      {0, 1, true},   {0, -1, true},  {27, 12, true}, {68, -1, false},  {0, 2, false},  {28, 12, true}, {28, 1, false},
      {48, 3, false}, {1, -1, false}, {-1, -1, false}, {999, -1, false}, {91, 4, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(scanStartTagAt(s.file, c.offset, c.num), c.scan);
  }
  EXPECT_TRUE(indexStartTagAt(s.file, 69));
  EXPECT_TRUE(indexStartTagAt(s.file, 70));
  EXPECT_TRUE(indexStartTagAt(s.file, 72));
  EXPECT_FALSE(indexStartTagAt(s.file, 73));
  EXPECT_FALSE(indexStartTagAt(s.file, 0));
}

// ---- What is read of a file whose index is right ------------------------------------


std::vector<CondensedSpectrum> generated(int count) {
  std::mt19937 random(5);
  std::vector<CondensedSpectrum> spectra;
  for (int i = 0; i < count; ++i) {
    CondensedSpectrum s{"run.1" + std::to_string(i) + ".2.pkl", 400 + i * 0.5, 2, 1000, {}};
    double mz = 100;
    for (int p = 0; p < 120; ++p) {
      mz += 1 + static_cast<double>(random() % 1000) / 100;
      s.peaks.push_back(PeakPair{mz, static_cast<double>(random() % 100000) / 10});
    }
    spectra.push_back(s);
  }
  return spectra;
}

TEST_F(CountedReads, AGoodIndexIsReadInItsTailItsIndexAndTheScanAskedFor) {
  ScratchDir dir;
  std::string path = dir.at("run.mzXML");
  write_uncounted([&] { write_condensed_run(path, dir.write("run.raw", "raw"), generated(1000)); });
  std::string bytes = read_file(path);
  auto size = static_cast<int64_t>(bytes.size());
  int64_t index_at = static_cast<int64_t>(bytes.find("<index name=\"scan\""));
  int64_t scan_at = static_cast<int64_t>(bytes.find("<scan num=\"500\""));
  int64_t scan_end = static_cast<int64_t>(bytes.find("</scan>", static_cast<size_t>(scan_at)));
  ASSERT_GT(index_at, 0);
  ASSERT_GT(scan_at, 0);

  MzxmlScanIndex *index = openScanIndex(path.c_str());
  ASSERT_EQ(index->count, 1000);
  int64_t offset = scanOffset(index, 500);
  ScanRecord *scan = nullptr;
  PrecursorRecord *precursor = nullptr;
  ParentFileRecord *parent_file = nullptr;
  readScanHeaderMZXMLfile(index->stream, offset, &scan, &precursor, &parent_file);
  PeakPair *pairs = nullptr;
  readPeaksMZXMLfile(index->stream, offset, &pairs, scan->peaksCount);
  EXPECT_EQ(scan->num, 500);
  EXPECT_EQ(scan->peaksCount, 120);
  EXPECT_FALSE(index->recovered);
  gen_free(pairs, "test");
  gen_free(const_cast<char *>(parent_file->parentFileName), "test");
  freeParentFileRecords(parent_file, 1);
  freeScanRecord(scan);
  gen_free(precursor, "test");
  closeScanIndex(index);

  // The tail, everything from the scan index on, and the scan, each with at most a few
  // stream buffers of read-ahead.
  int64_t needed = 512 + (size - index_at) + (scan_end - scan_at);
  EXPECT_LE(bytes_read(), needed + 6 * 8192) << "of " << size;
  EXPECT_LT(bytes_read(), size / 4);
}

TEST_F(CountedReads, AnUnusableIndexReadsTheFileOnce) {
  ScratchDir dir;
  std::string path = dir.at("run.mzXML");
  write_uncounted([&] { write_condensed_run(path, dir.write("run.raw", "raw"), generated(300)); });
  std::string bytes = read_file(path);
  size_t at = bytes.rfind("<indexOffset>");
  bytes.replace(at, strlen("<indexOffset>"), "<indexOffsex>");
  dir.write("run.mzXML", bytes);
  testing::internal::CaptureStdout();
  MzxmlScanIndex *index = openScanIndex(path.c_str());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(index->recovered);
  EXPECT_EQ(index->count, 300);
  EXPECT_NE(out.find("\nNo usable scan index: 300 scans found by reading the file.\n"), std::string::npos) << out;
  EXPECT_STREQ(index->damage, "no indexOffset in the last 512 bytes");
  closeScanIndex(index);
  auto size = static_cast<int64_t>(bytes.size());
  EXPECT_GE(bytes_read(), size);
  EXPECT_LE(bytes_read(), size + 3 * 8192);
}

}  // namespace
