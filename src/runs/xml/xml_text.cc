#include "runs/xml/xml_text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/number_text.h"
#include "support/gen.h"

namespace {

struct NamedReference {
  const char *name;  // between '&' and ';'
  char character;
};

constexpr NamedReference kNamed[] = {
    {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''},
};

// The code of a numeric reference body ("#65", "#x41"), or 0 when it is not one.
uint32_t numeric_reference(const char *body, size_t length) {
  if (length < 2 || body[0] != '#') return 0;
  bool hex = body[1] == 'x';
  size_t i = hex ? 2 : 1;
  if (i >= length) return 0;
  uint32_t code = 0;
  for (; i < length; ++i) {
    char c = body[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (hex && c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else return 0;
    code = code * (hex ? 16 : 10) + digit;
    if (code > 0x10FFFF) return 0;
  }
  // Surrogate halves stand for no character of their own.
  if (code >= 0xD800 && code <= 0xDFFF) return 0;
  return code;
}

size_t utf8_encode(uint32_t code, char *bytes) {
  if (code < 0x80) {
    bytes[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (code >> 6));
    bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (code >> 12));
    bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  bytes[0] = static_cast<char>(0xF0 | (code >> 18));
  bytes[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  bytes[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  bytes[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}

// The longest reference body worth looking at: "#x10FFFF" and a little slack.
constexpr size_t kLongestBody = 10;

}  // namespace

size_t unescapeXMLattribute(char *out, size_t capacity, const char *text, size_t length) {
  size_t written = 0;
  size_t room = capacity - 1;
  size_t i = 0;
  while (i < length && written < room) {
    char bytes[4];
    size_t count = 0;
    size_t consumed = 1;
    if (text[i] == '&') {
      const char *body = text + i + 1;
      size_t limit = length - i - 1;
      if (limit > kLongestBody + 1) limit = kLongestBody + 1;
      const char *semicolon = static_cast<const char *>(memchr(body, ';', limit));
      if (semicolon != nullptr) {
        size_t body_length = static_cast<size_t>(semicolon - body);
        for (const auto &named : kNamed) {
          if (strlen(named.name) == body_length && memcmp(named.name, body, body_length) == 0) {
            bytes[0] = named.character;
            count = 1;
          }
        }
        if (count == 0) {
          uint32_t code = numeric_reference(body, body_length);
          if (code != 0) count = utf8_encode(code, bytes);
        }
        if (count != 0) consumed = body_length + 2;
      }
    }
    if (count == 0) {
      bytes[0] = text[i];
      count = 1;
    }
    // A character whose bytes do not all fit is left out whole.
    if (written + count > room) break;
    memcpy(out + written, bytes, count);
    written += count;
    i += consumed;
  }
  out[written] = '\0';
  return written;
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool nextXMLattribute(const char **cursor, const char *end, XmlAttribute *attribute) {
  const char *p = *cursor;
  while (p < end) {
    while (p < end && is_blank(*p)) ++p;
    const char *name = p;
    while (p < end && !is_blank(*p) && *p != '=') ++p;
    size_t name_length = static_cast<size_t>(p - name);
    while (p < end && is_blank(*p)) ++p;
    if (p == end || *p != '=') {
      // Not an attribute; a lone '=' is stepped over so that the search moves on.
      if (name_length == 0 && p < end) ++p;
      continue;
    }
    ++p;
    while (p < end && is_blank(*p)) ++p;
    XmlAttribute found;
    found.name = name;
    found.nameLength = name_length;
    if (p < end && (*p == '"' || *p == '\'')) {
      char quote = *p;
      found.value = ++p;
      const char *close = static_cast<const char *>(memchr(p, quote, static_cast<size_t>(end - p)));
      found.closed = close != nullptr;
      const char *value_end = close != nullptr ? close : end;
      found.valueLength = static_cast<size_t>(value_end - found.value);
      p = close != nullptr ? close + 1 : end;
    } else {
      found.value = p;
      while (p < end && !is_blank(*p)) ++p;
      found.valueLength = static_cast<size_t>(p - found.value);
    }
    // An '=' with no name before it is no attribute.
    if (name_length == 0) continue;
    *cursor = p;
    *attribute = found;
    return true;
  }
  *cursor = end;
  return false;
}

void readXMLattributes(const char *text, size_t length, XmlWantedAttribute *wanted, size_t count) {
  const char *cursor = text;
  const char *end = text + length;
  XmlAttribute attribute;
  while (nextXMLattribute(&cursor, end, &attribute)) {
    for (size_t k = 0; k < count; ++k) {
      XmlWantedAttribute &w = wanted[k];
      if (w.present || strlen(w.name) != attribute.nameLength ||
          memcmp(w.name, attribute.name, attribute.nameLength) != 0)
        continue;
      w.present = true;
      w.found = attribute;
    }
  }
}

bool readXMLinteger(const char *text, size_t length, int64_t *value) {
  const char *stop = nullptr;
  int64_t number = read_integer_span(text, text + length, &stop);
  if (stop == text) return false;
  *value = number;
  return true;
}

bool readXMLdecimal(const char *text, size_t length, double *value) {
  const char *stop = nullptr;
  double number = read_decimal_span(text, text + length, &stop);
  if (stop == text) return false;
  *value = number;
  return true;
}

bool readXMLinteger32(const char *text, size_t length, int32_t *value) {
  int64_t number = 0;
  if (!readXMLinteger(text, length, &number)) return false;
  *value = clamp_to_int32(number);
  return true;
}
