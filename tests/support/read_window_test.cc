#include "support/read_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "runs/xml/xml_lines.h"
#include "support/gen.h"

namespace {

// A file of text lines of all lengths, some longer than the readers' line buffers.
std::string make_text(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    size_t line = random() % 5 == 0 ? random() % 1500 : random() % 90;
    for (size_t i = 0; i < line; ++i) text += static_cast<char>('a' + random() % 26);
    text += '\n';
  }
  text.resize(size);
  return text;
}

FILE *file_holding(const std::string &text) {
  FILE *file = tmpfile();
  fwrite(text.data(), 1, text.size(), file);
  fflush(file);
  rewind(file);
  return file;
}

// The window stream answers every positioning and read as the file stream does, whatever
// the window's size: reads that start before, inside or after the block held, that run
// past its end, past the end of the file, and positions beyond the end or before the start.
TEST(ReadWindow, ReadsAndPositionsAsTheFileDoes) {
  const std::string text = make_text(20000, 7);
  for (size_t window_bytes : {1u, 7u, 512u, 4096u, 1u << 20}) {
    SCOPED_TRACE(window_bytes);
    FILE *plain = file_holding(text);
    FILE *file = file_holding(text);
    FILE *window = gen_open_read_window(file, window_bytes, "test");
    std::mt19937 random(static_cast<unsigned>(window_bytes));
    std::vector<char> a(40000), b(40000);
    // A window of one byte refills on every byte: fewer steps keep it quick.
    int steps = window_bytes < 64 ? 300 : 3000;
    for (int step = 0; step < steps; ++step) {
      switch (random() % 6) {
        case 0:
        case 1: {
          auto at = static_cast<off_t>(random() % 22000) - 100;
          ASSERT_EQ(fseeko(window, at, SEEK_SET), fseeko(plain, at, SEEK_SET)) << at;
          break;
        }
        case 2: {
          auto by = static_cast<off_t>(random() % 4000) - 2000;
          ASSERT_EQ(fseeko(window, by, SEEK_CUR), fseeko(plain, by, SEEK_CUR)) << by;
          break;
        }
        case 3: {
          auto by = -static_cast<off_t>(random() % 3000);
          ASSERT_EQ(fseeko(window, by, SEEK_END), fseeko(plain, by, SEEK_END)) << by;
          break;
        }
        default: {
          size_t count = random() % 4 == 0 ? random() % 30000 : random() % 600;
          size_t got = fread(b.data(), 1, count, plain);
          ASSERT_EQ(fread(a.data(), 1, count, window), got) << count;
          ASSERT_EQ(std::string(a.data(), got), std::string(b.data(), got));
          ASSERT_EQ(feof(window) != 0, feof(plain) != 0);
          break;
        }
      }
      ASSERT_EQ(ftello(window), ftello(plain));
    }
    EXPECT_EQ(gen_close_stream(window, "test"), 0);
    fclose(file);
    fclose(plain);
  }
}

// The line reader that every mzXML reader is built on: the same lines and positions
// through the window as from the file.
TEST(ReadWindow, LinesReadAsFromTheFile) {
  const std::string text = make_text(30000, 11);
  FILE *plain = file_holding(text);
  FILE *file = file_holding(text);
  FILE *window = gen_open_read_window(file, 1000, "test");
  std::mt19937 random(3);
  for (int start = 0; start < 200; ++start) {
    auto at = static_cast<off_t>(random() % 31000);
    fseeko(plain, at, SEEK_SET);
    fseeko(window, at, SEEK_SET);
    XmlLineReader plain_lines(plain, "test");
    XmlLineReader window_lines(window, "test");
    for (int line = 0; line < 20; ++line) {
      size_t plain_length = 0, window_length = 0;
      char *from_plain = plain_lines.next(&plain_length);
      char *from_window = window_lines.next(&window_length);
      ASSERT_EQ(from_window == nullptr, from_plain == nullptr);
      if (from_plain == nullptr) break;
      ASSERT_EQ(std::string(from_window, window_length), std::string(from_plain, plain_length));
      ASSERT_EQ(ftello(window), ftello(plain));
    }
  }
  gen_close_stream(window, "test");
  fclose(file);
  fclose(plain);
}

// The window starts where the file stands, and leaves the file open for its owner.
TEST(ReadWindow, StartsAtTheFilePositionAndLeavesTheFileOpen) {
  FILE *file = file_holding("0123456789\nabc");
  fseeko(file, 4, SEEK_SET);
  FILE *window = gen_open_read_window(file, 3, "test");
  EXPECT_EQ(ftello(window), 4);
  char bytes[8] = {};
  EXPECT_EQ(fread(bytes, 1, 7, window), 7u);
  EXPECT_EQ(std::string(bytes, 7), "456789\n");
  gen_close_stream(window, "test");
  rewind(file);
  EXPECT_EQ(fgetc(file), '0');
  EXPECT_EQ(gen_close_stream(file, "test"), 0);
}

}  // namespace
