#include "codec/base64.h"

#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The decoder maps characters by ranges of their code taken as a signed byte, so codes
// of 128 and above fall with '/'. The table holds that mapping for every byte value.
constexpr int six_bit_value(int code) {
  signed char c = static_cast<signed char>(code);
  if (c >= 0x61) return (c - 71) & 0xFF;
  if (c >= 0x41) return c - 65;
  if (c >= 0x30) return c + 4;
  if (c == 0x2B) return 62;
  return 63;
}

constexpr std::array<unsigned char, 256> make_table() {
  std::array<unsigned char, 256> table{};
  for (int code = 0; code < 256; ++code) table[code] = static_cast<unsigned char>(six_bit_value(code));
  return table;
}

constexpr std::array<unsigned char, 256> kDecode = make_table();

// Codes that end decoding in the first, third or fourth place of a group: the terminator
// and '='.
constexpr std::array<unsigned char, 256> make_stops() {
  std::array<unsigned char, 256> table{};
  table[0] = 1;
  table['='] = 1;
  return table;
}
constexpr std::array<unsigned char, 256> kStop = make_stops();

inline unsigned value_of(char c) { return kDecode[static_cast<unsigned char>(c)]; }

}  // namespace

void b64EncodeGroup(const unsigned char *in, int count, char *out) {
  unsigned b0 = in[0];
  unsigned b1 = count > 1 ? in[1] : 0;
  unsigned b2 = count > 2 ? in[2] : 0;
  out[0] = kAlphabet[b0 >> 2];
  out[1] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
  out[2] = count == 1 ? '=' : kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
  out[3] = count < 3 ? '=' : kAlphabet[b2 & 63];
}

size_t b64Encode(char *out, const unsigned char *in, size_t length) {
  char *start = out;
  size_t whole = length - length % 3;
  for (size_t i = 0; i < whole; i += 3, out += 4) {
    unsigned word = (static_cast<unsigned>(in[i]) << 16) | (static_cast<unsigned>(in[i + 1]) << 8) | in[i + 2];
    out[0] = kAlphabet[word >> 18];
    out[1] = kAlphabet[(word >> 12) & 63];
    out[2] = kAlphabet[(word >> 6) & 63];
    out[3] = kAlphabet[word & 63];
  }
  if (whole < length) {
    b64EncodeGroup(in + whole, static_cast<int>(length - whole), out);
    out += 4;
  }
  return static_cast<size_t>(out - start);
}

size_t b64DecodeBounded(unsigned char *out, size_t capacity, const char *text, size_t text_length) {
  size_t written = 0;
  size_t i = 0;
  // Whole groups that hold neither a stopping '=' nor the terminator take the fast path.
  // The values may exceed 63, but each output byte keeps the low 8 bits of its own
  // expression, which the 24-bit word below reproduces exactly.
  size_t groups = text_length / 4;
  if (capacity / 3 < groups) groups = capacity / 3;
  const auto *in = reinterpret_cast<const unsigned char *>(text);
  for (size_t g = 0; g < groups; ++g, i += 4, written += 3) {
    // Each character is looked at only once the one before it is known not to be the
    // terminator, so nothing past the terminator is ever read.
    unsigned a = in[i];
    if (kStop[a] != 0) break;
    unsigned b = in[i + 1];
    if (b == 0) break;
    unsigned c = in[i + 2];
    if (kStop[c] != 0) break;
    unsigned d = in[i + 3];
    if (kStop[d] != 0) break;
    uint32_t word = (static_cast<uint32_t>(kDecode[a]) << 18) | (static_cast<uint32_t>(kDecode[b]) << 12) |
                    (static_cast<uint32_t>(kDecode[c]) << 6) | kDecode[d];
    out[written] = static_cast<unsigned char>(word >> 16);
    out[written + 1] = static_cast<unsigned char>(word >> 8);
    out[written + 2] = static_cast<unsigned char>(word);
  }
  // The last group: padded, cut short by the terminator or the length, or too big for
  // what is left of the output.
  if (i >= text_length || text[i] == '\0' || text[i] == '=') return written;
  char c[4] = {0, 0, 0, 0};
  for (size_t k = 0; k < 4 && i + k < text_length && text[i + k] != '\0'; ++k) c[k] = text[i + k];
  if (c[1] == '\0') return written;
  unsigned p = value_of(c[0]), q = value_of(c[1]);
  if (written < capacity) out[written++] = static_cast<unsigned char>((p << 2) | (q >> 4));
  else return written;
  if (c[2] == '=' || c[2] == '\0') return written;
  unsigned r = value_of(c[2]);
  if (written < capacity) out[written++] = static_cast<unsigned char>((q << 4) | (r >> 2));
  else return written;
  if (c[3] == '=' || c[3] == '\0') return written;
  unsigned s = value_of(c[3]);
  if (written < capacity) out[written++] = static_cast<unsigned char>((r << 6) | s);
  return written;
}

void b64Decode(unsigned char *out, const char *text) {
  b64DecodeBounded(out, SIZE_MAX, text, SIZE_MAX);
}
