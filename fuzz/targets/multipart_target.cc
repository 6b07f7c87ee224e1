// The upload's body: a multipart/form-data body read in blocks against a boundary, each
// part's bytes handed on as they arrive. The first input byte picks the boundary's length.
#include <cstdio>
#include <string>

#include "fuzz_harness.h"
#include "params/multipart.h"
#include "targets.h"

namespace {

struct Parts {
  std::string delimiter;
  std::string current;
  size_t total = 0;
  size_t input = 0;
  int open = 0;
};

void begin(void *context, const MultipartPart *part) {
  auto *parts = static_cast<Parts *>(context);
  fuzz_check(parts->open == 0, "a part began inside another");
  fuzz_check(!part->name.empty(), "a part without a name was handed on");
  parts->open = 1;
  parts->current.clear();
}

void data(void *context, const char *bytes, size_t length) {
  auto *parts = static_cast<Parts *>(context);
  fuzz_check(parts->open == 1, "bytes outside a part");
  parts->current.append(bytes, length);
  parts->total += length;
  fuzz_check(parts->total <= parts->input, "more bytes handed on than the body holds");
}

void end(void *context) {
  auto *parts = static_cast<Parts *>(context);
  fuzz_check(parts->open == 1, "a part ended that never began");
  fuzz_check(parts->current.find(parts->delimiter) == std::string::npos, "a part's bytes hold the delimiter");
  parts->open = 0;
}

}  // namespace

void fuzz_multipart(const uint8_t *data_bytes, size_t size) {
  if (size == 0) return;
  size_t length = 1 + data_bytes[0] % 16;
  if (size < 1 + length) return;
  std::string boundary(reinterpret_cast<const char *>(data_bytes + 1), length);
  std::string body(reinterpret_cast<const char *>(data_bytes + 1 + length), size - 1 - length);
  Parts parts;
  parts.delimiter = "\r\n--" + boundary;
  parts.input = body.size();
  auto run = [&] {
    FILE *stream = fmemopen(body.data(), body.size() + (body.empty() ? 1 : 0), "r");
    if (stream == nullptr) return;
    MultipartSink sink;
    sink.context = &parts;
    sink.begin = begin;
    sink.data = data;
    sink.end = end;
    struct Closer {
      FILE *stream;
      ~Closer() { fclose(stream); }
    } closer{stream};
    read_multipart_body(stream, static_cast<long long>(body.size()), boundary, &sink);
    fuzz_check(parts.open == 0, "the body ended inside a part");
  };
  fuzz_guarded(run, nullptr);
}
