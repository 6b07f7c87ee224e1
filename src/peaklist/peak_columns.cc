#include "peaklist/peak_columns.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "codec/number_text.h"
#include "support/gen.h"

namespace {

// The file being read, so that a value it holds can be refused naming its line.
struct ReadPlace {
  const char *path = nullptr;
  const char *text = nullptr;  // the start of the file's text; null outside a file read
  const char *end = nullptr;
  const char *cut_feed = nullptr;  // the parent line's feed, cut to a NUL; null before
};
// Per thread: each worker reads its own files.
thread_local ReadPlace read_place;

inline bool is_column_delimiter(char c) { return c == ' ' || c == '\t'; }

// The line of the file that holds position, counted from 1; 1 for a text that is not
// the file's (a parent line handed over on its own).
int64_t line_of(const char *position) {
  const ReadPlace &place = read_place;
  if (place.text == nullptr || position < place.text || position > place.end) return 1;
  int64_t cut = place.cut_feed != nullptr && place.cut_feed < position ? 1 : 0;
  return 1 + cut + gen_count_char(place.text, position - place.text, '\n');
}

}  // namespace

bool nextPeakColumn(PeakColumns *columns, bool rest_of_line, PeakColumn *column) {
  const char *p = columns->pos;
  const char *end = columns->end;
  if (rest_of_line) {
    while (p < end && *p == '\n') ++p;
  } else {
    while (p < end && is_column_delimiter(*p)) ++p;
  }
  if (p == end) {
    columns->pos = p;
    return false;
  }
  column->begin = p;
  if (rest_of_line) {
    // The rest of a peak line is a few bytes: a plain walk beats a search call.
    while (p < end && *p != '\n') ++p;
  } else {
    while (p < end && !is_column_delimiter(*p)) ++p;
  }
  column->end = p;
  columns->pos = p < end ? p + 1 : p;
  return true;
}

// Plain decimal numbers take the exact from_chars path. No run may store a number that
// is not a finite decimal one within the range of a float, and no reader takes it.
double peakColumnNumber(PeakColumn column) {
  const char *stop = nullptr;
  double value = read_decimal_span(column.begin, column.end, &stop);
  if (peakListValueIsRefused(column.begin, stop, value)) {
    const char *path = read_place.path != nullptr ? read_place.path : "";
    refusePeakListValue(path, line_of(column.begin), column.begin, stop);
  }
  return value;
}

int32_t peakColumnInteger(PeakColumn column) {
  return clamp_to_int32(read_integer_span(column.begin, column.end));
}

double readPeakColumnNumber(PeakColumns *columns, bool rest_of_line) {
  PeakColumn column;
  return nextPeakColumn(columns, rest_of_line, &column) ? peakColumnNumber(column) : 0.0;
}

int32_t readPeakColumnInteger(PeakColumns *columns, bool rest_of_line) {
  PeakColumn column;
  return nextPeakColumn(columns, rest_of_line, &column) ? peakColumnInteger(column) : 0;
}

bool peakListValueIsRefused(const char *begin, const char *stop, double value) {
  if (stop == nullptr || stop == begin) return false;
  // What strtod read is blanks, a sign, then the number: a decimal one starts with a digit
  // or the point, and of those only "0x" starts a hexadecimal one; any other start is
  // infinity or not-a-number.
  const char *p = begin;
  while (p < stop && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  if (p < stop && (*p == '+' || *p == '-')) ++p;
  if (p == stop || !((*p >= '0' && *p <= '9') || *p == '.')) return true;
  if (*p == '0' && p + 1 < stop && (p[1] == 'x' || p[1] == 'X')) return true;
  return !std::isfinite(value) || std::fabs(value) > FLT_MAX;
}

void refusePeakListValue(const char *path, int64_t line, const char *begin, const char *stop) {
  // A line of any length names its value by its first characters only.
  std::string value(begin, static_cast<size_t>(stop - begin > 40 ? 40 : stop - begin));
  if (stop - begin > 40) value += "...";
  std::string shown = gen_message_value(value.c_str());
  gen_fatal_message("Value %s is not a finite decimal number within the float range.\n%s\nFilename = %s, line %lld.\n",
                    shown.c_str(), "readPeaksFromMSMSfile", gen_message_value(path), static_cast<long long>(line));
}

PeakListReadScope::PeakListReadScope(const char *path, const char *text, const char *end) {
  read_place = ReadPlace{path, text, end, nullptr};
}

PeakListReadScope::~PeakListReadScope() { read_place = ReadPlace{}; }

void PeakListReadScope::parentLineCutAt(const char *feed) { read_place.cut_feed = feed; }
