#include "peaklist/peak_list.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codec/number_text.h"
#include "support/gen.h"
#include "support/paths.h"

namespace {

// Per thread: each worker reads its own files.
thread_local int32_t chargeAssumedFlag = 0;

// The file being read, so that a value it holds can be refused naming its line.
struct ReadPlace {
  const char *path = nullptr;
  const char *text = nullptr;  // the start of the file's text; null outside a file read
  const char *end = nullptr;
  const char *cut_feed = nullptr;  // the parent line's feed, cut to a NUL; null before
};
thread_local ReadPlace read_place;

// A block the reader owns until it hands it over: released when a refused value ends the
// read (under test the fatal path unwinds instead of ending the process).
struct OwnedBlock {
  void *block;
  ~OwnedBlock() { gen_free(block, "readPeaksFromMSMSfile"); }
  void *release() {
    void *kept = block;
    block = nullptr;
    return kept;
  }
};

// Holds the place for one file's read, however that read ends.
struct ReadPlaceScope {
  explicit ReadPlaceScope(const ReadPlace &place) { read_place = place; }
  ~ReadPlaceScope() { read_place = ReadPlace{}; }
  ReadPlaceScope(const ReadPlaceScope &) = delete;
  ReadPlaceScope &operator=(const ReadPlaceScope &) = delete;
};

// A token is [begin, end) inside the file text; the text itself is never read past its
// end, whatever a damaged file holds.
struct Token {
  const char *begin;
  const char *end;
};

// Walks a text the way strtok does with two delimiter sets: blanks and tabs between
// columns, the line feed for a token that takes the rest of a line. Leading delimiters
// are skipped and the one delimiter that ends a token is consumed with it, so a line
// feed is part of the next column token and the number conversion skips it.
struct Cursor {
  const char *pos;
  const char *end;
};

inline bool is_column_delimiter(char c) { return c == ' ' || c == '\t'; }

bool next_token(Cursor &cursor, bool rest_of_line, Token &token) {
  const char *p = cursor.pos;
  if (rest_of_line) {
    while (p < cursor.end && *p == '\n') ++p;
  } else {
    while (p < cursor.end && is_column_delimiter(*p)) ++p;
  }
  if (p == cursor.end) {
    cursor.pos = p;
    return false;
  }
  token.begin = p;
  if (rest_of_line) {
    // The rest of a peak line is a few bytes: a plain walk beats a search call.
    while (p < cursor.end && *p != '\n') ++p;
  } else {
    while (p < cursor.end && !is_column_delimiter(*p)) ++p;
  }
  token.end = p;
  cursor.pos = p < cursor.end ? p + 1 : p;
  return true;
}

// The line of the file that holds position, counted from 1; 1 for a text that is not
// the file's (a parent line handed over on its own).
int64_t line_of(const char *position) {
  const ReadPlace &place = read_place;
  if (place.text == nullptr || position < place.text || position > place.end) return 1;
  int64_t cut = place.cut_feed != nullptr && place.cut_feed < position ? 1 : 0;
  return 1 + cut + gen_count_char(place.text, position - place.text, '\n');
}

// The leading number of a token, as strtod reads it from the token alone; 0 when the
// token does not start with one. Plain decimal numbers take the exact from_chars path.
// A number that is not a finite decimal one within the range of a float (inf, nan, a
// hexadecimal form, 1e300) ends the run: no run may store it, and no reader takes it.
double leading_double(Token token) {
  const char *stop = nullptr;
  double value = read_decimal_span(token.begin, token.end, &stop);
  if (peakListValueIsRefused(token.begin, stop, value)) {
    const char *path = read_place.path != nullptr ? read_place.path : "";
    refusePeakListValue(path, line_of(token.begin), token.begin, stop);
  }
  return value;
}

// The leading integer of a token, as atoi reads it; out-of-range values saturate.
int32_t leading_int(Token token) { return clamp_to_int32(read_integer_span(token.begin, token.end)); }

double read_double(Cursor &cursor, bool rest_of_line) {
  Token token;
  return next_token(cursor, rest_of_line, token) ? leading_double(token) : 0.0;
}

int32_t read_int(Cursor &cursor, bool rest_of_line) {
  Token token;
  return next_token(cursor, rest_of_line, token) ? leading_int(token) : 0;
}

// z * mz - (z - 1) * proton; the charge arithmetic is wide so that no charge a file holds
// can overflow it.
double protonated_mass(int32_t charge, double mz, double proton) {
  return static_cast<double>(charge) * mz - static_cast<double>(int64_t{charge} - 1) * proton;
}

double fragment_mh(double mz, int32_t charge, double proton) {
  if (charge < 0) {
    int64_t size = -int64_t{charge};
    return static_cast<double>(size) * mz + static_cast<double>(size + 1) * proton;
  }
  if (charge == 0) return mz + proton;
  if (charge == 1) return mz;
  return protonated_mass(charge, mz, proton);
}

bool sorted_by_mz(const SpectrumPeak *peaks, int32_t count) {
  for (int32_t i = 1; i < count; ++i)
    if (compareSpectrumPeaksByMz(&peaks[i - 1], &peaks[i]) > 0) return false;
  return true;
}

}  // namespace

int32_t get_chargeAssumedFlag() { return chargeAssumedFlag; }

double protonMassOf(double hydrogenMass) { return hydrogenMass - kElectronMass; }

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

SpectrumPeak *readPeaksFromMSMSfile(const char *path, SpectrumPeak **parent,
                                    PeakListSpectrum *spectrum, const char *hydrogenFormula,
                                    MassFunction massFunction) {
  int64_t line_feeds = 0;
  int64_t length = 0;
  char *text = get_input_file_info(path, '\n', 1, 0, &line_feeds, &length);
  OwnedBlock owned_text{text};
  return readPeaksFromMSMStext(path, text, length, line_feeds, parent, spectrum, hydrogenFormula, massFunction);
}

SpectrumPeak *readPeaksFromMSMStext(const char *path, char *text, int64_t length,
                                    int64_t lineFeeds, SpectrumPeak **parent,
                                    PeakListSpectrum *spectrum, const char *hydrogenFormula,
                                    MassFunction massFunction) {
  chargeAssumedFlag = 0;
  // The charged ion's m/z and its M+H differ by protons, not hydrogen atoms.
  double proton = protonMassOf(massFunction(hydrogenFormula));

  // Text stops at a NUL byte, as for every string reader of the file.
  const void *nul = memchr(text, '\0', static_cast<size_t>(length));
  const char *text_end = nul == nullptr ? text + length : static_cast<const char *>(nul);
  ReadPlaceScope place({path, text, text_end, nullptr});

  int64_t capacity = lineFeeds;
  auto *peaks = static_cast<SpectrumPeak *>(
      gen_alloc_zeroed(static_cast<size_t>(capacity) * sizeof(SpectrumPeak), "readPeaksFromMSMSfile"));
  OwnedBlock owned_peaks{peaks};

  size_t path_length = strlen(path);
  bool three_columns =
      path_length > 0 && (path[path_length - 1] == 'c' || path[path_length - 1] == 'C');

  Cursor cursor{text, text_end};
  Token parent_line{text_end, text_end};
  if (next_token(cursor, true, parent_line)) {
    // The line is read last, on its own; its feed is consumed with it.
    if (parent_line.end < text_end) read_place.cut_feed = parent_line.end;
    text[parent_line.end - text] = '\0';
  } else {
    parent_line = Token{text_end, text_end};
  }

  int32_t count = 0;
  while (count < capacity) {
    Token mz_token;
    if (!next_token(cursor, false, mz_token)) break;
    double mz = leading_double(mz_token);
    if (mz == 0.0) break;
    SpectrumPeak &peak = peaks[count];
    peak.mz = mz;
    if (three_columns) {
      peak.intensity = read_double(cursor, false);
      peak.charge = read_int(cursor, true);
    } else {
      peak.intensity = read_double(cursor, true);
      peak.charge = 1;
    }
    peak.mh = fragment_mh(mz, peak.charge, proton);
    ++count;
  }

  spectrum->count = count;
  if (count > 1 && !sorted_by_mz(peaks, count))
    gen_sort(peaks, static_cast<size_t>(count), sizeof(SpectrumPeak), compareSpectrumPeaksByMz);

  interpretMSMStopLine(path, parent, parent_line.begin, proton);
  return static_cast<SpectrumPeak *>(owned_peaks.release());
}

int interpretMSMStopLine(const char *path, SpectrumPeak **parent, const char *parentLine,
                         double proton) {
  auto *peak = static_cast<SpectrumPeak *>(
      gen_alloc_zeroed(sizeof(SpectrumPeak), "interpretMSMStopLine"));
  OwnedBlock owned_peak{peak};
  if (parentLine == nullptr) parentLine = "";
  Cursor cursor{parentLine, parentLine + strlen(parentLine)};
  const char *extension = gen_extension_from_filename(path);

  if (strcmp(extension, "pkl") == 0) {
    peak->mz = read_double(cursor, false);
    peak->intensity = read_double(cursor, false);
    int32_t charge = read_int(cursor, true);
    if (charge == -1) {
      peak->charge = 1;
      peak->mh = 1800.0;
    } else if (charge == 0) {
      peak->charge = 2;
      peak->mh = 2 * peak->mz - proton;
      chargeAssumedFlag = 1;
    } else {
      chargeAssumedFlag = 0;
      peak->charge = charge;
      peak->mh = protonated_mass(charge, peak->mz, proton);
    }
  } else if (strcmp(extension, "dta") == 0) {
    double first = read_double(cursor, false);
    int32_t charge = read_int(cursor, true);
    peak->mh = first;
    if (charge == 0) {
      peak->charge = 2;
      peak->mz = first;
      peak->mh = 2 * first - proton;
      chargeAssumedFlag = 1;
    } else {
      peak->charge = charge;
      peak->mz = (peak->mh + static_cast<double>(int64_t{charge} - 1) * proton) / charge;
    }
  } else if (strcmp(extension, "mic") == 0) {
    peak->mz = read_double(cursor, false);
    int32_t charge = read_int(cursor, true);
    if (charge == 0) {
      charge = 2;
      chargeAssumedFlag = 1;
    }
    peak->charge = charge;
    peak->mh = protonated_mass(charge, peak->mz, proton);
  }
  *parent = static_cast<SpectrumPeak *>(owned_peak.release());
  return 0;
}

int compareSpectrumPeaksByMz(const void *a, const void *b) {
  double difference =
      static_cast<const SpectrumPeak *>(a)->mz - static_cast<const SpectrumPeak *>(b)->mz;
  if (difference < 0) return -1;
  if (difference > 0) return 1;
  return 0;
}

int compareSpectrumPeaksByIntensity(const void *a, const void *b) {
  double difference = static_cast<const SpectrumPeak *>(b)->intensity -
                      static_cast<const SpectrumPeak *>(a)->intensity;
  if (difference < 0) return -1;
  if (difference > 0) return 1;
  return 0;
}

double totalSpectrumIntensity(const SpectrumPeak *peaks, int32_t count) {
  double total = 0.0;
  for (int32_t i = 0; i < count; ++i) total += peaks[i].intensity;
  return total;
}

int printSpectrumPeaks(const SpectrumPeak *peaks, int32_t count, FILE *stream) {
  for (int32_t i = 0; i < count; ++i)
    fprintf(stream, "\n%.2f\t%.1f", peaks[i].mz, peaks[i].intensity);
  return 0;
}
