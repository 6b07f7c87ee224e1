// The interactive scan browser of the console setting: asks for scan numbers on
// standard input and prints each scan's header, precursor and peak list to standard
// output.
#pragma once

#include <cstdio>

#include "runs/scan_records.h"

// Opens name through its scan index, then prompts for scan numbers (1 to the number of
// scans in the index) until a reply starts with 'q' or standard input ends; returns 0.
// A reply of any length is read whole and its leading number used; an empty reply or a
// number out of range prompts again, and a reply without a number shows the scan last
// asked for again. Errors of the file end the run through the fatal path or the mzXML
// readers' own stops (status 1).
int parse_mzXML_interactive(const char *name);

// The same for an mzML or indexedmzML file: the spectra in file order (found through the
// indexList, or by one reading pass when there is none, which the line "No usable scan
// index: N scans found by reading the file." says), each shown with the header lines of
// an mzXML scan mapped from its PSI-MS terms. A damaged spectrum ends the run with the
// mzML reader's line (status 1).
int parse_mzML_interactive(const char *name);

// The tab-indented header block of one scan; scanEvent and scanEventTrigger only when 0
// or more. Returns 0.
int printScanHeader(FILE *stream, const ScanRecord *scan);

// The precursor block for msLevel 2 or more (returns 0); below 2 writes nothing and
// returns 1.
int printPrecursor(FILE *stream, int msLevel, const PrecursorRecord *precursor);
