#include "runs/binary_array.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// msconvert's first scan of tests/data/interop/msconvert_default.mzXML: 64-bit network
// order, no compression; the numbers as Python's struct reads them.
const char *const kPwiz64 =
    "QIBU8AaNuLtAgH5mZmZmZkCBP3O2RaHLQFB5mZmZmZpAhLxHrhR64UCKaMzMzMzNQJarnHeaa1FAdBzMzMzMzUCZwVMmF8G+QJO0AAAAAABAmutwOvt+kUB0JMzMzMzN";
const std::vector<double> kPwiz64Values = {522.6172, 527.8, 551.9315, 65.9, 663.535, 845.1,
                                           1450.9028, 321.8, 1648.3312, 1261.0, 1722.8596, 322.3};
// (100, 200) (300.5, 400.25) as 32-bit network floats, zlib (Python's zlib and base64).
const char *const kTwoZ = "eJxzOsHA4OwBxNMcGJxPKDAAACF6A9o=";

BinaryArrayFault decode(const std::string &text, BinaryArrayFormat format, int64_t count, std::vector<double> *out) {
  out->assign(static_cast<size_t>(count > 0 ? count : 0), -1);
  return decodeBinaryArray(text.data(), text.size(), format, count, out->data());
}

TEST(BinaryArray, KnownAnswers) {
  std::vector<double> out;
  ASSERT_EQ(decode(kPwiz64, {64, false, true}, 12, &out), BinaryArrayFault::kNone);
  EXPECT_EQ(out, kPwiz64Values);
  ASSERT_EQ(decode(std::string("\n  ") + kTwoZ + " \r\n", {32, true, true}, 4, &out), BinaryArrayFault::kNone);
  EXPECT_EQ(out, (std::vector<double>{100, 200, 300.5, 400.25}));
  ASSERT_EQ(decode("", {64, false, false}, 0, &out), BinaryArrayFault::kNone);
}

TEST(BinaryArray, FaultsAreFoundNotDecoded) {
  std::string pwiz = kPwiz64;
  std::string bad_char = pwiz;
  bad_char[7] = '#';
  std::string inner_pad = pwiz;
  inner_pad[8] = '=';
  struct Case {
    const char *what;
    std::string text;
    BinaryArrayFormat format;
    int64_t count;
    BinaryArrayFault fault;
  } cases[] = {
      {"character outside the alphabet", bad_char, {64, false, true}, 12, BinaryArrayFault::kBase64},
      {"padding inside", inner_pad, {64, false, true}, 12, BinaryArrayFault::kBase64},
      {"cut group", pwiz.substr(0, pwiz.size() - 1), {64, false, true}, 12, BinaryArrayFault::kBase64},
      {"three padding characters", "QUJD===", {32, false, true}, 1, BinaryArrayFault::kBase64},
      {"one value short", pwiz, {64, false, true}, 13, BinaryArrayFault::kLength},
      {"one value over", pwiz, {64, false, true}, 11, BinaryArrayFault::kLength},
      {"read as 32-bit", pwiz, {32, false, true}, 12, BinaryArrayFault::kLength},
      {"not zlib", pwiz, {64, true, true}, 12, BinaryArrayFault::kZlib},
      {"zlib cut", std::string(kTwoZ).substr(0, 20), {32, true, true}, 4, BinaryArrayFault::kZlib},
      {"zlib holds more", kTwoZ, {32, true, true}, 3, BinaryArrayFault::kLength},
      {"zlib holds less", kTwoZ, {32, true, true}, 5, BinaryArrayFault::kLength},
      {"empty zlib with values", "", {32, true, true}, 1, BinaryArrayFault::kZlib},
      {"negative count", "", {32, false, true}, -1, BinaryArrayFault::kLength},
      // Refused before the output is allocated: no zlib text of 32 characters inflates so far.
      {"count beyond any inflation", kTwoZ, {32, true, true}, int64_t{1} << 40, BinaryArrayFault::kLength},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> out;
    if (c.count > 1000) {
      EXPECT_EQ(decodeBinaryArray(c.text.data(), c.text.size(), c.format, c.count, nullptr), c.fault);
      continue;
    }
    EXPECT_EQ(decode(c.text, c.format, c.count, &out), c.fault);
  }
}

}  // namespace
