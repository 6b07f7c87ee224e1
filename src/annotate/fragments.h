// The fragment ions of a peptide: the theoretical m/z of every ion of the asked series
// at every charge from 1 to the precursor's charge less 1 (1 for a singly charged
// precursor), their neutral losses when asked, and the precursor itself.
//
// Neutral masses, with residue sums R over the first or last n residues, the N-terminal
// group N = H + its modification and the C-terminal group C = O H + its modification:
//   b = R + N - H          a = b - C O          c = b + N H3
//   y = R + C + H          x = y + C O - H2     z = y - N H3 + H (the z-dot ion of
//                                                electron-driven dissociation)
//   precursor = every residue + N + C
// and an ion of charge q has m/z (mass + q x proton) / q. Element masses come from the
// loaded chemistry; the proton is 1.007276466621 (CODATA 2018).
#pragma once

#include <string>
#include <vector>

#include "annotate/proforma.h"

constexpr double kProtonMass = 1.007276466621;

struct FragmentOptions {
  std::string series = "by";  // any of "abcxyz", in any order
  bool losses = false;        // H2O and NH3 from every ion, H3PO4 from those holding a phosphate
};

struct FragmentIon {
  char series;       // 'a' 'b' 'c' 'x' 'y' 'z', or 'p' for the precursor
  int ordinal;       // residues the ion holds; the peptide's length for the precursor
  int charge;        // 1 and up
  const char *loss;  // "" or the formula lost: "H2O", "NH3", "H3PO4" (static text)
  double mz;
};

// Whether series holds only letters of "abcxyz" (the empty text holds none and is
// refused). Returns "" when it does, else the reason.
std::string check_fragment_series(const char *series);

// Every ion of peptide for a precursor of charge precursor_charge (1 and up), ordered by
// series as options names them, then ordinal, charge and loss; the precursor and its
// losses last. Requires a parsed peptide of at least one residue.
std::vector<FragmentIon> fragment_ions(const Peptidoform &peptide, int precursor_charge,
                                       const FragmentOptions &options);

// The m/z of an ion of neutral mass at charge (1 and up).
double ion_mz(double neutral_mass, int charge);
