// The suite's process-wide default search settings, which the chemistry configuration
// reads and replaces while it loads. The formula-mass function of these settings lives
// with the formulas themselves (chemistry/elements.h: get_massFunction).
#pragma once

struct SearchDefaults {
  const char *enzymeName;
  const char *userAminoAcidFormula;
  const char *cysModification;
  const char *userModificationName;
  const char *searchType;
  const char *nTermName;
  const char *nTermFormula;
  const char *cTermName;
  const char *cTermFormula;
};

// The record as the program starts with it (Trypsin, unmodified, identity, Hydrogen/H,
// Free Acid/O H, the rest empty).
SearchDefaults initialSearchDefaults();
// Restores the start values; for tests that build several configurations in one process.
void reset_search_defaults();

const char *get_enzymeName();
const char *get_userAminoAcidFormula();
const char *get_cysModification();
const char *get_userModificationName();
const char *get_searchType();
const char *get_nTermName();
const char *get_nTermFormula();
const char *get_cTermName();
const char *get_cTermFormula();

// The given texts themselves are kept (no copy); they must live for the run.
void set_enzymeName(const char *name);
void set_userAminoAcidFormula(const char *formula);
void set_userModificationName(const char *name);
void set_cysModification(const char *name);
void set_searchType(const char *text);

// Keep private copies of the name, and of the formula when it is given and not empty
// (otherwise the previous formula stays).
void put_n_term(const char *name, const char *formula);
void put_c_term(const char *name, const char *formula);
