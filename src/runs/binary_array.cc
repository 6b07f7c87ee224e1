#include "runs/binary_array.h"

#include <climits>
#include <cstring>
#include <zlib.h>

#include "codec/base64.h"
#include "codec/deflate.h"
#include "support/gen.h"
#include "support/syscalls.h"

namespace {

const char *const kContext = "Function: decodeBinaryArray";

struct OwnedBytes {
  unsigned char *data = nullptr;
  size_t size = 0;
  OwnedBytes() = default;
  OwnedBytes(const OwnedBytes &) = delete;
  OwnedBytes &operator=(const OwnedBytes &) = delete;
  ~OwnedBytes() { gen_free(data, kContext); }
  void allocate(size_t count) {
    gen_free(data, kContext);
    data = static_cast<unsigned char *>(gen_alloc(count, kContext));
    size = count;
  }
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool in_alphabet(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// The text without blanks, checked character by character: whole groups of four, '='
// only as the last one or two characters. The decoder itself maps every byte to some
// value, so this check is what keeps a damaged text from turning into numbers.
bool strict_base64(const char *text, size_t length, OwnedBytes *clean, size_t *clean_length) {
  clean->allocate(length + 1);
  size_t n = 0;
  size_t padding = 0;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (is_blank(static_cast<char>(c))) continue;
    if (c == '=') {
      ++padding;
    } else if (padding > 0 || !in_alphabet(c)) {
      return false;
    }
    clean->data[n++] = c;
  }
  clean->data[n] = '\0';
  if (n % 4 != 0 || padding > 2) return false;
  *clean_length = n;
  return true;
}

// Inflates the whole stream, which must end inside the input and give exactly needed
// bytes; *produced tells a short or long stream apart from a damaged one.
bool inflate_exactly(const unsigned char *input, size_t input_length, size_t needed,
                     OwnedBytes *output, bool *wrong_length) {
  z_stream &z = *threadInflater(kContext);
  // One byte of room beyond what is needed shows a stream that holds more.
  output->allocate(needed + 1);
  z.next_in = const_cast<unsigned char *>(input);
  z.avail_in = static_cast<uInt>(input_length);
  size_t produced = 0;
  int status = Z_OK;
  unsigned char spill[4096];
  bool more = false;
  while (status == Z_OK) {
    size_t room = output->size - produced;
    unsigned char *to = output->data + produced;
    if (room == 0) {
      to = spill;
      room = sizeof spill;
      more = true;
    }
    if (room > UINT_MAX) room = UINT_MAX;
    z.next_out = to;
    z.avail_out = static_cast<uInt>(room);
    status = inflate(&z, Z_NO_FLUSH);
    if (!more) produced += room - z.avail_out;
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;  // the stream ends early
  }
  if (status != Z_STREAM_END) {
    *wrong_length = false;
    return false;
  }
  *wrong_length = more || produced != needed;
  return !*wrong_length;
}

double number_at(const unsigned char *bytes, int bits, bool big_endian) {
  unsigned char word[8];
  int width = bits / 8;
  for (int k = 0; k < width; ++k) word[k] = bytes[big_endian ? width - 1 - k : k];
  // The host is little-endian (x86-64 and arm64 as Debian builds them), so the bytes
  // now stand in the host's order.
  if (bits == 64) {
    double value;
    memcpy(&value, word, sizeof value);
    return value;
  }
  float value;
  memcpy(&value, word, sizeof value);
  return value;
}

// One pair of buffers for every array a thread encodes; the deflate state is the thread's
// own too (codec/deflate.h), so the bytes do not depend on the thread.
struct EncoderState {
  std::string raw;
  std::string packed;
};
thread_local EncoderState encoder_state;

// The zlib stream of raw into packed, by the engine the run was asked for.
void deflate_into(EncoderState *state) {
  const std::string &raw = state->raw;
  std::string &packed = state->packed;
  packed.resize(deflateRoom(raw.size()));
  size_t length = deflateBlock(reinterpret_cast<const unsigned char *>(raw.data()), raw.size(),
                               reinterpret_cast<unsigned char *>(packed.data()), packed.size(), "encodeBinaryArray");
  packed.resize(length);
}

}  // namespace

size_t encodeBinaryArray(const double *values, size_t stride, int64_t count, BinaryArrayFormat format,
                         std::string *text) {
  EncoderState &state = encoder_state;
  size_t width = static_cast<size_t>(format.bits / 8);
  size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  state.raw.resize(n * width);
  auto *out = reinterpret_cast<unsigned char *>(state.raw.data());
  for (size_t i = 0; i < n; ++i, out += width) {
    unsigned char word[8];
    double value = values[i * stride];
    if (format.bits == 64) {
      memcpy(word, &value, 8);
    } else {
      float single = static_cast<float>(value);
      memcpy(word, &single, 4);
    }
    // The host is little-endian.
    for (size_t k = 0; k < width; ++k) out[k] = word[format.big_endian ? width - 1 - k : k];
  }
  const std::string *bytes = &state.raw;
  if (format.zlib) {
    deflate_into(&state);
    bytes = &state.packed;
  }
  size_t at = text->size();
  text->resize(at + 4 * ((bytes->size() + 2) / 3));
  size_t written = b64Encode(text->data() + at, reinterpret_cast<const unsigned char *>(bytes->data()), bytes->size());
  text->resize(at + written);
  return written;
}

BinaryArrayFault decodeBinaryArray(const char *text, size_t length, BinaryArrayFormat format,
                                   int64_t count, double *out) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the number reader assumes a little-endian host");
  OwnedBytes clean;
  size_t clean_length = 0;
  if (!strict_base64(text, length, &clean, &clean_length)) return BinaryArrayFault::kBase64;
  int width = format.bits / 8;
  if (!binaryArrayCanHold(length, format, count)) return BinaryArrayFault::kLength;
  size_t needed = static_cast<size_t>(count) * static_cast<size_t>(width);

  size_t held = clean_length / 4 * 3;
  if (clean_length >= 1 && clean.data[clean_length - 1] == '=') --held;
  if (clean_length >= 2 && clean.data[clean_length - 2] == '=') --held;
  OwnedBytes decoded;
  if (held > 0) {
    decoded.allocate(held);
    if (b64DecodeBounded(decoded.data, held, reinterpret_cast<const char *>(clean.data), clean_length) != held)
      return BinaryArrayFault::kBase64;
  }

  const unsigned char *bytes = decoded.data;
  OwnedBytes inflated;
  if (format.zlib) {
    if (held == 0) return count == 0 ? BinaryArrayFault::kNone : BinaryArrayFault::kZlib;
    bool wrong_length = false;
    if (!inflate_exactly(decoded.data, held, needed, &inflated, &wrong_length))
      return wrong_length ? BinaryArrayFault::kLength : BinaryArrayFault::kZlib;
    bytes = inflated.data;
  } else if (held != needed) {
    return BinaryArrayFault::kLength;
  }
  for (int64_t i = 0; i < count; ++i)
    out[i] = number_at(bytes + static_cast<size_t>(i) * static_cast<size_t>(width), format.bits,
                       format.big_endian);
  return BinaryArrayFault::kNone;
}

bool binaryArrayCanHold(size_t length, BinaryArrayFormat format, int64_t count) {
  if (count < 0) return false;
  uint64_t bytes = static_cast<uint64_t>(length) / 4 * 3 + 3;
  uint64_t most = format.zlib ? bytes * 1032 + 64 : bytes;
  return static_cast<uint64_t>(count) <= most / static_cast<uint64_t>(format.bits / 8);
}

const char *binaryArrayFaultText(BinaryArrayFault fault) {
  switch (fault) {
    case BinaryArrayFault::kBase64:
      return "broken Base64";
    case BinaryArrayFault::kZlib:
      return "a damaged zlib stream";
    case BinaryArrayFault::kLength:
      return "the wrong number of values";
    case BinaryArrayFault::kNone:
      break;
  }
  return "no fault";
}
