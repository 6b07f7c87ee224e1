// Finding the scan that was made from a given peak-list file, through the parentFileName
// index that the condensing job writes, and reading it into the form the peak-list
// reader gives, so that callers cannot tell the two sources apart.
#pragma once

#include <cstdint>

#include "peaklist/peak_list.h"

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

// Fills records[0..count) from the mzXML file name, each record's name (borrowed, not
// null) naming the peak-list file to look up in the index selected by tag (the caller
// passes "parentFileName"). Returns 0.
//
// For every record: parent (new, gen_free) is always set, from the scan's precursor by
// makeParentBeaconPeak; count and peaks (new, gen_free; mz and intensity only) are set
// when the scan has peaks. A name the index does not hold, or an entry whose offset does
// not lead to a scan made from that file (its scanOrigin parentFileName differs, as after
// damage to the index), gives a parent made from zeros and count 0: another scan's
// spectrum is never returned for the name. Records must start zero-filled.
//
// A file without such an index (no indexOffset line of that tag in its last 512 bytes,
// or an offset that leads to no line) leaves every record as it was.
//
// With verbose, writes the file size and index offset lines of openMZXMLfileForReading
// and "\n<br>scan: %s Offset found at %lld" (the name HTML-escaped) per record to
// standard output.
//
// Only the file's last 512 bytes, the index (from its offset to the start of the scan
// index when that follows it, as the writer places them, else to the end of the file)
// and the scans looked up are read. The stops of the mzXML readers apply: a missing file
// ("File dose not exist") and a peaks element that cannot be decoded end the run with
// status 1.
int retrieveSpectraFromMZXMLfile(const char *name, int verbose, const char *tag,
                                 PeakListSpectrum *records, int count);
