#include "harness/counted_reads.h"

#include <cstdio>

namespace {

int64_t counted_bytes = 0;

struct Counted {
  FILE *file;
};

ssize_t counted_read(void *cookie, char *buffer, size_t size) {
  size_t got = fread(buffer, 1, size, static_cast<Counted *>(cookie)->file);
  counted_bytes += static_cast<int64_t>(got);
  return static_cast<ssize_t>(got);
}

int counted_seek(void *cookie, off64_t *offset, int whence) {
  FILE *file = static_cast<Counted *>(cookie)->file;
  if (fseeko(file, *offset, whence) != 0) return -1;
  *offset = ftello(file);
  return 0;
}

int counted_close(void *cookie) {
  auto *counted = static_cast<Counted *>(cookie);
  int status = fclose(counted->file);
  delete counted;
  return status;
}

FILE *counted_open(const char *name, const char *mode) {
  FILE *file = fopen(name, mode);
  if (file == nullptr) return nullptr;
  cookie_io_functions_t functions{counted_read, nullptr, counted_seek, counted_close};
  return fopencookie(new Counted{file}, mode, functions);
}

}  // namespace

void CountedReads::SetUp() {
  saved_ = gen_syscalls;
  gen_syscalls.fopen_fn = counted_open;
  counted_bytes = 0;
}

void CountedReads::TearDown() { gen_syscalls = saved_; }

int64_t CountedReads::bytes_read() { return counted_bytes; }

void CountedReads::reset() { counted_bytes = 0; }
