#include "codec/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

std::string encode(const std::string &bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\x7f');
  size_t n = b64Encode(out.data(), reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
  EXPECT_EQ(n, out.size());
  return out;
}

// Decodes text twice, into buffers filled with 0x00 and with 0xFF: the bytes written are
// the prefix on which both agree. The text sits in a block that ends with its terminator,
// so the sanitizer build sees any read past it.
std::string decode(const std::string &text, size_t expect_at_most = 64) {
  std::unique_ptr<char[]> exact(new char[text.size() + 1]);
  memcpy(exact.get(), text.c_str(), text.size() + 1);
  std::vector<unsigned char> zeros(expect_at_most + 16, 0x00);
  std::vector<unsigned char> ones(expect_at_most + 16, 0xFF);
  b64Decode(zeros.data(), exact.get());
  b64Decode(ones.data(), exact.get());
  size_t n = 0;
  while (n < zeros.size() && zeros[n] == ones[n]) ++n;
  return std::string(reinterpret_cast<const char *>(zeros.data()), n);
}

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    const char *bytes;
    const char *text;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto &c : cases) {
    EXPECT_EQ(encode(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(decode(c.text), c.bytes) << c.text;
  }
}

TEST(Base64, EncodeGroupPadsShortGroups) {
  const unsigned char bytes[3] = {0xFB, 0xFF, 0xBF};
  struct Case {
    int count;
    const char *text;
  } cases[] = {{1, "+w=="}, {2, "+/8="}, {3, "+/+/"}};
  for (const auto &c : cases) {
    char out[5] = {0, 0, 0, 0, 0};
    b64EncodeGroup(bytes, c.count, out);
    EXPECT_STREQ(out, c.text) << c.count;
  }
}

TEST(Base64, EightZeroBytes) {
  EXPECT_EQ(encode(std::string(8, '\0')), "AAAAAAAAAAA=");
  EXPECT_EQ(decode("AAAAAAAAAAA="), std::string(8, '\0'));
}

TEST(Base64, EncodingNothingWritesNothing) {
  char out[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(b64Encode(out, nullptr, 0), 0u);
  EXPECT_EQ(std::string(out, 4), "xxxx");
}

TEST(Base64, LongInputHasNoLineBreaks) {
  std::string bytes(3000, '\xA5');
  std::string text = encode(bytes);
  EXPECT_EQ(text.find_first_of("\r\n \t"), std::string::npos);
  EXPECT_EQ(decode(text, bytes.size()), bytes);
}

TEST(Base64, DecodingStopsAtPaddingOrTerminator) {
  struct Case {
    const char *text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"=AAA", ""},
      {"Zm9v=AAA", "foo"},
      // '=' in the third place ends after one byte, in the fourth after two, even when
      // more text follows.
      {"Zg==Zm9v", "f"},
      {"Zm8=Zm9v", "fo"},
      {"Zm9vZm8=AAAA", "foofo"},
      // The terminator inside a group ends the text with the bytes its characters make.
      {"Zm9vZg", "foof"},
      {"Zm9vZm8", "foofo"},
      {"Zm9vZ", "foo"},
  };
  for (const auto &c : cases) EXPECT_EQ(decode(c.text), c.bytes) << c.text;
}

// Characters outside the alphabet are mapped by ranges of their code, with codes of 128
// and above taken as negative. Each group below is worked out by hand from those ranges.
TEST(Base64, CharactersOutsideTheAlphabetDecodeByRange) {
  struct Case {
    std::string text;
    std::vector<unsigned char> bytes;
  } cases[] = {
      // '{' (0x7B) is 52 like '0', '@' (0x40) is 68, '`' (0x60) is 31, '-' and ' ' are 63.
      {"{{{{", {0xD3, 0x4D, 0x34}},
      {"0000", {0xD3, 0x4D, 0x34}},
      // 68 << 2 = 0x110 keeps 0x10; 68 >> 4 = 4; (68 << 4) = 0x440 keeps 0x40, | (68 >> 2) 17
      // = 0x51; (68 << 6) keeps 0x00, | 68 = 0x44.
      {"@@@@", {0x14, 0x51, 0x44}},
      {"````", {0x7D, 0xF7, 0xDF}},
      {"- -\x01", {0xFF, 0xFF, 0xFF}},
      {"////", {0xFF, 0xFF, 0xFF}},
      {std::string("\x80\xff\xc3\xa9"), {0xFF, 0xFF, 0xFF}},
      // '=' in the second place is not a stop: it maps like a digit, to 65.
      {"A=AA", {0x04, 0x10, 0x00}},
  };
  for (const auto &c : cases) {
    std::string out = decode(c.text);
    EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.end()), c.bytes) << c.text;
  }
}

TEST(Base64, RoundTripOfEveryLengthUpTo64) {
  std::mt19937 random(4648);
  for (size_t length = 0; length <= 64; ++length) {
    for (int trial = 0; trial < 20; ++trial) {
      std::string bytes(length, '\0');
      for (char &b : bytes) b = static_cast<char>(random() & 0xFF);
      std::string text = encode(bytes);
      ASSERT_EQ(text.size(), 4 * ((length + 2) / 3));
      size_t first_pad = text.find('=');
      if (first_pad != std::string::npos) {
        EXPECT_GE(first_pad, text.size() - 2);
      }
      EXPECT_EQ(decode(text, length), bytes) << length;
      std::vector<unsigned char> out(length + 1, 0xEE);
      EXPECT_EQ(b64DecodeBounded(out.data(), length, text.data(), text.size()), length);
      EXPECT_EQ(out[length], 0xEE);
    }
  }
}

TEST(Base64, BoundedDecodingKeepsToItsLimits) {
  const char *text = "Zm9vYmFy";  // foobar
  struct Case {
    size_t capacity;
    size_t text_length;
    std::string bytes;
  } cases[] = {
      {6, 8, "foobar"}, {5, 8, "fooba"}, {4, 8, "foob"}, {3, 8, "foo"}, {1, 8, "f"},
      {0, 8, ""},       {6, 4, "foo"},   {6, 6, "foob"}, {6, 7, "fooba"}, {6, 1, ""},
      {6, 0, ""},
  };
  for (const auto &c : cases) {
    std::vector<unsigned char> out(8, 0xEE);
    size_t n = b64DecodeBounded(out.data(), c.capacity, text, c.text_length);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.data()), n), c.bytes)
        << c.capacity << " " << c.text_length;
    for (size_t i = n; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE);
  }
  // The text's terminator ends it before the length does.
  unsigned char out[8];
  EXPECT_EQ(b64DecodeBounded(out, 8, "Zm9v\0Zm9v", 8), 3u);
}

}  // namespace
