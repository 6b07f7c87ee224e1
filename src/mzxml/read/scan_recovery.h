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

// True when the stream holds a <scan start tag at offset whose num attribute is num
// (any num when num is negative). Reads the start tag only.
bool scanStartTagAt(FILE *stream, int64_t offset, int64_t num);

// True when the stream holds "<index" at offset, after blanks.
bool indexStartTagAt(FILE *stream, int64_t offset);
