// The two indexes at the end of a written mzXML file: scan offsets keyed by the name of
// the peak-list file each scan came from (name="parentFileName"), then the standard scan
// index (name="scan"), then the indexOffset element of each. The plain "<indexOffset>"
// line comes first, because common readers take the first indexOffset they meet as the
// scan index; this program's reader tells the two apart by their text.
#pragma once

#include <cstdint>
#include <cstdio>

class NameList;

// Writes both indexes and both index offsets for scans 1 to scanCount, from the offsets
// writeMZXMLscan recorded; indexIds[k - 1] is the id of scan k (written escaped). Every
// scan must have been written: a missing one ends the run through the fatal path rather
// than index a wrong byte. Returns 0.
int writeMZXMLindex(FILE *stream, const char *const *indexIds, int32_t scanCount);
// The same with indexIds[k - 1] of a name list.
int writeMZXMLindex(FILE *stream, const NameList &indexIds, int32_t scanCount);
