// Base64 (RFC 4648 section 4, standard alphabet, '=' padding, no line breaks) for the
// peak text of mzXML files. The codec owns no memory: callers hand in the buffers.
#pragma once

#include <cstddef>
#include <cstdint>

// Encodes count (1 to 3) bytes of in into exactly 4 characters at out; bytes beyond
// count are read as 0.
void b64EncodeGroup(const unsigned char *in, int count, char *out);

// Encodes length bytes into out and returns the number of characters written,
// 4 * ceil(length / 3). Writes no terminator.
// REQUIRES: out holds 4 * ceil(length / 3) characters.
size_t b64Encode(char *out, const unsigned char *in, size_t length);

// Decodes the NUL-terminated text into out, 3 bytes per group of 4 characters, stopping
// at a '=' or the terminator. Characters are mapped by ranges of their code and are not
// validated. A text that ends inside a group yields the bytes its characters complete.
// REQUIRES: out holds 3 bytes for every 4 characters of text (rounded up).
void b64Decode(unsigned char *out, const char *text);

// As b64Decode, but reads at most text_length characters and stores at most capacity
// bytes; returns the number of bytes stored.
size_t b64DecodeBounded(unsigned char *out, size_t capacity, const char *text, size_t text_length);
