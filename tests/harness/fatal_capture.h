// In-process capture of the fatal path: the exit entry throws FatalExit instead of ending
// the process, and the error handler keeps the final text. Both are restored when the
// fixture goes away.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/gen.h"

struct FatalExit {
  int status;
};

// Text written to standard output while a block runs.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  // Stops capturing and returns what was written.
  std::string finish();

 private:
  int saved_fd_ = -1;
  FILE *file_ = nullptr;
  bool done_ = false;
};

class FatalTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs body, which must end through the fatal path; returns its exit status and stores
  // the handler's text in message_ (and stdout in out_).
  template <typename Body>
  int expect_fatal(Body body) {
    message_.clear();
    reset_captured_message();
    StdoutCapture capture;
    int status = -1000;
    try {
      body();
    } catch (const FatalExit &exit) {
      status = exit.status;
    }
    out_ = capture.finish();
    message_ = captured_message();
    if (status == -1000) ADD_FAILURE() << "expected a fatal exit";
    return status;
  }

  static std::string captured_message();
  static void reset_captured_message();

  std::string message_;
  std::string out_;

 private:
  GenSyscalls saved_syscalls_{};
  GenErrorHandler saved_handler_ = nullptr;
};

// Use as the error handler to record the final text.
void capture_error_handler(const char *final_text);
