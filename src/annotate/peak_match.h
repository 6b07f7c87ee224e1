// Matching a spectrum's peaks to a peptide's fragment ions, and the matches written in
// mzPAF, the HUPO-PSI peak annotation format ("y5/0.0012", "b3^2/-1.3ppm", "y7-H2O/0.0040",
// several comma-separated, "?" for a peak nothing explains).
//
// Each fragment ion takes the most intense peak within the tolerance of its m/z (the
// nearer one between two of equal intensity, the lower m/z between two equally near);
// a peak lists every ion that took it, the nearest first. The mass error is the
// observed m/z less the theoretical, in daltons or in ppm of the theoretical m/z, the
// unit of the tolerance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "annotate/fragments.h"
#include "peaklist/peak_list.h"

struct FragmentTolerance {
  double value = 0.02;  // the default: 0.02 Da
  bool ppm = false;
};

// Reads "0.02Da", "0.02 Da", "0.02" (daltons) or "10ppm" (the units case-insensitive);
// the value must be a positive decimal number. Returns "" or the reason it is refused.
std::string parse_fragment_tolerance(const char *text, FragmentTolerance *tolerance);
// "0.02Da" or "10ppm", the shortest text that reads back to the value.
std::string fragment_tolerance_text(const FragmentTolerance &tolerance);

struct PeakMatch {
  int ion;       // index into the fragment list
  double error;  // observed - theoretical, in the tolerance's unit
};

struct SpectrumAnnotation {
  std::vector<std::vector<PeakMatch>> matches;  // one entry per peak, in the peaks' order
  std::vector<char> ion_matched;                // one entry per fragment ion
  double explained_intensity = 0.0;  // fraction of the total intensity on annotated peaks; 0 without intensity
  int b_explained = 0;  // cleavage sites (1 .. length-1) with a matched b ion of any charge or loss
  int y_explained = 0;
  int sites = 0;        // the peptide's length less 1
};

// Matches count peaks (in any order) against ions.
SpectrumAnnotation annotate_peaks(const SpectrumPeak *peaks, int32_t count, const std::vector<FragmentIon> &ions,
                                  int peptide_length, const FragmentTolerance &tolerance);

// The ion's name in mzPAF without a mass error: "b3", "y7-H2O^2", "p^2", "p-H3PO4^3".
std::string mzpaf_ion_name(const FragmentIon &ion);
// One peak's annotation: its matches with their errors ("%.4f" daltons, "%.1fppm"), or "?".
std::string mzpaf_peak_text(const std::vector<PeakMatch> &matches, const std::vector<FragmentIon> &ions,
                            const FragmentTolerance &tolerance);
