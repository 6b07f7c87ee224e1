/*
 * Computes the masses, site bits and lookup tables of one process-wide record from the amino-acid
 * table, and serves user modifications out of a text file read on demand. A build fills the
 * per-symbol tables first, then derives terminal sums, differences and masks from them with the
 * mass function the caller chose. The order matters because site masks, including those stored
 * with each user modification, are made from the site bits of the residue loop. Looking up a user
 * modification by name triggers the file read, which a build does only after that loop. Both the
 * record and the file's lists stay allocated until the reset function frees them.
 */
#include "chemistry/weights.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <cstring>

#include "chemistry/config_loader.h"
#include "codec/escape.h"
#include "params/search_defaults.h"
#include "support/gen.h"

// The position of each text is its index in fixedFormulaMass, so this list and the
// FixedFormulaMass enumeration must change together.
const char *const fixedMassFormulas[kFixedFormulaMassCount] = {
    "O",    "C2 H2 N O", "C2 H3 N O", "O H",     "H2 O",   "N H3",    "H",       "C O",    "C O2",
    "C O N H3", "N H",   "N C2 H4",   "N C3 H6", "C3 H3 O", "C4 H5 O", "H3 P O4", "S O C H4"};

// Indexed by SiteMask in the same way. Lower-case letters are separate symbols from their capitals
// and add a bit only if the residue alphabet contains them.
const char *const siteMaskTexts[kSiteMaskCount] = {
    "M", "M", "Q", "C", "st", "m", "ACDEKLMNQRS", "ITV", "RKNQ", "STED", "RHKNQrk"};

namespace {

constexpr const char *kWeightsContext = "initialise_amino_acid_weights";
constexpr const char *kUsermodContext = "Function: initialise_usermod";
constexpr size_t kUsermodPathSize = 1024;

AminoAcidWeights weights = {};

// The four lists run in parallel: index i in each belongs to the same record.
struct UserModificationTable {
  bool read;
  int count;
  char **names;
  char **secondLines;
  char **formulas;
  uint32_t *siteMasks;
  char *text;  // the file's text; the lists point into it
};
UserModificationTable user_mods = {};
char usermod_path[kUsermodPathSize];

// The cast keeps characters above 127 from becoming negative indexes, and the remainder keeps the
// result inside the per-symbol tables.
size_t code_of(char symbol) { return static_cast<unsigned char>(symbol) % kAminoAcidSymbolCount; }

// The element of the composition whose mass makes the amino acid's mass what it is: the
// first whose share is not a finite number, else the one with the largest share.
int dominant_element(const char *composition) {
  const ElementTable *table = get_elementTable();
  int *counts = formula_to_multiplier_list(composition);
  int found = -1;
  // Starting below zero lets an element whose share is 0 still be chosen, so -1 comes back only
  // when no element of the table has a count in the composition.
  double largest = -1.0;
  for (int i = 0; i < table->count; ++i) {
    if (counts[i] == 0) continue;
    double share = counts[i] * table->monoisotopicMasses[i];
    if (!std::isfinite(share)) {
      found = i;
      break;
    }
    if (std::fabs(share) > largest) {
      largest = std::fabs(share);
      found = i;
    }
  }
  gen_free(counts, kWeightsContext);
  return found;
}

// The integer residue mass of symbol, whose composition has that mass. The table keeps it
// as an int: a configuration mass beyond any real one (1e10, or not a number) would make
// the conversion undefined, so it is refused, naming the element that carries it.
int integer_mass(double mass, char symbol, const char *composition) {
  // The limits are those of the truncated value: -2147483648.5 still becomes -2147483648, which
  // fits an int, while 2147483648.0 does not.
  if (std::isfinite(mass) && mass > -2147483649.0 && mass < 2147483648.0)
    return static_cast<int>(mass);
  int element = dominant_element(composition);
  char symbol_text[2] = {symbol, '\0'};
  const ElementTable *table = get_elementTable();
  const char *element_text = element < 0 ? "?" : html_text_escaped(table->symbols[element]);
  double element_mass = element < 0 ? mass : table->monoisotopicMasses[element];
  gen_fatal_message(
      "<br><b>ERROR:</b> The mass of element %s (%g) in %s gives amino acid %s (%s) a mass of %g, "
      "more than the weight table can hold.\n",
      element_text, element_mass, chemistryConfigurationPath(), html_text_escaped(symbol_text),
      html_text_escaped(composition), mass);
}

const UserModificationTable &user_modifications() {
  if (!user_mods.read) initialise_usermod();
  return user_mods;
}

int find_user_modification(const char *name) {
  // Names are compared whole and with case. When two records share a name, the earlier one in the
  // file is found.
  const UserModificationTable &table = user_modifications();
  for (int i = 0; i < table.count; ++i)
    if (strcmp(table.names[i], name) == 0) return i;
  gen_fatal_message(
      "\nThere is no entry in the file %s/usermod.txt for the user defined modification: "
      "%s.\n<P>Please notify the server administrator about this error message so the user "
      "defined modification: %s can be used. ",
      chemistryConfigurationDirectory, html_text_escaped(name), html_text_escaped(name));
}

}  // namespace

const AminoAcidWeights *get_aminoAcidWeights() { return &weights; }

double get_weightsHydrogenMass() { return weights.built ? weights.hydrogenMass : 0.0; }

uint32_t sitesToMask(const char *residues) {
  if (residues == nullptr) return 0;
  // The star counts only as the first character; further on it is looked up like any other symbol.
  // With an alphabet beginning "ACD" the bits are 1, 2 and 4, so "CD" gives 6.
  if (residues[0] == '*') return kAnyResidueSiteMask;
  uint32_t mask = 0;
  for (const char *p = residues; *p != '\0'; ++p) mask |= weights.siteBit[code_of(*p)];
  return mask;
}

void initialise_amino_acid_weights(const char *nTermFormula, const char *cTermFormula,
                                   const char *hydrogenSymbolText, const char *cysModification,
                                   const char *userAminoAcidFormula, MassFunction function) {
  weights.userAminoAcidFormula = userAminoAcidFormula;
  // The later loop writes only the slots it hits, so entries of an earlier build would otherwise
  // survive.
  memset(weights.nominalLookup, 0, sizeof weights.nominalLookup);

  const AminoAcidTable *table = get_aminoAcidTable();
  // This must run before the table's texts are read through the pointer below.
  ensureAminoAcidTable();
  const char *residues = table->residueSymbols;
  const char *sources = table->residueSources;
  for (size_t i = 0; residues[i] != '\0'; ++i) {
    // Results are stored under the residue symbol but computed from its source letter, so a symbol
    // may carry the composition of another letter.
    size_t s = code_of(residues[i]);
    char t = sources[i];
    const char *composition = aminoAcidComposition(t);
    weights.monoisotopicResidueMass[s] = formula_to_monoisotopic_mass(composition);
    weights.averageResidueMass[s] = formula_to_average_mass(composition);
    weights.integerResidueMass[s] =
        integer_mass(formula_to_monoisotopic_mass(aminoAcidComposition(t)), residues[i], composition);
    const char *chain_a = aminoAcidSideChainA(t);
    weights.monoisotopicSideChainA[s] = formula_to_monoisotopic_mass(chain_a);
    weights.averageSideChainA[s] = formula_to_average_mass(chain_a);
    const char *chain_b = aminoAcidSideChainB(t);
    weights.monoisotopicSideChainB[s] = formula_to_monoisotopic_mass(chain_b);
    weights.averageSideChainB[s] = formula_to_average_mass(chain_b);
    // Each bit doubles that of the preceding symbol, so the loop must go through the alphabet in
    // order.
    weights.siteBit[s] = i == 0 ? 1u : weights.siteBit[code_of(residues[i - 1])] * 2u;
  }

  for (const char *r = table->nominalResidues; *r != '\0'; ++r) {
    const char *composition = aminoAcidComposition(*r);
    int n = integer_mass(formula_to_monoisotopic_mass(composition), *r, composition);
    // When two residues truncate to the same integer, the later one in nominalResidues takes the
    // slot.
    if (n >= 0 && n < kNominalLookupSize) weights.nominalLookup[n] = *r;
  }

  weights.residueSymbols = table->residueSymbols;
  weights.residueSources = table->residueSources;
  weights.allSymbols = table->allSymbols;
  weights.allSources = table->allSources;
  weights.waterAverageMass = formula_to_average_mass("O H") + formula_to_average_mass("H");

  weights.nTermFormula = nTermFormula;
  weights.cTermFormula = cTermFormula;
  weights.hydrogenSymbol = hydrogenSymbolText;
  weights.cysModification = cysModification;
  weights.massFunction = function;

  weights.nTermMass = function(nTermFormula);
  weights.cTermMass = function(cTermFormula);
  double h = function(hydrogenSymbolText);
  double h1 = function("H");
  weights.hydrogenMass = h;
  // Swaps the mass of one "H" for that of "h": with the N-terminal formula "H" the result is
  // exactly the mass of "h".
  weights.nTermOffset = weights.nTermMass - (h1 - function("h"));
  weights.mhTerminalSum = weights.nTermMass + weights.cTermMass + h;
  weights.cTermOffset = h1 + weights.cTermMass + h;
  weights.hydrogenAtomMass = h1;

  char one_hydrogen[2] = {hydrogenSymbolText[0], '\0'};
  // The formula text gets the atom "H" even when the masses above were computed with "h", so it
  // can differ from mhTerminalSum by that small amount.
  if (one_hydrogen[0] == 'h') one_hydrogen[0] = 'H';
  // The inner sum lies in the shared buffer; the outer call reads it before writing.
  const char *terminals = add_formulas(nTermFormula, cTermFormula);
  gen_free(weights.mhTerminalFormula, kWeightsContext);
  // The sum must be copied because the next add_formulas call reuses the buffer it lies in.
  weights.mhTerminalFormula = gen_copy_string(add_formulas(terminals, one_hydrogen), kWeightsContext);

  // Any function other than formula_to_average_mass selects the monoisotopic tables and scale.
  bool average = function == formula_to_average_mass;
  weights.massScale = average ? 1.0011413 : 1.00050792;
  weights.selectedResidueMass = average ? weights.averageResidueMass : weights.monoisotopicResidueMass;
  weights.selectedSideChainA = average ? weights.averageSideChainA : weights.monoisotopicSideChainA;
  weights.selectedSideChainB = average ? weights.averageSideChainB : weights.monoisotopicSideChainB;

  for (int i = 0; i < kFixedFormulaMassCount; ++i)
    weights.fixedFormulaMass[i] = function(fixedMassFormulas[i]);
  weights.negatedAmmoniaMass = -function("N H3");
  weights.negatedCysteineMass = -function("C3 H7 N S");
  weights.cnbrResidueDifference =
      weights.selectedResidueMass[code_of(kCNBrResidueSymbol)] - weights.selectedResidueMass[code_of('M')];
  // Comes to zero when the residue C has itself as source, since both terms then use the same
  // composition; another source for C makes it differ.
  weights.cysteineDifference =
      function(aminoAcidComposition('C')) - weights.selectedResidueMass[code_of('C')];
  const char *user_modification = get_userModificationName();
  // For a non-empty name this may read usermod.txt, whose site masks need the site bits filled in
  // above.
  weights.userModificationMass = function(userModificationFormula(user_modification));
  for (int i = 0; i < kSiteMaskCount; ++i) weights.siteMask[i] = sitesToMask(siteMaskTexts[i]);
  weights.userModificationSites = userModificationSites(user_modification);

  gen_free(weights.numberFormat, kWeightsContext);
  gen_free(weights.secondNumberFormat, kWeightsContext);
  weights.numberFormat = gen_copy_string("%.4f", kWeightsContext);
  weights.secondNumberFormat = gen_copy_string("%.4f", kWeightsContext);
  weights.lowMassConstant = 700.0;
  weights.highMassConstant = 830.0;
  // Set last, so get_weightsHydrogenMass gives 0 until a first build has finished.
  weights.built = true;
}

void initialise_usermod() {
  snprintf(usermod_path, sizeof usermod_path, "%susermod.txt", chemistryConfigurationDirectory);
  int64_t count = 0;
  int64_t length = 0;
  char *text = get_file_info(usermod_path, '\n', 4, 1, &count, &length);
  user_mods.text = text;
  // The count is used as a number of four-line records: it sizes the lists and bounds the reading
  // loop.
  size_t n = static_cast<size_t>(count);
  user_mods.names = static_cast<char **>(gen_alloc_zeroed(sizeof(char *) * n, kUsermodContext));
  user_mods.secondLines = static_cast<char **>(gen_alloc_zeroed(sizeof(char *) * n, kUsermodContext));
  user_mods.formulas = static_cast<char **>(gen_alloc_zeroed(sizeof(char *) * n, kUsermodContext));
  user_mods.siteMasks = static_cast<uint32_t *>(gen_alloc_zeroed(sizeof(uint32_t) * n, kUsermodContext));

  // Lines are cut in place at their line feeds; empty lines are passed over.
  char *cursor = text;
  char *end = text + length;
  // Only a line with no characters at all is skipped; one holding just spaces counts towards the
  // four. A last line without a feed is returned as it stands and relies on the text being
  // terminated at its end.
  auto next_line = [&]() -> char * {
    while (cursor < end && *cursor == '\n') ++cursor;
    if (cursor >= end) return nullptr;
    char *line = cursor;
    char *feed = static_cast<char *>(memchr(cursor, '\n', static_cast<size_t>(end - cursor)));
    if (feed == nullptr) {
      cursor = end;
    } else {
      *feed = '\0';
      cursor = feed + 1;
    }
    return line;
  };
  for (int64_t i = 0; i < count; ++i) {
    char *lines[4];
    for (char *&line : lines) {
      line = next_line();
      if (line == nullptr)
        gen_fatal_message(
            "\n<BR>The file %s ends inside its user modification number %lld: each one takes "
            "four non-empty lines.\n<P>Please notify the server administrator about this error "
            "message. ",
            usermod_path, static_cast<long long>(i + 1));
    }
    user_mods.names[i] = lines[0];
    user_mods.secondLines[i] = lines[1];
    user_mods.formulas[i] = lines[2];
    // The mask is fixed here from the current site bits; a later rebuild of the record does not
    // recompute it.
    user_mods.siteMasks[i] = sitesToMask(lines[3]);
    user_mods.count = static_cast<int>(i + 1);
  }
  user_mods.read = true;
}

const char *userModificationFormula(const char *name) {
  if (name == nullptr || name[0] == '\0') return "";
  return user_modifications().formulas[find_user_modification(name)];
}

uint32_t userModificationSites(const char *name) {
  if (name == nullptr || name[0] == '\0') return 0;
  return user_modifications().siteMasks[find_user_modification(name)];
}

const char *get_userModificationPath() { return usermod_path; }

void reset_amino_acid_weights() {
  gen_free(weights.mhTerminalFormula, "reset_amino_acid_weights");
  gen_free(weights.numberFormat, "reset_amino_acid_weights");
  gen_free(weights.secondNumberFormat, "reset_amino_acid_weights");
  // Clearing must follow the frees, as the record holds the only pointers to these texts.
  weights = {};
  const char *context = "reset_amino_acid_weights";
  gen_free(user_mods.names, context);
  gen_free(user_mods.secondLines, context);
  gen_free(user_mods.formulas, context);
  gen_free(user_mods.siteMasks, context);
  // The names, second lines and formulas are pointers into this one block, so freeing it releases
  // them and they must not be freed singly.
  gen_free(user_mods.text, context);
  user_mods = {};
  usermod_path[0] = '\0';
}
