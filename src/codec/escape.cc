#include "codec/escape.h"

#include <cstddef>
#include <cstring>

#include "support/gen.h"

namespace {

struct EscapeBuffer {
  char *text;
  size_t capacity;
};
constexpr int kEscapeBuffers = 8;
EscapeBuffer escape_buffers[kEscapeBuffers];
int next_escape_buffer = 0;

// The reference that replaces c, or null when c stays. The apostrophe is escaped only
// where apostrophes count.
const char *reference_for(char c, bool apostrophe) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return apostrophe ? "&apos;" : nullptr;
    default: return nullptr;
  }
}

const char *escaped(const char *text, bool apostrophe, const char *context) {
  if (text == nullptr) return "";
  size_t length = 0;
  size_t extra = 0;
  for (const char *p = text; *p != '\0'; ++p, ++length) {
    const char *reference = reference_for(*p, apostrophe);
    if (reference != nullptr) extra += strlen(reference) - 1;
  }
  if (extra == 0) return text;

  EscapeBuffer &buffer = escape_buffers[next_escape_buffer];
  next_escape_buffer = (next_escape_buffer + 1) % kEscapeBuffers;
  size_t needed = length + extra + 1;
  if (buffer.capacity < needed) {
    buffer.text = static_cast<char *>(gen_realloc(buffer.text, needed, context));
    buffer.capacity = needed;
  }
  char *out = buffer.text;
  for (const char *p = text; *p != '\0'; ++p) {
    const char *reference = reference_for(*p, apostrophe);
    if (reference == nullptr) {
      *out++ = *p;
    } else {
      size_t n = strlen(reference);
      memcpy(out, reference, n);
      out += n;
    }
  }
  *out = '\0';
  return buffer.text;
}

}  // namespace

// The context keeps the name that a failed allocation has always been reported under.
const char *html_text_escaped(const char *text) { return escaped(text, false, "html_escape"); }

const char *xml_attribute_escaped(const char *text) {
  return escaped(text, true, "xml_attribute_escaped");
}
