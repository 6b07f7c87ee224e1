// usermod.txt: records of name, a kept line, formula and sites, looked up by the name on
// the input's first line as the weight record looks up the run's user modification.
#include <string>

#include "chemistry/elements.h"
#include "chemistry/weights.h"
#include "chemistry_setup.h"
#include "fuzz_harness.h"
#include "targets.h"

void fuzz_usermod(const uint8_t *data, size_t size) {
  fuzz_load_shipped_configuration();
  fuzz_write_file("msparams_lith/usermod.txt", data, size);
  std::string text(reinterpret_cast<const char *>(data), size);
  std::string name = text.substr(0, text.find('\n'));
  size_t nul = name.find('\0');
  if (nul != std::string::npos) name.resize(nul);
  auto body = [&] {
    initialise_usermod();
    if (name.empty()) return;
    const char *formula = userModificationFormula(name.c_str());
    userModificationSites(name.c_str());
    formula_to_monoisotopic_mass(formula);
  };
  fuzz_guarded(body, reset_amino_acid_weights);
}
