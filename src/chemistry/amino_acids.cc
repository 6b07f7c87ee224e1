#include "chemistry/amino_acids.h"

#include <cstdlib>
#include <cstring>

#include "chemistry/config_loader.h"
#include "chemistry/elements.h"
#include "chemistry/xml_dom.h"
#include "codec/escape.h"
#include "codec/number_text.h"
#include "params/search_defaults.h"
#include "support/gen.h"

namespace {

constexpr const char *kAlphabetContext = "CChemConfig";
constexpr size_t kAlphabetSize = kMaxAlphabetSymbols + 1;

AminoAcidTable amino_acids = {};

[[noreturn]] void report_section_missing() {
  gen_fatal_error("\nFailure while reading <aminoAcids> section in msparams_dir/vrconfig.xml\n");
}

char *new_alphabet(const char *initial) {
  char *alphabet = static_cast<char *>(gen_alloc_zeroed(kAlphabetSize, kAlphabetContext));
  if (initial != nullptr) memcpy(alphabet, initial, strlen(initial));
  return alphabet;
}

// A residue symbol as a text of its own, for the messages that name it.
struct SymbolText {
  char text[2];
};
SymbolText symbol_text(char symbol) { return SymbolText{{symbol, '\0'}}; }

[[noreturn]] void report_alphabet_full(char symbol) {
  gen_fatal_message(
      "\n<BR>The amino acid %s cannot be added: an amino-acid alphabet holds at most %d "
      "symbols.\n<P>Please notify the server administrator about this error message. ",
      html_text_escaped(symbol_text(symbol).text), kMaxAlphabetSymbols);
}

void append_symbol(char *alphabet, char symbol) {
  size_t length = strlen(alphabet);
  if (length >= static_cast<size_t>(kMaxAlphabetSymbols)) report_alphabet_full(symbol);
  alphabet[length] = symbol;
  alphabet[length + 1] = '\0';
}

// A pK attribute: its number when present with a non-empty text, else -98.0.
double read_pk(DomNode *element, const char *name) {
  char *text = nullptr;
  if (!getAllocatedStringAttribute(element, name, &text)) return kMissingPk;
  double value = text[0] != '\0' ? read_decimal_text(text) : kMissingPk;
  gen_free(text, "DefineAminoAcid");
  return value;
}

void replace_chain(char **chain, DomNode *element, const char *name) {
  if (!dom_has_attribute(element, name)) return;
  char *text = nullptr;
  getAllocatedStringAttribute(element, name, &text);
  gen_free(*chain, "DefineAminoAcid");
  *chain = text;
}

bool begins_validly(const char *chain) {
  if (chain == nullptr) return false;
  char c = chain[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '0';
}

void release_record(AminoAcidRecord *record) {
  const char *context = "reset_amino_acids";
  gen_free(record->id, context);
  gen_free(record->formula, context);
  gen_free(record->AChain, context);
  gen_free(record->BChain, context);
}

}  // namespace

AminoAcidTable *get_aminoAcidTable() { return &amino_acids; }

AminoAcidRecord *aminoAcidRecord(char symbol) {
  ensureAminoAcidTable();
  unsigned char code = static_cast<unsigned char>(symbol);
  if (code >= kAminoAcidSymbolCount)
    gen_fatal_message(
        "\n<BR>The amino-acid symbol with code %u is not a 7-bit ASCII character (file %s).\n"
        "<P>Please notify the server administrator about this error message. ",
        static_cast<unsigned>(code), chemistryConfigurationPath());
  return &amino_acids.records[code];
}

int InitAminoAcids() {
  amino_acids.allSymbols = new_alphabet("ABCDEFGHIKLMNPQRSTVWXYZ");
  amino_acids.allSources = new_alphabet("ADCDEFGHIKLMNPQRSTVWLYE");
  amino_acids.residueSymbols = new_alphabet("ACDEFGHIKLMNPQRSTVWXY");
  amino_acids.residueSources = new_alphabet("ACDEFGHIKLMNPQRSTVWLY");
  amino_acids.nominalResidues = new_alphabet(nullptr);

  bool cnbr = strcmp(get_enzymeName(), "CNBr") == 0;
  if (cnbr && strchr(amino_acids.residueSymbols, kCNBrResidueSymbol) == nullptr) {
    append_symbol(amino_acids.residueSymbols, kCNBrResidueSymbol);
    append_symbol(amino_acids.residueSources, kCNBrResidueSymbol);
  }
  memcpy(amino_acids.nominalResidues, "ACDEFGHLMNPQRSTVWY", strlen("ACDEFGHLMNPQRSTVWY"));

  ChemistryDocument *chemistry = get_chemistryDocument();
  DomNode *section = dom_first_element_by_tag_name(chemistry->document, "aminoAcids");
  if (section == nullptr) report_section_missing();
  chemistry->aminoAcids = section;

  amino_acids.records = static_cast<AminoAcidRecord *>(gen_alloc_zeroed(
      sizeof(AminoAcidRecord) * kAminoAcidSymbolCount, "Function: InitAminoAcids"));

  DomNodeList *elements = dom_elements_by_tag_name(section, "aa");
  for (int i = 0; i < dom_list_length(elements); ++i) {
    DomNode *element = dom_list_item(elements, i);
    char symbol = 0;
    if (!getCharAttribute(element, "symbol", &symbol) || symbol == '\0') {
      dom_release_list(elements);
      gen_fatal_message(
          "\n<BR>The aa element number %d of the aminoAcids section in the file %s has no "
          "symbol.\n<P>Please notify the server administrator about this error message. ",
          i + 1, chemistryConfigurationPath());
    }
    if (!cnbr && symbol == kCNBrResidueSymbol) continue;
    AminoAcidRecord *record = aminoAcidRecord(symbol);
    record->symbol = symbol;
    gen_free(record->id, "InitAminoAcids");
    getAllocatedStringAttribute(element, "id", &record->id);
    DefineAminoAcid(record, element, nullptr);
  }
  dom_release_list(elements);

  const char *user_formula = get_userAminoAcidFormula();
  if (user_formula != nullptr && user_formula[0] != '\0') {
    AminoAcidRecord *record = aminoAcidRecord(kUserAminoAcidSymbol);
    release_record(record);
    *record = AminoAcidRecord{.id = gen_copy_string("UserAA", "InitAminoAcids"),
                              .symbol = kUserAminoAcidSymbol,
                              .formula = gen_copy_string(user_formula, "InitAminoAcids"),
                              .AChain = nullptr,
                              .BChain = nullptr,
                              .pkCterm = kMissingPk,
                              .pkNterm = kMissingPk,
                              .pkAside = kMissingPk,
                              .pkBside = kMissingPk};
    append_symbol(amino_acids.residueSymbols, kUserAminoAcidSymbol);
    append_symbol(amino_acids.residueSources, kUserAminoAcidSymbol);
    append_symbol(amino_acids.nominalResidues, kUserAminoAcidSymbol);
    append_symbol(amino_acids.allSymbols, kUserAminoAcidSymbol);
    append_symbol(amino_acids.allSources, kUserAminoAcidSymbol);
  }

  refreshAverageResidueMasses();
  refreshAminoAcidPkTables();
  return 0;
}

int DefineAminoAcid(AminoAcidRecord *record, DomNode *element, const char *addedFormula) {
  bool extended = record->formula != nullptr && addedFormula != nullptr;
  if (extended) {
    const char *sum = add_formulas(record->formula, addedFormula);
    gen_free(record->formula, "DefineAminoAcid");
    record->formula = gen_copy_string(sum, "DefineAminoAcid");
  } else {
    gen_free(record->formula, "DefineAminoAcid");
    getAllocatedStringAttribute(element, "formula", &record->formula);
  }

  replace_chain(&record->AChain, element, "AChain");
  replace_chain(&record->BChain, element, "BChain");

  struct PkField {
    const char *name;
    double *value;
  };
  const PkField fields[] = {{"pkCterm", &record->pkCterm},
                            {"pkNterm", &record->pkNterm},
                            {"pkAside", &record->pkAside},
                            {"pkBside", &record->pkBside}};
  for (const PkField &field : fields) {
    if (extended && !dom_has_attribute(element, field.name)) continue;
    *field.value = read_pk(element, field.name);
  }
  return 0;
}

void ensureAminoAcidTable() {
  if (amino_acids.records == nullptr || get_chemistryDocument()->aminoAcids == nullptr)
    report_section_missing();
}

const char *aminoAcidComposition(char symbol) {
  AminoAcidRecord *record = aminoAcidRecord(symbol);
  if (record->formula == nullptr)
    gen_fatal_message(
        "\nThere is no ElementalComposition entry in the file msparams_lith/vrconfig.xml for "
        "the amino acid %s.\n<P>Please notify the server administrator about this error "
        "message. ",
        html_text_escaped(symbol_text(symbol).text));
  return record->formula;
}

namespace {

// Side chain which ('A' or 'B') of the amino acid, as its record holds it.
const char *side_chain(char symbol, char which) {
  AminoAcidRecord *record = aminoAcidRecord(symbol);
  const char *chain = which == 'A' ? record->AChain : record->BChain;
  if (!begins_validly(chain))
    gen_fatal_message(
        "\nThere is not a valid SideChain%cElementalComposition entry in the file "
        "msparams_lith/vrconfig.xml for the amino acid %s.\n<P>Please notify the server "
        "administrator about this error message. ",
        which, html_text_escaped(symbol_text(symbol).text));
  return chain;
}

}  // namespace

const char *aminoAcidSideChainA(char symbol) {
  if (symbol == kUserAminoAcidSymbol) return "H1";
  return side_chain(symbol, 'A');
}

const char *aminoAcidSideChainB(char symbol) {
  if (symbol == kUserAminoAcidSymbol) return "0";
  return side_chain(symbol, 'B');
}

int aminoAcidPkValues(char symbol, double *pkCterm, double *pkNterm, double *pkAside,
                      double *pkBside) {
  if (symbol == kUserAminoAcidSymbol) {
    *pkCterm = *pkNterm = *pkAside = *pkBside = kMissingPk;
    return 0;
  }
  AminoAcidRecord *record = aminoAcidRecord(symbol);
  *pkCterm = record->pkCterm;
  *pkNterm = record->pkNterm;
  *pkAside = record->pkAside;
  *pkBside = record->pkBside;
  return 0;
}

void appendAminoAcidSymbols(const char *suffix) {
  for (const char *p = suffix; *p != '\0'; ++p) {
    append_symbol(amino_acids.allSymbols, *p);
    append_symbol(amino_acids.allSources, *p);
    append_symbol(amino_acids.residueSymbols, *p);
    append_symbol(amino_acids.residueSources, *p);
  }
}

void refreshAverageResidueMasses() {
  for (size_t i = 0; amino_acids.allSymbols[i] != '\0'; ++i) {
    unsigned char symbol = static_cast<unsigned char>(amino_acids.allSymbols[i]);
    char source = amino_acids.allSources[i];
    amino_acids.averageResidueMasses[symbol % kAminoAcidSymbolCount] =
        formula_to_average_mass(aminoAcidComposition(source));
  }
}

void refreshAminoAcidPkTables() {
  for (size_t i = 0; amino_acids.allSymbols[i] != '\0'; ++i) {
    unsigned char symbol = static_cast<unsigned char>(amino_acids.allSymbols[i]);
    size_t at = symbol % kAminoAcidSymbolCount;
    aminoAcidPkValues(amino_acids.allSources[i], &amino_acids.pkCterm[at],
                      &amino_acids.pkNterm[at], &amino_acids.pkAside[at],
                      &amino_acids.pkBside[at]);
  }
}

void reset_amino_acids() {
  const char *context = "reset_amino_acids";
  if (amino_acids.records != nullptr)
    for (int i = 0; i < kAminoAcidSymbolCount; ++i) release_record(&amino_acids.records[i]);
  gen_free(amino_acids.records, context);
  gen_free(amino_acids.allSymbols, context);
  gen_free(amino_acids.allSources, context);
  gen_free(amino_acids.residueSymbols, context);
  gen_free(amino_acids.residueSources, context);
  gen_free(amino_acids.nominalResidues, context);
  amino_acids = {};
}
