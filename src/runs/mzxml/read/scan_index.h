// Finding an mzXML file's index through the indexOffset element in its last 512 bytes,
// and reading the index region as lines.
//
// Sizes and offsets are 64-bit, so runs of 2 GiB and more are indexed correctly. The
// readers' own stops ("File dose not exist") write to standard output and end the run
// with status 1.
#pragma once

#include <cstdint>
#include <cstdio>

// Opens name in binary mode and finds the offset of the indexOffset line selected by tag
// ("<indexOffset>" for the scan index, "parentFileName" for the parent-file index); -1
// when there is none. With verbose, writes the file size and the offset found. A missing
// file stops the run with "File dose not exist" and the name as gen_message_value gives
// it (HTML-escaped in the CGI setting, plain at the console). A directory ends it
// through the fatal path: "File read (fread) failure." with the context, the name and
// the system's reason (Is a directory).
FILE *openMZXMLfileForReading(const char *name, int verbose, const char *tag,
                              int64_t *file_size, int64_t *index_offset);

// Reads length bytes from start into one buffer and returns the non-empty lines in it
// (line feeds replaced by terminators). The lines point into the buffer; release both
// with freeMemoryFromXMLlinesRead. A negative start or length, or a start past the end
// of the file, reads nothing: count 0 and a null result. The length is cut to the bytes
// the file holds.
char **getLinesFromXMLfile(FILE *stream, int64_t start, int64_t length, int *line_count);
int freeMemoryFromXMLlinesRead(char **lines, int line_count);

// The number after the first '>' of the first line holding "<indexOffset" and tag; -1
// when no line matches or the matching line has no '>'.
int64_t findIndexOffset(char **lines, int line_count, const char *tag);

// Slot 0 unused (0), slots 1..n the scan offsets in index order, slot n+1 holds -1.
// Owned by the caller (gen_free).
int64_t *readScanIndex(char **lines, int line_count, int *scan_count);

// openMZXMLfileForReading with "<indexOffset>" (verbose), then the scan index. The
// caller closes the stream with gen_close_stream and releases the offsets with gen_free.
// With no index lines, scan_count is 0 and *scan_offsets is null.
FILE *openMZXMLscanIndex(const char *name, int *scan_count, int64_t **scan_offsets);

// The number following the first '>' of line (blanks and a sign allowed; 0 when none
// follows); -1 without '>'.
int64_t numberAfterFirstGreaterThan(const char *line);
