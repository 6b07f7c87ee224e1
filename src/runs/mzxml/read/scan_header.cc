#include "runs/mzxml/read/scan_header.h"

#include <cstring>

#include "runs/xml/xml_lines.h"
#include "runs/xml/xml_text.h"
#include "support/gen.h"

namespace {

const char *const kContext = "Function: readScanHeaderMZXMLfile";

constexpr size_t kPolaritySize = 128;
constexpr size_t kScanTypeSize = 128;
constexpr size_t kAnalyzerSize = 64;
constexpr size_t kParentFileIDSize = 128;
constexpr size_t kParentFileNameSize = 256;

bool holds(const char *line, const char *text) { return strstr(line, text) != nullptr; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The seconds of an xs:duration "PnDTnHnMnS" (any of the parts, each a decimal number).
// Years and months have no fixed length in seconds, so a duration holding them stops
// there. False when not one part could be read.
bool read_duration(const char *text, size_t length, double *seconds) {
  struct Part {
    char designator;
    bool in_time;
    double scale;
  };
  static constexpr Part kParts[] = {
      {'D', false, 86400.0}, {'H', true, 3600.0}, {'M', true, 60.0}, {'S', true, 1.0}};
  constexpr size_t kPartCount = sizeof kParts / sizeof kParts[0];

  const char *p = text;
  const char *end = text + length;
  // Every test below reads one character at p; at the span's end it reads as this.
  auto at = [&](const char *q) { return q < end ? *q : '\0'; };
  bool negative = false;
  if (at(p) == '-') {
    negative = true;
    ++p;
  }
  if (at(p) != 'P') return false;
  ++p;
  bool in_time = false;
  size_t next_part = 0;
  int parts_read = 0;
  double total = 0.0;
  for (;;) {
    if (at(p) == 'T' && !in_time) {
      in_time = true;
      ++p;
      continue;
    }
    const char *number = p;
    bool digits = false;
    while (is_digit(at(p))) {
      ++p;
      digits = true;
    }
    if (at(p) == '.') {
      ++p;
      while (is_digit(at(p))) {
        ++p;
        digits = true;
      }
    }
    if (!digits) break;
    size_t k = next_part;
    while (k < kPartCount && !(kParts[k].designator == at(p) && kParts[k].in_time == in_time)) ++k;
    if (k == kPartCount) break;
    // The span holds only digits and one point, so it is read exactly.
    double part = 0.0;
    readXMLdecimal(number, static_cast<size_t>(p - number), &part);
    total += part * kParts[k].scale;
    next_part = k + 1;
    ++parts_read;
    ++p;
  }
  if (parts_read == 0) return false;
  *seconds = negative ? -total : total;
  return true;
}


// How a wanted attribute's value goes into its slot.
enum class Kind { kInteger, kDecimal, kText, kDuration };

struct Slot {
  const char *name;
  Kind kind;
  void *target;
  size_t size;  // of a text buffer
};

// Applies the attributes of one line that the slots name; a value that is no number
// leaves the slot as it was, and so does a text of which the line holds nothing after
// the opening quote.
template <size_t count>
void apply_line(const char *line, size_t length, const Slot (&slots)[count]) {
  XmlWantedAttribute wanted[count] = {};
  for (size_t k = 0; k < count; ++k) {
    wanted[k] = XmlWantedAttribute{};
    wanted[k].name = slots[k].name;
  }
  readXMLattributes(line, length, wanted, count);
  for (size_t k = 0; k < count; ++k) {
    if (!wanted[k].present) continue;
    const XmlAttribute &a = wanted[k].found;
    const Slot &slot = slots[k];
    switch (slot.kind) {
      case Kind::kInteger:
        readXMLinteger32(a.value, a.valueLength, static_cast<int32_t *>(slot.target));
        break;
      case Kind::kDecimal:
        readXMLdecimal(a.value, a.valueLength, static_cast<double *>(slot.target));
        break;
      case Kind::kDuration:
        read_duration(a.value, a.valueLength, static_cast<double *>(slot.target));
        break;
      case Kind::kText:
        if (a.closed || a.valueLength > 0)
          unescapeXMLattribute(static_cast<char *>(slot.target), slot.size, a.value, a.valueLength);
        break;
    }
  }
}

// The record's numbers, read in place; its texts are read into fixed buffers first, so
// a long value is cut safely before it is copied into the record. A header without a
// scanEvent reads as 0, not as the record's "absent".
struct HeaderValues {
  ScanRecord fields{.scanEvent = 0, .scanEventTrigger = 0};
  char polarity[kPolaritySize] = "";
  char scanType[kScanTypeSize] = "";
  char msMassAnalyzer[kAnalyzerSize] = "";
};

void apply_header_attributes(const char *line, size_t length, HeaderValues *v) {
  const Slot slots[] = {
      {"num", Kind::kInteger, &v->fields.num, 0},
      {"msLevel", Kind::kInteger, &v->fields.msLevel, 0},
      {"peaksCount", Kind::kInteger, &v->fields.peaksCount, 0},
      {"polarity", Kind::kText, v->polarity, sizeof v->polarity},
      {"scanType", Kind::kText, v->scanType, sizeof v->scanType},
      {"centroided", Kind::kInteger, &v->fields.centroided, 0},
      {"deisotoped", Kind::kInteger, &v->fields.deisotoped, 0},
      {"chargeDeconvoluted", Kind::kInteger, &v->fields.chargeDeconvoluted, 0},
      {"retentionTime", Kind::kDuration, &v->fields.retentionTime, 0},
      {"collisionEnergy", Kind::kDecimal, &v->fields.collisionEnergy, 0},
      {"startMz", Kind::kDecimal, &v->fields.startMz, 0},
      {"endMz", Kind::kDecimal, &v->fields.endMz, 0},
      {"lowMz", Kind::kDecimal, &v->fields.lowMz, 0},
      {"highMz", Kind::kDecimal, &v->fields.highMz, 0},
      {"basePeakMz", Kind::kDecimal, &v->fields.basePeakMz, 0},
      {"basePeakIntensity", Kind::kDecimal, &v->fields.basePeakIntensity, 0},
      {"totIonCurrent", Kind::kDecimal, &v->fields.totIonCurrent, 0},
      {"scanEvent", Kind::kInteger, &v->fields.scanEvent, 0},
      {"scanEventTrigger", Kind::kInteger, &v->fields.scanEventTrigger, 0},
      {"msMassAnalyzer", Kind::kText, v->msMassAnalyzer, sizeof v->msMassAnalyzer},
  };
  apply_line(line, length, slots);
}

struct OriginValues {
  int32_t num = 0;
  char parentFileID[kParentFileIDSize] = "";
  char parentFileName[kParentFileNameSize] = "";
};

void apply_origin_attributes(const char *line, size_t length, OriginValues *v) {
  const Slot slots[] = {
      {"num", Kind::kInteger, &v->num, 0},
      {"parentFileID", Kind::kText, v->parentFileID, sizeof v->parentFileID},
      {"parentFileName", Kind::kText, v->parentFileName, sizeof v->parentFileName},
  };
  apply_line(line, length, slots);
}

void apply_precursor_attributes(const char *line, size_t length, PrecursorRecord *v) {
  const Slot slots[] = {
      {"precursorIntensity", Kind::kDecimal, &v->precursorIntensity, 0},
      {"precursorCharge", Kind::kInteger, &v->precursorCharge, 0},
      {"precursorScanNum", Kind::kInteger, &v->precursorScanNum, 0},
  };
  apply_line(line, length, slots);
  // The m/z is the content, after the first '>' of the line.
  const char *content = static_cast<const char *>(memchr(line, '>', length));
  if (content != nullptr)
    readXMLdecimal(content + 1, length - static_cast<size_t>(content + 1 - line), &v->precursorMz);
}

}  // namespace

int readScanHeaderMZXMLfile(FILE *stream, int64_t offset, ScanRecord **scan,
                            PrecursorRecord **precursor, ParentFileRecord **parent_file) {
  HeaderValues header;
  OriginValues origin;
  PrecursorRecord parent;

  bool positioned = xml_seek_within(stream, offset);
  if (positioned) {
    XmlLineReader reader(stream, kContext);
    size_t length = 0;
    char *line = nullptr;
    bool origin_seen = false;
    bool precursor_seen = false;
    while ((line = reader.next(&length)) != nullptr) {
      if (holds(line, "<precursorMz ")) {
        precursor_seen = true;
        break;
      }
      if (holds(line, "<scanOrigin ")) {
        origin_seen = true;
        break;
      }
      if (holds(line, "<peaks ")) break;
      apply_header_attributes(line, length, &header);
    }

    if (origin_seen) {
      apply_origin_attributes(line, length, &origin);
      // Whether or not the scanOrigin closes on its line, the line after it is the one
      // that may open the precursor.
      line = reader.next(&length);
      if (line != nullptr && holds(line, "<precursorMz ")) precursor_seen = true;
    }

    if (precursor_seen) {
      bool closed_on_first_line = holds(line, "</precursorMz>");
      for (;;) {
        apply_precursor_attributes(line, length, &parent);
        if (closed_on_first_line) break;
        line = reader.next(&length);
        if (line == nullptr || holds(line, "<peaks ")) break;
      }
    }
  }

  const ScanRecord &h = header.fields;
  *scan = newScanRecord(h.num, h.msLevel, h.peaksCount, gen_copy_string(header.polarity, kContext),
                        gen_copy_string(header.scanType, kContext), h.centroided, h.deisotoped,
                        h.chargeDeconvoluted, h.retentionTime, h.collisionEnergy, h.startMz,
                        h.endMz, h.lowMz, h.highMz, h.basePeakMz, h.basePeakIntensity,
                        h.totIonCurrent, h.scanEvent, h.scanEventTrigger,
                        gen_copy_string(header.msMassAnalyzer, kContext));
  *parent_file = newParentFileRecord(origin.num, gen_copy_string(origin.parentFileID, kContext),
                                     gen_copy_string(origin.parentFileName, kContext));
  *precursor = newPrecursorRecord(parent.precursorMz, parent.precursorScanNum,
                                  parent.precursorCharge, parent.precursorIntensity);
  return 0;
}
