#include "annotate/fragments.h"

#include <cstring>

#include "chemistry/elements.h"

namespace {

struct GroupMasses {
  double h, water, ammonia, carbon_monoxide, hydrogen2, phosphoric_acid, hydroxyl;
};

GroupMasses group_masses() {
  return {formula_to_monoisotopic_mass("H"),    formula_to_monoisotopic_mass("H2 O"),
          formula_to_monoisotopic_mass("N H3"), formula_to_monoisotopic_mass("C O"),
          formula_to_monoisotopic_mass("H2"),   formula_to_monoisotopic_mass("H3 P O4"),
          formula_to_monoisotopic_mass("O H")};
}

bool n_terminal(char series) { return series == 'a' || series == 'b' || series == 'c'; }

// The neutral mass of an ion of the series from its residue sum.
double series_mass(char series, double residues, const Peptidoform &peptide, const GroupMasses &g) {
  double n_group = g.h + peptide.n_term_delta;
  double c_group = g.hydroxyl + peptide.c_term_delta;
  double b = residues + n_group - g.h;
  double y = residues + c_group + g.h;
  switch (series) {
    case 'a': return b - g.carbon_monoxide;
    case 'b': return b;
    case 'c': return b + g.ammonia;
    case 'x': return y + g.carbon_monoxide - g.hydrogen2;
    case 'y': return y;
    default: return y - g.ammonia + g.h;  // z
  }
}

void add_with_losses(std::vector<FragmentIon> *ions, char series, int ordinal, double mass, int charge,
                     bool phosphate, const FragmentOptions &options, const GroupMasses &g) {
  ions->push_back({series, ordinal, charge, "", ion_mz(mass, charge)});
  if (!options.losses) return;
  ions->push_back({series, ordinal, charge, "H2O", ion_mz(mass - g.water, charge)});
  ions->push_back({series, ordinal, charge, "NH3", ion_mz(mass - g.ammonia, charge)});
  if (phosphate) ions->push_back({series, ordinal, charge, "H3PO4", ion_mz(mass - g.phosphoric_acid, charge)});
}

}  // namespace

double ion_mz(double neutral_mass, int charge) { return (neutral_mass + charge * kProtonMass) / charge; }

std::string check_fragment_series(const char *series) {
  if (series == nullptr || series[0] == '\0') return "no ion series given (any of abcxyz)";
  for (const char *p = series; *p != '\0'; ++p)
    if (strchr("abcxyz", *p) == nullptr) return std::string("unknown ion series '") + *p + "' (any of abcxyz)";
  return "";
}

std::vector<FragmentIon> fragment_ions(const Peptidoform &peptide, int precursor_charge,
                                       const FragmentOptions &options) {
  GroupMasses g = group_masses();
  std::vector<FragmentIon> ions;
  size_t length = peptide.residues.size();
  int top_charge = precursor_charge > 1 ? precursor_charge - 1 : 1;
  std::string seen;
  for (char series : options.series) {
    if (seen.find(series) != std::string::npos) continue;
    seen += series;
    for (size_t ordinal = 1; ordinal < length; ++ordinal) {
      double residues = 0.0;
      bool phosphate = false;
      for (size_t k = 0; k < ordinal; ++k) {
        size_t i = n_terminal(series) ? k : length - 1 - k;
        residues += peptide.residue_masses[i];
        phosphate = phosphate || peptide.phosphorylated[i] != 0;
      }
      double mass = series_mass(series, residues, peptide, g);
      for (int charge = 1; charge <= top_charge; ++charge)
        add_with_losses(&ions, series, static_cast<int>(ordinal), mass, charge, phosphate, options, g);
    }
  }
  bool phosphate = false;
  for (char p : peptide.phosphorylated) phosphate = phosphate || p != 0;
  add_with_losses(&ions, 'p', static_cast<int>(length), peptide_neutral_mass(peptide),
                  precursor_charge > 0 ? precursor_charge : 1, phosphate, options, g);
  return ions;
}
