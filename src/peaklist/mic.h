// MIC files: the parent line "m/z charge", then one "m/z intensity charge" line per
// peak. readPeaksFromMSMSfile (peak_list.h) reads a file whose name ends in ".mic" (in
// any case) with readMicParentLine and three peak columns; the expansion writes each
// line ended by a line feed. A run keeps no fragment charges, so each peak is written with
// charge 1 (a singly charged fragment, whose M+H is its m/z).
#pragma once

#include <cstdint>

#include "peaklist/peak_columns.h"
#include "peaklist/peak_list.h"
#include "peaklist/pkl_text.h"
#include "runs/scan_records.h"

// Reads the parent line's m/z and charge (the rest of the line, as an integer) into
// *parent, with M+H = z * mz - (z - 1) * proton. Charge 0 is a charge not known: it is
// taken as 2 and *chargeAssumed is set to 1; any other charge leaves *chargeAssumed as it
// was. A missing number reads as 0.
void readMicParentLine(PeakColumns *line, double proton, SpectrumPeak *parent, int32_t *chargeAssumed);

// Replaces the text with the MIC file of the precursor and the count pairs. exact: every
// number as the shortest text that reads back to it; otherwise the precursor with four
// decimals and the peaks as the PKL layout writes them (two and one).
void formatMicText(PklText *text, double precursorMz, int32_t precursorCharge, const PeakPair *pairs,
                   int64_t count, bool exact);
