#include "runs/xml/xml_search.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

XmlNameSearch xmlNameSearch(const char *text, size_t size, const char *name, size_t length) {
  XmlNameSearch search{name, length};
  size_t counts[256] = {};
  size_t sample = size < 8192 ? size : 8192;
  for (size_t k = 0; k < sample; ++k) ++counts[static_cast<unsigned char>(text[k])];
  size_t &first = search.first, &second = search.second;
  for (size_t k = 0; k < length; ++k)
    if (counts[static_cast<unsigned char>(name[k])] <= counts[static_cast<unsigned char>(name[first])]) first = k;
  second = first == length - 1 ? 0 : length - 1;
  for (size_t k = 0; k < length; ++k)
    if (k != first && counts[static_cast<unsigned char>(name[k])] <= counts[static_cast<unsigned char>(name[second])])
      second = k;
  return search;
}

const char *xmlFindName(const char *text, size_t size, const XmlNameSearch &search) {
  const char *name = search.name;
  size_t length = search.length, first = search.first, second = search.second;
  if (length > size) return nullptr;
  size_t last_start = size - length;  // the last place the name can start
  size_t at = 0;
#if defined(__SSE2__)
  const __m128i want_first = _mm_set1_epi8(name[first]);
  const __m128i want_second = _mm_set1_epi8(name[second]);
  // Sixteen starts at a time while every byte compared lies inside the text.
  for (; at + 16 <= last_start + 1; at += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at + first));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at + second));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, want_first), _mm_cmpeq_epi8(b, want_second))));
    while (mask != 0) {
      unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (memcmp(text + at + bit, name, length) == 0) return text + at + bit;
      mask &= mask - 1;
    }
  }
#endif
  for (; at <= last_start; ++at)
    if (text[at + first] == name[first] && text[at + second] == name[second] && memcmp(text + at, name, length) == 0)
      return text + at;
  return nullptr;
}
