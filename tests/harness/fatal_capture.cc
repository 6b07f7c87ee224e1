#include "harness/fatal_capture.h"

#include <unistd.h>

namespace {

std::string last_message;

[[noreturn]] void throwing_exit(int status) { throw FatalExit{status}; }

}  // namespace

void capture_error_handler(const char *final_text) { last_message += final_text; }

std::string FatalTest::captured_message() { return last_message; }
void FatalTest::reset_captured_message() { last_message.clear(); }

void FatalTest::SetUp() {
  saved_syscalls_ = gen_syscalls;
  saved_handler_ = gen_get_error_handler();
  gen_syscalls.exit_fn = throwing_exit;
  gen_set_error_handlers(nullptr, capture_error_handler, nullptr);
  last_message.clear();
}

void FatalTest::TearDown() {
  gen_syscalls = saved_syscalls_;
  gen_set_error_handlers(nullptr, saved_handler_, nullptr);
}

StdoutCapture::StdoutCapture() {
  fflush(stdout);
  file_ = tmpfile();
  saved_fd_ = dup(1);
  dup2(fileno(file_), 1);
}

StdoutCapture::~StdoutCapture() { finish(); }

std::string StdoutCapture::finish() {
  if (done_) return {};
  done_ = true;
  fflush(stdout);
  dup2(saved_fd_, 1);
  close(saved_fd_);
  std::string text;
  rewind(file_);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
  fclose(file_);
  return text;
}
