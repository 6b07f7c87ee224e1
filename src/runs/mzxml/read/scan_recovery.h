// Finding the scans of an mzXML file without its scan index, and checking that an index
// entry leads to the scan it names: the pieces the index reader uses when an index
// cannot be trusted.
#pragma once

#include <cstdint>
#include <cstdio>

// The offsets of every <scan start tag in the file, in file order (nested scans
// included), found by reading the stream once from its start. Slot 0 unused (0), slots
// 1..n the offsets, slot n+1 holds -1, as readScanIndex gives them. A "<scan" inside a
// comment or CDATA section is taken as well; writers put none there. Owned by the
// caller (gen_free).
int64_t *findScansByReading(FILE *stream, int *scan_count);

// True when the stream holds a <scan start tag at offset (after blanks) whose num
// attribute is num (any num when num is negative). Reads the start tag only.
bool scanStartTagAt(FILE *stream, int64_t offset, int64_t num);

// True when the stream holds "<index" at offset, after blanks.
bool indexStartTagAt(FILE *stream, int64_t offset);

// An mzXML file's scans as the browser and the expansion walk them: through the scan
// index while it holds, else through the scans found by reading the file.
struct MzxmlScanIndex {
  FILE *stream = nullptr;  // owned
  int64_t file_size = 0;
  int count = 0;
  int64_t *offsets = nullptr;  // slots 1..count, slot count + 1 holds -1 (owned)
  int64_t *ids = nullptr;      // each entry's id, slots 1..count; -1 when it has none (owned);
                               // null once the scans were found by reading
  bool recovered = false;
  bool quiet = false;  // none of the lines below on standard output
  // Why the index was not used (for instance "indexOffset 0"); empty while it is.
  char damage[160] = "";
};

// Opens name as openMZXMLfileForReading does (its file size and index offset lines) and
// reads the scan index ("\n<BR>Reading the scan index....\n", " Done. Found %d scans\n").
// When the index cannot be used (no indexOffset line in the last 512 bytes, an offset of
// 0 or past the end, an offset that does not land on "<index"), the scans are found by
// reading the file and the one line "\nNo usable scan index: N scans found by reading the
// file.\n" says so. Entries are checked one by one as they are used (scanOffset), so a
// file whose index is right is read only in its tail, its index and the scans asked for.
// Release with closeScanIndex. quiet: none of those lines, for a job without a page.
MzxmlScanIndex *openScanIndex(const char *name, bool quiet = false);

// The offset of scan k (1..count): the index entry, once it is seen to land on the
// <scan start tag whose num is the entry's id. The first entry that does not makes the
// index unusable: the scans are found by reading (the line above is written) and the
// offset of the k-th scan found is returned; count may change then. -1 for k out of
// range.
int64_t scanOffset(MzxmlScanIndex *index, int k);

void closeScanIndex(MzxmlScanIndex *index);
