#include "codec/json_text.h"

#include <cstdarg>
#include <cstdio>

#include "support/gen.h"

namespace {

// The length of the valid UTF-8 sequence starting at p (overlong forms, surrogates and
// values past U+10FFFF are invalid), or 0.
size_t utf8_sequence_length(const unsigned char *p) {
  unsigned char c = p[0];
  size_t length;
  unsigned int value;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    value = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    value = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    value = c & 0x07u;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;  // a terminator ends the check here too
    value = (value << 6) | (p[i] & 0x3Fu);
  }
  if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
      (value >= 0xD800 && value <= 0xDFFF))
    return 0;
  return length;
}

}  // namespace

void json_append_string(std::string *out, const char *text) {
  out->push_back('"');
  const auto *p = reinterpret_cast<const unsigned char *>(text != nullptr ? text : "");
  while (*p != '\0') {
    unsigned char c = *p;
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
      ++p;
    } else if (c == '\n') {
      out->append("\\n");
      ++p;
    } else if (c == '\t') {
      out->append("\\t");
      ++p;
    } else if (c < 0x20 || c == 0x7F) {
      json_append_format(out, "\\u%04X", c);
      ++p;
    } else if (c < 0x80) {
      out->push_back(static_cast<char>(c));
      ++p;
    } else if (size_t length = utf8_sequence_length(p); length != 0) {
      out->append(reinterpret_cast<const char *>(p), length);
      p += length;
    } else {
      json_append_format(out, "\\u%04X", c);
      ++p;
    }
  }
  out->push_back('"');
}

void json_append_format(std::string *out, const char *format, ...) {
  va_list args;
  va_start(args, format);
  gen_append_formatted(out, format, args);
  va_end(args);
}
