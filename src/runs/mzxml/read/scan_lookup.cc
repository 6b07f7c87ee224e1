#include "runs/mzxml/read/scan_lookup.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "runs/mzxml/read/peaks_reader.h"
#include "runs/mzxml/read/scan_header.h"
#include "runs/mzxml/read/scan_index.h"
#include "runs/scan_records.h"
#include "runs/xml/xml_lines.h"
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

int64_t findScanOffset(char **lines, int line_count, const char *name) {
  size_t name_length = strlen(name);
  // Unescaping never lengthens a text, and one character takes at most four bytes, so
  // with this much room an id longer than the name comes out longer than the name.
  size_t capacity = name_length + 5;
  char *unescaped = nullptr;
  int64_t found = -1;
  for (int i = 0; i < line_count; ++i) {
    const char *line = lines[i];
    while (is_blank(*line)) ++line;
    if (line[0] == '<' && line[1] == '/' && strncmp(line, "</index", 7) == 0) break;
    const char *tag = strncmp(line, "<offset", 7) == 0 ? line : strstr(line, "<offset");
    if (tag == nullptr) continue;
    const char *attributes = tag + 7;
    XmlWantedAttribute id;
    id.name = "id";
    readXMLattributes(attributes, strlen(attributes), &id, 1);
    // An id whose closing quote is missing names nothing.
    if (!id.present || !id.found.closed) continue;
    const XmlAttribute &value = id.found;
    bool equal;
    if (memchr(value.value, '&', value.valueLength) == nullptr) {
      // Most ids hold no reference and are compared as they stand.
      equal = value.valueLength == name_length && memcmp(value.value, name, name_length) == 0;
    } else {
      if (unescaped == nullptr)
        unescaped = static_cast<char *>(gen_alloc(capacity, "Function: findScanOffset"));
      size_t length = unescapeXMLattribute(unescaped, capacity, value.value, value.valueLength);
      equal = length == name_length && memcmp(unescaped, name, name_length) == 0;
    }
    if (equal) {
      found = entry_offset(value.value + value.valueLength);
      break;
    }
  }
  gen_free(unescaped, "Function: findScanOffset");
  return found;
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
