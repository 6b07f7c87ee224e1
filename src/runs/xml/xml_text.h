// Reading the text of mzXML start tags: name="value" attributes, the references in
// their values, and the numbers they hold. Every mzXML reader finds its attributes and
// reads its numbers through here, so a value means the same to each of them.
//
// All functions work on a span of text (pointer and length) that need not be
// terminated, and read nothing outside it.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies length characters of text into out, replacing the references &amp; &lt; &gt;
// &quot; &apos; and numeric ones (&#NNN; &#xHH;) by the characters they stand for. A
// numeric reference above 127 becomes its UTF-8 bytes; an unknown or malformed reference
// (and one to code 0) is copied as it stands. The result is cut to capacity - 1 bytes
// and always terminated; returns its length.
// REQUIRES: capacity >= 1.
size_t unescapeXMLattribute(char *out, size_t capacity, const char *text, size_t length);

// One attribute of a start tag as written: its name and the raw (still escaped) value.
struct XmlAttribute {
  const char *name = nullptr;
  size_t nameLength = 0;
  const char *value = nullptr;  // after the opening quote
  size_t valueLength = 0;
  // False when the value's closing quote is missing: the value then runs to the end of
  // the span.
  bool closed = true;
};

// Finds the next name=value pair in [*cursor, end) and moves *cursor past it; false
// when none is left. A value is quoted with " or ' (the text up to the same quote) or
// unquoted (up to the next blank). Blanks may stand around the '='. Tokens that are not
// attributes (an element name such as "<scan", a lone '>' or "/>", element content) are
// passed over, so a span may be a whole start tag, one line of it, or a line holding
// several tags.
bool nextXMLattribute(const char **cursor, const char *end, XmlAttribute *attribute);

// The attributes a reader wants from a span, by name. After readXMLattributes, present
// tells whether the span holds the name; the first of a repeated name counts.
struct XmlWantedAttribute {
  const char *name = nullptr;  // matched exactly, case-sensitive
  bool present = false;
  XmlAttribute found;
};

// Looks every attribute of text[0, length) up in wanted[0, count) (absent ones keep
// present false). Linear in the span's length times count.
void readXMLattributes(const char *text, size_t length, XmlWantedAttribute *wanted, size_t count);

// The number at the start of text[0, length) as strtoll reads it (leading blanks, a sign,
// decimal digits, stopping at the first other character); false when no number begins
// there. A value beyond the 64-bit range is clamped to it. Every integer the mzXML
// readers take from a file is read here.
bool readXMLinteger(const char *text, size_t length, int64_t *value);

// The number at the start of text[0, length) as strtod reads it; false when none begins
// there. Every decimal the mzXML readers take from a file is read here.
bool readXMLdecimal(const char *text, size_t length, double *value);

// readXMLinteger clamped to the 32-bit range, for the record fields of that width.
bool readXMLinteger32(const char *text, size_t length, int32_t *value);
