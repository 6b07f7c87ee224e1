// Base64: the bounded decoder against a decoder written here from the alphabet alone,
// for every text that is valid Base64; for any text, that it stays inside its bounds;
// and the round trip of the input's bytes through the encoder.
#include <cstring>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "fuzz_harness.h"
#include "targets.h"

namespace {

int sextet(unsigned char c) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const char *hit = c == 0 ? nullptr : strchr(alphabet, c);
  return hit == nullptr ? -1 : static_cast<int>(hit - alphabet);
}

// The bytes of canonical padded Base64 text, or false when the text is not that.
bool reference_decode(const std::string &text, std::vector<unsigned char> *bytes) {
  if (text.size() % 4 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pads;
        continue;
      }
      if (pads > 0) return false;
      v[k] = sextet(c);
      if (v[k] < 0) return false;
    }
    if (pads == 1 && text[i + 2] == '=') return false;
    unsigned word = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    bytes->push_back(static_cast<unsigned char>(word >> 16));
    if (pads < 2) bytes->push_back(static_cast<unsigned char>(word >> 8));
    if (pads < 1) bytes->push_back(static_cast<unsigned char>(word));
  }
  return true;
}

}  // namespace

void fuzz_base64(const uint8_t *data, size_t size) {
  // The input as text, decoded into an exact-size buffer, so a write past the capacity
  // shows as a heap overflow.
  std::string text(reinterpret_cast<const char *>(data), size);
  // Exact room for the text, too little, or more than enough, by the first byte.
  size_t exact = 3 * ((size + 3) / 4);
  size_t capacity = size == 0 ? 0 : data[0] % 3 == 0 ? exact : data[0] % 3 == 1 ? exact / 2 : exact + 7;
  unsigned char *buffer = capacity == 0 ? nullptr : new unsigned char[capacity];
  size_t written = b64DecodeBounded(buffer, capacity, text.c_str(), text.size());
  fuzz_check(written <= capacity, "b64DecodeBounded wrote beyond its capacity");

  std::vector<unsigned char> expected;
  if (reference_decode(text, &expected) && capacity >= expected.size()) {
    fuzz_check(written == expected.size(), "b64DecodeBounded: byte count of valid text");
    fuzz_check(written == 0 || memcmp(buffer, expected.data(), written) == 0,
               "b64DecodeBounded: bytes of valid text");
    // The unbounded form reads the same text to its terminator.
    std::vector<unsigned char> unbounded(expected.size() + 3);
    b64Decode(unbounded.data(), text.c_str());
    fuzz_check(expected.empty() || memcmp(unbounded.data(), expected.data(), expected.size()) == 0,
               "b64Decode: bytes of valid text");
  }
  delete[] buffer;

  // Round trip of the raw bytes.
  std::string encoded(4 * ((size + 2) / 3), '\0');
  static const unsigned char nothing = 0;
  size_t characters = b64Encode(encoded.data(), size == 0 ? &nothing : data, size);
  fuzz_check(characters == encoded.size(), "b64Encode: character count");
  std::vector<unsigned char> back;
  fuzz_check(reference_decode(encoded, &back), "b64Encode: output is not canonical Base64");
  fuzz_check(back.size() == size && (size == 0 || memcmp(back.data(), data, size) == 0),
             "b64Encode: round trip through an independent decoder");
  std::vector<unsigned char> again(size + 1);
  size_t decoded = b64DecodeBounded(again.data(), size, encoded.c_str(), encoded.size());
  fuzz_check(decoded == size && (size == 0 || memcmp(again.data(), data, size) == 0),
             "b64DecodeBounded: round trip");
}
