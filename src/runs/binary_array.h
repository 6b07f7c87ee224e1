// Decoding the numbers of one binary data block as mzXML and mzML files store them:
// Base64 text of 32- or 64-bit IEEE floats, optionally zlib-compressed, in a given byte
// order. Only the text's own bytes are read; nothing is decoded that the text does not
// hold, so a damaged block never yields invented numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class BinaryArrayFault {
  kNone = 0,
  kBase64,      // a character outside the alphabet, '=' inside the text, a cut group
  kZlib,        // the compressed stream is damaged or ends early
  kLength,      // the bytes decoded are not exactly count numbers of that width
};

struct BinaryArrayFormat {
  int bits = 32;           // 32 or 64
  bool zlib = false;
  bool big_endian = false; // mzXML's "network" order; mzML is little-endian
};

// Decodes exactly count numbers of the text (length characters; blanks at either end
// and line breaks between groups are allowed) into out and returns kNone, or the first
// fault found, in which case out holds nothing usable. count 0 accepts an empty text
// only (and, compressed, a stream of no bytes).
// REQUIRES: out holds count doubles; format.bits is 32 or 64.
BinaryArrayFault decodeBinaryArray(const char *text, size_t length, BinaryArrayFormat format,
                                   int64_t count, double *out);

// False when text of length characters cannot hold count numbers of the format at all
// (zlib expands at most 1032 times), so a damaged count is refused before anything is
// allocated for it.
bool binaryArrayCanHold(size_t length, BinaryArrayFormat format, int64_t count);

// The fault as a short phrase for a message ("broken Base64", "a damaged zlib stream",
// "the wrong number of values").
const char *binaryArrayFaultText(BinaryArrayFault fault);

// The other way: count values, every stride-th double from values on, as 32-bit floats
// (each the float it rounds to) or 64-bit ones in the format's byte order, zlib-compressed
// (the default level) when the format says so, then Base64 without line breaks, appended
// to *text. Returns the number of characters appended. The same values always give the
// same text, on any thread. A failure of zlib ends the run through the fatal path.
// REQUIRES: count >= 0; values holds (count - 1) * stride + 1 doubles when count > 0.
size_t encodeBinaryArray(const double *values, size_t stride, int64_t count, BinaryArrayFormat format,
                         std::string *text);
