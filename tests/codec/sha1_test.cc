#include "codec/sha1.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness/fatal_capture.h"
#include "harness/program_runner.h"
#include "harness/text_helpers.h"
#include "support/gen.h"

namespace {

std::string digest_of_file(const std::string &path) {
  char *text = sha1OfFile(path.c_str());
  std::string result(text);
  gen_free(text, "test");
  return result;
}

std::string hex_of(const unsigned char *digest) {
  std::string text;
  char pair[3];
  for (size_t i = 0; i < SHA1_DIGEST_BYTES; ++i) {
    snprintf(pair, sizeof pair, "%02X", digest[i]);
    text += pair;
  }
  return text;
}

struct Vector {
  std::string message;
  const char *digest;
};

const Vector kFipsVectors[] = {
    {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
    {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
    {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
};

TEST(Sha1, ContextStepsGiveTheFipsDigestsWhateverTheSplit) {
  for (const auto &v : kFipsVectors) {
    for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{8000}, v.message.size() + 1}) {
      Sha1Context context{};
      sha1Reset(&context);
      const auto *bytes = reinterpret_cast<const unsigned char *>(v.message.data());
      for (size_t at = 0; at < v.message.size(); at += piece)
        sha1Update(&context, bytes + at, std::min(piece, v.message.size() - at));
      unsigned char digest[SHA1_DIGEST_BYTES];
      sha1Finish(&context, digest);
      EXPECT_EQ(hex_of(digest), v.digest) << v.message.size() << " bytes in pieces of " << piece;
      EXPECT_EQ(context.digest, nullptr);
    }
  }
}

TEST(Sha1, AContextCanBeUsedAgainAfterFinishing) {
  Sha1Context context{};
  unsigned char digest[SHA1_DIGEST_BYTES];
  sha1Reset(&context);
  sha1Update(&context, reinterpret_cast<const unsigned char *>("junk"), 4);
  sha1Finish(&context, digest);
  sha1Reset(&context);
  sha1Update(&context, reinterpret_cast<const unsigned char *>("abc"), 3);
  sha1Finish(&context, digest);
  EXPECT_EQ(hex_of(digest), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST(Sha1OfFile, FipsVectorsAsFilesAndTheirTextForm) {
  ScratchDir dir;
  for (const auto &v : kFipsVectors) {
    std::string path = dir.write("vector.bin", v.message);
    std::string text = digest_of_file(path);
    EXPECT_EQ(text, v.digest);
    EXPECT_EQ(text.size(), SHA1_TEXT_LENGTH);
    EXPECT_EQ(text, sha1sum(path));
  }
}

TEST(Sha1OfFile, BlockBoundariesAndBinaryBytes) {
  ScratchDir dir;
  for (size_t size : {size_t{7999}, size_t{8000}, size_t{8001}, size_t{16000}, size_t{100003}}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    bytes[size / 2] = '\r';
    bytes[size / 2 + 1] = '\n';
    std::string path = dir.write("block.bin", bytes);
    EXPECT_EQ(digest_of_file(path), sha1sum(path)) << size;
  }
}

// The text digested in memory is the one a file of the same bytes gives.
TEST(Sha1OfBytes, AgreesWithTheFileOfTheSameBytes) {
  ScratchDir dir;
  std::vector<std::string> messages;
  for (const auto &v : kFipsVectors) messages.push_back(v.message);
  messages.push_back(std::string("\0\r\n\xff", 4));
  for (const auto &message : messages) {
    char *text = sha1OfBytes(reinterpret_cast<const unsigned char *>(message.data()), message.size());
    EXPECT_EQ(std::string(text), digest_of_file(dir.write("same.bin", message))) << message.size();
    gen_free(text, "test");
  }
  char *empty = sha1OfBytes(nullptr, 0);
  EXPECT_STREQ(empty, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  gen_free(empty, "test");
}

// Every digest text of the program comes from one formatter: upper case, two digits a
// byte, most significant nibble first.
TEST(Sha1OfBytes, TextIntoACallersBufferAndTheFormatterItUses) {
  unsigned char digest[SHA1_DIGEST_BYTES];
  for (size_t i = 0; i < SHA1_DIGEST_BYTES; ++i) digest[i] = static_cast<unsigned char>(i * 13 + 0x0A);
  char text[SHA1_TEXT_LENGTH + 1];
  memset(text, 'x', sizeof text);
  sha1DigestText(digest, text);
  EXPECT_EQ(std::string(text), hex_of(digest));

  for (const Vector &v : kFipsVectors) {
    char into[SHA1_TEXT_LENGTH + 1];
    sha1TextOfBytes(reinterpret_cast<const unsigned char *>(v.message.data()), v.message.size(), into);
    EXPECT_STREQ(into, v.digest);
  }
}

TEST(Sha1OfFile, SparseGibibyteFileMatchesSha1sum) {
  ScratchDir dir;
  std::string path = dir.at("sparse.bin");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // A byte near the end shows the whole length was read, not a prefix of it.
  ASSERT_EQ(ftruncate(fd, int64_t{1} << 30), 0);
  ASSERT_EQ(pwrite(fd, "x", 1, (int64_t{1} << 30) - 3), 1);
  ASSERT_EQ(pwrite(fd, "y", 1, 12345), 1);
  close(fd);
  EXPECT_EQ(digest_of_file(path), sha1sum(path));
}

// The test's read entry: the first read of the digest appends to the file it reads.
std::string growing_path;
ssize_t growing_read(int fd, void *buffer, size_t count) {
  if (!growing_path.empty()) {
    FILE *append = fopen(growing_path.c_str(), "ab");
    fputs("appended while digesting", append);
    fclose(append);
    growing_path.clear();
  }
  return read(fd, buffer, count);
}

std::string shrinking_path;
ssize_t shrinking_read(int fd, void *buffer, size_t count) {
  if (!shrinking_path.empty()) {
    truncate(shrinking_path.c_str(), 10000);
    shrinking_path.clear();
  }
  return read(fd, buffer, count);
}

class Sha1FailureTest : public FatalTest {};

TEST_F(Sha1FailureTest, AFileThatGrowsYieldsTheDigestOfWhatItHeldWhenOpened) {
  ScratchDir dir;
  std::string original(20001, 'q');
  std::string path = dir.write("growing.pkl", original);
  std::string expected = sha1sum(path);
  gen_syscalls.read_fn = growing_read;
  growing_path = path;
  EXPECT_EQ(digest_of_file(path), expected);
  EXPECT_EQ(read_file(path), original + "appended while digesting");
}

TEST_F(Sha1FailureTest, AFileThatShrinksWhileReadIsAFailure) {
  ScratchDir dir;
  std::string path = dir.write("shrinking.pkl", std::string(20001, 'q'));
  gen_syscalls.read_fn = shrinking_read;
  shrinking_path = path;
  EXPECT_EQ(expect_fatal([&] { digest_of_file(path); }), -1);
  EXPECT_EQ(out_, "\n<BR>Sha1 calculation unable to open file: " + path);
}

TEST_F(Sha1FailureTest, UnreadableNamesEndTheRunWithTheirLineAndStatusMinusOne) {
  ScratchDir dir;
  dir.mkdir("a_directory");
  struct Case {
    std::string path;
    std::string shown;
  } cases[] = {
      {dir.at("missing.pkl"), dir.at("missing.pkl")},
      {dir.at("a_directory"), dir.at("a_directory")},
      {"", ""},
      // The line is part of an HTML page; a name from the request must not add markup.
      {dir.at("<b>&\"x\".pkl"), dir.at("&lt;b&gt;&amp;&quot;x&quot;.pkl")},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(expect_fatal([&] { digest_of_file(c.path); }), -1) << c.path;
    EXPECT_EQ(out_, "\n<BR>Sha1 calculation unable to open file: " + c.shown);
    // The line is the whole report: no error page.
    EXPECT_EQ(message_, "");
  }
}

TEST(Sha1OfFileProcess, TheParentSeesStatus255) {
  ScratchDir dir;
  std::string missing = dir.at("missing.pkl");
  fflush(stdout);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    sha1OfFile(missing.c_str());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(out, "\n<BR>Sha1 calculation unable to open file: " + missing);
}

}  // namespace
