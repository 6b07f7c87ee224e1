// The element table of vrconfig.xml and the evaluation of elemental formulas.
//
// A formula is blank-separated terms, each an element symbol of one to three letters
// with an optional signed decimal count ("C3 H7 N S", "H-1 N-1 O"). Symbols are
// case-sensitive. Parsing stops at the first term that is not followed by a blank, so
// "H2O" counts only the two hydrogens.
//
// The table is filled from the loaded configuration on the first evaluation (loading the
// configuration with empty modification lists if nothing has loaded it yet) and lives
// until the process ends.
#pragma once

// A formula-mass function: monoisotopic or average mass of a formula, in daltons.
using MassFunction = double (*)(const char *formula);

// The element that names one hydrogen wherever the program needs its mass: "H".
extern const char *const hydrogenSymbol;

// The formula-mass function of the run's search settings. This program always evaluates
// monoisotopic masses: massFunction is formula_to_monoisotopic_mass.
extern const MassFunction massFunction;
MassFunction get_massFunction();

// One entry per element, in document order; every array has count entries.
struct ElementTable {
  int count;
  char **symbols;              // owned
  int *valencies;
  int *isotopeCounts;          // at least 1 each
  double **isotopeMasses;      // isotopeCounts[i] masses per element, as listed
  double **isotopeAbundances;  // likewise; fractions used as given
  double *monoisotopicMasses;  // the first listed isotope's mass
  double *averageMasses;       // sum of abundance x mass over the isotopes
};

// The table as it stands (empty until filled).
const ElementTable *get_elementTable();

// Fills the table from the configuration's first "elements" element. Returns 0, or -1
// when the document has no elements section. An element without a symbol of one to
// three letters, a valency or an isotope, and an isotope without mass or abund, end the
// run with a message naming it.
int initialise_mass_calculations();

// Fills the table on first use; a document without an elements section ends the run.
void ensureElementTable();

// One count per table element, in table order; a term without a count counts once and
// the last term of an element wins. A symbol the table lacks (or a letter run longer
// than three) ends the run after printing its "temp_element" line. Released by the
// caller with gen_free. A null formula is the empty formula.
int *formula_to_multiplier_list(const char *formula);

// Sum over the table of count x masses[i]; masses has one entry per table element.
double formula_to_numeric(const char *formula, const double *masses);

double formula_to_monoisotopic_mass(const char *formula);
double formula_to_average_mass(const char *formula);

// The element-wise sum of two formulas as formula text, every count written out ("N1"),
// zero counts left out. Each formula may have at most 100 terms and 1000 bytes of symbol
// text, the sum at most 100 terms; more ends the run. The result lies in one buffer that
// the next call overwrites (either argument may be that buffer). A null formula is empty.
const char *add_formulas(const char *a, const char *b);

// Exchanges the mass data (valency, isotopes, monoisotopic and average mass) of two
// elements; the symbols stay. 0, or -1 when the table is empty or lacks either symbol
// (then nothing changes).
int swapElementData(const char *a, const char *b);

// Empties the table. Tests only.
void reset_element_table();
