// MGF (Mascot generic format) files: many MS/MS spectra in one text file, each a block
// from a "BEGIN IONS" line to an "END IONS" line holding KEY=value lines (TITLE, PEPMASS,
// CHARGE, RTINSECONDS, SCANS; others are passed over) and one peak line per fragment
// (m/z, intensity, an optional charge). Lines outside the blocks (the file's own
// parameters), blank lines and comment lines (starting with '#', ';', '!' or '/') are
// skipped; a carriage return before a line feed is part of no value.
//
// A file is read in two steps, so that one of any size is read in bounded memory: the
// index pass reads it once, in pieces, digesting its bytes and noting where each block
// lies; each block is then read and parsed on its own, on any thread. Every value must be
// a finite decimal number within the range of a float; a file that breaks the format
// ends the run through the fatal path with one message naming the file and the line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/sha1.h"
#include "peaklist/peak_list.h"
#include "peaklist/pkl_text.h"
#include "runs/scan_records.h"

// One spectrum's block: its bytes from the start of its BEGIN IONS line through the line
// feed of its END IONS line.
struct MgfBlock {
  int64_t offset = 0;
  int64_t length = 0;
  int64_t line = 0;   // the BEGIN IONS line's number, from 1
  std::string title;  // the TITLE value as written ("" without one)
};

// The index pass's result. The stream stays open on the file that was digested, so the
// blocks are read from the very bytes the digest covers.
struct MgfFileIndex {
  std::vector<MgfBlock> blocks;
  char digest[SHA1_TEXT_LENGTH + 1] = {};  // the SHA-1 text of the whole file
  int64_t size = 0;
  FILE *stream = nullptr;  // owned: closeMgfFileIndex closes it
};

// A line longer than this is refused (a file of one endless line is no MGF file).
constexpr int64_t kMgfLineLimit = int64_t{1} << 20;

// Reads the file at path once. Fatal, naming the file and the line: a file that cannot
// be read; a line longer than kMgfLineLimit; a BEGIN IONS inside a block; an END IONS
// outside one; a block that the file's end cuts short; a file without any block (an
// empty file included).
void indexMgfFile(const char *path, MgfFileIndex *index);
void closeMgfFileIndex(MgfFileIndex *index, const char *context);

// Reads the block's bytes from stream (positioned reads; the stream is the caller's)
// into *bytes. Fatal when they cannot be read whole.
void readMgfBlock(FILE *stream, const char *path, const MgfBlock &block, std::string *bytes);

// Parses one block's text (as readMgfBlock gives it, first_line the number of its first
// line) into *spectrum (created as PeakListSpectrum{}): the peaks ascending by m/z, each
// with its M+H (charge 1 without a third column); the parent from PEPMASS (m/z, and the
// intensity when given) and the first charge of CHARGE ("2+", "3-", "2"; "2+ and 3+" and
// "2+,3+" list several, the others go to otherCharges); retentionTime from RTINSECONDS
// (the first number of a range), scanNumber from SCANS, title from TITLE. Without a
// CHARGE the charge is taken as 2 and chargeAssumed is 1. The proton's mass converts
// m/z and M+H.
//
// Fatal, naming the file and the line: a block without PEPMASS; a PEPMASS, CHARGE,
// RTINSECONDS or SCANS value, or a peak line, that is not what it must be (text, a value
// that is not a finite decimal number within the range of a float).
// Release the spectrum with freeMgfSpectrum.
void parseMgfBlock(const char *path, const char *text, size_t length, int64_t first_line, double proton,
                   PeakListSpectrum *spectrum);
void freeMgfSpectrum(PeakListSpectrum *spectrum);

// Whether a file name is read as MGF: its extension is "mgf" in any case.
bool isMgfFileName(const char *name);

// One spectrum written as an MGF block, in the order search engines and this reader
// expect: BEGIN IONS, TITLE (line ends in it become blanks), PEPMASS (the m/z, and the
// intensity when above 0), CHARGE ("2+", "3-"; left out for 0, a charge not known),
// RTINSECONDS (left out when below 0), SCANS (left out when below 1), then one
// "m/z intensity" line per pair and END IONS, every line ended by a line feed. Every
// number is the shortest text that reads back to the value given. Replaces the text.
struct MgfBlockHead {
  const char *title;
  double precursorMz;
  double precursorIntensity;
  int32_t charge;
  double retentionTime;
  int32_t scanNumber;
};
void formatMgfBlock(PklText *text, const MgfBlockHead &head, const PeakPair *pairs, int64_t count);
