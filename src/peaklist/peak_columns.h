// The columns of a one-spectrum peak-list text (PKL, DTA, MIC), shared by the dialects'
// readers: each reads its parent line through these, and the dispatch (peak_list.h) its
// peak lines.
//
// Columns are walked the way strtok walks a text with two delimiter sets: blanks and tabs
// between columns, the line feed for a column that takes the rest of its line. Leading
// delimiters are skipped and the one delimiter that ends a column is consumed with it, so
// a line feed is part of the next column and the number reading skips it. A column is
// read as its leading number, anything else as 0; the text is never read past its end.
//
// A leading number that is not a finite decimal number within the range of a float
// ("inf", "nan", "0x1p3", "1e300") ends the run through the fatal path, naming the file
// and the line of the read in progress (PeakListReadScope).
#pragma once

#include <cstdint>

// [begin, end) inside the text.
struct PeakColumn {
  const char *begin;
  const char *end;
};

// The text still to be read, [pos, end).
struct PeakColumns {
  const char *pos;
  const char *end;
};

// The next column into *column; false, with nothing left to read, at the end of the text.
// rest_of_line: the column runs to the next line feed (blanks and tabs included).
bool nextPeakColumn(PeakColumns *columns, bool rest_of_line, PeakColumn *column);

// The column's leading number, as strtod reads it from the column alone; 0 without one.
double peakColumnNumber(PeakColumn column);
// The column's leading integer, as atoi reads it; out-of-range values saturate.
int32_t peakColumnInteger(PeakColumn column);

// The next column read as a number or an integer; 0 at the end of the text.
double readPeakColumnNumber(PeakColumns *columns, bool rest_of_line);
int32_t readPeakColumnInteger(PeakColumns *columns, bool rest_of_line);

// Whether the number read from [begin, stop) as value (stop as the decimal reader
// leaves it; stop == begin when no number was read) is one a peak list may not hold:
// a hexadecimal, infinite or not-a-number form, or a value beyond the range of a float.
bool peakListValueIsRefused(const char *begin, const char *stop, double value);
// Ends the run through the fatal path: "Value V is not a finite decimal number within
// the float range." with the context and "Filename = path, line N." (V: the text of
// [begin, stop), cut after 40 characters).
[[noreturn]] void refusePeakListValue(const char *path, int64_t line, const char *begin, const char *stop);

// The file whose text the columns are read from, for the refusal's file and line, held
// on this thread for the scope's life (each worker reads its own files). text to end is
// the file's text; a column outside it (a parent line handed over on its own) is on
// line 1, and outside any scope the file is named "".
class PeakListReadScope {
 public:
  PeakListReadScope(const char *path, const char *text, const char *end);
  ~PeakListReadScope();
  PeakListReadScope(const PeakListReadScope &) = delete;
  PeakListReadScope &operator=(const PeakListReadScope &) = delete;

  // The parent line's line feed has been cut to a NUL (the line is read on its own, after
  // the peaks): lines after it still count it.
  void parentLineCutAt(const char *feed);
};
