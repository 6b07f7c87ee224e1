// Reading one scan's header (the scan start tag, its scanOrigin and precursorMz) from an
// open mzXML stream.
//
// The reader is line-oriented and relies on the layout common writers produce: the scan
// start tag's attributes on the lines before the scanOrigin, precursorMz and peaks
// elements, each of those starting on its own line. Every line is read whole, however
// long (a scan start tag written on one line, a long escaped parentFileName), and its
// attributes are found by the tokenizer of xml_text.h, so a value is exactly the text
// between its quotes. It stops before the peaks element; readPeaksMZXMLfile reads the
// peaks from the same offset.
#pragma once

#include <cstdint>
#include <cstdio>

#include "runs/scan_records.h"

// Reads the header of the scan that starts at offset and returns its three records; 0.
//
// Values the scan does not carry are 0 and empty texts (scanEvent and scanEventTrigger
// too). An attribute is found by its whole name (quoted with " or ', blanks allowed
// around the '='), on every line before the line that opens the scanOrigin, precursorMz
// or peaks element; a later line's value overwrites an earlier one. Numbers read as
// readXMLinteger32 and readXMLdecimal read them (clamped to the field). Text attributes are exactly the text between their quotes, XML-unescaped and cut
// to their buffers: polarity and scanType 127 characters, msMassAnalyzer 63,
// parentFileID 127, parentFileName 255. retentionTime is the number of seconds of its
// xs:duration (PnDTnHnMnS). One ParentFileRecord is always returned, with num 0 and empty
// texts when the scan has no scanOrigin.
//
// A negative offset (a scan an index does not hold) reads nothing: all records come back
// with zeros and empty texts, peaksCount 0.
//
// Ownership: the caller releases *scan with freeScanRecord, *precursor with gen_free,
// the parentFileName text with gen_free (the parser allocated it; the record only
// borrows it) and then *parent_file with freeParentFileRecords(*parent_file, 1).
int readScanHeaderMZXMLfile(FILE *stream, int64_t offset, ScanRecord **scan,
                            PrecursorRecord **precursor, ParentFileRecord **parent_file);
