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
#include "runs/mzxml/read/scan_index.h"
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

// ---- The index read a block at a time -----------------------------------------------

// A file whose indexOffset leads to index; the entries' offsets are not checked at opening.
// With last, the file ends in an indexOffset line left open (its end tag would end the
// index, as "/index" does) and then last, which no line feed ends.
std::string run_with_index(const std::string &index, const std::string &last = "") {
  std::string head = "<?xml version=\"1.0\"?>\n<mzXML>\n<scan num=\"1\">\n</scan>\n";
  std::string offset = "<indexOffset>" + std::to_string(head.size());
  if (!last.empty()) return head + index + offset + "\n" + last;
  return head + index + offset + "</indexOffset>\n</mzXML>\n";
}

struct IndexCase {
  const char *name;
  std::string file;
  std::vector<int64_t> offsets;
  std::vector<int64_t> ids;
};

// Entries as the whole index read as lines gives them: every line up to the first that
// holds "/index", its offset after its first '>', its id where its tag has one.
TEST(ScanRecovery, IndexEntriesAsTheLinesGiveThem) {
  const IndexCase cases[] = {
      {"plain", run_with_index("<index name=\"scan\">\n<offset id=\"1\">10</offset>\n<offset id=\"2\">20</offset>\n</index>\n"),
       {10, 20}, {1, 2}},
      {"carriage returns and blank lines",
       run_with_index("<index name=\"scan\">\r\n\r\n\n  <offset id=\"7\">70</offset>\r\n\n<offset id=\"8\" >80</offset>\r\n</index>\r\n"),
       {70, 80}, {7, 8}},
      {"an entry without an id", run_with_index("<index name=\"scan\">\n<offset>30</offset>\n</index>\n"), {30}, {-1}},
      {"the tag's only '>' before it", run_with_index("<index name=\"scan\">\nx> <offset id=\"3\"\n</index>\n"), {0},
       {-1}},
      {"entries after the index's end",
       run_with_index("<index name=\"scan\">\n<offset id=\"1\">10</offset></index>\n<offset id=\"2\">20</offset>\n"), {},
       {}},
      {"a last line without a line feed, no blank line",
       run_with_index("<index name=\"scan\">\n<offset id=\"1\">10</offset>\n", "<offset id=\"9\">90</offset>"), {10}, {1}},
      {"a last line without a line feed after a blank line",
       run_with_index("<index name=\"scan\">\n\n<offset id=\"1\">10</offset>\n", "<offset id=\"9\">90</offset>"), {10, 90},
       {1, 9}},
  };
  for (const IndexCase &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string path = dir.write("run.mzXML", c.file);
    MzxmlScanIndex *index = openScanIndex(path.c_str(), true);
    ASSERT_FALSE(index->recovered) << index->damage;
    ASSERT_EQ(index->count, static_cast<int>(c.offsets.size()));
    for (int k = 1; k <= index->count; ++k) {
      EXPECT_EQ(index->offsets[k], c.offsets[static_cast<size_t>(k - 1)]) << k;
      EXPECT_EQ(index->ids[k], c.ids[static_cast<size_t>(k - 1)]) << k;
    }
    EXPECT_EQ(index->offsets[index->count + 1], -1);
    closeScanIndex(index);
  }
}

// An index longer than one read, its lines cut between reads, against the whole index
// read as lines.
TEST(ScanRecovery, AnIndexOfManyReadsIsTheWholeIndex) {
  std::string index = "<index name=\"scan\">\n";
  for (int k = 1; k <= 45000; ++k)
    index += "<offset id=\"" + std::to_string(k) + "\">" + std::to_string(1000 + 37 * k) + "</offset>\n";
  index += "</index>\n";
  ScratchDir dir;
  std::string path = dir.write("run.mzXML", run_with_index(index));
  MzxmlScanIndex *index_read = openScanIndex(path.c_str(), true);
  int line_count = 0;
  int64_t start = static_cast<int64_t>(std::string("<?xml version=\"1.0\"?>\n<mzXML>\n<scan num=\"1\">\n</scan>\n").size());
  char **lines = getLinesFromXMLfile(index_read->stream, start, index_read->file_size - start, &line_count);
  int whole_count = 0;
  int64_t *whole = readScanIndex(lines, line_count, &whole_count);
  freeMemoryFromXMLlinesRead(lines, line_count);
  ASSERT_EQ(index_read->count, 45000);
  ASSERT_EQ(whole_count, 45000);
  for (int k = 1; k <= 45000; ++k) {
    ASSERT_EQ(index_read->offsets[k], whole[k]) << k;
    ASSERT_EQ(index_read->ids[k], k);
  }
  gen_free(whole, "test");
  closeScanIndex(index_read);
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
