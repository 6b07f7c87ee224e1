// Finding a name's bytes in a large text, for the lookups that search an index or a list
// of files for one name rather than read every entry of it.
#pragma once

#include <cstddef>

// The bytes searched for, and the two places of them compared first: those rarest in
// the start of the text. The entries of an index share most of their characters, which
// makes a search led by the first or last byte stop at every entry.
struct XmlNameSearch {
  const char *name;  // borrowed
  size_t length;
  size_t first = 0, second = 0;
};

// The search for name[0, length) in texts like text[0, size) (a sample of its start is
// counted). REQUIRES: length >= 1.
XmlNameSearch xmlNameSearch(const char *text, size_t size, const char *name, size_t length);

// The first place in text[0, size) where the name's bytes stand, or null. The two bytes
// are compared sixteen places at a time, the whole name only where both stand.
const char *xmlFindName(const char *text, size_t size, const XmlNameSearch &search);
