#include "annotate/proforma.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "chemistry/amino_acids.h"
#include "chemistry/elements.h"
#include "chemistry/xml_dom.h"
#include "codec/number_text.h"
#include "support/gen.h"

namespace {

const char *const kContext = "Function: parse_proforma";

// A phosphate is recognised by its mass, so that a shift written as a number loses
// H3PO4 as the named modification does.
constexpr double kPhosphateTolerance = 0.001;

std::string at(size_t position) {
  char text[48];
  snprintf(text, sizeof text, " at character %zu", position + 1);
  return text;
}

std::string quoted_character(char c) {
  char text[16];
  unsigned char code = static_cast<unsigned char>(c);
  if (code < 0x20 || code >= 0x7f) snprintf(text, sizeof text, "byte 0x%02x", code);
  else snprintf(text, sizeof text, "'%c'", c);
  return text;
}

class Reader {
 public:
  Reader(const char *text, Peptidoform *peptide) : text_(text), length_(strlen(text)), peptide_(*peptide) {}

  std::string read();

 private:
  bool done() const { return position_ >= length_; }
  char peek() const { return done() ? '\0' : text_[position_]; }
  std::string refuse_here(const std::string &what) { return what + at(position_); }

  std::string read_fixed_modification();
  // Reads "[...]" at position_ and adds its mass to *mass; phosphate set when it is one.
  std::string read_bracket(double *mass, bool *phosphate);
  std::string modification_mass(const std::string &content, size_t start, double *mass);
  std::string read_charge();

  const char *text_;
  size_t length_;
  size_t position_ = 0;
  Peptidoform &peptide_;
  double fixed_[kAminoAcidSymbolCount] = {};
  bool fixed_phosphate_[kAminoAcidSymbolCount] = {};
};

double phosphate_mass() {
  static const double mass = formula_to_monoisotopic_mass("H P O3");
  return mass;
}

std::string Reader::modification_mass(const std::string &content, size_t start, double *mass) {
  if (content.empty()) return "empty modification" + at(start);
  if (content[0] == '+' || content[0] == '-') {
    const char *begin = content.c_str();
    const char *stop = nullptr;
    double value = read_decimal_span(begin, begin + content.size(), &stop, DecimalForms::kPlainDecimal);
    if (stop != begin + content.size() || stop == begin || !std::isfinite(value))
      return "mass shift '" + content + "' is not a number" + at(start);
    *mass = value;
    return "";
  }
  std::string name = content;
  if (name.compare(0, 2, "U:") == 0) name.erase(0, 2);
  // Accessions, formulas, glycans and the other prefixed forms name things the loaded
  // configuration does not hold.
  DomNode *mod = name.empty() ? nullptr : findModificationNode(name.c_str());
  if (mod == nullptr) return "unknown modification name '" + content + "'" + at(start);
  char *formula = nullptr;
  getAllocatedStringAttribute(mod, "formula", &formula);
  if (formula == nullptr || formula[0] == '\0') {
    gen_free(formula, kContext);
    return "modification '" + content + "' has no formula in the configuration" + at(start);
  }
  *mass = formula_to_monoisotopic_mass(formula);
  gen_free(formula, kContext);
  return "";
}

std::string Reader::read_bracket(double *mass, bool *phosphate) {
  size_t open = position_;
  int depth = 0;
  size_t close = open;
  for (; close < length_; ++close) {
    if (text_[close] == '[') ++depth;
    else if (text_[close] == ']' && --depth == 0) break;
  }
  if (close >= length_) return "the bracket opened" + at(open) + " is not closed";
  std::string content(text_ + open + 1, close - open - 1);
  double value = 0.0;
  std::string error = modification_mass(content, open + 1, &value);
  if (!error.empty()) return error;
  position_ = close + 1;
  *mass += value;
  if (std::fabs(value - phosphate_mass()) < kPhosphateTolerance) *phosphate = true;
  return "";
}

std::string Reader::read_fixed_modification() {
  size_t open = position_;
  ++position_;  // '<'
  if (peek() != '[') return refuse_here("only fixed modifications <[...]@X> are read; " + quoted_character(peek()));
  double mass = 0.0;
  bool phosphate = false;
  std::string error = read_bracket(&mass, &phosphate);
  if (!error.empty()) return error;
  if (peek() != '@') return refuse_here("expected '@' after the fixed modification, not " + quoted_character(peek()));
  ++position_;
  for (;;) {
    char c = peek();
    if (done()) return "the fixed modification opened" + at(open) + " is not closed";
    if (c < 'A' || c > 'Z') return refuse_here("expected a residue in the fixed modification, not " + quoted_character(c));
    fixed_[static_cast<unsigned char>(c)] += mass;
    if (phosphate) fixed_phosphate_[static_cast<unsigned char>(c)] = true;
    ++position_;
    if (peek() == ',') {
      ++position_;
      continue;
    }
    if (peek() == '>') {
      ++position_;
      return "";
    }
    if (done()) return "the fixed modification opened" + at(open) + " is not closed";
    return refuse_here("expected ',' or '>' in the fixed modification, not " + quoted_character(peek()));
  }
}

std::string Reader::read_charge() {
  ++position_;  // '/'
  size_t start = position_;
  int64_t value = 0;
  while (!done() && peek() >= '0' && peek() <= '9') {
    if (value <= kMaxPeptideCharge) value = value * 10 + (peek() - '0');
    ++position_;
  }
  if (position_ == start) return "expected a charge" + at(start);
  if (value == 0) return "charge 0" + at(start) + " is not a charge";
  if (value > kMaxPeptideCharge) {
    char text[64];
    snprintf(text, sizeof text, "a charge above %d", kMaxPeptideCharge);
    return text + at(start);
  }
  if (!done()) return refuse_here("adducts and chimeric peptides are not read; " + quoted_character(peek()));
  peptide_.charge = static_cast<int>(value);
  return "";
}

std::string Reader::read() {
  peptide_ = Peptidoform{};
  peptide_.text = text_;
  while (peek() == '<') {
    std::string error = read_fixed_modification();
    if (!error.empty()) return error;
  }
  if (peek() == '[') {
    bool phosphate = false;
    std::string error = read_bracket(&peptide_.n_term_delta, &phosphate);
    if (!error.empty()) return error;
    if (peek() != '-') return refuse_here("expected '-' after the N-terminal modification, not " + quoted_character(peek()));
    ++position_;
  }
  AminoAcidTable *table = get_aminoAcidTable();
  if (table->records == nullptr) ensureAminoAcidTable();
  while (!done()) {
    char c = peek();
    if (c == '/' || c == '-') break;
    if (c == 'B' || c == 'J' || c == 'X' || c == 'Z')
      return refuse_here("ambiguous residue " + quoted_character(c));
    if (c == '(' || c == '{' || c == '?' || c == '#' || c == '+' || c == '<' || c == '@' || c == '|')
      return refuse_here("ambiguity, glycans, labile and unplaced modifications are not read; " +
                         quoted_character(c));
    const AminoAcidRecord *record =
        (c >= 'A' && c <= 'Z') ? &table->records[static_cast<unsigned char>(c)] : nullptr;
    if (record == nullptr || record->symbol == 0 || record->formula == nullptr || record->formula[0] == '\0')
      return refuse_here("unknown residue " + quoted_character(c));
    double mass = formula_to_monoisotopic_mass(record->formula) + fixed_[static_cast<unsigned char>(c)];
    bool phosphate = fixed_phosphate_[static_cast<unsigned char>(c)];
    ++position_;
    while (peek() == '[') {
      std::string error = read_bracket(&mass, &phosphate);
      if (!error.empty()) return error;
    }
    peptide_.residues += c;
    peptide_.residue_masses.push_back(mass);
    peptide_.phosphorylated.push_back(phosphate ? 1 : 0);
  }
  if (peptide_.residues.empty()) return refuse_here("expected a residue");
  if (peek() == '-') {
    ++position_;
    if (peek() != '[') return refuse_here("expected a C-terminal modification in brackets");
    bool phosphate = false;
    std::string error = read_bracket(&peptide_.c_term_delta, &phosphate);
    if (!error.empty()) return error;
  }
  if (peek() == '/') {
    std::string error = read_charge();
    if (!error.empty()) return error;
  }
  if (!done()) return refuse_here("unexpected " + quoted_character(peek()));
  return "";
}

}  // namespace

std::string parse_proforma(const char *text, Peptidoform *peptide) {
  if (text == nullptr || text[0] == '\0') return "the peptide is empty";
  Reader reader(text, peptide);
  return reader.read();
}

double peptide_neutral_mass(const Peptidoform &peptide) {
  double mass = formula_to_monoisotopic_mass("H") + formula_to_monoisotopic_mass("O H") + peptide.n_term_delta +
                peptide.c_term_delta;
  for (double residue : peptide.residue_masses) mass += residue;
  return mass;
}
