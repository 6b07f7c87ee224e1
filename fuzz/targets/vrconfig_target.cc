// vrconfig.xml with its elements, amino acids, modifications and the weight record built
// from them, as the start-up loads it. The modifications applied are the ids the text
// itself holds (every other one fixed, the rest variable), so a mutated modification is
// applied rather than merely parsed.
#include <string>
#include <vector>

#include "chemistry/config_loader.h"
#include "chemistry/elements.h"
#include "chemistry/modifications.h"
#include "chemistry/weights.h"
#include "chemistry_setup.h"
#include "fuzz_harness.h"
#include "params/search_defaults.h"
#include "targets.h"

namespace {

constexpr size_t kMaxNames = 6;

std::vector<std::string> ids_in(const std::string &text) {
  std::vector<std::string> ids;
  size_t at = 0;
  while (ids.size() < kMaxNames && (at = text.find("id=\"", at)) != std::string::npos) {
    at += 4;
    size_t end = text.find('"', at);
    if (end == std::string::npos) break;
    ids.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return ids;
}

}  // namespace

void fuzz_vrconfig(const uint8_t *data, size_t size) {
  static bool usermod_installed = false;
  if (!usermod_installed) {
    fuzz_write_file("msparams_lith/usermod.txt", fuzz_shipped_configuration_file("usermod.txt"));
    usermod_installed = true;
  }
  fuzz_write_file("msparams_lith/vrconfig.xml", data, size);
  std::string text(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> ids = ids_in(text);
  std::vector<const char *> fixed, variable;
  for (size_t i = 0; i < ids.size(); ++i) (i % 2 == 0 ? fixed : variable).push_back(ids[i].c_str());
  auto body = [&] {
    set_searchType(size % 2 == 0 ? "variable" : "identity");
    loadChemistryConfiguration(fixed.data(), static_cast<int>(fixed.size()), variable.data(),
                               static_cast<int>(variable.size()));
    initialise_amino_acid_weights(get_nTermFormula(), get_cTermFormula(), hydrogenSymbol,
                                  get_cysModification(), get_userAminoAcidFormula(),
                                  get_massFunction());
    const char *name = nullptr;
    int type = 0, cycles = 0;
    char sites[16] = "";
    findQuantitationModification(&name, &type, &cycles, sites, sizeof sites);
    formula_to_average_mass("C2 H3 N O");
  };
  fuzz_guarded(body, fuzz_reset_program_state);
}
