#include "support/cgi_header.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "support/gen.h"

namespace {

bool enabled = false;
bool written = false;
FILE *answer_stream = nullptr;  // the real standard output

const char *reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    default: return "Internal Server Error";
  }
}

void write_block(const char *block_format, int status) {
  written = true;
  if (status != 0) fprintf(answer_stream, "Status: %d %s\n", status, reason_phrase(status));
  fprintf(answer_stream, "%s", block_format);
  // An answer of its header block alone must not wait in a buffer for an exit that may
  // not flush it.
  fflush(answer_stream);
}

// Every byte of standard output passes here; the first one brings the header block.
ssize_t write_answer(void *, const char *bytes, size_t size) {
  if (!written && size > 0) {
    int status = gen_failure_status();
    write_block("Content-type: text/html\n\n", status == 200 ? 0 : status);
  }
  size_t done = fwrite(bytes, 1, size, answer_stream);
  if (fflush(answer_stream) != 0 && done == size) return -1;
  return done == 0 && size > 0 ? -1 : static_cast<ssize_t>(done);
}

int close_answer(void *) { return fflush(answer_stream); }

}  // namespace

void cgi_header_enable() {
  if (enabled) return;
  cookie_io_functions_t functions{};
  functions.write = write_answer;
  functions.close = close_answer;
  FILE *seam = fopencookie(nullptr, "w", functions);
  if (seam == nullptr) return;
  answer_stream = stdout;
  stdout = seam;
  enabled = true;
}

int cgi_header_viewer_answer() {
  if (!enabled || written) return 0;
  write_block("Status: 200 OK\nContent-type: text/plain\n\n", 0);
  return 1;
}

void cgi_header_no_answer() {
  if (!enabled || written) return;
  write_block("\n", 404);
}

int cgi_header_written() { return written ? 1 : 0; }
