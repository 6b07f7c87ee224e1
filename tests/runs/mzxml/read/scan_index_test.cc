#include "runs/mzxml/read/scan_index.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "harness/fatal_capture.h"
#include "harness/program_runner.h"
#include "support/gen.h"

namespace {

struct MemoryStream {
  explicit MemoryStream(const std::string &text) : bytes(text) {
    stream = fmemopen(bytes.data(), bytes.size(), "r");
  }
  ~MemoryStream() { fclose(stream); }
  std::string bytes;
  FILE *stream;
};

std::vector<std::string> lines_of(const std::string &text, int64_t start, int64_t length) {
  MemoryStream in(text);
  int count = -1;
  char **lines = getLinesFromXMLfile(in.stream, start, length, &count);
  std::vector<std::string> result(lines, lines + count);
  freeMemoryFromXMLlinesRead(lines, count);
  return result;
}

TEST(GetLines, RunsBetweenLineFeeds) {
  using V = std::vector<std::string>;
  EXPECT_EQ(lines_of("a\nb\nc\n", 0, 6), (V{"a", "b", "c"}));
  // A last line that no line feed ends is not taken ...
  EXPECT_EQ(lines_of("a\nb\nc", 0, 5), (V{"a", "b"}));
  // ... unless blank lines left room for it.
  EXPECT_EQ(lines_of("\na\n\nb", 0, 5), (V{"a", "b"}));
  EXPECT_EQ(lines_of("a\r\nb\r\n", 0, 6), (V{"a\r", "b\r"}));
  EXPECT_EQ(lines_of("xxa\nb\n", 2, 4), (V{"a", "b"}));
  EXPECT_EQ(lines_of("abc", 0, 3), V{});
  EXPECT_EQ(lines_of("", 0, 10), V{});
  EXPECT_EQ(lines_of("a\nb\n", -1, 4), V{});
  EXPECT_EQ(lines_of("a\nb\n", 10, 4), V{});
  EXPECT_EQ(lines_of("a\nb\n", 0, -5), V{});
  // A length past the end reads what the file holds.
  EXPECT_EQ(lines_of("a\nb\n", 2, 1000000000000LL), V{"b"});
}

TEST(FindIndexOffset, SelectsByTag) {
  struct Case {
    std::vector<std::string> lines;
    const char *tag;
    int64_t offset;
  } cases[] = {
      {{"<indexOffset>1000</indexOffset>"}, "<indexOffset>", 1000},
      {{"<indexOffset name=\"parentFileName\">900</indexOffset>"}, "<indexOffset>", -1},
      {{"<indexOffset name=\"parentFileName\">900</indexOffset>", "<indexOffset>1000</indexOffset>"},
       "<indexOffset>", 1000},
      {{"<indexOffset>1000</indexOffset>", "<indexOffset name=\"parentFileName\">900</indexOffset>"},
       "parentFileName", 900},
      {{"<indexOffset"}, "<indexOffset", -1},
      {{"  <indexOffset>  -7</indexOffset>"}, "<indexOffset>", -7},
      {{}, "<indexOffset>", -1},
  };
  for (auto &c : cases) {
    std::vector<char *> pointers;
    for (auto &l : c.lines) pointers.push_back(l.data());
    EXPECT_EQ(findIndexOffset(pointers.data(), static_cast<int>(pointers.size()), c.tag), c.offset);
  }
}

TEST(ReadScanIndex, SlotsOneToNThenMinusOne) {
  std::vector<std::string> lines = {"<index name=\"scan\">", "\t<offset id=\"1\">100</offset>",
                                    "\t<offset id=\"2\">200</offset>",
                                    "\t<offset id=\"3\">300</offset>", "</index>",
                                    "<index name=\"parentFileName\">",
                                    "\t<offset id=\"a.pkl\">100</offset>", "</index>"};
  std::vector<char *> pointers;
  for (auto &l : lines) pointers.push_back(l.data());
  int count = -1;
  int64_t *offsets = readScanIndex(pointers.data(), static_cast<int>(pointers.size()), &count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(offsets[0], 0);
  EXPECT_EQ(offsets[1], 100);
  EXPECT_EQ(offsets[2], 200);
  EXPECT_EQ(offsets[3], 300);
  EXPECT_EQ(offsets[4], -1);
  gen_free(offsets, "test");
}

TEST(ReadScanIndex, NoLines) {
  int count = -1;
  int64_t *offsets = readScanIndex(nullptr, 0, &count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(offsets[1], -1);
  gen_free(offsets, "test");
}

}  // namespace

namespace {

class OpenRunFailures : public FatalTest {};

FILE *refuse_open(const char *, const char *) {
  errno = EACCES;
  return nullptr;
}

// A run that cannot be read is named, with the system's reason, where it is opened:
// a directory (which would open as a stream and fail only at its close) and a file the
// system refuses (as a file without read permission is refused to anyone but root).
TEST_F(OpenRunFailures, NameAndReason) {
  ScratchDir dir;
  std::string directory = dir.mkdir("run.mzXML");
  int64_t size = 0, offset = 0;
  EXPECT_EQ(expect_fatal([&] { openMZXMLfileForReading(directory.c_str(), 1, "<indexOffset>", &size, &offset); }),
            1);
  EXPECT_EQ(message_, "File read (fread) failure.\nFunction: openMZXMLfileForReading\nFilename = " + directory +
                          ".\n\nSystem error message: Is a directory.\n");
  EXPECT_EQ(out_, "");

  std::string file = dir.write("locked.mzXML", "<mzXML/>\n");
  gen_syscalls.fopen_fn = refuse_open;
  EXPECT_EQ(expect_fatal([&] { openMZXMLfileForReading(file.c_str(), 0, "<indexOffset>", &size, &offset); }), 1);
  EXPECT_EQ(message_, "File open (fopen) failure.\nFunction: openMZXMLfileForReading\nFilename = " + file +
                          ".\n\nSystem error message: Permission denied.\n");
}

}  // namespace
