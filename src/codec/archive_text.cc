#include "codec/archive_text.h"

#include <zlib.h>

#include <cstring>

#include "codec/base64.h"
#include "codec/number_text.h"
#include "support/gen.h"

namespace {

const char *const kContext = "Function: archiveTextOf";
constexpr char kPrefix[] = "zlib:";

}  // namespace

std::string archiveTextOf(const unsigned char *bytes, size_t length) {
  uLongf packed_length = compressBound(static_cast<uLong>(length));
  std::string packed(packed_length, '\0');
  if (compress2(reinterpret_cast<Bytef *>(packed.data()), &packed_length, bytes, static_cast<uLong>(length),
                Z_DEFAULT_COMPRESSION) != Z_OK)
    gen_fatal_message("Compression (compress2) failure.\n%s\n", kContext);
  std::string text = kPrefix + std::to_string(length) + ":";
  size_t head = text.size();
  text.resize(head + 4 * ((packed_length + 2) / 3));
  b64Encode(text.data() + head, reinterpret_cast<const unsigned char *>(packed.data()), packed_length);
  return text;
}

bool bytesOfArchiveText(const char *text, size_t text_length, std::string *bytes) {
  bytes->clear();
  const char *end = text + text_length;
  size_t prefix = sizeof kPrefix - 1;
  if (text_length <= prefix || memcmp(text, kPrefix, prefix) != 0) return false;
  const char *stop = nullptr;
  int64_t length = read_integer_span(text + prefix, end, &stop);
  if (stop == text + prefix || stop == end || *stop != ':' || length < 0 || length > (int64_t{1} << 40)) return false;
  if (length == 0) return true;
  const char *encoded = stop + 1;
  size_t encoded_length = static_cast<size_t>(end - encoded);
  std::string packed(3 * (encoded_length / 4) + 3, '\0');
  size_t packed_length = b64DecodeBounded(reinterpret_cast<unsigned char *>(packed.data()), packed.size(), encoded,
                                          encoded_length);
  bytes->resize(static_cast<size_t>(length));
  uLongf unpacked = static_cast<uLongf>(length);
  int result = uncompress(reinterpret_cast<Bytef *>(bytes->data()), &unpacked,
                          reinterpret_cast<const Bytef *>(packed.data()), static_cast<uLong>(packed_length));
  // An empty file's stream may unpack into nothing at all.
  if (result != Z_OK || unpacked != static_cast<uLongf>(length)) {
    bytes->clear();
    return false;
  }
  return true;
}
