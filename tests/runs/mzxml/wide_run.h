// A condensed run whose peaks are stored as 64-bit doubles, as another writer could
// store them: the run write_condensed_run gives, each scan's peaks element replaced by
// the 64-bit zlib encoding of the spectrum's own doubles, both indexes and their
// indexOffset lines moved to match.
#pragma once

#include <string>
#include <vector>

#include "runs/mzxml/condensed_run.h"

// bytes: what write_condensed_run wrote for spectra (one scan per spectrum, in order).
std::string with_64bit_peaks(const std::string &bytes, const std::vector<CondensedSpectrum> &spectra);
