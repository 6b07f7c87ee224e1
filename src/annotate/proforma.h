// Peptides written in ProForma notation (HUPO-PSI ProForma 2.0 and its 2.1 revision), the
// part a lab uses to name what a spectrum is thought to show:
//
//   residues                     PEPTIDE (the upper-case one-letter codes the loaded
//                                amino-acid table defines; B, J, X and Z are ambiguous)
//   mass shifts on residues      EM[+15.9949]EVEES[+79.9663]PEK; several add up: S[Phospho][+1]
//   modification names           M[Oxidation], C[Carbamidomethyl]: the ids of the loaded
//                                configuration's mod elements, exactly; "U:" before a name
//                                is allowed and dropped
//   terminal modifications       [+42.0106]-PEPTIDE, [Acetyl (N-term)]-PEPTIDE,
//                                PEPTIDE-[-0.9840]
//   fixed modifications          <[Carbamidomethyl]@C>PEPTCIDE, <[+57.021464]@C,M>...
//   a charge                     PEPTIDE/2
//
// Anything else (ambiguity, labile and unknown-position modifications, glycans,
// cross-links, chimeric peptides, isotopes, adducts, accessions) is refused.
//
// Masses come from the loaded chemistry: a residue's monoisotopic mass from its
// composition, a named modification's from its formula. The configuration must be
// loaded (loadChemistryConfiguration) before parse_proforma runs.
#pragma once

#include <string>
#include <vector>

struct Peptidoform {
  std::string text;                   // as given
  std::string residues;               // upper-case one-letter codes, one per position
  std::vector<double> residue_masses; // monoisotopic, with the position's modifications
  std::vector<char> phosphorylated;   // 1 where a phosphate sits (it may be lost as H3PO4)
  double n_term_delta = 0.0;          // added to the N-terminal hydrogen
  double c_term_delta = 0.0;          // added to the C-terminal hydroxyl
  int charge = 0;                     // 0: the text gives none
};

// Reads text into *peptide. Returns "" when the whole text is read, else the reason it
// is refused, naming the character (1-based) where reading stops, as in "unknown residue
// 'J' at character 3". peptide is left partly filled on refusal.
std::string parse_proforma(const char *text, Peptidoform *peptide);

// The neutral monoisotopic mass of the whole peptide: residues, the terminal groups (H
// and O H from the loaded elements) and their modifications.
double peptide_neutral_mass(const Peptidoform &peptide);

// The highest charge parse_proforma accepts.
constexpr int kMaxPeptideCharge = 20;
