#include "runs/xml/formatted_bytes.h"

#include <string>

#include "support/gen.h"

int put_formatted_bytes(FormattedBytesSink put, FILE *stream, const char *format, va_list args) {
  char line[512];
  va_list again;
  va_copy(again, args);
  int written = vsnprintf(line, sizeof line, format, args);
  if (written >= 0 && static_cast<size_t>(written) < sizeof line) {
    put(stream, line, static_cast<size_t>(written));
  } else if (written >= 0) {
    std::string longer;
    gen_append_formatted(&longer, format, again);
    put(stream, longer.data(), longer.size());
  }
  va_end(again);
  return written;
}
