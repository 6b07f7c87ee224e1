// Finding the scan that was made from a given peak-list file, through the parentFileName
// index that the condensing job writes. The scan comes back as the readers give it; the
// viewer turns it into a spectrum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "runs/scan_records.h"

// The offset held by the index entry whose id attribute, XML-unescaped, equals name
// exactly (1.pkl never finds 11.pkl); the first such entry when there are several. -1
// when no entry matches, or when the matching entry holds no number after the '>' that
// ends its start tag.
//
// Entries are the lines holding "<offset"; the search ends at the first line that starts
// (after blanks) with "</index", so the entries of an index written after this one are
// never taken for its own. An id whose closing quote is missing matches nothing.
// REQUIRES: name is not null.
int64_t findScanOffset(char **lines, int line_count, const char *name);

// The parentFileName index of an mzXML file: the stream it was read from and the lines
// of the index region (from its offset to the start of the scan index when that follows
// it, as the writer places them, else to the end of the file).
struct ParentFileIndex {
  FILE *stream = nullptr;  // owned: closeParentFileIndex closes it
  char **lines = nullptr;  // getLinesFromXMLfile's array; null when lineCount is 0
  int lineCount = 0;
};

// findScanOffset over the lines of the index, in the same answer, without reading every
// entry: the lines as readParentFileIndex leaves them lie in order in one buffer, where
// the name's own bytes are searched for.
int64_t findScanOffsetInIndex(const ParentFileIndex *index, const char *name);

// The answer of readParentFileIndex and findScanOffsetInIndex together, for one name,
// with the index region read a part at a time: the memory does not grow with the index.
// Returns false where readParentFileIndex gives -1 (no line in the region); *offset is
// then -1. part_bytes is how much is read at a time (tests take it small).
bool findScanOffsetInRun(FILE *stream, int64_t file_size, int64_t index_offset, const char *name, int64_t *offset,
                         size_t part_bytes = size_t{1} << 20);

// Opens name with openMZXMLfileForReading (verbose and tag as it takes them; the caller
// passes "parentFileName") and reads the index region into *index. Returns 0, or -1 when
// the file has no such index (no indexOffset line of that tag in its last 512 bytes, or
// an offset that leads to no line): lineCount is then 0. The stream is open either way.
// The stops of openMZXMLfileForReading apply (a missing file, a directory).
int openParentFileIndex(const char *name, int verbose, const char *tag, ParentFileIndex *index);

// As openParentFileIndex, over a stream already open (a file, or text in memory), whose
// size and index offset the caller found; the index takes over the stream.
int readParentFileIndex(FILE *stream, int64_t file_size, int64_t index_offset,
                        ParentFileIndex *index);

// Releases the lines and closes the stream with gen_close_stream(context); returns 0.
int closeParentFileIndex(ParentFileIndex *index, const char *context);

// One scan as the readers give it, found for the name of the peak-list file it was made
// from.
struct ScanOfParentFile {
  ScanRecord *scan = nullptr;
  PrecursorRecord *precursor = nullptr;
  ParentFileRecord *parentFile = nullptr;  // its parentFileName is released with it
  PeakPair *pairs = nullptr;               // scan->peaksCount pairs; null when it has none
};

// The value of the scan's <nameValue name="TITLE" value="..."/>, unescaped: the name the
// condensing job gives a spectrum of a file of many (MGF), by which its parentFileName
// index finds it. "" when the scan has none, or offset leads to no scan. Reads the lines
// from offset to the scan's end tag (or the next scan's start tag).
std::string readScanTitle(FILE *stream, int64_t offset);
// The TITLE as readScanTitle gives it, and the text of the scan's <comment> that holds
// the bytes of its file (codec/archive_text.h: "zlib:..."), each "" when the scan has
// none; either pointer may be null. One pass over the scan's lines.
void readScanExtras(FILE *stream, int64_t offset, std::string *title, std::string *archive);

// Reads the scan at offset (from findScanOffset) and returns 0 when it was made from the
// peak-list file name (its scanOrigin parentFileName, unescaped, equals name, or its
// TITLE does): *found
// then holds its header records and, when peaksCount is above 0, its pairs. Returns -1
// with *found empty otherwise: a negative offset, or an offset that leads to another
// scan or to none (a damaged index), so another scan is never taken for the name.
//
// Only the scan's lines are read. The stops of the peaks decoder apply. Release *found
// with freeScanOfParentFile.
// REQUIRES: name is not null.
int readScanOfParentFile(FILE *stream, int64_t offset, const char *name, ScanOfParentFile *found);

// Releases what *found holds and empties it; returns 0.
int freeScanOfParentFile(ScanOfParentFile *found);
