// The shipped configuration (vrconfig.xml and usermod.txt) installed into the scratch
// directory's msparams_lith/, for the targets that read formulas and user modifications
// against it.
#pragma once

#include <string>

// The text of a file of the source tree's config/msparams_lith/, or "" when missing.
std::string fuzz_shipped_configuration_file(const char *name);

// Installs the shipped files (once) and loads the configuration if nothing has loaded it
// in this process; aborts when the shipped configuration does not load.
void fuzz_load_shipped_configuration();
