#include "peaklist/pkl_text.h"

#include <charconv>

#include "support/gen.h"

namespace {

const char *const kContext = "Function: formatPklText";

// The longest line the text can hold: a double of the largest magnitude has 309 integer
// digits, so a fixed number is at most a sign, 309 digits, the point and its decimals.
// A line is two such numbers (or three with an int32 charge) and two separators.
constexpr size_t kLongestLine = 3 * (1 + 309 + 1 + 4) + 16;

void reserve_line(PklText *text) {
  if (text->capacity - text->length >= kLongestLine) return;
  size_t capacity = text->capacity * 2;
  if (capacity < text->length + kLongestLine) capacity = text->length + kLongestLine;
  text->bytes = static_cast<char *>(gen_realloc(text->bytes, capacity, kContext));
  text->capacity = capacity;
}

// Every number of a line fits in the reserved room, so the results need no test.
char *put_fixed(char *out, char *end, double value, int precision) {
  return std::to_chars(out, end, value, std::chars_format::fixed, precision).ptr;
}

}  // namespace

char *printFixed(char *out, char *end, double value, int precision) {
  std::to_chars_result result = std::to_chars(out, end, value, std::chars_format::fixed, precision);
  return result.ec == std::errc{} ? result.ptr : nullptr;
}

void formatPklText(PklText *text, double precursorMz, double precursorIntensity,
                   int32_t precursorCharge, const PeakPair *pairs, int64_t count) {
  text->length = 0;
  // A typical peak line takes some 15 characters; growing on the way covers the rest.
  if (text->capacity == 0) {
    size_t guess = kLongestLine + 24 * static_cast<size_t>(count > 0 ? count : 0);
    text->bytes = static_cast<char *>(gen_alloc(guess, kContext));
    text->capacity = guess;
  }
  reserve_line(text);
  char *end = text->bytes + text->capacity;
  char *out = put_fixed(text->bytes, end, precursorMz, 4);
  *out++ = '\t';
  out = put_fixed(out, end, precursorIntensity, 0);
  *out++ = '\t';
  out = std::to_chars(out, end, precursorCharge).ptr;
  text->length = static_cast<size_t>(out - text->bytes);

  for (int64_t i = 0; i < count; ++i) {
    reserve_line(text);
    end = text->bytes + text->capacity;
    out = text->bytes + text->length;
    *out++ = '\n';
    out = put_fixed(out, end, pairs[i].mz, 2);
    *out++ = '\t';
    out = put_fixed(out, end, pairs[i].intensity, 1);
    text->length = static_cast<size_t>(out - text->bytes);
  }
}

void freePklText(PklText *text) {
  gen_free(text->bytes, kContext);
  *text = PklText{};
}
