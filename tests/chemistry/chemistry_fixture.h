// Scratch configurations for the chemistry tests: a small vrconfig.xml (or the shipped
// one) in a scratch msparams_lith/, made the current directory's configuration, and the
// process-wide chemistry state reset around each test.
#pragma once

#include <string>
#include <vector>

#include "harness/fatal_capture.h"
#include "harness/program_runner.h"

// Elements H C N O S P Se Na h Nx Cx, the twenty standard residues (with side chains and a
// few pK values), extra_amino_acids, and the modifications section holding mods (none at
// all when with_modifications is false).
std::string fixture_config(const std::string &mods, const std::string &extra_amino_acids = "",
                           bool with_modifications = true);

class ChemistryTest : public FatalTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes msparams_lith/vrconfig.xml (and usermod.txt when given) into the scratch
  // directory and makes it current.
  void install(const std::string &vrconfig, const std::string *usermod = nullptr);
  void install_shipped();
  // loadChemistryConfiguration with these lists (kept alive by the fixture).
  int load(const std::vector<std::string> &fixed = {}, const std::vector<std::string> &var = {});

  ScratchDir scratch_;

 private:
  std::string saved_cwd_;
  std::vector<std::string> fixed_, var_;
  std::vector<const char *> fixed_ptrs_, var_ptrs_;
};
