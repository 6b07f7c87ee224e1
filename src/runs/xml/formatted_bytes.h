// printf-family output for the run writers that count and digest every byte they write:
// the text is formatted first, then handed over whole, so the count and the digest see
// exactly the bytes the file gets.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// Where a writer takes its bytes: put(stream, bytes, length) writes, counts and digests.
using FormattedBytesSink = void (*)(FILE *stream, const char *bytes, size_t length);

// Formats the text (any length: a short line on the stack, a longer one on the heap) and
// gives it to put in one call. Returns what vsnprintf returns: the text's length, or a
// negative value when the format fails, in which case nothing is put.
int put_formatted_bytes(FormattedBytesSink put, FILE *stream, const char *format, va_list args);
