// Decoding the peaks element of one mzXML scan: Base64 text of 32- or 64-bit floats in
// network byte order, (m/z, intensity) pairs, optionally zlib-compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "runs/scan_records.h"

// Finds the first peaks element at or after offset (the scan's start, as for
// readScanHeaderMZXMLfile) and decodes peaksCount pairs from it into *pairs; returns 0.
//
// The attributes are read from the peaks start tag alone (from "<peaks" to the first '>'
// after it, over as many lines as it spans), in any order. The Base64 text follows that
// '>' on the same line, up to the closing tag; however long the line, it is read whole.
// Of the text, the Base64 length of compressedLen bytes (zlib) or of 8 * peaksCount bytes
// (none) is used (16 * peaksCount for 64-bit values). A start tag without
// compressionType (the mzXML 2.x form) is read as uncompressed. A precision of 64 is
// decoded as doubles, kept as they are; one up to 32 as 32-bit values.
//
// Ends the run with status 1, after one line on standard output, when the tag asks for
// what cannot be decoded (a precision above 32 other than 64, a byte order other than network, a pair
// order or content type other than m/z-int, a compression other than zlib or none), and
// with "Can not parse mzXML: peaks data of scan at offset %lld is damaged or
// incomplete.\n" when the data cannot give peaksCount pairs: no peaks element, zlib
// without a usable compressedLen, text holding fewer bytes than needed, a damaged or
// short zlib stream. Data beyond what peaksCount needs is not used.
//
// peaksCount 0 or below: *pairs is null (the tag's checks still apply). A negative offset
// reads nothing: null for peaksCount 0 or below, else the damaged-data stop.
//
// Ownership: *pairs holds peaksCount entries and is released by the caller with gen_free.
int readPeaksMZXMLfile(FILE *stream, int64_t offset, PeakPair **pairs, int32_t peaksCount);

// As readPeaksMZXMLfile, for a caller that reports a scan it cannot decode and goes on
// (the check of a run): where readPeaksMZXMLfile would stop, returns 1 with *pairs null
// and the stop's line (cut to size, always terminated) in problem; else 0 with problem "".
// REQUIRES: size >= 1.
int tryReadPeaksMZXMLfile(FILE *stream, int64_t offset, PeakPair **pairs, int32_t peaksCount, char *problem,
                          size_t size);
