// Elemental formulas against the shipped element table: two formulas, one per line, are
// evaluated, split into counts and added.
#include <cstring>
#include <string>

#include "chemistry/elements.h"
#include "chemistry_setup.h"
#include "fuzz_harness.h"
#include "support/gen.h"
#include "targets.h"

void fuzz_formula(const uint8_t *data, size_t size) {
  fuzz_load_shipped_configuration();
  std::string text(reinterpret_cast<const char *>(data), size);
  size_t feed = text.find('\n');
  std::string first = text.substr(0, feed);
  std::string second = feed == std::string::npos ? "" : text.substr(feed + 1);
  auto body = [&] {
    formula_to_monoisotopic_mass(first.c_str());
    formula_to_average_mass(second.c_str());
    int *counts = formula_to_multiplier_list(first.c_str());
    gen_free(counts, "fuzz");
    const char *sum = add_formulas(first.c_str(), second.c_str());
    fuzz_check(sum != nullptr, "add_formulas gave no text");
    std::string kept = sum;
    // The sum is a formula itself, every count written out.
    formula_to_monoisotopic_mass(kept.c_str());
    add_formulas(sum, first.c_str());
  };
  fuzz_guarded(body, nullptr);
}
