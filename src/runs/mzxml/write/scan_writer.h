// One scan element of the written document, one attribute per line, in the layout the
// line-oriented header parser reads back, and the record of where it starts.
#pragma once

#include <cstdint>
#include <cstdio>

#include "runs/scan_records.h"
#include "runs/mzxml/write/peak_encoder.h"

// Which scan attributes are written.
inline constexpr int MZXML_ATTRIBUTES_FULL = 0;         // every attribute (any value but 1, 2)
inline constexpr int MZXML_ATTRIBUTES_HEADER_ONLY = 1;  // num, msLevel and peaksCount
inline constexpr int MZXML_ATTRIBUTES_PEAK_LIST = 2;    // no polarity, scan type, centroiding,
                                                        // m/z ranges or analyzer

// Writes the scan and records its offset (the TAB that starts its first line) for
// scan->num, which must lie between 1 and the document's scan count. The precursor is read
// only for an msLevel above 1; parentFiles holds parentFileCount records, one scanOrigin
// line each. Text values are written escaped. revision selects the peaks attributes:
// contentType, compressionType and compressedLen from 3.0 on, pairOrder below. Negative
// retentionTime / collisionEnergy (-1 and below) and scanEvent / scanEventTrigger are left
// out. Returns 0.
int writeMZXMLscan(FILE *stream, const ScanRecord *scan, const PeaksRecord *peaks,
                   const PrecursorRecord *precursor, const ParentFileRecord *parentFiles,
                   int32_t parentFileCount, double revision, int attributeSet);

// The same scan element, from its first TAB on (writeMZXMLscan's leading line feed and
// offset left out), to any stream, touching nothing of the open document: a scan
// formatted ahead on a worker thread, written later with writeMZXMLscanText
// (document_writer.h). The bytes are those writeMZXMLscan writes after its line feed;
// tail, when not null, is written as it stands between the peaks element and the scan's
// end tag (elements of the scan that follow its peaks, such as nameValue).
int formatMZXMLscan(FILE *stream, const ScanRecord *scan, const PeaksRecord *peaks,
                    const PrecursorRecord *precursor, const ParentFileRecord *parentFiles,
                    int32_t parentFileCount, double revision, int attributeSet,
                    const char *tail = nullptr);
