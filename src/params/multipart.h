// The body of a multipart/form-data request (RFC 7578), as a browser's upload form sends
// it: parts separated by "--" and the boundary, each with its header lines (the
// Content-Disposition names the field and, for a file, its file name), then its bytes.
//
// The body is read from a stream in blocks, never whole, and each part's bytes are
// handed on as they arrive, so a file of any size passes through a bounded buffer.
// Every fault of the body ends the run through the fatal path with failure status 400,
// naming what is wrong; a body that ends before its closing boundary is "cut short".
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// The boundary parameter of a Content-Type value (quoted or not), or "" when the value
// is not multipart/form-data or names no boundary of 1 to 70 characters.
std::string multipart_boundary(const char *content_type);

struct MultipartPart {
  std::string name;      // the form field's name
  std::string filename;  // the file's name as sent, for a file part
  bool is_file = false;  // a filename parameter was present (even an empty one)
};

// What the reader calls, in order, for every part: begin, data any number of times (the
// part's bytes in order, never the CR LF before the next boundary), end. context is
// passed through.
struct MultipartSink {
  void *context = nullptr;
  void (*begin)(void *context, const MultipartPart *part) = nullptr;
  void (*data)(void *context, const char *bytes, size_t length) = nullptr;
  void (*end)(void *context) = nullptr;
};

// Reads length bytes of body from stream and hands each part to sink. Fatal (400): a
// body that does not start with the boundary, a part without a Content-Disposition of
// form-data with a name, header lines longer than 16 KiB all told, and a body cut short
// (the stream ends, or length runs out, before the closing boundary). Bytes after the
// closing boundary are not read.
void read_multipart_body(FILE *stream, long long length, const std::string &boundary, const MultipartSink *sink);
