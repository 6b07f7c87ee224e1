#include "params/multipart.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness/fatal_capture.h"

namespace {

struct Seen {
  std::vector<MultipartPart> parts;
  std::vector<std::string> bytes;
  std::vector<size_t> pieces;  // data calls per part
};

void begin(void *context, const MultipartPart *part) {
  auto *seen = static_cast<Seen *>(context);
  seen->parts.push_back(*part);
  seen->bytes.emplace_back();
  seen->pieces.push_back(0);
}
void data(void *context, const char *bytes, size_t length) {
  auto *seen = static_cast<Seen *>(context);
  seen->bytes.back().append(bytes, length);
  ++seen->pieces.back();
}
void end(void *) {}

Seen read_body(const std::string &body, const std::string &boundary) {
  Seen seen;
  MultipartSink sink;
  sink.context = &seen;
  sink.begin = begin;
  sink.data = data;
  sink.end = end;
  FILE *stream = fmemopen(const_cast<char *>(body.data()), body.size(), "r");
  read_multipart_body(stream, static_cast<long long>(body.size()), boundary, &sink);
  fclose(stream);
  return seen;
}

TEST(MultipartBoundary, FromTheContentType) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data;boundary=\"a b;c\"", "a b;c"},
      {"multipart/form-data; charset=utf-8; boundary=x-1 ", "x-1"},
      {"multipart/form-data", ""},
      {"application/x-www-form-urlencoded; boundary=abc", ""},
      {"multipart/form-data; boundary=" + std::string(71, 'b'), ""},
      {"multipart/form-data; boundary=\"\"", ""},
  };
  for (const auto &[type, boundary] : cases) EXPECT_EQ(multipart_boundary(type.c_str()), boundary) << type;
  EXPECT_EQ(multipart_boundary(nullptr), "");
}

TEST(MultipartBody, PartsAndTheirBytes) {
  std::string big(200 * 1024, 'x');
  for (size_t i = 0; i < big.size(); i += 997) big[i] = '\r';  // near-delimiters inside the data
  big += "\r\n--c\r\n-";  // like a delimiter, but not this body's
  big += "\r\n-- b\r\n--";
  std::string body = "preamble\r\n--b \r\nContent-Disposition: form-data; name=\"uploadDir\"\r\n\r\ndata/up/\r\n"
                     "--b\r\ncontent-disposition: form-data; name=\"file\"; filename=\"a.pkl\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n" + big + "\r\n"
                     "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"\"\r\n\r\n\r\n"
                     "--b--\r\nepilogue";
  Seen seen = read_body(body, "b");
  ASSERT_EQ(seen.parts.size(), 3u);
  EXPECT_EQ(seen.parts[0].name, "uploadDir");
  EXPECT_FALSE(seen.parts[0].is_file);
  EXPECT_EQ(seen.bytes[0], "data/up/");
  EXPECT_EQ(seen.parts[1].filename, "a.pkl");
  EXPECT_TRUE(seen.parts[1].is_file);
  EXPECT_TRUE(seen.bytes[1] == big) << seen.bytes[1].size() << " bytes";
  EXPECT_GT(seen.pieces[1], 1u);  // handed on as it arrived
  EXPECT_TRUE(seen.parts[2].is_file);
  EXPECT_EQ(seen.parts[2].filename, "");
  EXPECT_EQ(seen.bytes[2], "");
}

class MultipartFault : public FatalTest {};

TEST_F(MultipartFault, EndsWithStatus400) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Upload cut short: the request ended after 0 bytes without its closing boundary.\n"},
      {"--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nvalue",
       "Upload cut short: the request ended after 54 bytes without its closing boundary.\n"},
      {"--b\r\nContent-Disposition: form-data; name=\"f\"\r\n",
       "Upload cut short: the request ended after 47 bytes without its closing boundary.\n"},
      {"--b\r\nContent-Disposition: attachment; name=\"f\"\r\n\r\nv\r\n--b--",
       "Upload refused: a part of the request has no Content-Disposition of form-data with a name.\n"},
      {"--b\r\nContent-Type: text/plain\r\n\r\nv\r\n--b--",
       "Upload refused: a part of the request has no Content-Disposition of form-data with a name.\n"},
      {"no boundary here", "Upload refused: the request's body does not start with its boundary.\n"},
  };
  for (const auto &[body, message] : cases) {
    EXPECT_EQ(expect_fatal([&] { read_body(body, "b"); }), 1) << body;
    EXPECT_EQ(message_, message) << body;
    EXPECT_EQ(gen_failure_status(), 400) << body;
  }
}

}  // namespace
