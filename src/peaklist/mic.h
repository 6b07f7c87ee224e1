// MIC files as the expansion writes them: the parent line "m/z<TAB>charge", then one
// "m/z<TAB>intensity<TAB>charge" line per peak, each line ended by a line feed. A run
// keeps no fragment charges, so each peak is written with charge 1 (a singly charged
// fragment, whose M+H is its m/z). The reader is readPeaksFromMSMSfile (peak_list.h),
// chosen by the ".mic" extension.
#pragma once

#include <cstdint>

#include "peaklist/pkl_text.h"
#include "runs/scan_records.h"

// Replaces the text with the MIC file of the precursor and the count pairs. exact: every
// number as the shortest text that reads back to it; otherwise the precursor with four
// decimals and the peaks as the PKL layout writes them (two and one).
void formatMicText(PklText *text, double precursorMz, int32_t precursorCharge, const PeakPair *pairs,
                   int64_t count, bool exact);
