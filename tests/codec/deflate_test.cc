#include "codec/deflate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <zlib.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Blocks shaped as the peaks are (packed floats), as text, as noise, and the corner sizes.
std::vector<Bytes> sample_blocks() {
  std::mt19937 random(7);
  std::vector<Bytes> blocks;
  blocks.push_back(Bytes{});
  blocks.push_back(Bytes{0x42});
  Bytes floats;
  float mz = 100.0f;
  for (int i = 0; i < 225; ++i) {
    mz += 0.01f * static_cast<float>(1 + random() % 700);
    float intensity = 0.1f * static_cast<float>(random() % 100000);
    for (float value : {mz, intensity}) {
      unsigned char bytes[4];
      memcpy(bytes, &value, 4);
      floats.insert(floats.end(), bytes, bytes + 4);
    }
  }
  blocks.push_back(floats);
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "peak " + std::to_string(i % 37) + " ";
  blocks.emplace_back(text.begin(), text.end());
  Bytes noise(200000);
  for (unsigned char &b : noise) b = static_cast<unsigned char>(random());
  blocks.push_back(noise);
  return blocks;
}

Bytes compress_with_zlib(const Bytes &block, int level) {
  uLongf length = compressBound(static_cast<uLong>(block.size()));
  Bytes out(length);
  EXPECT_EQ(compress2(out.data(), &length, block.data(), static_cast<uLong>(block.size()), level), Z_OK);
  out.resize(length);
  return out;
}

Bytes deflate_block(const Bytes &block) {
  Bytes out(deflateRoom(block.size()));
  size_t length = deflateBlock(block.data(), block.size(), out.data(), out.size(), "test");
  out.resize(length);
  return out;
}

Bytes inflate_back(const Bytes &stream, size_t expected) {
  Bytes out(expected + 1);
  z_stream &z = *threadInflater("test");
  z.next_in = const_cast<unsigned char *>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int status = inflate(&z, Z_FINISH);
  EXPECT_EQ(status, Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  return out;
}

class DeflateTest : public ::testing::Test {
 protected:
  void TearDown() override { setDeflateSettings(DeflateSettings{}); }
};

// The reused state must give compress()'s bytes whatever came through it before: a large
// block after a small one, noise after text, at every level.
TEST_F(DeflateTest, ZlibGivesCompressBytesWhateverTheStateCompressedBefore) {
  std::vector<Bytes> blocks = sample_blocks();
  for (int level : {-1, 1, 6, 9}) {
    setDeflateSettings(DeflateSettings{DeflateEngine::zlib, level});
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 0; i < blocks.size(); ++i) {
        size_t k = round == 0 ? i : blocks.size() - 1 - i;
        EXPECT_EQ(deflate_block(blocks[k]), compress_with_zlib(blocks[k], level))
            << "level " << level << ", block " << k;
      }
    }
  }
}

TEST_F(DeflateTest, EveryThreadGetsTheSameBytes) {
  Bytes block = sample_blocks()[2];
  Bytes expected = compress_with_zlib(block, Z_DEFAULT_COMPRESSION);
  std::vector<Bytes> got(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); ++t) threads.emplace_back([&, t] { got[t] = deflate_block(block); });
  for (std::thread &thread : threads) thread.join();
  for (const Bytes &bytes : got) EXPECT_EQ(bytes, expected);
}

TEST_F(DeflateTest, LibdeflateStreamsReadBackWithZlibAtEveryLevel) {
  if (!deflateEngineAvailable(DeflateEngine::libdeflate)) GTEST_SKIP() << "built without libdeflate";
  std::vector<Bytes> blocks = sample_blocks();
  for (int level = -1; level <= deflateHighestLevel(DeflateEngine::libdeflate); ++level) {
    setDeflateSettings(DeflateSettings{DeflateEngine::libdeflate, level});
    for (size_t k = 0; k < blocks.size(); ++k) {
      Bytes stream = deflate_block(blocks[k]);
      ASSERT_LE(stream.size(), deflateRoom(blocks[k].size()));
      Bytes back(blocks[k].size() + 1);
      uLongf length = static_cast<uLongf>(back.size());
      ASSERT_EQ(uncompress(back.data(), &length, stream.data(), static_cast<uLong>(stream.size())), Z_OK)
          << "level " << level << ", block " << k;
      back.resize(length);
      EXPECT_EQ(back, blocks[k]) << "level " << level << ", block " << k;
    }
  }
}

// A stream abandoned halfway, or a damaged one, leaves nothing behind for the next.
TEST_F(DeflateTest, TheThreadsInflaterStartsEveryStreamAfresh) {
  Bytes block = sample_blocks()[3];
  Bytes stream = compress_with_zlib(block, Z_DEFAULT_COMPRESSION);
  z_stream &half = *threadInflater("test");
  unsigned char some[100];
  half.next_in = stream.data();
  half.avail_in = static_cast<uInt>(stream.size() / 2);
  half.next_out = some;
  half.avail_out = sizeof some;
  EXPECT_EQ(inflate(&half, Z_NO_FLUSH), Z_OK);

  Bytes damaged = stream;
  damaged[0] ^= 0xff;
  z_stream &bad = *threadInflater("test");
  bad.next_in = damaged.data();
  bad.avail_in = static_cast<uInt>(damaged.size());
  bad.next_out = some;
  bad.avail_out = sizeof some;
  EXPECT_EQ(inflate(&bad, Z_NO_FLUSH), Z_DATA_ERROR);

  EXPECT_EQ(inflate_back(stream, block.size()), block);
}

TEST_F(DeflateTest, EnginesByName) {
  DeflateEngine engine = DeflateEngine::libdeflate;
  EXPECT_TRUE(deflateEngineNamed("zlib", &engine));
  EXPECT_EQ(engine, DeflateEngine::zlib);
  EXPECT_TRUE(deflateEngineNamed("libdeflate", &engine));
  EXPECT_EQ(engine, DeflateEngine::libdeflate);
  for (const char *other : {"", "ZLIB", "gzip", "libdeflate "}) EXPECT_FALSE(deflateEngineNamed(other, &engine));
  EXPECT_TRUE(deflateEngineAvailable(DeflateEngine::zlib));
  EXPECT_EQ(deflateHighestLevel(DeflateEngine::zlib), 9);
  EXPECT_EQ(deflateHighestLevel(DeflateEngine::libdeflate), 12);
}

}  // namespace
