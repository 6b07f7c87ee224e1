#include "params/initialise.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "chemistry/config_loader.h"
#include "chemistry/elements.h"
#include "chemistry/weights.h"
#include "params/html.h"
#include "params/query.h"
#include "params/run_parameters.h"
#include "params/search_defaults.h"
#include "sibling/picker.h"
#include "sibling/sifter_tables.h"
#include "support/gen.h"

namespace {

PeakPickParams peak_pick_params;

// The suite is installed as one tree; its CGI programs run from somewhere below
// "lithbin", and everything they open relative (msparams_lith/, result tables) is found
// from the part of the path before it.
void move_to_installation_directory() {
  // A directory that cannot be found or entered ends the run with the system's reason:
  // going on from the wrong directory would report the configuration as missing.
  const char *context = "Function: initaliseSifter";
  std::string path;
  for (size_t size = 256;; size *= 2) {
    path.resize(size);
    if (gen_syscalls.getcwd_fn(path.data(), size) != nullptr) break;
    if (errno != ERANGE || size > (1u << 20))
      gen_fatal_system_message(errno, "Current directory (getcwd) failure.\n%s\n", context);
  }
  path.resize(strlen(path.c_str()));
  size_t at = path.find("lithbin");
  if (at == std::string::npos) return;
  path.resize(at);
  if (gen_syscalls.chdir_fn(path.c_str()) != 0) {
    int error_number = errno;
    gen_fatal_system_message(error_number, "Change directory (chdir) failure.\n%s\nDirectory = %s.\n", context,
                             gen_message_value(path.c_str()));
  }
}

}  // namespace

PeakPickParams *get_PeakPickParams() {
  auto *copy = static_cast<PeakPickParams *>(gen_alloc(sizeof(PeakPickParams), "get_PeakPickParams"));
  *copy = peak_pick_params;
  return copy;
}

void set_PeakPickParams(const PeakPickParams *params) {
  char centroid = peak_pick_params.centroid;
  peak_pick_params = *params;
  peak_pick_params.centroid = centroid;
}

int initaliseSifter(const char *, int argc, char **argv) {
  gen_unbuffer_stdout();
  html_set_error_handlers();
  move_to_installation_directory();

  int entry_count = 0;
  QueryEntry *entries = argc == 2 ? load_parameters(argv[1], &entry_count) : query(&entry_count);

  set_parameter_defaults();
  parseParameters(entries, entry_count);
  const RunParameters *params = get_runParameters();

  loadChemistryConfiguration(params->fixedMods, params->numFixedMods, params->varMods,
                             params->numVarMods);

  // The request cannot choose these: they follow the fixed modifications just applied.
  set_cys(get_cysModification());
  set_cterm(get_cTermName());
  set_nterm(get_nTermName());

  const char *mode = params->sifterMode;
  if (strcmp(mode, "convertSpectra") != 0)
    initialise_amino_acid_weights(get_nTermFormula(), get_cTermFormula(), hydrogenSymbol,
                                  get_cysModification(), get_userAminoAcidFormula(),
                                  get_massFunction());

  PeakPickParams *settings = get_PeakPickParams();
  settings->minimumPeakWidth = 0.00001;
  settings->minSignalNoiseRatio = params->minSignalNoiseRatio;
  settings->minRelativeIntensityPercent = static_cast<double>(params->minRelativeIntensityPercent);
  settings->peakLimitCount = params->peakLimitCount;
  set_PeakPickParams(settings);

  if (strcmp(mode, "Peak-Picker") == 0) {
    openPickerOutputFile();
  } else if (strcmp(mode, "Scan-Binder") != 0 && strcmp(mode, "convertSpectra") != 0) {
    openSifterOutputFiles();
  }
  gen_free(settings, "get_PeakPickParams");
  return 1;
}
