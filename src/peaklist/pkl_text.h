// PKL files: the parent line "m/z intensity charge", then one "m/z intensity" line per
// peak. readPeaksFromMSMSfile (peak_list.h) reads with readPklParentLine every file whose
// name is none of the other dialects'. The expansion writes the text as the parent line
// "%0.4f\t%.0f\t%d" (precursor m/z, intensity, charge), then "\n%.2f\t%.1f" for each
// (m/z, intensity) pair, and no line feed after the last one.
//
// printf spends most of an expansion's time on these few formats, so the numbers are
// written here, with the same characters as glibc's printf gives for the same format in
// every case: the exact decimal value of the double rounded to nearest with ties to
// even, a '-' for every negative value (negative zero included), "inf", "-inf", "nan"
// and "-nan". Values of ordinary size are rounded with exact integer arithmetic; very
// large ones, NaN and infinities go through std::to_chars with a fixed precision, which
// rounds the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "peaklist/peak_columns.h"
#include "peaklist/peak_list.h"
#include "runs/scan_records.h"

// Reads the parent line's m/z, intensity and charge (the rest of the line, as an integer)
// into *parent, with M+H = z * mz - (z - 1) * proton. Charge 0 is a charge not known: it is
// taken as 2 and *chargeAssumed is set to 1. Charge -1 reads as charge 1 with M+H 1800,
// *chargeAssumed left as it was; any other charge clears *chargeAssumed. A missing number
// reads as 0.
void readPklParentLine(PeakColumns *line, double proton, SpectrumPeak *parent, int32_t *chargeAssumed);

// Writes value into [out, end) as printf("%.*f", precision, value) writes it, without a
// terminator. Returns one past the last character written, or null when the characters do
// not fit (then the contents of [out, end) are unspecified). REQUIRES: precision >= 0.
char *printFixed(char *out, char *end, double value, int precision);

// One file's text in a buffer that is reused from file to file. Zero-initialise it
// (PklText text{}); release it with freePklText.
struct PklText {
  char *bytes = nullptr;  // owned (gen_free); not terminated
  size_t length = 0;      // bytes of the text
  size_t capacity = 0;    // bytes allocated
};

// Replaces the text with the PKL file of the precursor and the count pairs, growing the
// buffer as needed (a failed allocation ends the run through the fatal path).
void formatPklText(PklText *text, double precursorMz, double precursorIntensity,
                   int32_t precursorCharge, const PeakPair *pairs, int64_t count);

// The lossless layout of the same file: every number as the shortest fixed-point text
// that reads back to exactly the value given ("785.12346", "100.004", "5000.4"), the
// charge as "%d", the same tabs and line feeds. A value that a 32-bit float holds exactly
// (every value decoded from a 32-bit peaks element) is written as the shortest text of
// that float, so reading it back (with strtod and narrowing to float, or with strtof)
// gives the very float that was stored; any other value as the shortest text of the
// double. Numbers have no exponent; NaN and infinities read "nan", "inf", "-inf".
void formatExactPklText(PklText *text, double precursorMz, double precursorIntensity,
                        int32_t precursorCharge, const PeakPair *pairs, int64_t count);

// Writes the shortest fixed-point text that reads back to value (as the lossless layout
// writes its numbers) into [out, end); returns one past it, or null when it does not fit.
char *printShortest(char *out, char *end, double value);

// Pieces of a text of any layout (the DTA, MIC and MGF writers build theirs with them),
// appended after text->length, the buffer grown as needed: bytes as they stand; a number
// as printf("%.*f", precision) writes it, or with precision -1 as the shortest text
// that reads back to it; an integer as "%lld".
void appendPklText(PklText *text, const char *bytes, size_t length);
void appendPklNumber(PklText *text, double value, int precision);
void appendPklInteger(PklText *text, int64_t value);

// Releases the buffer and empties the record; a released record may be used again.
void freePklText(PklText *text);
