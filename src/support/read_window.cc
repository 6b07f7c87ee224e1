#include "support/read_window.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "support/gen.h"

namespace {

const char *const kContext = "Function: gen_open_read_window";

// The stream's own buffer. Every positioning empties it (the readers reposition after
// nearly every short read), so it stays small: each refill is a copy from the window.
constexpr size_t kStreamBufferBytes = 1024;

struct ReadWindow {
  FILE *file;
  int fd;            // the file's descriptor, read at offsets; -1: the stream is read
  const char *name;  // for the message of a failed read, or null
  char *owned_name;  // the file's own name when none was given (owned), or null
  unsigned char *bytes;  // owned; the file's bytes [start, start + length)
  size_t capacity;
  int64_t start;
  size_t length;
  int64_t position;  // of the window stream, a file offset
  // The file's size, taken at the first seek to its end: the readers ask for it several
  // times a scan, and the windows of a run are over one descriptor, whose file a job
  // replaces only by a rename, never in place.
  int64_t size;
  char stream_buffer[kStreamBufferBytes];
};

// Refills the window from position; false when the file holds nothing there.
bool refill(ReadWindow *window) {
  window->start = window->position;
  window->length = 0;
  if (window->fd < 0) {
    if (fseeko(window->file, static_cast<off_t>(window->position), SEEK_SET) != 0) return false;
    window->length = gen_read_stream(window->bytes, 1, window->capacity, window->file);
    return window->length > 0;
  }
  // Offsets, not the file's position: several windows may read one descriptor at once.
  for (;;) {
    ssize_t got = gen_syscalls.pread_fn(window->fd, window->bytes, window->capacity,
                                        static_cast<off_t>(window->position));
    if (got >= 0) {
      window->length = static_cast<size_t>(got);
      return got > 0;
    }
    if (errno == EINTR) continue;
    // A failing disk is not the end of the file.
    int error_number = errno;
    if (window->name != nullptr)
      gen_fatal_system_message(error_number, "File read (fread) failure.\n%s\nFilename = %s.\n", kContext,
                               gen_message_value(window->name));
    errno = error_number;
    return false;
  }
}

ssize_t window_read(void *cookie, char *buffer, size_t size) {
  auto *window = static_cast<ReadWindow *>(cookie);
  size_t total = 0;
  while (total < size) {
    int64_t end = window->start + static_cast<int64_t>(window->length);
    if (window->position < window->start || window->position >= end) {
      if (!refill(window)) break;
      end = window->start + static_cast<int64_t>(window->length);
    }
    size_t available = static_cast<size_t>(end - window->position);
    size_t count = size - total < available ? size - total : available;
    memcpy(buffer + total, window->bytes + (window->position - window->start), count);
    total += count;
    window->position += static_cast<int64_t>(count);
  }
  return static_cast<ssize_t>(total);
}

// Any position from 0 on is valid, as on the file; only a negative one is refused.
int window_seek(void *cookie, off64_t *offset, int whence) {
  auto *window = static_cast<ReadWindow *>(cookie);
  int64_t base = 0;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = window->position; break;
    case SEEK_END: {
      if (window->fd >= 0 && window->size >= 0) {
        base = window->size;
        break;
      }
      if (window->fd >= 0) {
        struct stat status;
        if (gen_syscalls.fstat_fn(window->fd, &status) != 0) {
          int error_number = errno;
          if (window->name != nullptr)
            gen_fatal_system_message(error_number, "File status (stat) failure.\n%s\nFilename = %s.\n", kContext,
                                     gen_message_value(window->name));
          errno = error_number;
          return -1;
        }
        base = static_cast<int64_t>(status.st_size);
        window->size = base;
        break;
      }
      if (fseeko(window->file, 0, SEEK_END) != 0) return -1;
      off_t size = ftello(window->file);
      if (size < 0) return -1;
      base = static_cast<int64_t>(size);
      break;
    }
    default: errno = EINVAL; return -1;
  }
  int64_t target = base + static_cast<int64_t>(*offset);
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  window->position = target;
  *offset = static_cast<off64_t>(target);
  return 0;
}

int window_close(void *cookie) {
  auto *window = static_cast<ReadWindow *>(cookie);
  gen_free(window->owned_name, kContext);
  gen_free(window->bytes, kContext);
  gen_free(window, kContext);
  return 0;
}

}  // namespace

FILE *gen_open_read_window(FILE *file, size_t window_bytes, const char *context) {
  return gen_open_named_read_window(file, window_bytes, nullptr, context);
}

FILE *gen_open_named_read_window(FILE *file, size_t window_bytes, const char *name, const char *context) {
  if (window_bytes == 0) window_bytes = 1;
  auto *window = static_cast<ReadWindow *>(gen_alloc_zeroed(sizeof(ReadWindow), context));
  window->file = file;
  window->fd = fileno(file);
  // Without a name of its own the window reports the file's: a failing disk is never
  // the end of a file that no message names.
  std::string file_name;
  if (name == nullptr && gen_stream_name(file, &file_name)) {
    window->owned_name = gen_copy_string(file_name.c_str(), context);
    name = window->owned_name;
  }
  window->name = name;
  window->size = -1;
  window->bytes = static_cast<unsigned char *>(gen_alloc(window_bytes, context));
  window->capacity = window_bytes;
  off_t here = ftello(file);
  window->position = here > 0 ? static_cast<int64_t>(here) : 0;
  cookie_io_functions_t functions{};
  functions.read = window_read;
  functions.seek = window_seek;
  functions.close = window_close;
  FILE *stream = fopencookie(window, "r", functions);
  if (stream == nullptr) {
    int error_number = errno;
    window_close(window);
    gen_fatal_system_message(error_number, "Memory allocation (fopencookie) failure.\n%s\n", context);
  }
  // Unbuffered, the C library would fetch a read of many bytes one byte at a time.
  setvbuf(stream, window->stream_buffer, _IOFBF, sizeof window->stream_buffer);
  return name != nullptr ? gen_name_stream(stream, name) : stream;
}
