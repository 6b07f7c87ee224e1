#include "chemistry/elements.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "chemistry/config_loader.h"
#include "chemistry/xml_dom.h"
#include "codec/escape.h"
#include "codec/number_text.h"
#include "support/gen.h"

const char *const hydrogenSymbol = "H";
const MassFunction massFunction = formula_to_monoisotopic_mass;

MassFunction get_massFunction() { return massFunction; }

namespace {

constexpr const char *kTableContext = "Function: initialise_mass_calculations";
constexpr int kMaxSymbolLetters = 3;
constexpr int kMaxTerms = 100;
constexpr size_t kMaxSymbolText = 1000;

ElementTable table = {};
bool table_filled = false;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A signed decimal count at *cursor (a digit or '-'), as strtol reads it: a '-' without a
// digit after it reads as 0 and is left in place. Counts beyond int saturate.
int read_count(const char **cursor) {
  return clamp_to_int32(read_integer_text(*cursor, cursor));
}

// One term of a formula: the letter run at *cursor and its count. The caller walks the
// text with next_term_follows, which applies the rule that ends a formula.
struct Term {
  const char *symbol;  // not terminated
  int length;
  int count;
};

Term read_term(const char **cursor) {
  Term term = {*cursor, 0, 1};
  const char *p = *cursor;
  while (is_letter(*p)) ++p;
  term.length = static_cast<int>(p - term.symbol);
  if (term.length > 0 && (is_digit(*p) || *p == '-')) term.count = read_count(&p);
  *cursor = p;
  return term;
}

// Consumes one character; the formula goes on only when that was a blank with more text
// after it.
bool next_term_follows(const char **cursor) {
  char consumed = **cursor;
  if (consumed == '\0') return false;
  ++*cursor;
  return consumed == ' ' && **cursor != '\0';
}

int find_element(const char *symbol) {
  for (int i = 0; i < table.count; ++i)
    if (strcmp(table.symbols[i], symbol) == 0) return i;
  return -1;
}

[[noreturn]] void report_element_problem(const char *what, int number, const char *symbol) {
  gen_fatal_message(
      "\n<BR>Element number %d (%s) of the elements section in the file %s %s.\n<P>Please "
      "notify the server administrator about this error message. ",
      number, html_text_escaped(symbol), chemistryConfigurationPath(), what);
}

bool valid_symbol(const char *symbol) {
  size_t length = strlen(symbol);
  if (length == 0 || length > kMaxSymbolLetters) return false;
  for (size_t i = 0; i < length; ++i)
    if (!is_letter(symbol[i])) return false;
  return true;
}

void read_element(DomNode *element, int index) {
  int number = index + 1;
  char *symbol = nullptr;
  if (!getAllocatedStringAttribute(element, "symbol", &symbol))
    report_element_problem("has no symbol attribute", number, "no symbol");
  table.symbols[index] = symbol;
  if (!valid_symbol(symbol))
    report_element_problem("has a symbol that is not one to three letters", number, symbol);
  if (!getIntAttribute(element, "valency", &table.valencies[index]))
    report_element_problem("has no valency attribute", number, symbol);

  DomNodeList *isotopes = dom_elements_by_tag_name(element, "isotope");
  int count = dom_list_length(isotopes);
  if (count == 0) {
    dom_release_list(isotopes);
    report_element_problem("has no isotope", number, symbol);
  }
  table.isotopeCounts[index] = count;
  table.isotopeMasses[index] =
      static_cast<double *>(gen_alloc_zeroed(sizeof(double) * count, kTableContext));
  table.isotopeAbundances[index] =
      static_cast<double *>(gen_alloc_zeroed(sizeof(double) * count, kTableContext));
  double average = 0.0;
  for (int i = 0; i < count; ++i) {
    DomNode *isotope = dom_list_item(isotopes, i);
    double mass = 0.0;
    double abundance = 0.0;
    bool has_mass = getDoubleAttribute(isotope, "mass", &mass);
    bool has_abundance = getDoubleAttribute(isotope, "abund", &abundance);
    if (!has_mass || !has_abundance) {
      dom_release_list(isotopes);
      report_element_problem(has_mass ? "has an isotope without an abund attribute"
                                      : "has an isotope without a mass attribute",
                             number, symbol);
    }
    table.isotopeMasses[index][i] = mass;
    table.isotopeAbundances[index][i] = abundance;
    average += abundance * mass;
  }
  dom_release_list(isotopes);
  table.monoisotopicMasses[index] = table.isotopeMasses[index][0];
  table.averageMasses[index] = average;
}

}  // namespace

const ElementTable *get_elementTable() { return &table; }

int initialise_mass_calculations() {
  ChemistryDocument *chemistry = get_chemistryDocument();
  if (!chemistry->loaded) loadChemistryConfiguration(nullptr, 0, nullptr, 0);
  // Loading evaluates residue masses, which may have filled the table already.
  if (table_filled) return 0;
  DomNode *section = dom_first_element_by_tag_name(chemistry->document, "elements");
  if (section == nullptr) return -1;

  DomNodeList *elements = dom_elements_by_tag_name(section, "element");
  int count = dom_list_length(elements);
  size_t n = static_cast<size_t>(count);
  table.symbols = static_cast<char **>(gen_alloc_zeroed(sizeof(char *) * n, kTableContext));
  table.valencies = static_cast<int *>(gen_alloc_zeroed(sizeof(int) * n, kTableContext));
  table.isotopeCounts = static_cast<int *>(gen_alloc_zeroed(sizeof(int) * n, kTableContext));
  table.isotopeMasses = static_cast<double **>(gen_alloc_zeroed(sizeof(double *) * n, kTableContext));
  table.isotopeAbundances =
      static_cast<double **>(gen_alloc_zeroed(sizeof(double *) * n, kTableContext));
  table.monoisotopicMasses = static_cast<double *>(gen_alloc_zeroed(sizeof(double) * n, kTableContext));
  table.averageMasses = static_cast<double *>(gen_alloc_zeroed(sizeof(double) * n, kTableContext));
  // The count grows with each entry read, so a reset after a rejected entry releases
  // exactly what was allocated.
  for (int i = 0; i < count; ++i) {
    table.count = i + 1;
    read_element(dom_list_item(elements, i), i);
  }
  dom_release_list(elements);
  table.count = count;
  table_filled = true;
  return 0;
}

void ensureElementTable() {
  if (table_filled) return;
  if (initialise_mass_calculations() != 0 || !table_filled)
    gen_fatal_error("\nFailure while reading <elements> section in msparams_dir_/vrconfig.xml");
}

int *formula_to_multiplier_list(const char *formula) {
  ensureElementTable();
  int *counts = static_cast<int *>(
      gen_alloc_zeroed(sizeof(int) * static_cast<size_t>(table.count), "formula_to_multiplier_list"));
  if (formula == nullptr) return counts;
  const char *cursor = formula;
  while (*cursor != '\0') {
    Term term = read_term(&cursor);
    if (term.length > 0) {
      bool matched = false;
      if (term.length <= kMaxSymbolLetters) {
        char symbol[kMaxSymbolLetters + 1];
        memcpy(symbol, term.symbol, static_cast<size_t>(term.length));
        symbol[term.length] = '\0';
        for (int i = 0; i < table.count; ++i) {
          if (strcmp(table.symbols[i], symbol) == 0) {
            counts[i] = term.count;
            matched = true;
          }
        }
      }
      if (!matched) {
        std::string symbol(term.symbol, static_cast<size_t>(term.length));
        const char *escaped = html_text_escaped(symbol.c_str());
        printf("\n<BR>temp_element: %s", escaped);
        fflush(stdout);
        gen_free(counts, "formula_to_multiplier_list");
        gen_fatal_message(
            "\nThe element: %s is not defined in the file %s. The element was present in the "
            "formula: %s. \n<P>Please notify the server administrator about this error message. ",
            escaped, chemistryConfigurationPath(), html_text_escaped(formula));
      }
    }
    if (!next_term_follows(&cursor)) break;
  }
  return counts;
}

double formula_to_numeric(const char *formula, const double *masses) {
  int *counts = formula_to_multiplier_list(formula);
  double mass = 0.0;
  for (int i = 0; i < table.count; ++i) mass += counts[i] * masses[i];
  gen_free(counts, "formula_to_numeric");
  return mass;
}

double formula_to_monoisotopic_mass(const char *formula) {
  ensureElementTable();
  return formula_to_numeric(formula, table.monoisotopicMasses);
}

double formula_to_average_mass(const char *formula) {
  ensureElementTable();
  return formula_to_numeric(formula, table.averageMasses);
}

namespace {

struct TermList {
  int count;
  int symbolStart[kMaxTerms];
  int symbolLength[kMaxTerms];
  long long counts[kMaxTerms];
  char symbolText[kMaxSymbolText];
  size_t symbolUsed;
};

[[noreturn]] void report_formula_too_long(const char *formula, const char *what) {
  gen_fatal_message(
      "\n<BR>The formula %s %s, more than a formula sum can hold.\n<P>Please notify the "
      "server administrator about this error message. ",
      html_text_escaped(formula), what);
}

void split_terms(const char *formula, TermList *terms) {
  terms->count = 0;
  terms->symbolUsed = 0;
  if (formula == nullptr) return;
  const char *cursor = formula;
  while (*cursor != '\0') {
    Term term = read_term(&cursor);
    if (term.length > 0) {
      if (terms->count == kMaxTerms) report_formula_too_long(formula, "has more than 100 terms");
      size_t needed = static_cast<size_t>(term.length) + 1;
      if (terms->symbolUsed + needed > kMaxSymbolText)
        report_formula_too_long(formula, "has more than 1000 bytes of element symbols");
      int index = terms->count++;
      terms->symbolStart[index] = static_cast<int>(terms->symbolUsed);
      terms->symbolLength[index] = term.length;
      terms->counts[index] = term.count;
      memcpy(terms->symbolText + terms->symbolUsed, term.symbol, static_cast<size_t>(term.length));
      terms->symbolText[terms->symbolUsed + static_cast<size_t>(term.length)] = '\0';
      terms->symbolUsed += needed;
    }
    if (!next_term_follows(&cursor)) break;
  }
}

const char *symbol_of(const TermList &terms, int index) {
  return terms.symbolText + terms.symbolStart[index];
}

// 100 terms of at most 2000 bytes of symbols in all, each count at most 11 characters and
// a blank.
char sum_buffer[2 * kMaxSymbolText + kMaxTerms * 12 + 1];
TermList first_terms;
TermList second_terms;

}  // namespace

const char *add_formulas(const char *a, const char *b) {
  // Both formulas are taken apart before the buffer is written, so either may be the
  // result of the previous call.
  split_terms(a, &first_terms);
  split_terms(b, &second_terms);
  for (int i = 0; i < first_terms.count; ++i) {
    for (int j = 0; j < second_terms.count; ++j) {
      if (strcmp(symbol_of(first_terms, i), symbol_of(second_terms, j)) != 0) continue;
      first_terms.counts[i] += second_terms.counts[j];
      second_terms.counts[j] = 0;
    }
  }
  int merged = first_terms.count;
  for (int j = 0; j < second_terms.count; ++j)
    if (second_terms.counts[j] != 0) ++merged;
  if (merged > kMaxTerms) {
    std::string both = std::string(a != nullptr ? a : "") + " + " + (b != nullptr ? b : "");
    report_formula_too_long(both.c_str(), "has more than 100 terms");
  }

  size_t used = 0;
  auto write_term = [&](const char *symbol, long long count) {
    if (count == 0) return;
    int written = snprintf(sum_buffer + used, sizeof sum_buffer - used, "%s%s%d",
                           used == 0 ? "" : " ", symbol, static_cast<int>(clamp_to_int32(count)));
    if (written > 0) used += static_cast<size_t>(written);
    if (used >= sizeof sum_buffer) used = sizeof sum_buffer - 1;
  };
  sum_buffer[0] = '\0';
  for (int i = 0; i < first_terms.count; ++i)
    write_term(symbol_of(first_terms, i), first_terms.counts[i]);
  for (int j = 0; j < second_terms.count; ++j)
    write_term(symbol_of(second_terms, j), second_terms.counts[j]);
  return sum_buffer;
}

int swapElementData(const char *a, const char *b) {
  if (table.count == 0 || a == nullptr || b == nullptr) return -1;
  int i = find_element(a);
  int j = find_element(b);
  if (i < 0 || j < 0) return -1;
  auto swap = [i, j](auto *values) {
    auto kept = values[i];
    values[i] = values[j];
    values[j] = kept;
  };
  swap(table.valencies);
  swap(table.isotopeCounts);
  swap(table.isotopeMasses);
  swap(table.isotopeAbundances);
  swap(table.monoisotopicMasses);
  swap(table.averageMasses);
  return 0;
}

void reset_element_table() {
  const char *context = "reset_element_table";
  for (int i = 0; i < table.count; ++i) {
    if (table.symbols != nullptr) gen_free(table.symbols[i], context);
    if (table.isotopeMasses != nullptr) gen_free(table.isotopeMasses[i], context);
    if (table.isotopeAbundances != nullptr) gen_free(table.isotopeAbundances[i], context);
  }
  gen_free(table.symbols, context);
  gen_free(table.valencies, context);
  gen_free(table.isotopeCounts, context);
  gen_free(table.isotopeMasses, context);
  gen_free(table.isotopeAbundances, context);
  gen_free(table.monoisotopicMasses, context);
  gen_free(table.averageMasses, context);
  table = {};
  table_filled = false;
}
