// DTA files as the expansion writes them: the parent line "M+H<TAB>charge", then one
// "m/z<TAB>intensity" line per peak, each line ended by a line feed, so that DTA readers
// (this program's, OpenMS's DTAFile, SEQUEST's) take the precursor, the charge and every
// peak back. The reader is readPeaksFromMSMSfile (peak_list.h), chosen by the ".dta"
// extension.
#pragma once

#include <cstdint>

#include "peaklist/pkl_text.h"
#include "runs/scan_records.h"

// Replaces the text with the DTA file of the precursor (m/z and charge as the scan holds
// them) and the count pairs. M+H = z * mz - (z - 1) * proton; a charge of 0 (the charge
// was assumed when the run was condensed) writes the m/z itself with charge 0, which the
// reader takes back as that m/z at an assumed charge. exact: every number as the
// shortest text that reads back to it; otherwise M+H with four decimals and the peaks as
// the PKL layout writes them (two and one).
void formatDtaText(PklText *text, double precursorMz, int32_t precursorCharge, const PeakPair *pairs,
                   int64_t count, double proton, bool exact);
