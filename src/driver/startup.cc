#include "driver/startup.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "chemistry/config_loader.h"
#include "chemistry/elements.h"
#include "chemistry/weights.h"
#include "params/html.h"
#include "params/peak_pick.h"
#include "params/query.h"
#include "params/run_parameters.h"
#include "params/search_defaults.h"
#include "sibling/picker.h"
#include "sibling/sifter_tables.h"
#include "support/gen.h"

void startup_report_as_html() {
  gen_unbuffer_stdout();
  html_set_error_handlers();
}

std::string installation_directory_of(const std::string &path) {
  // The last component of exactly that name: a directory above the installation may
  // hold the word in its own name (/srv/lithbin-2024/inst/lithbin), or be one.
  static const char kName[] = "lithbin";
  const size_t length = sizeof kName - 1;
  for (size_t end = path.size(); end > 0;) {
    size_t slash = path.rfind('/', end - 1);
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (end - start == length && path.compare(start, length, kName) == 0) return path.substr(0, start);
    if (slash == std::string::npos) break;
    end = slash;
  }
  return "";
}

void startup_move_to_installation_directory() {
  // A directory that cannot be found or entered ends the run with the system's reason:
  // going on from the wrong directory would report the configuration as missing.
  const char *context = "Function: startup_move_to_installation_directory";
  std::string path;
  for (size_t size = 256;; size *= 2) {
    path.resize(size);
    if (gen_syscalls.getcwd_fn(path.data(), size) != nullptr) break;
    if (errno != ERANGE || size > (1u << 20))
      gen_fatal_system_message(errno, "Current directory (getcwd) failure.\n%s\n", context);
  }
  path.resize(strlen(path.c_str()));
  path = installation_directory_of(path);
  if (path.empty()) return;
  if (gen_syscalls.chdir_fn(path.c_str()) != 0) {
    int error_number = errno;
    gen_fatal_system_message(error_number, "Change directory (chdir) failure.\n%s\nDirectory = %s.\n", context,
                             gen_message_value(path.c_str()));
  }
}

QueryEntry *startup_read_request(int argc, char **argv, int *count) {
  *count = 0;
  return argc == 2 ? load_parameters(argv[1], count) : query(count);
}

void startup_apply_request(QueryEntry *entries, int count) {
  set_parameter_defaults();
  parseParameters(entries, count);
}

void startup_load_chemistry(const char *configuration_directory, const RunParameters *params) {
  if (configuration_directory != nullptr) set_chemistryConfigurationDirectory(configuration_directory);
  loadChemistryConfiguration(params->fixedMods, params->numFixedMods, params->varMods,
                             params->numVarMods);

  // The request cannot choose these: they follow the fixed modifications just applied.
  set_cys(get_cysModification());
  set_cterm(get_cTermName());
  set_nterm(get_nTermName());

  if (strcmp(params->sifterMode, "convertSpectra") != 0)
    initialise_amino_acid_weights(get_nTermFormula(), get_cTermFormula(), hydrogenSymbol,
                                  get_cysModification(), get_userAminoAcidFormula(),
                                  get_massFunction());
}

void startup_open_mode_files(const RunParameters *params) {
  PeakPickParams *settings = get_PeakPickParams();
  settings->minimumPeakWidth = 0.00001;
  settings->minSignalNoiseRatio = params->minSignalNoiseRatio;
  settings->minRelativeIntensityPercent = static_cast<double>(params->minRelativeIntensityPercent);
  settings->peakLimitCount = params->peakLimitCount;
  set_PeakPickParams(settings);

  const char *mode = params->sifterMode;
  if (strcmp(mode, "Peak-Picker") == 0) {
    openPickerOutputFile();
  } else if (strcmp(mode, "Scan-Binder") != 0 && strcmp(mode, "convertSpectra") != 0) {
    openSifterOutputFiles();
  }
  gen_free(settings, "get_PeakPickParams");
}

int initaliseSifter(const char *, int argc, char **argv) {
  startup_report_as_html();
  startup_move_to_installation_directory();

  int entry_count = 0;
  QueryEntry *entries = startup_read_request(argc, argv, &entry_count);
  startup_apply_request(entries, entry_count);

  const RunParameters *params = get_runParameters();
  startup_load_chemistry(nullptr, params);
  startup_open_mode_files(params);
  return 1;
}
