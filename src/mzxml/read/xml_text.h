// Reading back attribute values that a writer XML-escaped.
#pragma once

#include <cstddef>

// Copies length characters of text into out, replacing the references &amp; &lt; &gt;
// &quot; &apos; and numeric ones (&#NNN; &#xHH;) by the characters they stand for. A
// numeric reference above 127 becomes its UTF-8 bytes; an unknown or malformed reference
// (and one to code 0) is copied as it stands. The result is cut to capacity - 1 bytes
// and always terminated; returns its length.
// REQUIRES: capacity >= 1.
size_t unescapeXMLattribute(char *out, size_t capacity, const char *text, size_t length);
