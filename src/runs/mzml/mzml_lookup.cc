#include "runs/mzml/mzml_lookup.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/escape.h"
#include "runs/xml/xml_search.h"
#include "runs/xml/xml_text.h"
#include "support/gen.h"
#include "support/natural_order.h"

namespace {

constexpr size_t kNearBytes = size_t{16} << 10;
// What a step of the halving reads at a time: a few sourceFile tags.
constexpr size_t kProbeBytes = 2048;

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether text[0, length) starts with the tag name (given with its '<') followed by the
// end of the name.
bool tag_named(const char *text, size_t length, const char *tag, size_t tag_length) {
  if (length <= tag_length || memcmp(text, tag, tag_length) != 0) return false;
  char after = text[tag_length];
  return is_blank(after) || after == '>' || after == '/';
}

// The region [start, end) of the stream a part at a time, cut where no tag is: a part's
// text is whole tags (each with the text after it) up to complete(); the tag the read
// cut goes into the next part whole, read on as far as it takes.
class TagParts {
 public:
  TagParts(FILE *stream, int64_t start, int64_t end, size_t part_bytes)
      : stream_(stream), next_(start), end_(end), part_(part_bytes > 0 ? part_bytes : 1), base_(start) {}

  // False at the region's end.
  bool next() {
    if (done_) return false;
    text_.erase(0, complete_);
    base_ += static_cast<int64_t>(complete_);
    complete_ = 0;
    for (;;) {
      size_t want = end_ - next_ < static_cast<int64_t>(part_) ? static_cast<size_t>(end_ - next_) : part_;
      size_t got = 0;
      if (want > 0) {
        size_t at = text_.size();
        text_.resize(at + want);
        // Read on from where the stream stands without a seek, which would drop what it
        // holds of the next bytes.
        if (ftello(stream_) == static_cast<off_t>(next_) || fseeko(stream_, static_cast<off_t>(next_), SEEK_SET) == 0)
          got = gen_read_stream(text_.data() + at, 1, want, stream_);
        text_.resize(at + got);
        next_ += static_cast<int64_t>(got);
      }
      if (got == 0 || next_ >= end_) {
        done_ = true;
        complete_ = text_.size();
        return complete_ > 0;
      }
      const char *cut = text_.size() > 1 ? static_cast<const char *>(memrchr(text_.data() + 1, '<', text_.size() - 1))
                                         : nullptr;
      if (cut != nullptr) {
        complete_ = static_cast<size_t>(cut - text_.data());
        return true;
      }
    }
  }

  const char *text() const { return text_.data(); }
  size_t complete() const { return complete_; }
  // The offset in the file of text()[0].
  int64_t base() const { return base_; }

 private:
  FILE *stream_;
  int64_t next_, end_;
  size_t part_;
  std::string text_;
  int64_t base_;
  size_t complete_ = 0;
  bool done_ = false;
};

// The end of the start tag at text[0] (the byte after its '>', quotes minded), within
// limit; limit when it does not end there.
size_t tag_end(const char *text, size_t limit) {
  char quote = '\0';
  for (size_t k = 1; k < limit; ++k) {
    char c = text[k];
    if (quote != '\0') {
      if (c == quote) quote = '\0';
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return k + 1;
    }
  }
  return limit;
}

std::string unescaped(const XmlAttribute &value) {
  std::string out(value.valueLength + 1, '\0');
  out.resize(unescapeXMLattribute(out.data(), out.size(), value.value, value.valueLength));
  return out;
}

// The value of attribute name of the start tag text[0, length), unescaped; false when it
// has none (or its closing quote is missing).
bool attribute_of(const char *text, size_t length, const char *name, std::string *value) {
  XmlWantedAttribute wanted;
  wanted.name = name;
  readXMLattributes(text, length, &wanted, 1);
  if (!wanted.present || !wanted.found.closed) return false;
  *value = unescaped(wanted.found);
  return true;
}

struct IndexEntry {
  int64_t offset = -1;  // -1 when the entry holds no number
  std::string id;
};

// The offset an <offset> element holds: the number after its start tag (text[0, length)
// running to the next tag).
int64_t entry_offset(const char *text, size_t length) {
  size_t end = tag_end(text, length);
  while (end < length && is_blank(text[end])) ++end;
  int64_t value = -1;
  if (end >= length || !readXMLinteger(text + end, length - end, &value)) return -1;
  return value;
}

enum class Visit { kGoOn, kStop };

// The number of "<o" in text[0, size): inside an index, the <offset> entries.
size_t entry_starts(const char *text, size_t size) {
  size_t count = 0, at = 0;
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<'), o = _mm_set1_epi8('o');
  for (; at + 17 <= size; at += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at + 1));
    // Few of sixteen places start an entry: the bits are counted one by one.
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, lt), _mm_cmpeq_epi8(b, o))));
         mask != 0; mask &= mask - 1)
      ++count;
  }
#endif
  for (; at + 1 < size; ++at) count += text[at] == '<' && text[at + 1] == 'o';
  return count;
}

// Calls visit(tag, length, place) for every <offset> entry of the spectrum index, in
// order (tag[0, length) its start tag and the text after it, place its place among the
// entries), until it gives kStop. False when the region at the indexListOffset is no
// indexList.
//
// skip(text, at, end), when given, may pass over entries the visit would not stop at:
// it gives the place in text[at, end) (entries of the spectrum index only) from which
// the entries are visited again; those before it are counted.
template <typename Visitor, typename Skipper = std::nullptr_t>
bool walk_index(MzmlFile *file, size_t part_bytes, Visitor visit, Skipper skip = nullptr) {
  TagParts parts(file->stream, file->indexListOffset, file->file_size, part_bytes);
  bool first = true, in_spectrum = false;
  int count = 0;
  static const XmlNameSearch kIndexEnd{"</index", 7, 1, 6};
  while (parts.next()) {
    const char *text = parts.text();
    size_t complete = parts.complete();
    size_t at = 0;
    if (first) {
      while (at < complete && is_blank(text[at])) ++at;
      if (!tag_named(text + at, complete - at, "<indexList", 10)) return false;
      first = false;
    }
    size_t segment_end = 0;  // where the entries of the index now read end in this part
    for (;;) {
      if constexpr (!std::is_same_v<Skipper, std::nullptr_t>) {
        if (in_spectrum) {
          // The spectrum index holds entries alone up to its end tag.
          if (segment_end <= at) {
            const char *end = xmlFindName(text + at, complete - at, kIndexEnd);
            segment_end = end == nullptr ? complete : static_cast<size_t>(end - text);
          }
          size_t to = skip(text, at, segment_end);
          count += static_cast<int>(entry_starts(text + at, to - at));
          at = to;
        }
      }
      const char *lt = static_cast<const char *>(memchr(text + at, '<', complete - at));
      if (lt == nullptr) break;
      at = static_cast<size_t>(lt - text);
      const char *following = static_cast<const char *>(memchr(lt + 1, '<', complete - at - 1));
      size_t length = following != nullptr ? static_cast<size_t>(following - lt) : complete - at;
      at += length;
      if (in_spectrum && length > 7 && lt[1] == 'o' && tag_named(lt, length, "<offset", 7)) {
        if (visit(lt, length, count++) == Visit::kStop) return true;
      } else if (tag_named(lt, length, "<index", 6)) {
        std::string name;
        in_spectrum = attribute_of(lt + 6, tag_end(lt, length) - 6, "name", &name) && name == "spectrum";
        segment_end = 0;
      } else if ((in_spectrum && tag_named(lt, length, "</index", 7)) || tag_named(lt, length, "</indexList", 11)) {
        return true;
      }
    }
  }
  return true;
}

IndexEntry entry_of(const char *tag, size_t length) {
  IndexEntry entry;
  attribute_of(tag + 7, tag_end(tag, length) - 7, "idRef", &entry.id);
  entry.offset = entry_offset(tag, length);
  return entry;
}

// The first entry of the spectrum index whose id is want (any entry when want is null):
// its place among the index's entries and the entry itself in *found, the one after it in
// *next (none when it is the last). False when there is none, or the region at the
// indexListOffset is no indexList.
bool find_index_entry(MzmlFile *file, const std::string *want, size_t part_bytes, int *position, IndexEntry *found,
                      IndexEntry *next) {
  // The idRef attribute as writers lay it out, checked before the tag is read whole.
  static const char kLayout[] = "<offset idRef=\"";
  const size_t layout = sizeof kLayout - 1;
  bool matched = false;
  // Where no reference stands, an entry's id equals want only where want's bytes stand:
  // the entries before the first such place are counted, not read.
  XmlNameSearch search{};
  bool searching = false;
  auto skip = [&](const char *text, size_t at, size_t end) {
    if (matched || want == nullptr || want->empty() || memchr(text + at, '&', end - at) != nullptr) return at;
    if (!searching) {
      // The ids of an index share their start and differ in their last characters.
      search = XmlNameSearch{want->data(), want->size(), want->size() - 1, want->size() > 1 ? want->size() - 2 : 0};
      searching = true;
    }
    const char *hit = xmlFindName(text + at, end - at, search);
    if (hit == nullptr) return end;
    const char *tag = static_cast<const char *>(memrchr(text + at, '<', static_cast<size_t>(hit - text) - at));
    return tag == nullptr ? at : static_cast<size_t>(tag - text);
  };
  bool usable = walk_index(file, part_bytes, [&](const char *tag, size_t length, int place) {
    if (matched) {
      *next = entry_of(tag, length);
      return Visit::kStop;
    }
    bool equal;
    if (want == nullptr) {
      equal = true;
    } else if (length > layout + want->size() && memcmp(tag, kLayout, layout) == 0 &&
               memchr(tag + layout, '&', want->size() + 1) == nullptr) {
      // The id as it stands, up to its quote, holds no reference: its bytes are the id.
      equal = memcmp(tag + layout, want->data(), want->size()) == 0 && tag[layout + want->size()] == '"';
    } else {
      std::string id;
      equal = attribute_of(tag + 7, tag_end(tag, length) - 7, "idRef", &id) && id == *want;
    }
    if (!equal) return Visit::kGoOn;
    matched = true;
    *position = place;
    *found = entry_of(tag, length);
    return want == nullptr ? Visit::kStop : Visit::kGoOn;
  }, skip);
  return usable && matched;
}

bool lands_on_spectrum(MzmlFile *file, int64_t offset) {
  if (offset < 0 || offset >= file->file_size) return false;
  char text[64];
  size_t got = 0;
  if (fseeko(file->stream, static_cast<off_t>(offset), SEEK_SET) == 0) got = gen_read_stream(text, 1, sizeof text, file->stream);
  size_t at = 0;
  while (at < got && is_blank(text[at])) ++at;
  return tag_named(text + at, got - at, "<spectrum", 9);
}

// Calls take(id, end) for the sourceFile start tags in [from, to) whose name is name, in
// file order (end: the offset after the tag), until it returns true; then true, else
// false. from is where a tag starts, or the file's start.
template <typename Take>
bool find_source_files(MzmlFile *file, const char *name, int64_t from, int64_t to, size_t part_bytes, Take take) {
  size_t name_length = strlen(name);
  if (name_length == 0) return false;
  TagParts parts(file->stream, from, to, part_bytes);
  // Where a tag is, is it a sourceFile of the name: its id then in *id.
  auto check = [&](const char *tag, size_t limit, std::string *id, size_t *end) {
    if (!tag_named(tag, limit, "<sourceFile", 11)) return false;
    *end = tag_end(tag, limit);
    XmlWantedAttribute wanted[2];
    wanted[0].name = "id";
    wanted[1].name = "name";
    readXMLattributes(tag + 11, *end - 11, wanted, 2);
    if (!wanted[0].present || !wanted[0].found.closed || !wanted[1].present || !wanted[1].found.closed) return false;
    if (unescaped(wanted[1].found) != name) return false;
    *id = unescaped(wanted[0].found);
    return true;
  };
  const char *tag_text = "<sourceFile";
  while (parts.next()) {
    const char *text = parts.text();
    size_t complete = parts.complete();
    // Where no reference stands, a name attribute equals the name only where the name's
    // bytes stand, and only the tags holding them are read; elsewhere every sourceFile
    // tag is.
    bool plain = memchr(text, '&', complete) == nullptr;
    XmlNameSearch search =
        plain ? xmlNameSearch(text, complete, name, name_length) : xmlNameSearch(text, complete, tag_text, 11);
    for (size_t at = 0; at < complete;) {
      const char *hit = xmlFindName(text + at, complete - at, search);
      if (hit == nullptr) break;
      const char *tag = plain ? static_cast<const char *>(memrchr(text, '<', static_cast<size_t>(hit - text) + 1)) : hit;
      at = static_cast<size_t>(hit - text) + 1;
      if (tag == nullptr) continue;
      const char *following = static_cast<const char *>(memchr(tag + 1, '<', complete - static_cast<size_t>(tag - text) - 1));
      size_t limit = following != nullptr ? static_cast<size_t>(following - tag) : complete - static_cast<size_t>(tag - text);
      std::string id;
      size_t end = 0;
      if (!check(tag, limit, &id, &end)) continue;
      if (take(id, parts.base() + static_cast<int64_t>(tag - text) + static_cast<int64_t>(end))) return true;
      // The rest of this tag names no other file.
      at = static_cast<size_t>(tag - text) + end;
    }
  }
  return false;
}

struct SourceTag {
  int64_t start = -1, end = -1;  // of the start tag in the file
  std::string id, name;          // unescaped
};

// The first sourceFile start tag at or after text[at] among whole tags text[0, complete)
// (text[0] at offset base in the file); false when none is there.
bool source_tag_in(const char *text, size_t at, size_t complete, int64_t base, SourceTag *found) {
  static const XmlNameSearch search{"<sourceFile", 11, 1, 10};
  while (at < complete) {
    const char *tag = xmlFindName(text + at, complete - at, search);
    if (tag == nullptr) return false;
    at = static_cast<size_t>(tag - text) + 1;
    size_t limit = complete - static_cast<size_t>(tag - text);
    const char *following = static_cast<const char *>(memchr(tag + 1, '<', limit - 1));
    if (following != nullptr) limit = static_cast<size_t>(following - tag);
    if (!tag_named(tag, limit, "<sourceFile", 11)) continue;
    size_t end = tag_end(tag, limit);
    XmlWantedAttribute wanted[2];
    wanted[0].name = "id";
    wanted[1].name = "name";
    readXMLattributes(tag + 11, end - 11, wanted, 2);
    found->start = base + (tag - text);
    found->end = found->start + static_cast<int64_t>(end);
    found->id = wanted[0].present && wanted[0].found.closed ? unescaped(wanted[0].found) : std::string();
    found->name = wanted[1].present && wanted[1].found.closed ? unescaped(wanted[1].found) : std::string();
    return true;
  }
  return false;
}

// The first sourceFile start tag that starts in [from, to); false when none does.
bool source_tag_from(MzmlFile *file, int64_t from, int64_t to, SourceTag *found) {
  TagParts parts(file->stream, from, to, kProbeBytes);
  while (parts.next())
    if (source_tag_in(parts.text(), 0, parts.complete(), parts.base(), found)) return true;
  return false;
}

// The first sourceFile tag in [from, to) whose name does not come before name in the
// order of a listed folder (support/natural_order.h), found by halving: the tag of the
// name when the files are listed in that order, as a folder is condensed. false when
// there is none.
bool source_tag_by_halving(MzmlFile *file, const char *name, int64_t from, int64_t to, SourceTag *found) {
  int64_t low = from, high = to;  // the first place whose next tag does not come before name
  SourceTag tag;
  while (high - low > static_cast<int64_t>(kProbeBytes)) {
    int64_t middle = low + (high - low) / 2;
    if (!source_tag_from(file, middle, to, &tag) || natural_compare(tag.name.c_str(), name) >= 0)
      high = middle;
    else
      low = tag.start + 1;
  }
  // The last steps lie within a few tags: read once, from low to a tag past high.
  TagParts parts(file->stream, low, to, 2 * kProbeBytes);
  while (parts.next()) {
    for (size_t at = 0; source_tag_in(parts.text(), at, parts.complete(), parts.base(), &tag);
         at = static_cast<size_t>(tag.end - parts.base())) {
      if (tag.start >= high || natural_compare(tag.name.c_str(), name) >= 0) {
        *found = tag;
        return true;
      }
    }
  }
  return false;
}

// The elements between the file description and the run (shared parameter groups,
// instrument configurations), from the bytes between the last "</fileDescription>" after
// from and head_end; nothing when there is no such end tag there.
void read_head_after_file_description(MzmlFile *file, int64_t from, int64_t head_end, size_t part_bytes) {
  static const char kEnd[] = "</fileDescription>";
  const size_t end_length = sizeof kEnd - 1;
  int64_t found = -1;
  std::string text;
  for (int64_t stop = head_end; stop > from && found < 0;) {
    int64_t start = stop - static_cast<int64_t>(part_bytes) > from ? stop - static_cast<int64_t>(part_bytes) : from;
    // A tag cut at the part's end is whole in the part before it together with these bytes.
    int64_t read_end = stop + static_cast<int64_t>(end_length) < head_end ? stop + static_cast<int64_t>(end_length) : head_end;
    text.resize(static_cast<size_t>(read_end - start));
    size_t got = 0;
    if (fseeko(file->stream, static_cast<off_t>(start), SEEK_SET) == 0)
      got = gen_read_stream(text.data(), 1, text.size(), file->stream);
    text.resize(got);
    size_t at = text.rfind(kEnd);
    if (at != std::string::npos) found = start + static_cast<int64_t>(at + end_length);
    stop = start;
  }
  if (found < 0) return;
  text.assign("<mzML>");
  text.resize(6 + static_cast<size_t>(head_end - found));
  size_t got = 0;
  if (fseeko(file->stream, static_cast<off_t>(found), SEEK_SET) == 0)
    got = gen_read_stream(text.data() + 6, 1, text.size() - 6, file->stream);
  text.resize(6 + got);
  readMzmlHeadText(file, text);
}

// Whether an entry of the spectrum index names no file of its own ("file="): only then
// may a spectrum be known by its title.
bool some_entry_names_no_file(MzmlFile *file, size_t part_bytes) {
  static const char kLayout[] = "<offset idRef=\"file=";
  const size_t layout = sizeof kLayout - 1;
  bool other = false;
  // A stretch whose every entry is laid out so is passed over whole.
  static const XmlNameSearch kFileEntry{kLayout, layout, 1, layout - 1};
  auto skip = [&](const char *text, size_t at, size_t end) {
    size_t laid_out = 0;
    for (const char *hit = text + at; (hit = xmlFindName(hit, static_cast<size_t>(text + end - hit), kFileEntry)) != nullptr;
         hit += layout)
      ++laid_out;
    return laid_out == entry_starts(text + at, end - at) ? end : at;
  };
  walk_index(file, part_bytes, [&](const char *tag, size_t length, int) {
    if (length > layout && memcmp(tag, kLayout, layout) == 0) return Visit::kGoOn;
    other = entry_of(tag, length).id.rfind("file=", 0) != 0;
    return other ? Visit::kStop : Visit::kGoOn;
  }, skip);
  return other;
}

// The offset of the first spectrum title term (MS:1000796) of the value title, as this
// program and msconvert write it, in [start, end); -1 for none.
int64_t find_title(MzmlFile *file, const char *title, int64_t start, int64_t end, size_t part_bytes) {
  const std::string needle =
      std::string("accession=\"MS:1000796\" name=\"spectrum title\" value=\"") + xml_attribute_escaped(title) + "\"";
  // Each part reaches the needle's length into the next, so a match across the cut is
  // found whole in the first.
  std::string text;
  for (int64_t at = start; at < end; at += static_cast<int64_t>(part_bytes)) {
    int64_t want = static_cast<int64_t>(part_bytes + needle.size());
    if (want > end - at) want = end - at;
    text.resize(static_cast<size_t>(want));
    size_t got = 0;
    if (fseeko(file->stream, static_cast<off_t>(at), SEEK_SET) == 0)
      got = gen_read_stream(text.data(), 1, text.size(), file->stream);
    text.resize(got);
    XmlNameSearch search = xmlNameSearch(text.data(), text.size(), needle.data(), needle.size());
    const char *hit = xmlFindName(text.data(), text.size(), search);
    if (hit != nullptr) return at + (hit - text.data());
    if (got < static_cast<size_t>(want)) break;
  }
  return -1;
}

// The entry of the last spectrum that starts at or before offset, its place and the
// entry after it; false when none does.
bool entry_before(MzmlFile *file, int64_t offset, size_t part_bytes, int *position, IndexEntry *found,
                  IndexEntry *next) {
  bool any = false;
  walk_index(file, part_bytes, [&](const char *tag, size_t length, int place) {
    IndexEntry entry = entry_of(tag, length);
    if (entry.offset > offset) {
      if (any) *next = entry;
      return Visit::kStop;
    }
    any = true;
    *position = place;
    *found = entry;
    return Visit::kGoOn;
  });
  return any;
}

// Calls visit(tag, length, place, offset) for the spectrum start tags from from on, in
// file order (place their place among them, counting from 0, offset that of the tag),
// until it gives kStop.
template <typename Visitor>
void walk_spectra(MzmlFile *file, int64_t from, size_t part_bytes, Visitor visit) {
  static const XmlNameSearch kSpectrum{"<spectrum", 9, 1, 8};
  TagParts parts(file->stream, from, file->file_size, part_bytes);
  int count = 0;
  while (parts.next()) {
    const char *text = parts.text();
    size_t complete = parts.complete();
    for (const char *tag = text; (tag = xmlFindName(tag, static_cast<size_t>(text + complete - tag), kSpectrum)) != nullptr;
         tag += 9) {
      size_t limit = static_cast<size_t>(text + complete - tag);
      const char *following = static_cast<const char *>(memchr(tag + 1, '<', limit - 1));
      if (following != nullptr) limit = static_cast<size_t>(following - tag);
      if (!tag_named(tag, limit, "<spectrum", 9)) continue;
      if (visit(tag, tag_end(tag, limit), count++, parts.base() + (tag - text)) == Visit::kStop) return;
    }
  }
}

// The lookup in a file without an index that leads to its spectra: the spectra are read
// from the first on, for the one whose id names the sourceFile ("file=ID"), or whose
// title is name. Their place is counted as the reading pass of openMzmlFile counts it.
int find_without_index(MzmlFile *file, const char *name, size_t part_bytes) {
  int64_t head_end = -1;
  walk_spectra(file, 0, kNearBytes, [&](const char *, size_t, int, int64_t offset) {
    head_end = offset;
    return Visit::kStop;
  });
  if (head_end < 0) return -1;
  int position = -1;
  int64_t found = -1, source_end = 0;
  auto take = [&](const std::string &id, int64_t end) {
    std::string want = "file=" + id;
    source_end = end;
    walk_spectra(file, head_end, part_bytes, [&](const char *tag, size_t length, int place, int64_t offset) {
      std::string spectrum_id;
      if (!attribute_of(tag + 9, length - 9, "id", &spectrum_id) || spectrum_id != want) return Visit::kGoOn;
      position = place;
      found = offset;
      return Visit::kStop;
    });
    return found >= 0;
  };
  if (!find_source_files(file, name, 0, head_end, part_bytes, take)) {
    // A spectrum of a file of many (MGF) is known by its title.
    int64_t title = find_title(file, name, head_end, file->file_size, part_bytes);
    if (title < 0) return -1;
    walk_spectra(file, head_end, part_bytes, [&](const char *, size_t, int place, int64_t offset) {
      if (offset > title) return Visit::kStop;
      position = place;
      found = offset;
      return Visit::kGoOn;
    });
    source_end = 0;
    if (found < 0) return -1;
  }
  read_head_after_file_description(file, source_end, head_end, kNearBytes < part_bytes ? kNearBytes : part_bytes);
  file->first_position = position;
  file->offsets.assign(1, found);
  file->ids.clear();
  return position;
}

}  // namespace

int findMzmlSpectrumInRun(MzmlFile *file, const char *name, size_t part_bytes) {
  int first_position = -1;
  IndexEntry first, unused;
  // The first entry and the bytes before the first spectrum are near where the reading
  // starts: small parts, read on when they do not hold them.
  size_t small_part = part_bytes < kNearBytes ? part_bytes : kNearBytes;
  if (file->indexListOffset <= 0 || !find_index_entry(file, nullptr, small_part, &first_position, &first, &unused) ||
      !lands_on_spectrum(file, first.offset))
    return find_without_index(file, name, part_bytes);
  // The head ends where the first spectrum starts.
  int64_t head_end = first.offset;
  int position = -1;
  IndexEntry found, next;
  int64_t source_end = 0;
  auto take = [&](const std::string &id, int64_t end) {
    std::string want = "file=" + id;
    source_end = end;
    return find_index_entry(file, &want, part_bytes, &position, &found, &next);
  };
  // The files of a folder are listed in its order: past the first few (where a data
  // file of another name stands first), the name's tag is found by halving, and only a
  // name found so that leads to no entry (or one not found so, in a list in another
  // order) has the rest read in full.
  SourceTag boundary;
  int64_t first_part = static_cast<int64_t>(small_part) < head_end ? static_cast<int64_t>(small_part) : head_end;
  int64_t rest = source_tag_from(file, first_part, head_end, &boundary) ? boundary.start : head_end;
  bool any = find_source_files(file, name, 0, rest, part_bytes, take);
  if (!any && rest < head_end) {
    SourceTag tag;
    for (bool more = source_tag_by_halving(file, name, rest, head_end, &tag); more && tag.name == name && !any;
         more = source_tag_from(file, tag.end, head_end, &tag))
      any = take(tag.id, tag.end);
    if (!any) any = find_source_files(file, name, rest, head_end, part_bytes, take);
  }
  if (!any && some_entry_names_no_file(file, part_bytes)) {
    // A spectrum of a file of many (MGF) is known by its title.
    int64_t title = find_title(file, name, head_end, file->indexListOffset, part_bytes);
    any = title >= 0 && entry_before(file, title, part_bytes, &position, &found, &next);
    source_end = 0;
  }
  // An entry without a number makes the index as unusable as the whole-file reading
  // takes it: the spectra are read then.
  if (any && found.offset < 0) return find_without_index(file, name, part_bytes);
  if (!any) return -1;
  read_head_after_file_description(file, source_end, head_end, small_part);
  file->first_position = position;
  file->offsets.assign(1, found.offset);
  file->ids.clear();
  file->ids.push_back(found.id);
  if (!next.id.empty() || next.offset >= 0) {
    file->offsets.push_back(next.offset);
    file->ids.push_back(next.id);
  }
  file->index_used = true;
  return position;
}
