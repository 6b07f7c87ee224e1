// Whole lines of an mzXML stream, however long, for the readers that find their values
// line by line (the scan header parser, the peaks decoder). One line reader serves them
// all, so none of them ever sees a line in pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Reads the lines of a stream from where it stands. The buffer grows to hold the longest
// line and is filled by large reads, so the cost is linear in the bytes read; the stream
// is read ahead of the lines returned. Works on any stream: a file, the read window of
// support/read_window.h, or text in memory (fmemopen).
//
// The stream must not be read or positioned by anyone else while the reader is used;
// position it again before reading it otherwise afterwards. Memory comes from the
// checked allocator under the caller's context text (a failure ends the run through the
// fatal path, naming it).
class XmlLineReader {
 public:
  XmlLineReader(FILE *stream, const char *context);
  ~XmlLineReader();
  XmlLineReader(const XmlLineReader &) = delete;
  XmlLineReader &operator=(const XmlLineReader &) = delete;

  // The next line, without its line feed (a carriage return before it stays), terminated
  // in place, with its length in *length (the line may hold zero bytes of its own; the
  // length counts them all). Null at the end of the stream; a last line that no line feed
  // ends is returned once. The line stays valid until the next call.
  char *next(size_t *length);

 private:
  char *take(size_t line_end, size_t next_begin, size_t *length);

  FILE *stream_;
  const char *context_;
  unsigned char *buffer_ = nullptr;
  size_t size_ = 0;
  size_t begin_ = 0;    // start of the line being assembled
  size_t end_ = 0;      // end of the bytes read
  size_t scanned_ = 0;  // bytes from begin_ known to hold no line feed
  bool at_end_ = false;
};

// Positions stream at offset when the offset lies inside what the stream holds; false,
// with nothing moved, for a negative offset, one at or beyond the end, or a failed seek.
// An index can hold any number: one near 2^63 is never sought to, since a read there
// fails and would leave the stream in error for the rest of the run.
bool xml_seek_within(FILE *stream, int64_t offset);
