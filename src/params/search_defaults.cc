#include "params/search_defaults.h"

#include "support/gen.h"

namespace {

SearchDefaults defaults = initialSearchDefaults();

}  // namespace

SearchDefaults initialSearchDefaults() {
  return SearchDefaults{
      .enzymeName = "Trypsin",
      .userAminoAcidFormula = "",
      .cysModification = "unmodified",
      .userModificationName = "",
      .searchType = "identity",
      .nTermName = "Hydrogen",
      .nTermFormula = "H",
      .cTermName = "Free Acid",
      .cTermFormula = "O H",
  };
}

void reset_search_defaults() { defaults = initialSearchDefaults(); }

const char *get_enzymeName() { return defaults.enzymeName; }
const char *get_userAminoAcidFormula() { return defaults.userAminoAcidFormula; }
const char *get_cysModification() { return defaults.cysModification; }
const char *get_userModificationName() { return defaults.userModificationName; }
const char *get_searchType() { return defaults.searchType; }
const char *get_nTermName() { return defaults.nTermName; }
const char *get_nTermFormula() { return defaults.nTermFormula; }
const char *get_cTermName() { return defaults.cTermName; }
const char *get_cTermFormula() { return defaults.cTermFormula; }

void set_enzymeName(const char *name) { defaults.enzymeName = name; }
void set_userAminoAcidFormula(const char *formula) { defaults.userAminoAcidFormula = formula; }
void set_userModificationName(const char *name) { defaults.userModificationName = name; }
void set_cysModification(const char *name) { defaults.cysModification = name; }
void set_searchType(const char *text) { defaults.searchType = text; }

// The earlier texts are not released: the start values are literals, and a copy made
// here may still be referred to by a parameter that was read before the replacement.
void put_n_term(const char *name, const char *formula) {
  defaults.nTermName = gen_copy_string(name, "put_n_term");
  if (formula != nullptr && formula[0] != '\0')
    defaults.nTermFormula = gen_copy_string(formula, "put_n_term");
}

void put_c_term(const char *name, const char *formula) {
  defaults.cTermName = gen_copy_string(name, "put_c_term");
  if (formula != nullptr && formula[0] != '\0')
    defaults.cTermFormula = gen_copy_string(formula, "put_c_term");
}
