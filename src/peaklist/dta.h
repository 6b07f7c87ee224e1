// DTA files: the parent line "M+H charge", then one "m/z intensity" line per peak.
// readPeaksFromMSMSfile (peak_list.h) reads a file whose name ends in ".dta" (in any case)
// with readDtaParentLine; the expansion writes each line ended by a line feed, so that DTA
// readers (this program's, OpenMS's DTAFile, SEQUEST's) take the precursor, the charge and
// every peak back.
#pragma once

#include <cstdint>

#include "peaklist/peak_columns.h"
#include "peaklist/peak_list.h"
#include "peaklist/pkl_text.h"
#include "runs/scan_records.h"

// Reads the parent line's M+H and charge (the rest of the line, as an integer) into
// *parent, converting with the proton's mass: mz = (mh + (z - 1) * proton) / z. Charge 0
// is the SEQUEST convention of a charge not known: the charge is taken as 2, the first
// number as the m/z (M+H = 2 * mz - proton), and *chargeAssumed is set to 1; any other
// charge leaves *chargeAssumed as it was. A missing number reads as 0.
void readDtaParentLine(PeakColumns *line, double proton, SpectrumPeak *parent, int32_t *chargeAssumed);

// Replaces the text with the DTA file of the precursor (m/z and charge as the scan holds
// them) and the count pairs. M+H = z * mz - (z - 1) * proton; a charge of 0 (the charge
// was assumed when the run was condensed) writes the m/z itself with charge 0, which the
// reader takes back as that m/z at an assumed charge. exact: every number as the
// shortest text that reads back to it; otherwise M+H with four decimals and the peaks as
// the PKL layout writes them (two and one).
void formatDtaText(PklText *text, double precursorMz, int32_t precursorCharge, const PeakPair *pairs,
                   int64_t count, double proton, bool exact);
