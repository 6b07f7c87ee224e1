#include "runs/xml/xml_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct MemoryStream {
  explicit MemoryStream(const std::string &text) : bytes(text) {
    stream = fmemopen(bytes.data(), bytes.size() == 0 ? 1 : bytes.size(), "r");
    if (text.empty()) fgetc(stream);  // an empty stream: at its end from the start
  }
  ~MemoryStream() { fclose(stream); }
  std::string bytes;
  FILE *stream;
};

// Every line the reader gives, bytes and all, until it says the stream has ended; then
// once more, to see that the end stays the end.
std::vector<std::string> lines_of(const std::string &text) {
  MemoryStream in(text);
  XmlLineReader reader(in.stream, "test");
  std::vector<std::string> lines;
  size_t length = 0;
  while (char *line = reader.next(&length)) {
    EXPECT_EQ(line[length], '\0');
    lines.emplace_back(line, length);
  }
  EXPECT_EQ(reader.next(&length), nullptr);
  return lines;
}

TEST(XmlLineReader, Lines) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    V lines;
  } cases[] = {
      {"one\r\ntwo\n\nthree", {"one\r", "two", "", "three"}},
      {"a\n", {"a"}},
      {"\n\n", {"", ""}},
      {"", {}},
      {std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c"}},
  };
  for (const auto &c : cases) EXPECT_EQ(lines_of(c.text), c.lines) << c.text;
}

// However long a line is, it comes whole: a reader that gives pieces again would cut a
// scan start tag and lose the attributes behind the cut.
TEST(XmlLineReader, LongLinesComeWhole) {
  for (size_t length : {511u, 512u, 4095u, 4096u, 4097u, 100000u}) {
    std::string line(length, 'x');
    line[length / 2] = 'y';
    EXPECT_EQ(lines_of(line + "\nnext\n" + line), (std::vector<std::string>{line, "next", line}))
        << length;
  }
}

TEST(XmlLineReader, StartsWhereTheStreamStands) {
  MemoryStream in("skip\nkept\n");
  fseeko(in.stream, 2, SEEK_SET);
  XmlLineReader reader(in.stream, "test");
  size_t length = 0;
  EXPECT_STREQ(reader.next(&length), "ip");
  EXPECT_STREQ(reader.next(&length), "kept");
  EXPECT_EQ(reader.next(&length), nullptr);
}

}  // namespace
