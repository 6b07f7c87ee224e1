#include "mzxml/read/scan_recovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
