#include "mzxml/read/scan_lookup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mzxml/read/peaks_reader.h"
#include "mzxml/read/scan_header.h"
#include "mzxml/read/scan_index.h"
#include "mzxml/read/scan_records.h"
#include "mzxml/read/xml_text.h"
#include "mzxml/write/peak_encoder.h"
#include "params/html.h"
#include "peaklist/parent_beacon.h"
#include "support/gen.h"

namespace {

constexpr const char *kContext = "Function: retrieveSpectraFromMZXMLfile";

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool closes_index(const char *line) {
  while (is_blank(*line)) ++line;
  return strncmp(line, "</index", 7) == 0;
}

// The value of the id attribute of the element that starts at tag: [*begin, *end) up to
// its closing quote. False when there is no id attribute or its quote is not closed.
bool id_value(const char *tag, const char **begin, const char **end) {
  for (const char *at = strstr(tag, "id=\""); at != nullptr; at = strstr(at + 1, "id=\"")) {
    // Only a whole attribute name: "pid=" or "xml:id=" are other attributes.
    if (at == tag || !is_blank(at[-1])) continue;
    const char *value = at + 4;
    const char *quote = strchr(value, '"');
    if (quote == nullptr) return false;
    *begin = value;
    *end = quote;
    return true;
  }
  return false;
}

// The offset after the '>' that ends the entry's start tag; -1 when that holds no number.
int64_t entry_offset(const char *after_id) {
  const char *gt = strchr(after_id, '>');
  if (gt == nullptr) return -1;
  const char *p = gt + 1;
  while (*p == ' ' || *p == '\t') ++p;
  const char *digits = (*p == '-' || *p == '+') ? p + 1 : p;
  if (*digits < '0' || *digits > '9') return -1;
  return strtoll(p, nullptr, 10);
}

}  // namespace

int64_t findScanOffset(char **lines, int line_count, const char *name) {
  size_t name_length = strlen(name);
  // Unescaping never lengthens a text, and one character takes at most four bytes, so
  // with this much room an id longer than the name comes out longer than the name.
  size_t capacity = name_length + 5;
  char *unescaped = nullptr;
  int64_t found = -1;
  for (int i = 0; i < line_count; ++i) {
    const char *line = lines[i];
    if (closes_index(line)) break;
    const char *tag = strstr(line, "<offset");
    if (tag == nullptr) continue;
    const char *begin = nullptr;
    const char *end = nullptr;
    if (!id_value(tag, &begin, &end)) continue;
    auto raw_length = static_cast<size_t>(end - begin);
    bool same;
    if (memchr(begin, '&', raw_length) == nullptr) {
      same = raw_length == name_length && memcmp(begin, name, name_length) == 0;
    } else {
      if (unescaped == nullptr)
        unescaped = static_cast<char *>(gen_alloc(capacity, "Function: findScanOffset"));
      size_t length = unescapeXMLattribute(unescaped, capacity, begin, raw_length);
      same = length == name_length && memcmp(unescaped, name, name_length) == 0;
    }
    if (same) {
      found = entry_offset(end);
      break;
    }
  }
  gen_free(unescaped, "Function: findScanOffset");
  return found;
}

int retrieveSpectraFromMZXMLfile(const char *name, int verbose, const char *tag,
                                 PeakListSpectrum *records, int count) {
  int64_t file_size = 0;
  int64_t index_offset = -1;
  FILE *stream = openMZXMLfileForReading(name, verbose, tag, &file_size, &index_offset);
  int line_count = 0;
  char **lines = nullptr;
  if (index_offset >= 0 && index_offset < file_size)
    lines = getLinesFromXMLfile(stream, index_offset, file_size - index_offset, &line_count);
  if (line_count == 0) {
    gen_close_stream(stream, kContext);
    return 0;
  }

  for (int i = 0; i < count; ++i) {
    PeakListSpectrum &record = records[i];
    int64_t offset = findScanOffset(lines, line_count, record.name);
    if (verbose)
      printf("\n<br>scan: %s Offset found at %lld", html_escape(record.name),
             static_cast<long long>(offset));

    ScanRecord *scan = nullptr;
    PrecursorRecord *precursor = nullptr;
    ParentFileRecord *origin = nullptr;
    readScanHeaderMZXMLfile(stream, offset, &scan, &precursor, &origin);
    // A damaged index can point at any scan; only the one made from this file will do.
    bool made_from_name = offset >= 0 && origin->parentFileName != nullptr &&
                          strcmp(origin->parentFileName, record.name) == 0;
    if (made_from_name) {
      record.parent = makeParentBeaconPeak(precursor->precursorMz, precursor->precursorIntensity,
                                           precursor->precursorCharge);
      if (scan->peaksCount > 0) {
        PeakPair *pairs = nullptr;
        readPeaksMZXMLfile(stream, offset, &pairs, scan->peaksCount);
        record.count = scan->peaksCount;
        record.peaks = SimplePeaksToVerolithPeaks(pairs, scan->peaksCount);
        gen_free(pairs, kContext);
      }
    } else {
      record.parent = makeParentBeaconPeak(0.0, 0.0, 0);
    }

    freeScanRecord(scan);
    gen_free(precursor, kContext);
    gen_free(const_cast<char *>(origin->parentFileName), kContext);
    freeParentFileRecords(origin, 1);
  }

  freeMemoryFromXMLlinesRead(lines, line_count);
  gen_close_stream(stream, kContext);
  return 0;
}
