#include "params/multipart.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "support/gen.h"

namespace {

constexpr size_t kBlockSize = 64 * 1024;
constexpr size_t kLargestHeader = 16 * 1024;

[[noreturn]] void refuse(const char *message) {
  gen_set_failure_status(400);
  gen_fatal_message("%s", message);
}

// The body as it arrives: a window of bytes not yet consumed, refilled from the stream
// while the announced length lasts.
struct Body {
  FILE *stream = nullptr;
  long long length = 0;
  long long read = 0;
  std::string window;
  size_t at = 0;  // start of the unconsumed bytes in window

  size_t available() const { return window.size() - at; }
  const char *data() const { return window.data() + at; }
  void consume(size_t count) { at += count; }

  // Reads one more block; false once the body has ended.
  bool fill() {
    if (read >= length) return false;
    if (at > 0) {
      window.erase(0, at);
      at = 0;
    }
    size_t want = static_cast<size_t>(std::min<long long>(static_cast<long long>(kBlockSize), length - read));
    size_t old_size = window.size();
    window.resize(old_size + want);
    size_t got = gen_read_stream(window.data() + old_size, 1, want, stream);
    window.resize(old_size + got);
    read += static_cast<long long>(got);
    if (got < want) length = read;  // the stream ended (or failed): nothing more comes
    return got > 0;
  }

  // The offset of text in the unconsumed bytes, reading more until it is there or the body
  // ends; npos when it never comes. limit bounds how far it may lie (npos: unbounded,
  // for callers that pass on what comes before it themselves).
  size_t find(const std::string &text, size_t limit) {
    size_t from = 0;
    for (;;) {
      size_t found = window.find(text, at + from);
      if (found != std::string::npos) return found - at;
      if (available() >= text.size()) from = available() - text.size() + 1;
      if (limit != std::string::npos && from > limit) return std::string::npos;
      if (!fill()) return std::string::npos;
    }
  }
};

[[noreturn]] void cut_short(const Body &body) {
  gen_set_failure_status(400);
  gen_fatal_message("Upload cut short: the request ended after %lld bytes without its closing boundary.\n", body.read);
}

// A parameter's value in a Content-Disposition line: quoted (up to the next quote, as
// browsers send it, with any quote in a name encoded as %22) or a bare token.
bool disposition_parameter(const std::string &line, const char *parameter, std::string *value) {
  size_t length = strlen(parameter);
  for (size_t semicolon = line.find(';'); semicolon != std::string::npos; semicolon = line.find(';', semicolon + 1)) {
    size_t p = semicolon + 1;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    if (line.size() - p <= length || strncasecmp(line.c_str() + p, parameter, length) != 0 || line[p + length] != '=')
      continue;
    p += length + 1;
    if (p < line.size() && line[p] == '"') {
      size_t close = line.find('"', p + 1);
      if (close == std::string::npos) return false;
      *value = line.substr(p + 1, close - p - 1);
    } else {
      size_t end = line.find(';', p);
      *value = line.substr(p, end == std::string::npos ? std::string::npos : end - p);
      while (!value->empty() && (value->back() == ' ' || value->back() == '\t')) value->pop_back();
    }
    return true;
  }
  return false;
}

MultipartPart parse_headers(const std::string &headers) {
  MultipartPart part;
  bool named = false;
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find("\r\n", start);
    if (end == std::string::npos) end = headers.size();
    std::string line = headers.substr(start, end - start);
    start = end + 2;
    const char *field = "Content-Disposition:";
    if (strncasecmp(line.c_str(), field, strlen(field)) != 0) continue;
    size_t p = strlen(field);
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    if (strncasecmp(line.c_str() + p, "form-data", 9) != 0) break;
    named = disposition_parameter(line, "name", &part.name) && !part.name.empty();
    part.is_file = disposition_parameter(line, "filename", &part.filename);
  }
  if (!named) refuse("Upload refused: a part of the request has no Content-Disposition of form-data with a name.\n");
  return part;
}

}  // namespace

std::string multipart_boundary(const char *content_type) {
  if (content_type == nullptr) return "";
  std::string type = content_type;
  if (strncasecmp(type.c_str(), "multipart/form-data", 19) != 0) return "";
  std::string boundary;
  if (!disposition_parameter(type, "boundary", &boundary) || boundary.empty() || boundary.size() > 70) return "";
  return boundary;
}

void read_multipart_body(FILE *stream, long long length, const std::string &boundary, const MultipartSink *sink) {
  Body body;
  body.stream = stream;
  body.length = length;
  const std::string first = "--" + boundary;
  const std::string delimiter = "\r\n--" + boundary;
  // A preamble before the first boundary is allowed and ignored.
  size_t start = body.find(first, kBlockSize);
  if (start == std::string::npos) {
    if (body.read == 0) cut_short(body);
    refuse("Upload refused: the request's body does not start with its boundary.\n");
  }
  body.consume(start + first.size());
  for (;;) {
    while (body.available() < 2)
      if (!body.fill()) cut_short(body);
    if (body.data()[0] == '-' && body.data()[1] == '-') return;  // the closing boundary
    // Blanks may follow a boundary before its line end.
    size_t line_end = body.find("\r\n", 256);
    if (line_end == std::string::npos) cut_short(body);
    body.consume(line_end + 2);
    size_t header_end = body.find("\r\n\r\n", kLargestHeader);
    if (header_end == std::string::npos) {
      if (body.available() > kLargestHeader) refuse("Upload refused: the header lines of a part exceed 16384 bytes.\n");
      cut_short(body);
    }
    MultipartPart part = parse_headers(std::string(body.data(), header_end));
    body.consume(header_end + 4);
    sink->begin(sink->context, &part);
    for (;;) {
      size_t found = body.window.find(delimiter, body.at);
      if (found != std::string::npos) {
        found -= body.at;
        if (found > 0) sink->data(sink->context, body.data(), found);
        body.consume(found + delimiter.size());
        break;
      }
      // Everything but what could be the start of the delimiter is the part's.
      if (body.available() >= delimiter.size()) {
        size_t safe = body.available() - delimiter.size() + 1;
        sink->data(sink->context, body.data(), safe);
        body.consume(safe);
      }
      if (!body.fill()) cut_short(body);
    }
    sink->end(sink->context);
  }
}
