// The amino-acid weight record built from the amino-acid table once the modifications
// are applied, and the user modifications of usermod.txt.
//
// The record is process-wide and built at most once per run; in this program only its
// hydrogen mass is read elsewhere (M+H of parent peaks), the rest serves the suite's
// sibling modes. usermod.txt lies in the configuration directory and is read at most
// once, on the first lookup of a non-empty user modification name.
#pragma once

#include <cstdint>

#include "chemistry/amino_acids.h"
#include "chemistry/elements.h"

constexpr int kNominalLookupSize = 200;
constexpr uint32_t kAnyResidueSiteMask = 0x80000000u;

// Fixed formulas whose masses the record keeps, in this order.
enum FixedFormulaMass {
  kMassO, kMassC2H2NO, kMassC2H3NO, kMassOH, kMassH2O, kMassNH3, kMassH, kMassCO, kMassCO2,
  kMassCONH3, kMassNH, kMassNC2H4, kMassNC3H6, kMassC3H3O, kMassC4H5O, kMassH3PO4,
  kMassSOCH4, kFixedFormulaMassCount
};
extern const char *const fixedMassFormulas[kFixedFormulaMassCount];

// Site masks, in this order, of the texts in siteMaskTexts.
enum SiteMask {
  kMaskMethionine, kMaskMethionineAgain, kMaskGlutamine, kMaskCysteine, kMaskModifiedST,
  kMaskModifiedMethionine, kMaskACDEKLMNQRS, kMaskITV, kMaskRKNQ, kMaskSTED, kMaskRHKNQrk,
  kSiteMaskCount
};
extern const char *const siteMaskTexts[kSiteMaskCount];

// Per-symbol tables are indexed by character code.
struct AminoAcidWeights {
  bool built;
  double monoisotopicResidueMass[kAminoAcidSymbolCount];
  double averageResidueMass[kAminoAcidSymbolCount];
  int integerResidueMass[kAminoAcidSymbolCount];  // monoisotopic, truncated toward zero
  double monoisotopicSideChainA[kAminoAcidSymbolCount];
  double averageSideChainA[kAminoAcidSymbolCount];
  double monoisotopicSideChainB[kAminoAcidSymbolCount];
  double averageSideChainB[kAminoAcidSymbolCount];
  uint32_t siteBit[kAminoAcidSymbolCount];  // 1, 2, 4 ... along the residue alphabet
  // Entry n: the nominal-lookup residue whose integer mass is n (0 for none); residues of
  // 200 or more are left out.
  char nominalLookup[kNominalLookupSize];

  double nTermMass;          // massFunction(N-terminal formula)
  double cTermMass;          // massFunction(C-terminal formula)
  double hydrogenMass;       // massFunction(hydrogen symbol)
  double nTermOffset;        // nTermMass - (mass "H" - mass "h")
  double mhTerminalSum;      // nTermMass + cTermMass + hydrogenMass
  double cTermOffset;        // mass "H" + cTermMass + hydrogenMass
  double hydrogenAtomMass;   // mass "H"
  char *mhTerminalFormula;   // N-terminal + C-terminal formula + one H; owned
  double waterAverageMass;   // average mass of "O H" plus that of "H"
  double massScale;          // 1.00050792 monoisotopic, 1.0011413 average
  const double *selectedResidueMass;  // the monoisotopic or the average tables
  const double *selectedSideChainA;
  const double *selectedSideChainB;
  double fixedFormulaMass[kFixedFormulaMassCount];
  double negatedAmmoniaMass;     // -mass "N H3"
  double negatedCysteineMass;    // -mass "C3 H7 N S"
  double cnbrResidueDifference;  // selected residue mass of 'o' minus that of 'M'
  double cysteineDifference;     // mass of C's composition minus selected residue mass of C
  double userModificationMass;
  uint32_t siteMask[kSiteMaskCount];
  uint32_t userModificationSites;
  char *numberFormat;        // "%.4f", owned
  char *secondNumberFormat;  // "%.4f", owned
  double lowMassConstant;    // 700.0
  double highMassConstant;   // 830.0

  // What the record was built from; the texts are the caller's and must live for the run.
  const char *nTermFormula;
  const char *cTermFormula;
  const char *hydrogenSymbol;
  const char *cysModification;
  const char *userAminoAcidFormula;
  MassFunction massFunction;
  const char *residueSymbols;
  const char *residueSources;
  const char *allSymbols;
  const char *allSources;
};

// Builds the record from the amino-acid table. The element table must define "h" (the
// proton) besides the elements of the formulas.
void initialise_amino_acid_weights(const char *nTermFormula, const char *cTermFormula,
                                   const char *hydrogenSymbolText, const char *cysModification,
                                   const char *userAminoAcidFormula, MassFunction function);

// The record (built false until initialise_amino_acid_weights has run).
const AminoAcidWeights *get_aminoAcidWeights();
// The record's hydrogen mass; 0 when the record was not built.
double get_weightsHydrogenMass();

// A text beginning with '*' gives 80000000 hexadecimal; otherwise the OR of the site bits
// of its characters (characters without a bit add nothing).
uint32_t sitesToMask(const char *residues);

// Reads usermod.txt ("msparams_lith/usermod.txt"): '#' lines are comments, the rest is
// records of four non-empty lines (name, a line kept as it is, formula, sites). A file
// whose lines run out before its record count, or that cannot be read, ends the run.
void initialise_usermod();
// The formula of the record named exactly name; "" for the empty name, without reading
// the file. A name without a record ends the run.
const char *userModificationFormula(const char *name);
// That record's site mask; 0 for the empty name, without reading the file.
uint32_t userModificationSites(const char *name);
// The composed path of usermod.txt; "" until the file has been read.
const char *get_userModificationPath();

// Forgets the record and the user modifications. Tests only.
void reset_amino_acid_weights();
