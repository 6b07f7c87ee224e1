#include "support/natural_order.h"

#include <cstring>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int natural_compare(const char *a, const char *b) {
  const char *p = a;
  const char *q = b;
  // The first difference in the count of leading zeros, kept for when nothing else differs.
  int zeros = 0;
  while (*p != '\0' && *q != '\0') {
    if (is_digit(*p) && is_digit(*q)) {
      const char *p_start = p;
      const char *q_start = q;
      while (*p == '0') ++p;
      while (*q == '0') ++q;
      const char *p_digits = p;
      const char *q_digits = q;
      while (is_digit(*p)) ++p;
      while (is_digit(*q)) ++q;
      // Without leading zeros, the longer run is the larger value; of equal length, the
      // first differing digit decides. Any length of run is compared, so no overflow.
      if (p - p_digits != q - q_digits) return p - p_digits < q - q_digits ? -1 : 1;
      int digits = strncmp(p_digits, q_digits, static_cast<size_t>(p - p_digits));
      if (digits != 0) return digits;
      if (zeros == 0 && p_digits - p_start != q_digits - q_start)
        zeros = p_digits - p_start < q_digits - q_start ? -1 : 1;
      continue;
    }
    if (*p != *q) return static_cast<unsigned char>(*p) < static_cast<unsigned char>(*q) ? -1 : 1;
    ++p;
    ++q;
  }
  if (*p != *q) return *p == '\0' ? -1 : 1;
  if (zeros != 0) return zeros;
  return strcmp(a, b);
}

int natural_compare_names(const void *a, const void *b) {
  return natural_compare(*static_cast<const char *const *>(a), *static_cast<const char *const *>(b));
}
