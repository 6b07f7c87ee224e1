#include "runs/mzxml/write/peak_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

#include "codec/base64.h"
#include "harness/fatal_capture.h"
#include "support/gen.h"

namespace {

std::vector<unsigned char> decoded(const char *text) {
  std::vector<unsigned char> bytes(strlen(text) / 4 * 3 + 3);
  size_t length = b64DecodeBounded(bytes.data(), bytes.size(), text, strlen(text));
  bytes.resize(length);
  return bytes;
}

std::vector<unsigned char> packed(const std::vector<PeakPair> &pairs) {
  auto *block = static_cast<unsigned char *>(
      massIntensityToVoidFloatForB64Encoding2007(pairs.data(), static_cast<int32_t>(pairs.size())));
  std::vector<unsigned char> bytes(block, block + 8 * pairs.size());
  gen_free(block, "test");
  return bytes;
}

TEST(PeakEncoder, AnEmptyListIsOneUncompressedZeroPair) {
  PeaksRecord *record = newPeaksRecord(nullptr, 0);
  EXPECT_EQ(record->peaksCount, 0);
  EXPECT_EQ(record->precision, 32);
  EXPECT_EQ(record->compressedLen, 0);
  EXPECT_STREQ(record->peaksText, "AAAAAAAAAAA=");
  EXPECT_STREQ(record->compressionType, "none");
  EXPECT_STREQ(record->byteOrder, "network");
  EXPECT_STREQ(record->pairOrder, "m/z-int");
  EXPECT_STREQ(record->contentType, "m/z-int");
  EXPECT_EQ(freePeaksRecord(record), 0);

  int32_t length = 0;
  char *text = compressAndEncodePeaks(nullptr, 0, &length);
  EXPECT_STREQ(text, "AAAAAAAAAAA=");
  EXPECT_EQ(length, 0);
  gen_free(text, "test");
  EXPECT_EQ(massIntensityToVoidFloatForB64Encoding2007(nullptr, 0), nullptr);
  EXPECT_EQ(freePeaksRecord(nullptr), 0);
}

TEST(PeakEncoder, OnePairPacksBigEndianFloatsAndInflatesBackExactly) {
  std::vector<PeakPair> pairs = {{100.0, 200.0}};
  EXPECT_EQ(packed(pairs), (std::vector<unsigned char>{0x42, 0xC8, 0, 0, 0x43, 0x48, 0, 0}));

  PeaksRecord *record = newPeaksRecord(pairs.data(), 1);
  EXPECT_STREQ(record->compressionType, "zlib");
  std::vector<unsigned char> stream = decoded(record->peaksText);
  ASSERT_EQ(static_cast<int32_t>(stream.size()), record->compressedLen);
  unsigned char raw[16];
  uLongf raw_length = sizeof raw;
  ASSERT_EQ(uncompress(raw, &raw_length, stream.data(), stream.size()), Z_OK);
  EXPECT_EQ(std::vector<unsigned char>(raw, raw + raw_length), packed(pairs));
  freePeaksRecord(record);
}

TEST(PeakEncoder, ValuesBecomeTheNearestSingleFloat) {
  std::vector<PeakPair> pairs = {{0.1, 1234.56789}, {785.12346, 1e-50}, {-3.5, 1e300}};
  std::vector<unsigned char> bytes = packed(pairs);
  for (size_t i = 0; i < pairs.size(); ++i) {
    for (int half = 0; half < 2; ++half) {
      double value = half == 0 ? pairs[i].mz : pairs[i].intensity;
      uint32_t bits = 0;
      for (int b = 0; b < 4; ++b) bits = (bits << 8) | bytes[8 * i + 4 * half + b];
      float single;
      memcpy(&single, &bits, sizeof single);
      EXPECT_EQ(single, static_cast<float>(value));
      if (std::isfinite(single) && value != 0) {
        EXPECT_LE(std::fabs(single - value), std::fabs(std::nextafter(single, 0.0f) - value));
        EXPECT_LE(std::fabs(single - value), std::fabs(std::nextafter(single, HUGE_VALF) - value));
      }
    }
  }
}

// The same bytes zlib's one-call compress() writes, whatever the data and its size, and
// however many scans used the stream before.
TEST(PeakEncoder, StreamIsByteIdenticalToCompress) {
  std::mt19937_64 random(3);
  for (int round = 0; round < 120; ++round) {
    size_t count = round < 10 ? static_cast<size_t>(round + 1) : 1 + random() % (round % 3 == 0 ? 60000 : 400);
    std::vector<PeakPair> pairs(count);
    double mz = 100;
    for (auto &p : pairs) {
      if (round % 2 == 0) {
        mz += static_cast<double>(random() % 100000) / 1000.0;
        p = PeakPair{mz, static_cast<double>(random() % 5000) / 10.0};
      } else {
        // Bit patterns that do not compress.
        uint64_t bits = random();
        float a, b;
        uint32_t low = static_cast<uint32_t>(bits), high = static_cast<uint32_t>(bits >> 32);
        memcpy(&a, &low, 4);
        memcpy(&b, &high, 4);
        p = PeakPair{std::isnan(a) ? 1.0 : a, std::isnan(b) ? 2.0 : b};
      }
    }
    std::vector<unsigned char> raw = packed(pairs);
    std::vector<unsigned char> expected(compressBound(raw.size()));
    uLongf expected_length = expected.size();
    ASSERT_EQ(compress(expected.data(), &expected_length, raw.data(), raw.size()), Z_OK);
    expected.resize(expected_length);

    int32_t length = 0;
    char *text = compressAndEncodePeaks(pairs.data(), static_cast<int32_t>(count), &length);
    EXPECT_EQ(length, static_cast<int32_t>(expected_length)) << count;
    EXPECT_EQ(decoded(text), expected) << count << " pairs";
    EXPECT_EQ(strlen(text), 4 * ((expected_length + 2) / 3));
    gen_free(text, "test");
  }
}

TEST(PeakEncoder, TextHasNoLineBreakHoweverLong) {
  std::vector<PeakPair> pairs(100000);
  std::mt19937 random(5);
  auto random_float = [&] {
    uint32_t bits = (random() & 0x3FFFFFFF) | 0x40000000;  // finite and positive, random mantissa
    float value;
    memcpy(&value, &bits, sizeof value);
    return static_cast<double>(value);
  };
  for (auto &p : pairs) p = PeakPair{random_float(), random_float()};
  PeaksRecord *record = newPeaksRecord(pairs.data(), static_cast<int32_t>(pairs.size()));
  EXPECT_EQ(strpbrk(record->peaksText, "\r\n"), nullptr);
  EXPECT_EQ(record->peaksCount, 100000);
  // Random mantissas hardly compress: a text of about a megabyte.
  EXPECT_GT(record->compressedLen, 750000);
  freePeaksRecord(record);
}

TEST(PeakConverters, RoundTripKeepsThePairs) {
  std::vector<PeakPair> pairs = {{100.004, 1.04}, {200.5, 2.06}, {0, -1}};
  SpectrumPeak *peaks = SimplePeaksToVerolithPeaks(pairs.data(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(peaks[i].mh, 0.0);
    EXPECT_EQ(peaks[i].tolerance, 0.0);
    EXPECT_EQ(peaks[i].charge, 0);
  }
  peaks[1].mh = 55;  // only the two values travel
  PeakPair *back = VerolithPeaksToSimplePeaks(peaks, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(back[i].mz, pairs[i].mz);
    EXPECT_EQ(back[i].intensity, pairs[i].intensity);
  }
  gen_free(peaks, "test");
  gen_free(back, "test");
  EXPECT_EQ(SimplePeaksToVerolithPeaks(nullptr, 0), nullptr);
  EXPECT_EQ(VerolithPeaksToSimplePeaks(nullptr, 0), nullptr);
}

int mallocs_until_failure = 0;
void *failing_malloc(size_t size) {
  if (--mallocs_until_failure == 0) return nullptr;
  return malloc(size);
}

class PeakEncoderFailureTest : public FatalTest {};

TEST_F(PeakEncoderFailureTest, AllocationFailuresWriteTheirOwnLines) {
  std::vector<PeakPair> pairs = {{100.0, 200.0}, {300.0, 1.0}};
  gen_syscalls.malloc_fn = failing_malloc;

  mallocs_until_failure = 1;
  EXPECT_EQ(expect_fatal([&] { massIntensityToVoidFloatForB64Encoding2007(pairs.data(), 2); }), 1);
  EXPECT_EQ(out_, "\n<BR>cannot allocate memory in function massIntensityToVoidFloatForB64Encoding2007");
  EXPECT_EQ(message_, "");

  int32_t length = 0;
  mallocs_until_failure = 2;
  EXPECT_EQ(expect_fatal([&] { compressAndEncodePeaks(pairs.data(), 2, &length); }), 1);
  EXPECT_EQ(out_, "Error allocating memory for peaks compression\n");
  EXPECT_EQ(message_, "");
}

void error_to_stderr(const char *text) { fprintf(stderr, "%s", text); }

// The deflate state is set up on first use, once per process, so the death test's own
// fresh process is the one place its failure can be seen.
TEST(PeakEncoderDeathTest, ZlibFailureEndsTheRunWithAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<PeakPair> pairs = {{100.0, 200.0}};
  EXPECT_EXIT(
      {
        gen_set_error_handlers(nullptr, error_to_stderr, nullptr);
        gen_syscalls.malloc_fn = failing_malloc;
        mallocs_until_failure = 3;  // the packed block and the buffer succeed
        int32_t length = 0;
        compressAndEncodePeaks(pairs.data(), 1, &length);
      },
      testing::ExitedWithCode(1),
      "Peaks compression \\(zlib deflateInit\\) failure: insufficient memory.\nFunction: compressAndEncodePeaks\n");
}

}  // namespace
