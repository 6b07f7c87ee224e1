// The amino-acid table of vrconfig.xml, indexed by one-character symbols, and the symbol
// alphabets the mass tables iterate over.
//
// Built once while the configuration loads (InitAminoAcids, before the modifications,
// which may extend records, add lower-case records and append symbols). Everything here
// is process-wide and lives until the process ends.
#pragma once

struct DomNode;

// Texts are owned by the record; null when absent.
struct AminoAcidRecord {
  char *id;
  char symbol;  // 0 while the entry is free
  char *formula;
  char *AChain;
  char *BChain;
  double pkCterm;  // -98.0 stands for a missing value, as for the other three
  double pkNterm;
  double pkAside;
  double pkBside;
};

constexpr int kAminoAcidSymbolCount = 128;
// Each alphabet has room for this many symbols; more ends the run.
constexpr int kMaxAlphabetSymbols = 31;
constexpr double kMissingPk = -98.0;
constexpr char kCNBrResidueSymbol = 'o';
constexpr char kUserAminoAcidSymbol = 'u';

// Entry i of a source alphabet names the symbol whose composition serves symbol i of
// its partner: B takes D, X takes L, Z takes E; symbols appended later are their own
// sources.
struct AminoAcidTable {
  AminoAcidRecord *records;  // 128, by character code
  char *allSymbols;          // "ABCDEFGHIKLMNPQRSTVWXYZ"
  char *allSources;          // "ADCDEFGHIKLMNPQRSTVWLYE"
  char *residueSymbols;      // "ACDEFGHIKLMNPQRSTVWXY"
  char *residueSources;      // "ACDEFGHIKLMNPQRSTVWLY"
  char *nominalResidues;     // "ACDEFGHLMNPQRSTVWY"
  // Per symbol of the all-symbols alphabet, from its source; by character code.
  double averageResidueMasses[kAminoAcidSymbolCount];
  double pkCterm[kAminoAcidSymbolCount];
  double pkNterm[kAminoAcidSymbolCount];
  double pkAside[kAminoAcidSymbolCount];
  double pkBside[kAminoAcidSymbolCount];
};

// The process-wide table (records null until InitAminoAcids has run).
AminoAcidTable *get_aminoAcidTable();

// Builds the alphabets and the table from the loaded document (the CNBr residue 'o' only
// with the enzyme "CNBr"; the user amino acid 'u' when its formula is not empty), then
// the average-mass and pK tables. Returns 0. A document without an aminoAcids section,
// an aa element without a symbol or with one outside 7-bit ASCII, end the run.
int InitAminoAcids();

// Defines record from element's attributes, or extends it when it has a formula and
// addedFormula is given (the formula becomes their sum; only the attributes present
// change). Returns 0.
int DefineAminoAcid(AminoAcidRecord *record, DomNode *element, const char *addedFormula);

// Lookups; each ends the run when the table has not been built or the value is missing.
// The texts belong to the table.
const char *aminoAcidComposition(char symbol);
// "H1" and "0" for the user amino acid; otherwise the text, which must begin with a
// letter or '0'.
const char *aminoAcidSideChainA(char symbol);
const char *aminoAcidSideChainB(char symbol);
// pkCterm, pkNterm, pkAside, pkBside; -98.0 for all four for the user amino acid.
int aminoAcidPkValues(char symbol, double *pkCterm, double *pkNterm, double *pkAside,
                      double *pkBside);
void ensureAminoAcidTable();

// The record of a symbol (7-bit ASCII; anything else ends the run).
AminoAcidRecord *aminoAcidRecord(char symbol);

// Appends suffix to the all-symbols alphabet, its sources, the residue symbols and their
// sources, each new symbol its own source; an alphabet that would exceed 31 symbols ends
// the run.
void appendAminoAcidSymbols(const char *suffix);

// Recomputes the per-symbol average residue masses, and the pK tables, from the current
// records (after modifications changed them).
void refreshAverageResidueMasses();
void refreshAminoAcidPkTables();

// Releases the table and alphabets. Tests only.
void reset_amino_acids();
