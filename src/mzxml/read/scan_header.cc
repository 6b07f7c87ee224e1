#include "mzxml/read/scan_header.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "mzxml/read/scan_index.h"
#include "mzxml/read/xml_text.h"
#include "support/gen.h"

namespace {

const char *const kContext = "Function: readScanHeaderMZXMLfile";

constexpr int kLineSize = 512;
constexpr size_t kPolaritySize = 128;
constexpr size_t kScanTypeSize = 128;
constexpr size_t kAnalyzerSize = 64;
constexpr size_t kParentFileIDSize = 128;
constexpr size_t kParentFileNameSize = 256;

// The character right after text in line, or null when line does not hold text.
const char *value_after(const char *line, const char *text) {
  const char *at = strstr(line, text);
  return at == nullptr ? nullptr : at + strlen(text);
}

// An integer as "%d" reads it (leading blanks and a sign allowed); a value out of range
// is clamped. Without a number, value keeps what it had.
void convert_int(const char *start, int32_t *value) {
  char *end = nullptr;
  long long number = strtoll(start, &end, 10);
  if (end == start) return;
  if (number > INT32_MAX) number = INT32_MAX;
  if (number < INT32_MIN) number = INT32_MIN;
  *value = static_cast<int32_t>(number);
}

void convert_double(const char *start, double *value) {
  char *end = nullptr;
  double number = strtod(start, &end);
  if (end != start) *value = number;
}

void read_int(const char *line, const char *text, int32_t *value) {
  const char *start = value_after(line, text);
  if (start != nullptr) convert_int(start, value);
}

void read_double(const char *line, const char *text, double *value) {
  const char *start = value_after(line, text);
  if (start != nullptr) convert_double(start, value);
}

// The text between the opening quote that ends the searched text and the next quote,
// unescaped into buffer. A value that the line piece cuts off runs to the piece's end;
// when nothing at all follows the opening quote, buffer keeps what it had.
void read_text(const char *line, const char *text, char *buffer, size_t size) {
  const char *start = value_after(line, text);
  if (start == nullptr) return;
  const char *end = strchr(start, '"');
  if (end == nullptr) {
    if (*start == '\0') return;
    end = start + strlen(start);
  }
  unescapeXMLattribute(buffer, size, start, static_cast<size_t>(end - start));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The seconds of an xs:duration "PnDTnHnMnS" (any of the parts, each a decimal number).
// Years and months have no fixed length in seconds, so a duration holding them stops
// there. False when not one part could be read.
bool read_duration(const char *text, double *seconds) {
  struct Part {
    char designator;
    bool in_time;
    double scale;
  };
  static constexpr Part kParts[] = {
      {'D', false, 86400.0}, {'H', true, 3600.0}, {'M', true, 60.0}, {'S', true, 1.0}};
  constexpr size_t kPartCount = sizeof kParts / sizeof kParts[0];

  const char *p = text;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  if (*p != 'P') return false;
  ++p;
  bool in_time = false;
  size_t next_part = 0;
  int parts_read = 0;
  double total = 0.0;
  for (;;) {
    if (*p == 'T' && !in_time) {
      in_time = true;
      ++p;
      continue;
    }
    const char *number = p;
    bool digits = false;
    while (is_digit(*p)) {
      ++p;
      digits = true;
    }
    if (*p == '.') {
      ++p;
      while (is_digit(*p)) {
        ++p;
        digits = true;
      }
    }
    if (!digits) break;
    size_t k = next_part;
    while (k < kPartCount && !(kParts[k].designator == *p && kParts[k].in_time == in_time)) ++k;
    if (k == kPartCount) break;
    // The span holds only digits and one point, so strtod reads exactly it.
    total += strtod(number, nullptr) * kParts[k].scale;
    next_part = k + 1;
    ++parts_read;
    ++p;
  }
  if (parts_read == 0) return false;
  *seconds = negative ? -total : total;
  return true;
}

struct HeaderValues {
  int32_t num = 0;
  int32_t msLevel = 0;
  int32_t peaksCount = 0;
  int32_t centroided = 0;
  int32_t deisotoped = 0;
  int32_t chargeDeconvoluted = 0;
  int32_t scanEvent = 0;
  int32_t scanEventTrigger = 0;
  double retentionTime = 0;
  double collisionEnergy = 0;
  double startMz = 0;
  double endMz = 0;
  double lowMz = 0;
  double highMz = 0;
  double basePeakMz = 0;
  double basePeakIntensity = 0;
  double totIonCurrent = 0;
  char polarity[kPolaritySize] = "";
  char scanType[kScanTypeSize] = "";
  char msMassAnalyzer[kAnalyzerSize] = "";
};

void apply_header_attributes(const char *line, HeaderValues *v) {
  read_int(line, "num=\"", &v->num);
  read_int(line, "msLevel=\"", &v->msLevel);
  read_int(line, "peaksCount=\"", &v->peaksCount);
  read_text(line, "polarity=\"", v->polarity, sizeof v->polarity);
  read_text(line, "scanType=\"", v->scanType, sizeof v->scanType);
  read_int(line, "centroided=\"", &v->centroided);
  read_int(line, "deisotoped=\"", &v->deisotoped);
  read_int(line, "chargeDeconvoluted=\"", &v->chargeDeconvoluted);
  const char *time = value_after(line, "retentionTime=\"");
  if (time != nullptr) read_duration(time, &v->retentionTime);
  read_double(line, "collisionEnergy=\"", &v->collisionEnergy);
  read_double(line, "startMz=\"", &v->startMz);
  read_double(line, "endMz=\"", &v->endMz);
  read_double(line, "lowMz=\"", &v->lowMz);
  read_double(line, "highMz=\"", &v->highMz);
  read_double(line, "basePeakMz=\"", &v->basePeakMz);
  read_double(line, "basePeakIntensity=\"", &v->basePeakIntensity);
  read_double(line, "totIonCurrent=\"", &v->totIonCurrent);
  read_int(line, "scanEvent=\"", &v->scanEvent);
  read_int(line, "scanEventTrigger=\"", &v->scanEventTrigger);
  read_text(line, "msMassAnalyzer=\"", v->msMassAnalyzer, sizeof v->msMassAnalyzer);
}

struct OriginValues {
  int32_t num = 0;
  char parentFileID[kParentFileIDSize] = "";
  char parentFileName[kParentFileNameSize] = "";
};

void apply_origin_attributes(const char *line, OriginValues *v) {
  read_int(line, "num=\"", &v->num);
  read_text(line, "parentFileID=\"", v->parentFileID, sizeof v->parentFileID);
  read_text(line, "parentFileName=\"", v->parentFileName, sizeof v->parentFileName);
}

struct PrecursorValues {
  double precursorMz = 0;
  int32_t precursorScanNum = 0;
  int32_t precursorCharge = 0;
  double precursorIntensity = 0;
};

void apply_precursor_attributes(const char *line, PrecursorValues *v) {
  read_double(line, "precursorIntensity=\"", &v->precursorIntensity);
  read_int(line, "precursorCharge=\"", &v->precursorCharge);
  read_int(line, "precursorScanNum=\"", &v->precursorScanNum);
  const char *content = strchr(line, '>');
  if (content != nullptr) convert_double(content + 1, &v->precursorMz);
}

}  // namespace

int readScanHeaderMZXMLfile(FILE *stream, int64_t offset, ScanRecord **scan,
                            PrecursorRecord **precursor, ParentFileRecord **parent_file) {
  HeaderValues header;
  OriginValues origin;
  PrecursorValues parent;
  char line[kLineSize];
  char work[kLineSize];

  bool positioned = offset >= 0 && fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
  bool origin_seen = false;
  bool precursor_seen = false;
  if (positioned) {
    while (readLineFromXMLfile(line, kLineSize, stream) != nullptr) {
      if (strstr(line, "<precursorMz ") != nullptr) {
        precursor_seen = true;
        break;
      }
      if (strstr(line, "<scanOrigin ") != nullptr) {
        origin_seen = true;
        break;
      }
      if (strstr(line, "<peaks ") != nullptr) break;
      apply_header_attributes(line, &header);
    }
  }

  if (origin_seen) {
    memcpy(work, line, strlen(line) + 1);
    apply_origin_attributes(work, &origin);
    // Whether or not the scanOrigin closes on its line, the line after it is the one that
    // may open the precursor, so it is read where the precursor step looks for it.
    if (readLineFromXMLfile(line, kLineSize, stream) != nullptr &&
        strstr(line, "<precursorMz ") != nullptr)
      precursor_seen = true;
  }

  if (precursor_seen) {
    memcpy(work, line, strlen(line) + 1);
    bool closed_on_first_line = strstr(line, "</precursorMz>") != nullptr;
    for (;;) {
      apply_precursor_attributes(work, &parent);
      if (closed_on_first_line) break;
      if (readLineFromXMLfile(work, kLineSize, stream) == nullptr) break;
      if (strstr(work, "<peaks ") != nullptr) break;
    }
  }

  *scan = newScanRecord(header.num, header.msLevel, header.peaksCount,
                        gen_copy_string(header.polarity, kContext),
                        gen_copy_string(header.scanType, kContext), header.centroided,
                        header.deisotoped, header.chargeDeconvoluted, header.retentionTime,
                        header.collisionEnergy, header.startMz, header.endMz, header.lowMz,
                        header.highMz, header.basePeakMz, header.basePeakIntensity,
                        header.totIonCurrent, header.scanEvent, header.scanEventTrigger,
                        gen_copy_string(header.msMassAnalyzer, kContext));
  *parent_file = newParentFileRecord(origin.num, gen_copy_string(origin.parentFileID, kContext),
                                     gen_copy_string(origin.parentFileName, kContext));
  *precursor = newPrecursorRecord(parent.precursorMz, parent.precursorScanNum,
                                  parent.precursorCharge, parent.precursorIntensity);
  return 0;
}
