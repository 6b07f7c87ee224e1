// The parent peak of a spectrum taken from an mzXML scan rather than from a peak-list
// file, in the same form the peak-list reader gives its parent.
#pragma once

#include <cstdint>

#include "peaklist/peak_list.h"

// A new parent peak (released with gen_free) holding mz, intensity and charge, with
// mh = charge * mz - (charge - 1) * P and tolerance = the parentTolerance parameter.
// P is the proton's mass from the hydrogen mass of the amino-acid weight record, 0 when
// the start-up did not build it (sifterMode convertSpectra). Charge 0 is not special: mh
// is then P.
// A failed allocation ends the run through the fatal path.
SpectrumPeak *makeParentBeaconPeak(double mz, double intensity, int32_t charge);
