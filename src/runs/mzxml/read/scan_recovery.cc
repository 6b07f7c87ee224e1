#include "runs/mzxml/read/scan_recovery.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "runs/mzxml/read/scan_index.h"
#include "runs/xml/xml_lines.h"
#include "runs/xml/xml_text.h"
#include "support/gen.h"

namespace {

const char *const kContext = "Function: findScansByReading";

// Reads of this size keep the pass linear without holding much of the file at once.
constexpr size_t kChunk = 1 << 20;
// A start tag longer than this is not taken for one (writers' tags are a few hundred
// characters).
constexpr size_t kLongestStartTag = 64 * 1024;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t read_at(FILE *stream, int64_t offset, char *buffer, size_t count) {
  // An entry's offset is checked against the size first: one near 2^63 would leave the
  // stream in error, failing the whole run at its close.
  if (!xml_seek_within(stream, offset)) return 0;
  return gen_read_stream(buffer, 1, count, stream);
}

// The integer value of attribute name in the start tag text[0, length), read by the
// tag toolkit as every mzXML reader reads it; false when absent or not a number.
bool integer_attribute(const char *text, size_t length, const char *name, int64_t *value) {
  XmlWantedAttribute wanted;
  wanted.name = name;
  readXMLattributes(text, length, &wanted, 1);
  return wanted.present && wanted.found.closed &&
         readXMLinteger(wanted.found.value, wanted.found.valueLength, value);
}

}  // namespace

int64_t *findScansByReading(FILE *stream, int *scan_count) {
  size_t capacity = 64;
  auto *offsets = static_cast<int64_t *>(gen_alloc_zeroed(sizeof(int64_t) * capacity, kContext));
  int count = 0;
  auto *buffer = static_cast<char *>(gen_alloc(kChunk + 8, kContext));
  // The last characters of each read are kept before the next, so a tag split between
  // two reads is still found.
  constexpr size_t kKeep = 6;  // strlen("<scan") + 1
  size_t kept = 0;
  int64_t at = 0;  // file offset of buffer[kept]
  for (;;) {
    size_t got = read_at(stream, at, buffer + kept, kChunk);
    if (got == 0) break;
    size_t length = kept + got;
    int64_t base = at - static_cast<int64_t>(kept);
    for (size_t i = 0; i + kKeep <= length; ++i) {
      if (buffer[i] != '<' || memcmp(buffer + i, "<scan", 5) != 0) continue;
      char next = buffer[i + 5];
      if (!is_blank(next) && next != '>') continue;
      if (static_cast<size_t>(count) + 2 >= capacity) {
        capacity *= 2;
        offsets = static_cast<int64_t *>(gen_realloc(offsets, sizeof(int64_t) * capacity, kContext));
      }
      offsets[++count] = base + static_cast<int64_t>(i);
    }
    size_t keep = length < kKeep - 1 ? length : kKeep - 1;
    memmove(buffer, buffer + length - keep, keep);
    kept = keep;
    at += static_cast<int64_t>(got);
  }
  gen_free(buffer, kContext);
  offsets[0] = 0;
  offsets[count + 1] = -1;
  *scan_count = count;
  return offsets;
}

bool scanStartTagAt(FILE *stream, int64_t offset, int64_t num) {
  std::string tag;
  char buffer[4096];
  size_t got;
  int64_t at = offset;
  while (tag.size() < kLongestStartTag && (got = read_at(stream, at, buffer, sizeof buffer)) > 0) {
    tag.append(buffer, got);
    at += static_cast<int64_t>(got);
    if (tag.find('>') != std::string::npos) break;
  }
  // Writers point at the line's indentation as often as at the tag itself (this
  // program's own writer points at the tab before it).
  size_t start = 0;
  while (start < tag.size() && is_blank(tag[start])) ++start;
  tag.erase(0, start);
  if (tag.size() < 6 || tag.compare(0, 5, "<scan") != 0 || !(is_blank(tag[5]) || tag[5] == '>')) return false;
  size_t end = tag.find('>');
  if (end == std::string::npos) return false;
  if (num < 0) return true;
  int64_t found = 0;
  return integer_attribute(tag.data(), end, "num", &found) && found == num;
}

bool indexStartTagAt(FILE *stream, int64_t offset) {
  char buffer[256];
  size_t got = read_at(stream, offset, buffer, sizeof buffer);
  size_t i = 0;
  while (i < got && is_blank(buffer[i])) ++i;
  return got - i >= 7 && memcmp(buffer + i, "<index", 6) == 0 && (is_blank(buffer[i + 6]) || buffer[i + 6] == '>');
}

namespace {

void recover(MzxmlScanIndex *index, const char *damage) {
  snprintf(index->damage, sizeof index->damage, "%s", damage);
  gen_free(index->offsets, kContext);
  gen_free(index->ids, kContext);
  index->ids = nullptr;
  index->offsets = findScansByReading(index->stream, &index->count);
  index->recovered = true;
  if (!index->quiet) printf("\nNo usable scan index: %d scans found by reading the file.\n", index->count);
}

// The index from offset to the end of the file, read a block at a time, as
// getLinesFromXMLfile's lines give it to readScanIndex and entry_ids: each non-empty line
// up to the first that holds "/index", its offset the number after its first '>' and its
// id the id attribute of its "<offset" tag (-1 when it has none or the tag is not
// closed). A run of a million scans keeps its offsets and ids, not the index's text.
void read_index_entries(MzxmlScanIndex *index, int64_t offset) {
  const int64_t size = index->file_size;
  size_t room = 1024;
  auto *offsets = static_cast<int64_t *>(gen_alloc_zeroed(sizeof(int64_t) * room, kContext));
  auto *ids = static_cast<int64_t *>(gen_alloc_zeroed(sizeof(int64_t) * room, kContext));
  int slot = 1;
  bool ended = false;  // a line holding "/index" was met
  int64_t feeds = 0;
  int64_t taken = 0;  // non-empty lines that a line feed ends
  std::string line;
  auto take = [&](const std::string &text) {
    const char *at = text.c_str();
    if (strstr(at, "/index") != nullptr) {
      ended = true;
      return;
    }
    const char *tag = strstr(at, "<offset");
    if (tag == nullptr || strchr(at, '>') == nullptr) return;
    if (static_cast<size_t>(slot) + 2 >= room) {
      room *= 2;
      offsets = static_cast<int64_t *>(gen_realloc(offsets, sizeof(int64_t) * room, kContext));
      ids = static_cast<int64_t *>(gen_realloc(ids, sizeof(int64_t) * room, kContext));
    }
    offsets[slot] = numberAfterFirstGreaterThan(at);
    const char *end = strchr(tag, '>');
    int64_t id = 0;
    ids[slot] = end != nullptr && integer_attribute(tag, static_cast<size_t>(end - tag), "id", &id) ? id : -1;
    ++slot;
  };
  if (offset >= 0 && offset < size && fseeko(index->stream, static_cast<off_t>(offset), SEEK_SET) == 0) {
    auto *block = static_cast<char *>(gen_alloc(kChunk, kContext));
    for (int64_t left = size - offset; left > 0 && !ended;) {
      size_t want = left < static_cast<int64_t>(kChunk) ? static_cast<size_t>(left) : kChunk;
      size_t got = gen_read_stream(block, 1, want, index->stream);
      if (got == 0) break;
      left -= static_cast<int64_t>(got);
      for (size_t at = 0; at < got && !ended;) {
        const char *feed = static_cast<const char *>(memchr(block + at, '\n', got - at));
        size_t stop = feed == nullptr ? got : static_cast<size_t>(feed - block);
        line.append(block + at, stop - at);
        at = stop;
        if (feed == nullptr) break;
        ++at;
        ++feeds;
        if (!line.empty()) {
          ++taken;
          take(line);
        }
        line.clear();
      }
    }
    gen_free(block, kContext);
    // A last line that no line feed ends counts only where a blank line left room for it.
    if (!ended && !line.empty() && taken < feeds) take(line);
  }
  offsets[slot] = -1;
  ids[slot] = 0;
  index->count = slot - 1;
  index->offsets = offsets;
  index->ids = ids;
}

}  // namespace

MzxmlScanIndex *openScanIndex(const char *name, bool quiet) {
  auto *index = new MzxmlScanIndex;
  index->quiet = quiet;
  int64_t index_offset = -1;
  index->stream = openMZXMLfileForReading(name, quiet ? 0 : 1, "<indexOffset>", &index->file_size, &index_offset);
  char damage[160];
  if (index_offset < 0) {
    snprintf(damage, sizeof damage, "no indexOffset in the last 512 bytes");
  } else if (index_offset == 0) {
    snprintf(damage, sizeof damage, "indexOffset 0");
  } else if (index_offset >= index->file_size) {
    snprintf(damage, sizeof damage, "indexOffset %lld lies past the end of the file",
             static_cast<long long>(index_offset));
  } else if (!indexStartTagAt(index->stream, index_offset)) {
    snprintf(damage, sizeof damage, "indexOffset %lld does not lead to <index", static_cast<long long>(index_offset));
  } else {
    read_index_entries(index, index_offset);
    if (!quiet) printf("\n<BR>Reading the scan index....\n");
    if (!quiet) printf(" Done. Found %d scans\n", index->count);
    return index;
  }
  recover(index, damage);
  return index;
}

int64_t scanOffset(MzxmlScanIndex *index, int k) {
  if (k < 1 || k > index->count) return -1;
  if (index->recovered) return index->offsets[k];
  int64_t offset = index->offsets[k];
  if (index->ids[k] >= 0 && scanStartTagAt(index->stream, offset, index->ids[k])) return offset;
  char damage[160];
  if (index->ids[k] < 0)
    snprintf(damage, sizeof damage, "index entry %d has no id", k);
  else
    snprintf(damage, sizeof damage, "the index entry of scan %lld does not lead to it",
             static_cast<long long>(index->ids[k]));
  recover(index, damage);
  return k <= index->count ? index->offsets[k] : -1;
}

void closeScanIndex(MzxmlScanIndex *index) {
  if (index == nullptr) return;
  gen_free(index->offsets, kContext);
  gen_free(index->ids, kContext);
  if (index->stream != nullptr) gen_close_stream(index->stream, "Function: closeScanIndex");
  delete index;
}
