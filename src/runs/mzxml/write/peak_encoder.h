// The peaks element of a written scan: (m/z, intensity) pairs packed as network-order
// 32-bit floats, zlib-compressed and Base64-encoded, with the attribute values the scan
// writer puts beside the text. Also the converters between peak-list peaks and pairs.
#pragma once

#include <cstdint>

#include "runs/scan_records.h"
#include "peaklist/peak_list.h"

struct PeaksRecord {
  int32_t peaksCount;
  int32_t precision;        // always 32
  int32_t compressedLen;    // bytes of the zlib stream the text encodes; 0 when uncompressed
  char *peaksText;          // owned: the Base64 text
  char *byteOrder;          // owned: "network"
  char *pairOrder;          // owned: "m/z-int" (revision 2.1 attribute)
  char *contentType;        // owned: "m/z-int" (revision 3.0 attribute)
  char *compressionType;    // owned: "zlib", or "none" for the empty list
};

// 8 * count bytes: per pair the m/z and then the intensity as single-precision floats
// (rounded to nearest), most significant byte first. Released with gen_free; null for a
// count of 0. When the block cannot be allocated, writes "\n<BR>cannot allocate memory in
// function massIntensityToVoidFloatForB64Encoding2007" to standard output and ends the
// process with status 1.
void *massIntensityToVoidFloatForB64Encoding2007(const PeakPair *pairs, int32_t count);

// The Base64 text (new, terminated, no line breaks; gen_free) of the zlib stream of the
// packed pairs, written by the engine at the level of deflateSettings (codec/deflate.h); stores the stream's length through compressedLength. For a
// count of 0 the text is "AAAAAAAAAAA=" (one zero pair, uncompressed) and
// compressedLength is left as the caller set it (0). When the compression buffer cannot be
// allocated, writes "Error allocating memory for peaks compression\n" to standard output
// and ends the process with status 1; a failure of the engine itself ends the run through
// the fatal path.
char *compressAndEncodePeaks(const PeakPair *pairs, int32_t count, int32_t *compressedLength);

// A new record for the pairs (which stay the caller's); released with freePeaksRecord.
PeaksRecord *newPeaksRecord(const PeakPair *pairs, int32_t count);
// Releases the texts and the record; null is ignored. Returns 0.
int freePeaksRecord(PeaksRecord *record);

// New arrays of count entries (gen_free; null for 0) holding the mz and intensity of each
// entry; the other fields of a SpectrumPeak are 0.
PeakPair *VerolithPeaksToSimplePeaks(const SpectrumPeak *peaks, int32_t count);
SpectrumPeak *SimplePeaksToVerolithPeaks(const PeakPair *pairs, int32_t count);
