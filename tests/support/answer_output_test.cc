// The answer's one way out, in-process: the bytes arrive as written and in order, the
// header hook runs exactly once with the declaration in force, and a standard output
// that refuses the answer turns a successful run into status 1 without looping.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "harness/fatal_capture.h"
#include "support/answer_output.h"
#include "support/gen.h"

namespace {

std::vector<AnswerStart> hook_calls;
std::string written;  // what the recording write entry was handed, call by call
std::vector<std::string> write_calls;
int failing_errno = 0;
int write_attempts = 0;

const char *recording_hook(const AnswerStart *start) {
  hook_calls.push_back(*start);
  return "Header: 1\n\n";
}

ssize_t recording_write(int fd, const void *bytes, size_t count) {
  if (fd != 1) return ::write(fd, bytes, count);
  write_calls.emplace_back(static_cast<const char *>(bytes), count);
  written.append(static_cast<const char *>(bytes), count);
  return static_cast<ssize_t>(count);
}

ssize_t failing_write(int fd, const void *bytes, size_t count) {
  if (fd != 1) return ::write(fd, bytes, count);
  ++write_attempts;
  errno = failing_errno;
  return -1;
}

// At most three bytes per call, and every other call interrupted before writing.
ssize_t reluctant_write(int fd, const void *bytes, size_t count) {
  if (fd != 1) return ::write(fd, bytes, count);
  if (++write_attempts % 2 == 1) {
    errno = EINTR;
    return -1;
  }
  size_t part = count < 3 ? count : 3;
  written.append(static_cast<const char *>(bytes), part);
  return static_cast<ssize_t>(part);
}

class AnswerOutputTest : public FatalTest {
 protected:
  void SetUp() override {
    FatalTest::SetUp();
    hook_calls.clear();
    written.clear();
    write_calls.clear();
    write_attempts = 0;
  }
  void TearDown() override {
    answer_output_close(0);
    answer_set_header_hook(nullptr);
    FatalTest::TearDown();
  }
};

TEST_F(AnswerOutputTest, TheHookHeadsTheAnswerOnceWithTheDeclarationInForce) {
  gen_syscalls.write_fn = recording_write;
  answer_set_header_hook(recording_hook);
  answer_output_open();
  answer_declare(ANSWER_HTML_PAGE, 0);
  // The last declaration before the first byte is the one that counts...
  answer_declare(ANSWER_ERROR_PAGE, 404);
  EXPECT_EQ(answer_started(), 0);
  printf("\n<BR>first %d", 1);
  fflush(stdout);
  EXPECT_EQ(answer_started(), 1);
  // ...and one after it changes nothing.
  answer_declare(ANSWER_PLAIN_TEXT, 0);
  fputs(" second\n", stdout);
  EXPECT_EQ(answer_output_close(0), 0);

  EXPECT_EQ(written, "Header: 1\n\n\n<BR>first 1 second\n");
  ASSERT_EQ(hook_calls.size(), 1u);
  EXPECT_EQ(hook_calls[0].kind, ANSWER_ERROR_PAGE);
  EXPECT_EQ(hook_calls[0].code, 404);
  EXPECT_EQ(hook_calls[0].empty, 0);
}

TEST_F(AnswerOutputTest, AnAnswerWithNothingGetsTheHookAtTheEnd) {
  gen_syscalls.write_fn = recording_write;
  answer_set_header_hook(recording_hook);
  answer_output_open();
  answer_declare(ANSWER_PLAIN_TEXT, 0);
  EXPECT_EQ(answer_output_close(3), 3);
  EXPECT_EQ(written, "Header: 1\n\n");
  ASSERT_EQ(hook_calls.size(), 1u);
  EXPECT_EQ(hook_calls[0].kind, ANSWER_PLAIN_TEXT);
  EXPECT_EQ(hook_calls[0].empty, 1);
  EXPECT_EQ(hook_calls[0].exit_status, 3);
  // Closed once: a second end neither calls the hook nor writes.
  EXPECT_EQ(answer_output_close(0), 0);
  EXPECT_EQ(hook_calls.size(), 1u);
}

TEST_F(AnswerOutputTest, WithoutAHookTheBytesAreTheWritersAlone) {
  gen_syscalls.write_fn = recording_write;
  answer_output_open();
  printf("HTTP/1.0 200 OK\n");
  EXPECT_EQ(answer_output_close(0), 0);
  EXPECT_EQ(written, "HTTP/1.0 200 OK\n");
}

// Unbuffered, each write reaches descriptor 1 before the writer goes on, so nothing that
// writes to the descriptor another way (a crash report, a child) can overtake it.
TEST_F(AnswerOutputTest, UnbufferedEachWriteLeavesAtOnce) {
  gen_syscalls.write_fn = recording_write;
  answer_output_open();
  gen_unbuffer_stdout();
  printf("\n<BR>one");
  EXPECT_EQ(written, "\n<BR>one");
  fputs("\n<BR>two", stdout);
  EXPECT_EQ(written, "\n<BR>one\n<BR>two");
  EXPECT_EQ(answer_output_close(0), 0);
}

TEST_F(AnswerOutputTest, ShortAndInterruptedWritesStillDeliverEverything) {
  gen_syscalls.write_fn = reluctant_write;
  answer_set_header_hook(recording_hook);
  answer_output_open();
  printf("filenameFontColor\t%d\n500.2500\t1235\t2", 3);
  EXPECT_EQ(answer_output_close(0), 0);
  EXPECT_EQ(written, "Header: 1\n\nfilenameFontColor\t3\n500.2500\t1235\t2");
}

TEST_F(AnswerOutputTest, AFailedWriteMakesTheRunFailAndIsNotRetried) {
  struct Case {
    int error_number;
    int status_in;
    int status_out;
  } cases[] = {
      {ENOSPC, 0, 1},    // a full disk
      {EPIPE, 0, 1},     // a reader gone
      {EIO, 0, 1},
      {ENOSPC, 1, 1},    // a failed run stays failed with its own status
      {ENOSPC, 255, 255},
  };
  for (const auto &c : cases) {
    write_attempts = 0;
    failing_errno = c.error_number;
    gen_syscalls.write_fn = failing_write;
    answer_set_header_hook(recording_hook);
    answer_output_open();
    gen_unbuffer_stdout();
    for (int i = 0; i < 5; ++i) printf("\n<BR>line %d", i);
    EXPECT_EQ(answer_failed(), 1) << c.error_number;
    EXPECT_EQ(answer_output_close(c.status_in), c.status_out) << c.error_number;
    // The header was the first thing refused; nothing was tried after it.
    EXPECT_EQ(write_attempts, 1) << c.error_number;
  }
}

// The error page that would report the failure goes to the same refusing output: it is
// dropped, and the run still ends once, with status 1.
TEST_F(AnswerOutputTest, TheFatalPathDoesNotLoopOnAFailedAnswer) {
  failing_errno = ENOSPC;
  gen_syscalls.write_fn = failing_write;
  answer_output_open();
  gen_unbuffer_stdout();
  gen_set_error_handlers(nullptr, gen_print_error_message, nullptr);
  EXPECT_EQ(expect_fatal([] { gen_fatal_message("File write (fflush) failure.\nFunction: main\n"); }), 1);
  EXPECT_EQ(write_attempts, 1);
}

TEST_F(AnswerOutputTest, AStopOfStatusZeroOnAFailedAnswerEndsWithOne) {
  failing_errno = EPIPE;
  gen_syscalls.write_fn = failing_write;
  answer_output_open();
  EXPECT_EQ(expect_fatal([] { gen_stop(0, "\n<BR>%s", "done"); }), 1);
  EXPECT_EQ(write_attempts, 1);
}

// A pipe whose reader has gone: with SIGPIPE ignored the write fails with EPIPE, so the
// process lives to end with status 1 rather than dying of the signal.
TEST_F(AnswerOutputTest, AClosedPipeIsAWriteErrorNotASignal) {
  fflush(stdout);
  int saved = dup(1);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  dup2(fds[1], 1);
  close(fds[1]);
  answer_output_open();
  gen_unbuffer_stdout();
  printf("Status: nobody reads this\n");
  int status = answer_output_close(0);
  dup2(saved, 1);
  close(saved);
  signal(SIGPIPE, SIG_DFL);
  EXPECT_EQ(status, 1);
}

}  // namespace
