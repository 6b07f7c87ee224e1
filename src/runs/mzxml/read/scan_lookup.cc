#include "runs/mzxml/read/scan_lookup.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runs/mzxml/read/peaks_reader.h"
#include "runs/mzxml/read/scan_header.h"
#include "runs/mzxml/read/scan_index.h"
#include "runs/scan_records.h"
#include "runs/xml/xml_lines.h"
#include "runs/xml/xml_search.h"
#include "runs/xml/xml_text.h"
#include "support/gen.h"

namespace {

constexpr const char *kContext = "Function: readScanOfParentFile";
// Where the indexOffset lines are looked for, as openMZXMLfileForReading does.
constexpr int64_t kTailBytes = 512;

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The offset after the '>' that ends the entry's start tag; -1 when that holds no number.
int64_t entry_offset(const char *after_id) {
  const char *gt = strchr(after_id, '>');
  if (gt == nullptr) return -1;
  const char *p = gt + 1;
  while (*p == ' ' || *p == '\t') ++p;
  const char *digits = (*p == '-' || *p == '+') ? p + 1 : p;
  if (*digits < '0' || *digits > '9') return -1;
  int64_t offset = -1;
  readXMLinteger(p, strlen(p), &offset);
  return offset;
}

// Where the index that starts at index_offset ends: the start of the scan index when
// that follows it, as the writer places them, else the end of the file. Only the entries
// of the one index are then read, not those of the scan index behind it.
int64_t index_region_end(FILE *stream, int64_t file_size, int64_t index_offset) {
  int64_t tail = file_size > kTailBytes ? file_size - kTailBytes : 0;
  int count = 0;
  char **lines = getLinesFromXMLfile(stream, tail, kTailBytes, &count);
  int64_t scan_index = findIndexOffset(lines, count, "<indexOffset>");
  freeMemoryFromXMLlinesRead(lines, count);
  return scan_index > index_offset && scan_index < file_size ? scan_index : file_size;
}

}  // namespace

namespace {

enum class LineMatch { kEnd, kOther, kMatch };

// One line of the index against the name: the end of the index, an entry (or anything
// else) that does not match, or the matching entry, whose offset goes to *offset.
// *unescaped is a buffer of capacity bytes made on first need, for ids that hold a
// reference; the caller releases it.
LineMatch match_line(const char *line, const char *name, size_t name_length, char **unescaped, size_t capacity,
                     int64_t *offset) {
  while (is_blank(*line)) ++line;
  if (line[0] == '<' && line[1] == '/' && strncmp(line, "</index", 7) == 0) return LineMatch::kEnd;
  const char *tag = strncmp(line, "<offset", 7) == 0 ? line : strstr(line, "<offset");
  if (tag == nullptr) return LineMatch::kOther;
  const char *attributes = tag + 7;
  XmlWantedAttribute id;
  id.name = "id";
  readXMLattributes(attributes, strlen(attributes), &id, 1);
  // An id whose closing quote is missing names nothing.
  if (!id.present || !id.found.closed) return LineMatch::kOther;
  const XmlAttribute &value = id.found;
  bool equal;
  if (memchr(value.value, '&', value.valueLength) == nullptr) {
    // Most ids hold no reference and are compared as they stand.
    equal = value.valueLength == name_length && memcmp(value.value, name, name_length) == 0;
  } else {
    if (*unescaped == nullptr) *unescaped = static_cast<char *>(gen_alloc(capacity, "Function: findScanOffset"));
    size_t length = unescapeXMLattribute(*unescaped, capacity, value.value, value.valueLength);
    equal = length == name_length && memcmp(*unescaped, name, name_length) == 0;
  }
  if (!equal) return LineMatch::kOther;
  *offset = entry_offset(value.value + value.valueLength);
  return LineMatch::kMatch;
}

// The index of the line holding the byte at, among lines in ascending order in memory.
int line_holding(char *const *lines, int line_count, const char *at) {
  int low = 0, high = line_count;  // the answer is the last line starting at or before at
  while (high - low > 1) {
    int middle = low + (high - low) / 2;
    if (lines[middle] <= at) low = middle;
    else high = middle;
  }
  return low;
}

// findScanOffset by searching the index's text for the name itself, for lines that lie in
// order in one buffer (as getLinesFromXMLfile gives them). Where the text holds no
// reference, an id equals the name only where the name's bytes stand, so only the lines
// holding them are read, in order: the first that matches is the first entry that does.
// The text before each such line is checked on the way (no reference, no end of the
// index), so a scan near the start of the index is found without reading the rest.
// Gives kMatch with *found, kEnd when a line ends the index first, kOther when none of
// the lines matches; false when a reference stands before the answer (the caller then
// reads every line).
bool find_in_text(char *const *lines, int line_count, const char *name, size_t name_length, int64_t *found,
                  LineMatch *result) {
  const char *start = lines[0];
  const char *last = lines[line_count - 1];
  const char *end = last + strlen(last);
  for (int i = 1; i < line_count; ++i)
    if (lines[i] <= lines[i - 1]) return false;
  *found = -1;
  const char *checked = start;  // no reference and no end of the index before this
  XmlNameSearch end_tag = xmlNameSearch(start, static_cast<size_t>(end - start), "</index", 7);
  // Checks the text up to through (the end of a line): false when it holds a reference;
  // *ended when a line in it ends the index.
  auto check_to = [&](const char *through, bool *ended) {
    *ended = false;
    size_t size = static_cast<size_t>(through - checked);
    if (memchr(checked, '&', size) != nullptr) return false;
    for (const char *at = checked; (at = xmlFindName(at, static_cast<size_t>(through - at), end_tag)) != nullptr;
         at += 7) {
      const char *line = lines[line_holding(lines, line_count, at)];
      while (is_blank(*line)) ++line;
      if (line == at) {
        *ended = true;
        break;
      }
    }
    checked = through;
    return true;
  };
  char *unescaped = nullptr;
  bool usable = true;
  *result = LineMatch::kOther;
  XmlNameSearch search = xmlNameSearch(start, static_cast<size_t>(end - start), name, name_length);
  for (const char *at = start;;) {
    at = xmlFindName(at, static_cast<size_t>(end - at), search);
    const char *line_end = end;
    int k = -1;
    if (at != nullptr) {
      k = line_holding(lines, line_count, at);
      line_end = lines[k] + strlen(lines[k]);
    }
    bool ended = false;
    if (!check_to(line_end, &ended)) {
      usable = false;
      break;
    }
    if (ended) *result = LineMatch::kEnd;
    if (ended || at == nullptr) break;
    int64_t offset = -1;
    if (match_line(lines[k], name, name_length, &unescaped, name_length + 5, &offset) == LineMatch::kMatch) {
      *found = offset;
      *result = LineMatch::kMatch;
      break;
    }
    // The rest of this line holds no other entry the line-by-line reading would take.
    at = line_end;
    if (at >= end) break;
  }
  gen_free(unescaped, "Function: findScanOffset");
  return usable;
}

// The lines' answer: by the name's bytes where they can give it, else line by line.
LineMatch search_lines(char *const *lines, int line_count, const char *name, int64_t *found) {
  size_t name_length = strlen(name);
  *found = -1;
  LineMatch result = LineMatch::kOther;
  if (line_count > 0 && name_length > 0 && find_in_text(lines, line_count, name, name_length, found, &result))
    return result;
  // Unescaping never lengthens a text, and one character takes at most four bytes, so
  // with this much room an id longer than the name comes out longer than the name.
  size_t capacity = name_length + 5;
  char *unescaped = nullptr;
  *found = -1;
  result = LineMatch::kOther;
  for (int i = 0; i < line_count && result == LineMatch::kOther; ++i)
    result = match_line(lines[i], name, name_length, &unescaped, capacity, found);
  gen_free(unescaped, "Function: findScanOffset");
  return result;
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
    LineMatch match = match_line(lines[i], name, name_length, &unescaped, capacity, &found);
    if (match == LineMatch::kEnd) break;
    if (match == LineMatch::kMatch) break;
  }
  gen_free(unescaped, "Function: findScanOffset");
  return found;
}

int64_t findScanOffsetInIndex(const ParentFileIndex *index, const char *name) {
  int64_t found = -1;
  search_lines(index->lines, index->lineCount, name, &found);
  return found;
}

bool findScanOffsetInRun(FILE *stream, int64_t file_size, int64_t index_offset, const char *name, int64_t *offset,
                         size_t part_bytes) {
  const char *context = "Function: getLinesFromXMLfile";
  *offset = -1;
  if (index_offset < 0 || index_offset >= file_size) return false;
  int64_t start = index_offset;
  int64_t length = index_region_end(stream, file_size, index_offset) - start;
  // The region as getLinesFromXMLfile takes it: within the file as it is now.
  if (fseeko(stream, 0, SEEK_END) != 0) return false;
  int64_t size = static_cast<int64_t>(ftello(stream));
  if (length <= 0 || size < 0 || start >= size) return false;
  if (length > size - start) length = size - start;
  if (fseeko(stream, static_cast<off_t>(start), SEEK_SET) != 0) return false;

  // A part at a time: the lines a part completes are searched, the start of a line it
  // cuts is carried into the next.
  const size_t kPart = part_bytes > 0 ? part_bytes : 1;
  size_t capacity = kPart + 1;
  char *text = static_cast<char *>(gen_alloc(capacity, context));
  size_t carried = 0;
  int64_t left = length;
  int64_t feeds = 0, lines_seen = 0;
  std::vector<char *> lines;
  LineMatch result = LineMatch::kOther;
  while (left > 0 && result == LineMatch::kOther) {
    size_t want = left > static_cast<int64_t>(kPart) ? kPart : static_cast<size_t>(left);
    if (carried + want + 1 > capacity) {
      capacity = carried + want + 1;
      text = static_cast<char *>(gen_realloc(text, capacity, context));
    }
    size_t got = gen_read_stream(text + carried, 1, want, stream);
    left -= static_cast<int64_t>(got);
    bool last = left == 0 || got < want;
    size_t held = carried + got;
    text[held] = '\0';
    lines.clear();
    char *p = text;
    char *end = text + held;
    for (;;) {
      char *feed = static_cast<char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
      if (feed == nullptr) break;
      *feed = '\0';
      ++feeds;
      if (feed > p) lines.push_back(p), ++lines_seen;
      p = feed + 1;
    }
    // A last line that no line feed ends counts only where blank lines left room for it.
    bool tail_taken = last && p < end && lines_seen < feeds;
    if (tail_taken) lines.push_back(p), ++lines_seen;
    result = search_lines(lines.data(), static_cast<int>(lines.size()), name, offset);
    if (last) break;
    carried = static_cast<size_t>(end - p);
    memmove(text, p, carried);
  }
  gen_free(text, context);
  return lines_seen > 0;
}

int readParentFileIndex(FILE *stream, int64_t file_size, int64_t index_offset,
                        ParentFileIndex *index) {
  index->stream = stream;
  index->lines = nullptr;
  index->lineCount = 0;
  if (index_offset >= 0 && index_offset < file_size) {
    int64_t end = index_region_end(stream, file_size, index_offset);
    index->lines = getLinesFromXMLfile(stream, index_offset, end - index_offset, &index->lineCount);
  }
  return index->lineCount > 0 ? 0 : -1;
}

int openParentFileIndex(const char *name, int verbose, const char *tag, ParentFileIndex *index) {
  int64_t file_size = 0;
  int64_t index_offset = -1;
  FILE *stream = openMZXMLfileForReading(name, verbose, tag, &file_size, &index_offset);
  return readParentFileIndex(stream, file_size, index_offset, index);
}

int closeParentFileIndex(ParentFileIndex *index, const char *context) {
  freeMemoryFromXMLlinesRead(index->lines, index->lineCount);
  index->lines = nullptr;
  index->lineCount = 0;
  gen_close_stream(index->stream, context);
  index->stream = nullptr;
  return 0;
}

void readScanExtras(FILE *stream, int64_t offset, std::string *title, std::string *archive) {
  if (title != nullptr) title->clear();
  if (archive != nullptr) archive->clear();
  if (!xml_seek_within(stream, offset)) return;
  XmlLineReader reader(stream, kContext);
  size_t length = 0;
  bool first = true;
  for (char *line = reader.next(&length); line != nullptr; line = reader.next(&length), first = false) {
    if (!first && (strstr(line, "<scan ") != nullptr || strstr(line, "<scan\t") != nullptr)) break;
    const char *tag = title != nullptr && title->empty() ? strstr(line, "<nameValue") : nullptr;
    if (tag != nullptr) {
      XmlWantedAttribute wanted[2];
      wanted[0].name = "name";
      wanted[1].name = "value";
      const char *attributes = tag + 10;
      readXMLattributes(attributes, length - static_cast<size_t>(attributes - line), wanted, 2);
      if (wanted[0].present && wanted[1].present && wanted[1].found.closed &&
          wanted[0].found.valueLength == 5 && memcmp(wanted[0].found.value, "TITLE", 5) == 0) {
        std::string value(wanted[1].found.valueLength + 1, '\0');
        value.resize(unescapeXMLattribute(value.data(), value.size(), wanted[1].found.value,
                                          wanted[1].found.valueLength));
        *title = value;
      }
    }
    const char *comment = archive != nullptr && archive->empty() ? strstr(line, "<comment>zlib:") : nullptr;
    if (comment != nullptr) {
      const char *text = comment + 9;
      const char *close = strstr(text, "</comment>");
      if (close != nullptr) archive->assign(text, static_cast<size_t>(close - text));
    }
    if (strstr(line, "</scan>") != nullptr) break;
  }
}

std::string readScanTitle(FILE *stream, int64_t offset) {
  std::string title;
  readScanExtras(stream, offset, &title, nullptr);
  return title;
}

int readScanOfParentFile(FILE *stream, int64_t offset, const char *name, ScanOfParentFile *found) {
  *found = ScanOfParentFile{};
  ScanRecord *scan = nullptr;
  PrecursorRecord *precursor = nullptr;
  ParentFileRecord *origin = nullptr;
  readScanHeaderMZXMLfile(stream, offset, &scan, &precursor, &origin);
  // A damaged index can point at any scan; only the one made from this file will do.
  // A spectrum of a file of many goes by its own name.
  bool made_from_name = offset >= 0 && origin->parentFileName != nullptr &&
                        (strcmp(origin->parentFileName, name) == 0 || readScanTitle(stream, offset) == name);
  found->scan = scan;
  found->precursor = precursor;
  found->parentFile = origin;
  if (!made_from_name) {
    freeScanOfParentFile(found);
    return -1;
  }
  if (scan->peaksCount > 0) readPeaksMZXMLfile(stream, offset, &found->pairs, scan->peaksCount);
  return 0;
}

int freeScanOfParentFile(ScanOfParentFile *found) {
  freeScanRecord(found->scan);
  gen_free(found->precursor, kContext);
  if (found->parentFile != nullptr) {
    gen_free(const_cast<char *>(found->parentFile->parentFileName), kContext);
    freeParentFileRecords(found->parentFile, 1);
  }
  gen_free(found->pairs, kContext);
  *found = ScanOfParentFile{};
  return 0;
}
