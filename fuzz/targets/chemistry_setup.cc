#include "chemistry_setup.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "chemistry/config_loader.h"
#include "chemistry/elements.h"
#include "fuzz_harness.h"

#ifndef SCANBINDER_SOURCE_DIR
#error "SCANBINDER_SOURCE_DIR must name the source tree"
#endif

std::string fuzz_shipped_configuration_file(const char *name) {
  std::ifstream in(std::string(SCANBINDER_SOURCE_DIR) + "/config/msparams_lith/" + name,
                   std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void fuzz_load_shipped_configuration() {
  if (get_chemistryDocument()->loaded) return;
  std::string vrconfig = fuzz_shipped_configuration_file("vrconfig.xml");
  if (vrconfig.empty()) {
    fprintf(stderr, "fuzz: the shipped vrconfig.xml is missing\n");
    std::abort();
  }
  fuzz_write_file("msparams_lith/vrconfig.xml", vrconfig);
  fuzz_write_file("msparams_lith/usermod.txt", fuzz_shipped_configuration_file("usermod.txt"));
  int status = fuzz_guarded(
      [](void *) {
        loadChemistryConfiguration(nullptr, 0, nullptr, 0);
        ensureElementTable();
      },
      nullptr, nullptr, false);
  if (status != -1) {
    fprintf(stderr, "fuzz: the shipped configuration does not load: %s\n",
            fuzz_last_message().c_str());
    std::abort();
  }
}
