// Fixed, variable and metabolic-label modifications from the modifications section of
// vrconfig.xml, applied to the amino-acid table and the terminal groups while the
// configuration loads; and the lookup of the run's quantitation modification.
//
// All state is process-wide. The lists passed to InitializeModifications are kept (not
// copied) and must live for the run.
#pragma once

#include <cstddef>

struct DomNode;

// Limits of the texts a modification may set; a configuration beyond them ends the run.
constexpr size_t kMaxLabelText = 3;
constexpr size_t kMaxSilacSites = 7;
constexpr size_t kMaxRewrittenFormula = 127;

// Looks each fixed and variable name up and applies it: first the first fixed
// modification that carries an isotope label, then the other fixed ones in order, then,
// for the search types "variable" and "homology" only, the variable ones. Returns 0. A
// name the configuration does not define ends the run. Without a modifications section
// the lists are stored and nothing else happens.
int InitializeModifications(const char *const *fixedNames, int fixedCount,
                            const char *const *varNames, int varCount);

// Applies one fixed modification (selected by name when mod is null). Returns 0.
int applyFixedModification(const char *name, DomNode *mod);

// Defines the lower-case residues of one variable modification, appending each new
// symbol to suffix (a terminated text of at most 31 symbols). Returns the number of
// residue sites seen.
int defineVariableModification(const char *name, DomNode *mod, char *suffix);

// The formula with every occurrence of the label's element replaced by its isotope when
// a label is active and exempt is false; otherwise formula itself. The rewritten text
// lies in a buffer the next rewrite overwrites; one longer than 127 characters ends the
// run.
const char *rewriteForMetabolicLabel(const char *formula, bool exempt);

// The first fixed modification marked for quantitation (its DEQ attribute begins with
// 'M'). When found: *name is the list's name text, *typeCode 1 for DEQType absent or
// "normal", 2 "SILAC", 3 "iTRAQ", 4 "isotope", 0 anything else, *cycleCount the number
// of cycle elements under its first cycles element, and when sites is not null one
// character per site (its term, or else its aa) is appended to the terminated text in
// sites, cut to sitesSize bytes. Returns false when none is marked; *typeCode and
// *cycleCount are 0 then.
bool findQuantitationModification(const char **name, int *typeCode, int *cycleCount,
                                  char *sites, size_t sitesSize);

// Label and SILAC state, as the fixed modifications left it.
bool get_isotopeLabelActive();
const char *get_labelElement();  // "" when no label
const char *get_labelIsotope();
bool get_silacFlag();
const char *get_silacSites();  // residue characters of the SILAC modification's sites
// Masses of the terminal groups of any-residue terminal sites of variable modifications.
double get_nTermVariableDelta();
double get_cTermVariableDelta();

// Forgets all of it. Tests only.
void reset_modifications();
