#include "support/null_stream.h"

#include <cerrno>
#include <sys/types.h>

#include "support/gen.h"

namespace {

ssize_t write_nowhere(void *, const char *, size_t size) { return static_cast<ssize_t>(size); }

}  // namespace

FILE *gen_null_stream(const char *context) {
  static FILE *stream = [] {
    cookie_io_functions_t functions{};
    functions.write = write_nowhere;
    return fopencookie(nullptr, "w", functions);
  }();
  if (stream == nullptr) gen_fatal_system_message(errno, "Memory allocation (fopencookie) failure.\n%s\n", context);
  return stream;
}
