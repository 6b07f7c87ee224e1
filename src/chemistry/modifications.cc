/*
 * Applies the modifications named for a run to the amino acid records, the terminal masses and the
 * element table. The order matters: an isotope label exchanges element data first, fixed
 * modifications then have their formulas rewritten against it, and variable ones come last and add
 * lower-case residue symbols. One static state carries the label texts, SILAC sites and terminal
 * deltas between these steps, and the accessors read it afterwards. Formula text passes from a
 * node's attribute through the label rewrite and add_formulas, whose shared buffers must be used
 * up before the next call.
 */
#include "chemistry/modifications.h"

#include <cstring>
#include <string>

#include "chemistry/amino_acids.h"
#include "chemistry/config_loader.h"
#include "chemistry/elements.h"
#include "chemistry/xml_dom.h"
#include "codec/escape.h"
#include "params/search_defaults.h"
#include "support/gen.h"

namespace {

struct ModificationState {
  // Both name arrays are borrowed, not copied, so they must outlive the later lookup in
  // findQuantitationModification.
  const char *const *fixedNames;
  int fixedCount;
  const char *const *varNames;
  int varCount;
  bool labelActive;
  // The two label texts stay empty until a label is applied.
  char labelElement[kMaxLabelText + 1];
  char labelIsotope[kMaxLabelText + 1];
  bool silac;
  char silacSites[kMaxSilacSites + 1];
  // Masses in daltons that include the terminus's own atoms, not just the modification's.
  double nTermVariableDelta;
  double cTermVariableDelta;
  char rewriteBuffer[kMaxRewrittenFormula + 1];
};

ModificationState state = {};

// An attribute's text for the length of a scope.
class AttributeText {
 public:
  // Owns the text until the scope ends. text() is meant for use after found(); equals() makes that
  // check itself.
  AttributeText(DomNode *element, const char *name) {
    found_ = getAllocatedStringAttribute(element, name, &text_);
  }
  ~AttributeText() { gen_free(text_, "InitializeModifications"); }
  AttributeText(const AttributeText &) = delete;
  AttributeText &operator=(const AttributeText &) = delete;

  bool found() const { return found_; }
  const char *text() const { return text_; }
  bool equals(const char *value) const { return found_ && strcmp(text_, value) == 0; }

 private:
  char *text_ = nullptr;
  bool found_ = false;
};

// The formula that applies to the sites of a modification: the modification's own, or
// the last one a site or a referenced modification gave, kept for the sites after it.
class FormulaInUse {
 public:
  // Takes node's formula attribute when it has one; true when it had.
  bool take_from(DomNode *node) {
    AttributeText formula(node, "formula");
    // A node without the attribute leaves the earlier formula in place, which is how later sites
    // inherit it.
    if (formula.found()) {
      text_ = formula.text();
      found_ = true;
    }
    return formula.found();
  }
  // Null while no formula was found.
  const std::string *text() const { return found_ ? &text_ : nullptr; }

 private:
  std::string text_;
  bool found_ = false;
};

// Selected nodes for the length of a scope.
class NodeList {
 public:
  // Takes over the list, so a selection can be passed in directly and is released on every return
  // path.
  explicit NodeList(DomNodeList *list) : list_(list) {}
  ~NodeList() { dom_release_list(list_); }
  NodeList(const NodeList &) = delete;
  NodeList &operator=(const NodeList &) = delete;
  int length() const { return dom_list_length(list_); }
  DomNode *item(int index) const { return dom_list_item(list_, index); }

 private:
  DomNodeList *list_;
};

// Selects direct children only. The caller must release the result, which wrapping it in a
// NodeList does.
DomNodeList *sites_of(DomNode *mod) { return dom_select_nodes(mod, "./site", nullptr); }

[[noreturn]] void report_fixed_missing(const char *name) {
  gen_fatal_message(
      "<br><b>Error:</b> Modification '%s' is not defined in vrconfig.<br>Please see Verolith "
      "Help for assistance on how to define custom modifications.<br>",
      html_text_escaped(name));
}

[[noreturn]] void report_variable_missing(const char *name) {
  gen_fatal_message("Modification %s is not defined in vrconfig.xml", html_text_escaped(name));
}

[[noreturn]] void report_modification_problem(const char *name, const char *what) {
  gen_fatal_message(
      "\n<BR>The modification %s in the file %s %s.\n<P>Please notify the server administrator "
      "about this error message. ",
      html_text_escaped(name), chemistryConfigurationPath(), what);
}

[[noreturn]] void report_site_problem(const char *name, int site, const char *what) {
  char text[128];
  snprintf(text, sizeof text, "has no %s at its site number %d", what, site);
  report_modification_problem(name, text);
}

// The formula a site applies; a modification that gives none for a site it changes is
// not usable.
const char *required_formula(const std::string *text, const char *name, int site) {
  if (text == nullptr) report_site_problem(name, site, "formula");
  return text->c_str();
}

// Copies a label attribute into a state field of kMaxLabelText + 1 bytes. Too long a text ends the
// run instead of being cut, because a shortened symbol could name a different element.
void copy_label_text(char *target, const AttributeText &value, const char *name,
                     const char *attribute) {
  if (!value.found()) {
    char what[64];
    snprintf(what, sizeof what, "has an isotope label but no %s attribute", attribute);
    report_modification_problem(name, what);
  }
  if (strlen(value.text()) > kMaxLabelText) {
    char what[96];
    snprintf(what, sizeof what, "has a label %s text longer than %zu characters", attribute,
             kMaxLabelText);
    report_modification_problem(name, what);
  }
  snprintf(target, kMaxLabelText + 1, "%s", value.text());
}

// Rebuilds the site string from scratch, so the last SILAC modification applied decides its
// content. Sites without an aa, such as terminal ones, are passed over. The string stays
// terminated after each step because strchr reads it later.
void collect_silac_sites(const char *name, DomNode *mod) {
  NodeList sites(sites_of(mod));
  size_t used = 0;
  state.silacSites[0] = '\0';
  for (int i = 0; i < sites.length(); ++i) {
    char aa = 0;
    if (!getCharAttribute(sites.item(i), "aa", &aa) || aa == '\0') continue;
    // Checked before writing, so a full string still has room for its terminator.
    if (used == kMaxSilacSites) report_modification_problem(name, "has more than 7 SILAC sites");
    state.silacSites[used++] = aa;
    state.silacSites[used] = '\0';
  }
}

// Changes only ASCII capitals, independent of the locale; other characters come back unchanged.
char lower_case(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

int InitializeModifications(const char *const *fixedNames, int fixedCount,
                            const char *const *varNames, int varCount) {
  state.fixedNames = fixedNames;
  state.fixedCount = fixedNames == nullptr ? 0 : fixedCount;
  state.varNames = varNames;
  state.varCount = varNames == nullptr ? 0 : varCount;
  // The names are already stored at this point, but without a modifications section none of them
  // is looked up or reported as missing.
  if (get_chemistryDocument()->modifications == nullptr) return 0;

  // The label goes first: it changes what every later formula means.
  const char *label_name = nullptr;
  // Only the first fixed modification with an isotope attribute is taken here. The names before it
  // are checked for existence on the way but applied in the next loop.
  for (int i = 0; i < state.fixedCount; ++i) {
    const char *name = state.fixedNames[i];
    DomNode *mod = findModificationNode(name);
    if (mod == nullptr) report_fixed_missing(name);
    if (!dom_has_attribute(mod, "isotope")) continue;
    applyFixedModification(name, mod);
    state.labelActive = true;
    label_name = name;
    break;
  }

  for (int i = 0; i < state.fixedCount; ++i) {
    const char *name = state.fixedNames[i];
    // Compares by text, so a repeated name is skipped too. Applying the label twice would exchange
    // the element data back and undo it.
    if (label_name != nullptr && strcmp(name, label_name) == 0) continue;
    applyFixedModification(name, nullptr);
  }

  const char *search_type = get_searchType();
  // Variable modifications are left alone, and even unknown names among them go unreported, unless
  // the search type is one of these two.
  bool variable_pass = search_type != nullptr && (strcmp(search_type, "variable") == 0 ||
                                                  strcmp(search_type, "homology") == 0);
  if (variable_pass) {
    // Collects the new symbols of all variable modifications, so that the alphabet is extended
    // once, after the last of them.
    char suffix[kMaxAlphabetSymbols + 1] = "";
    for (int i = 0; i < state.varCount; ++i) {
      const char *name = state.varNames[i];
      DomNode *mod = findModificationNode(name);
      if (mod == nullptr) report_variable_missing(name);
      defineVariableModification(name, mod, suffix);
    }
    if (suffix[0] != '\0') appendAminoAcidSymbols(suffix);
  }

  // Runs after every formula change above, since values derived from the residue records would
  // otherwise be out of date.
  if (state.fixedCount > 0 || variable_pass) {
    refreshAverageResidueMasses();
    refreshAminoAcidPkTables();
  }
  return 0;
}

// Applies one fixed modification; a null mod is looked up by name. SILAC sites are collected
// first, even for a cyclic modification. A label ends the work after the element exchange, so its
// sites are not read. Otherwise each site changes a terminus or a residue record, and a cyclic
// modification changes neither.
int applyFixedModification(const char *name, DomNode *mod) {
  if (mod == nullptr) {
    mod = findModificationNode(name);
    if (mod == nullptr) report_fixed_missing(name);
  }
  AttributeText deq_type(mod, "DEQType");
  if (deq_type.equals("SILAC")) {
    state.silac = true;
    collect_silac_sites(name, mod);
  }
  AttributeText type(mod, "type");
  bool cyclic = type.equals("cyclic");

  if (!cyclic && dom_has_attribute(mod, "isotope")) {
    AttributeText element(mod, "element");
    AttributeText isotope(mod, "isotope");
    copy_label_text(state.labelElement, element, name, "element");
    copy_label_text(state.labelIsotope, isotope, name, "isotope");
    // From here on the element's symbol stands for the isotope's masses and the isotope's symbol
    // for the element's former ones. The average residue masses must follow at once.
    swapElementData(state.labelElement, state.labelIsotope);
    refreshAverageResidueMasses();
    return 0;
  }

  FormulaInUse formula_in_use;
  bool mod_has_formula = formula_in_use.take_from(mod);
  bool exempt = dom_has_attribute(mod, "useMetabolicIsotope");

  NodeList sites(sites_of(mod));
  for (int i = 0; i < sites.length(); ++i) {
    DomNode *site = sites.item(i);
    int number = i + 1;
    // A formula on the modification itself takes precedence over those of its sites. Without one,
    // each site may replace the formula, and a site that has none uses that of the site before it.
    if (!mod_has_formula && !cyclic) formula_in_use.take_from(site);
    const std::string *text = formula_in_use.text();
    char term = 0;
    // term is looked at before aa, so a site with both counts as terminal. Values other than n and
    // c change nothing.
    if (getCharAttribute(site, "term", &term)) {
      if (cyclic) continue;
      if (term == 'n') {
        const char *rewritten = rewriteForMetabolicLabel(required_formula(text, name, number), exempt);
        // The terminus's own hydrogen is added to the modification. For example, C2 H2 O becomes
        // two carbons, three hydrogens and one oxygen. The C terminus below gets O H in the same
        // way.
        put_n_term(name, add_formulas("H", rewritten));
      } else if (term == 'c') {
        const char *rewritten = rewriteForMetabolicLabel(required_formula(text, name, number), exempt);
        put_c_term(name, add_formulas("O H", rewritten));
      }
      continue;
    }
    char aa = 0;
    if (!getCharAttribute(site, "aa", &aa) || aa == '\0')
      report_site_problem(name, number, "aa or term attribute");
    // Stands before the cyclic check, so a cyclic modification on C is recorded here although the
    // residue stays unchanged.
    if (aa == 'C') set_cysModification(gen_copy_string(name, "InitializeModifications"));
    if (cyclic) continue;
    AminoAcidRecord *record = aminoAcidRecord(aa);
    DefineAminoAcid(record, site,
                    rewriteForMetabolicLabel(required_formula(text, name, number), exempt));
  }
  return 0;
}

// Once a label is active, the element's symbol carries the label's masses. Writing the isotope's
// symbol instead gives the modification's atoms their natural masses, while an exempt formula
// keeps the label's. With label texts N and Nx, "C2 H3 N O" becomes "C2 H3 Nx O". The result is
// either the argument itself or the shared buffer, which the next rewrite overwrites.
const char *rewriteForMetabolicLabel(const char *formula, bool exempt) {
  if (!state.labelActive || exempt || formula == nullptr) return formula;
  size_t element_length = strlen(state.labelElement);
  // A cyclic modification with an isotope attribute makes the label active without setting its
  // texts. An empty text would match everywhere without advancing, and the loop would not end.
  if (element_length == 0) return formula;
  // Built aside first: formula may be the buffer itself.
  std::string rewritten;
  for (const char *p = formula; *p != '\0';) {
    // Only the input is scanned, so an element symbol inside the inserted isotope text is not
    // replaced again.
    if (strncmp(p, state.labelElement, element_length) == 0) {
      rewritten += state.labelIsotope;
      p += element_length;
    } else {
      rewritten += *p++;
    }
  }
  if (rewritten.size() > kMaxRewrittenFormula)
    gen_fatal_message(
        "\n<BR>The formula %s becomes longer than %zu characters under the metabolic label "
        "%s.\n<P>Please notify the server administrator about this error message. ",
        html_text_escaped(formula), kMaxRewrittenFormula,
        html_text_escaped(state.labelIsotope));
  memcpy(state.rewriteBuffer, rewritten.c_str(), rewritten.size() + 1);
  return state.rewriteBuffer;
}

// Adds one lower-case residue per site of a variable modification and appends its symbol to
// suffix, which must be terminated and hold kMaxAlphabetSymbols + 1 bytes. Sites with aa '*' set a
// terminal delta instead. The return value counts residue sites, including those whose symbol was
// already taken.
int defineVariableModification(const char *name, DomNode *mod, char *suffix) {
  ChemistryDocument *chemistry = get_chemistryDocument();
  FormulaInUse formula_in_use;
  formula_in_use.take_from(mod);
  bool exempt = dom_has_attribute(mod, "useMetabolicIsotope");
  // The mod whose formula was looked up last: the mod itself, or a ref mod of a site.
  DomNode *formula_source = mod;
  DomNode *ref_mod = nullptr;
  int residue_sites = 0;

  NodeList sites(sites_of(mod));
  for (int i = 0; i < sites.length(); ++i) {
    DomNode *site = sites.item(i);
    // A site with a resolvable ref reads its term, chains and pK values from the first site of the
    // referenced modification, but its aa still comes from the site itself.
    DomNode *attributes = site;
    int number = i + 1;
    char aa = 0;
    bool has_aa = getCharAttribute(site, "aa", &aa);

    AttributeText ref(site, "ref");
    DomNode *found = ref.found() ? findModificationNode(ref.text()) : nullptr;
    if (found != nullptr) {
      ref_mod = found;
      formula_source = found;
      formula_in_use.take_from(found);
      DomNode *first_site = dom_select_single_node(found, "./site", nullptr);
      if (first_site != nullptr) attributes = first_site;
    }
    // Consulted only when the modification looked up last has no formula of its own. After a ref
    // that is the referenced one, also for following sites without a ref.
    if (!dom_has_attribute(formula_source, "formula")) formula_in_use.take_from(attributes);
    const std::string *text = formula_in_use.text();
    char term = 0;
    bool has_term = getCharAttribute(attributes, "term", &term);

    if (has_aa && aa == '*') {
      if (has_term && (term == 'c' || term == '$')) {
        const char *rewritten = rewriteForMetabolicLabel(required_formula(text, name, number), exempt);
        // Stored as a mass, not a formula, so a later '*' site for the same end replaces it.
        state.cTermVariableDelta = massFunction(add_formulas("O H", rewritten));
      } else if (has_term && (term == 'n' || term == '^')) {
        const char *rewritten = rewriteForMetabolicLabel(required_formula(text, name, number), exempt);
        state.nTermVariableDelta = massFunction(add_formulas("H", rewritten));
      }
      continue;
    }
    if (!has_aa || aa == '\0') report_site_problem(name, number, "aa attribute");

    ++residue_sites;
    char modified = lower_case(aa);
    AminoAcidRecord *record = aminoAcidRecord(modified);
    // The first modification to claim a symbol keeps it: once S has given s, another modification
    // on S leaves that record unchanged.
    if (record->symbol != 0) continue;
    AminoAcidRecord *residue = aminoAcidRecord(aa);

    // The residue's own composition, before this modification.
    char base[kMaxRewrittenFormula + 1];
    const char *base_text = nullptr;
    std::string file_formula;
    // A SILAC residue starts from its record's current formula, so the variable modification is
    // added on top of the labelled composition. Other residues start from the formula in the
    // configuration.
    if (state.silac && strchr(state.silacSites, aa) != nullptr) {
      base_text = residue->formula;
      if (base_text == nullptr) base_text = aminoAcidComposition(aa);
    } else {
      char symbol[2] = {aa, '\0'};
      DomNode *element = dom_select_single_node(chemistry->aminoAcids, "aa[@symbol=$value]", symbol);
      if (element == nullptr) {
        char what[160];
        snprintf(what, sizeof what,
                 "names at its site number %d the residue %s, which has no aa element", number,
                 html_text_escaped(symbol));
        report_modification_problem(name, what);
      }
      AttributeText formula(element, "formula");
      if (!formula.found()) {
        char what[160];
        snprintf(what, sizeof what,
                 "names at its site number %d the residue %s, whose aa element has no formula",
                 number, html_text_escaped(symbol));
        report_modification_problem(name, what);
      }
      // Not rewritten for a metabolic label: the label element already holds the label's
      // masses, so the unmodified residue carries the label as every residue does.
      // Rewriting it would give the modified residue natural atoms in a labelled run.
      file_formula = formula.text();
      base_text = file_formula.c_str();
    }
    // Ends the run here because the copy below would silently cut the text and give a wrong mass.
    if (strlen(base_text) > kMaxRewrittenFormula) {
      char what[160];
      snprintf(what, sizeof what, "has a residue formula longer than %zu characters at its site number %d",
               kMaxRewrittenFormula, number);
      report_modification_problem(name, what);
    }
    snprintf(base, sizeof base, "%s", base_text);

    record->symbol = modified;
    size_t length = strlen(suffix);
    // The last symbol accepted goes to index kMaxAlphabetSymbols - 1, which leaves the final byte
    // for the terminator.
    if (length >= static_cast<size_t>(kMaxAlphabetSymbols))
      report_modification_problem(name, "adds more residue symbols than an alphabet holds");
    suffix[length] = modified;
    suffix[length + 1] = '\0';
    if (record->id == nullptr) {
      if (ref_mod != nullptr)
        getAllocatedStringAttribute(ref_mod, "id", &record->id);
      else
        record->id = gen_copy_string(name, "DefineAminoAcid");
    }

    // Adds the modification to the residue: C3 H5 N O2 with H O3 P gives C3 H6 N1 O5 P1. The sum
    // lies in add_formulas' buffer, hence the copy into the record.
    const char *sum = add_formulas(base, rewriteForMetabolicLabel(required_formula(text, name, number), exempt));
    gen_free(record->formula, "InitializeModifications");
    record->formula = gen_copy_string(sum, "InitializeModifications");

    struct Chain {
      const char *name;
      char **target;
      const char *inherited;
    };
    const Chain chains[] = {{"AChain", &record->AChain, residue->AChain},
                            {"BChain", &record->BChain, residue->BChain}};
    for (const Chain &chain : chains) {
      char *value = nullptr;
      // An inherited chain is copied, because each record frees its own text.
      if (!getAllocatedStringAttribute(attributes, chain.name, &value) && chain.inherited != nullptr)
        value = gen_copy_string(chain.inherited, "InitAminoAcids");
      gen_free(*chain.target, "InitializeModifications");
      *chain.target = value;
    }
    struct Pk {
      const char *name;
      double *target;
      double inherited;
    };
    const Pk pks[] = {{"pkCterm", &record->pkCterm, residue->pkCterm},
                      {"pkNterm", &record->pkNterm, residue->pkNterm},
                      {"pkAside", &record->pkAside, residue->pkAside},
                      {"pkBside", &record->pkBside, residue->pkBside}};
    for (const Pk &pk : pks) {
      // Starts from the unmodified residue's value before the attribute is read.
      double value = pk.inherited;
      getDoubleAttribute(attributes, pk.name, &value);
      *pk.target = value;
    }
  }
  return residue_sites;
}

// Finds the first fixed modification whose DEQ text begins with M. On false, the type and cycle
// count are 0 and name is untouched. An unrecognised DEQType still returns true, with type 0. Site
// letters are appended to what sites already holds, so the caller must initialise it.
bool findQuantitationModification(const char **name, int *typeCode, int *cycleCount,
                                  char *sites, size_t sitesSize) {
  *typeCode = 0;
  *cycleCount = 0;
  DomNode *mod = nullptr;
  const char *mod_name = nullptr;
  for (int i = 0; i < state.fixedCount && mod == nullptr; ++i) {
    DomNode *candidate = findModificationNode(state.fixedNames[i]);
    if (candidate == nullptr) continue;
    AttributeText deq(candidate, "DEQ");
    if (deq.found() && deq.text()[0] == 'M') {
      mod = candidate;
      mod_name = state.fixedNames[i];
    }
  }
  if (mod == nullptr) return false;
  *name = mod_name;

  AttributeText deq_type(mod, "DEQType");
  if (!deq_type.found() || deq_type.equals("normal"))
    *typeCode = 1;
  else if (deq_type.equals("SILAC"))
    *typeCode = 2;
  else if (deq_type.equals("iTRAQ"))
    *typeCode = 3;
  else if (deq_type.equals("isotope"))
    *typeCode = 4;

  DomNode *cycles = dom_first_descendant_by_tag_name(mod, "cycles");
  if (cycles != nullptr) {
    // Counts the cycle elements below the first cycles element only; without one the count stays
    // 0.
    NodeList cycle_list(dom_elements_by_tag_name(cycles, "cycle"));
    *cycleCount = cycle_list.length();
  }

  if (sites != nullptr && sitesSize > 0) {
    size_t used = strnlen(sites, sitesSize);
    // Text that fills the buffer without a terminator loses its last character to one.
    if (used == sitesSize) used = sitesSize - 1;
    sites[used] = '\0';
    NodeList site_list(sites_of(mod));
    // Stops while a byte is left for the terminator: a buffer of 4 already holding one letter
    // takes two more, and further sites are dropped.
    for (int i = 0; i < site_list.length() && used + 1 < sitesSize; ++i) {
      char c = 0;
      // The terminal letter is preferred; aa is read only when there is none.
      if (!getCharAttribute(site_list.item(i), "term", &c) || c == '\0')
        getCharAttribute(site_list.item(i), "aa", &c);
      if (c == '\0') continue;
      sites[used++] = c;
      sites[used] = '\0';
    }
  }
  return true;
}

bool get_isotopeLabelActive() { return state.labelActive; }
// The text accessors return pointers into the state, so their content changes with a later label,
// SILAC modification or reset.
const char *get_labelElement() { return state.labelElement; }
const char *get_labelIsotope() { return state.labelIsotope; }
bool get_silacFlag() { return state.silac; }
const char *get_silacSites() { return state.silacSites; }
double get_nTermVariableDelta() { return state.nTermVariableDelta; }
double get_cTermVariableDelta() { return state.cTermVariableDelta; }

// Clears only this state. Exchanged element data and changed residue records stay as they are.
void reset_modifications() { state = {}; }
