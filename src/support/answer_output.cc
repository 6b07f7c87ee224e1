#include "support/answer_output.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "support/syscalls.h"

namespace {

struct AnswerState {
  FILE *library_stdout = nullptr;  // the C library's own stream, given back at the end
  FILE *stream = nullptr;          // the seam's stream while it owns stdout
  AnswerHeaderHook hook = nullptr;
  AnswerFailureNote failure_note = nullptr;
  int failure_errno = 0;  // of the first write that failed
  AnswerStart declared;
  bool started = false;
  bool failed = false;
  bool unrouted = false;  // opening failed: the library's stream is checked at the end
};

AnswerState state;

// Writes all of bytes to descriptor 1; false (with the failure recorded) when the system
// refuses any part of them.
bool write_all(const char *bytes, size_t count) {
  while (count > 0) {
    ssize_t done = gen_syscalls.write_fn(1, bytes, count);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = EIO;
      if (!state.failed) state.failure_errno = errno;
      state.failed = true;
      return false;
    }
    bytes += done;
    count -= static_cast<size_t>(done);
  }
  return true;
}

void write_header(const AnswerStart &start) {
  if (state.hook == nullptr) return;
  const char *header = state.hook(&start);
  if (header != nullptr) write_all(header, strlen(header));
}

ssize_t write_answer(void *, const char *bytes, size_t count) {
  // After a failure nothing more is tried: the reader is gone or the device is full, and
  // an error page reporting that must not go round again.
  if (state.failed) return -1;
  if (count == 0) return 0;
  if (!state.started) {
    state.started = true;
    write_header(state.declared);
    if (state.failed) return -1;
  }
  return write_all(bytes, count) ? static_cast<ssize_t>(count) : -1;
}

// The note is given once, however the answer ended; errno is kept for the caller.
int noted_status(int exit_status) {
  if (state.failed && state.failure_note != nullptr) {
    int saved = errno;
    AnswerFailureNote note = state.failure_note;
    state.failure_note = nullptr;
    note(state.failure_errno != 0 ? state.failure_errno : EIO);
    errno = saved;
  }
  return state.failed && exit_status == 0 ? 1 : exit_status;
}

// Descriptor 1 belongs to the process, not to the stream: it stays open.
int close_answer(void *) { return 0; }

}  // namespace

void answer_output_open() {
  if (state.stream != nullptr) return;
  cookie_io_functions_t functions{};
  functions.write = write_answer;
  functions.close = close_answer;
  FILE *stream = fopencookie(nullptr, "w", functions);
  if (stream == nullptr) {
    state.unrouted = true;
    return;
  }
  // The library's stream is line-buffered on a terminal (the browser's prompts) and fully
  // buffered otherwise; the replacement behaves the same until made unbuffered.
  if (isatty(1) != 0) setvbuf(stream, nullptr, _IOLBF, BUFSIZ);
  signal(SIGPIPE, SIG_IGN);
  state.declared = AnswerStart{};
  state.started = false;
  state.failed = false;
  state.failure_errno = 0;
  state.library_stdout = stdout;
  state.stream = stream;
  stdout = stream;
}

int answer_output_is_open() { return state.stream != nullptr ? 1 : 0; }

void answer_set_header_hook(AnswerHeaderHook hook) { state.hook = hook; }

void answer_set_failure_note(AnswerFailureNote note) { state.failure_note = note; }

void answer_declare(AnswerKind kind, int code) {
  if (state.started) return;
  state.declared.kind = kind;
  state.declared.code = code;
}

int answer_started() { return state.started ? 1 : 0; }

int answer_failed() { return state.failed ? 1 : 0; }

int answer_output_close(int exit_status) {
  if (state.unrouted) {
    state.unrouted = false;
    if (gen_syscalls.fflush_fn(stdout) != 0 || ferror(stdout) != 0) {
      if (!state.failed) state.failure_errno = errno;
      state.failed = true;
    }
    return noted_status(exit_status);
  }
  if (state.stream == nullptr) return exit_status;
  fflush(state.stream);
  if (!state.started && !state.failed) {
    AnswerStart start = state.declared;
    start.empty = 1;
    start.exit_status = exit_status;
    write_header(start);
  }
  FILE *stream = state.stream;
  stdout = state.library_stdout;
  state.stream = nullptr;
  fclose(stream);
  return noted_status(exit_status);
}
