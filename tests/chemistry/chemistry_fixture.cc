#include "chemistry/chemistry_fixture.h"

#include <unistd.h>

#include <climits>

#include "chemistry/config_loader.h"
#include "params/search_defaults.h"

std::string fixture_config(const std::string &mods, const std::string &extra_amino_acids,
                           bool with_modifications) {
  std::string text = R"(<?xml version="1.0"?>
<config>
  <elements>
    <element symbol="H" valency="1"><isotope mass="1.00782503223" abund="0.999885"/><isotope mass="2.01410177812" abund="0.000115"/></element>
    <element symbol="C" valency="4"><isotope mass="12.0" abund="0.9893"/><isotope mass="13.00335483507" abund="0.0107"/></element>
    <element symbol="N" valency="3"><isotope mass="14.00307400443" abund="0.99636"/><isotope mass="15.00010889888" abund="0.00364"/></element>
    <element symbol="O" valency="2"><isotope mass="15.99491461957" abund="0.99757"/><isotope mass="16.99913175650" abund="0.00038"/><isotope mass="17.99915961286" abund="0.00205"/></element>
    <element symbol="S" valency="2"><isotope mass="31.9720711744" abund="1.0"/></element>
    <element symbol="P" valency="5"><isotope mass="30.97376199842" abund="1.0"/></element>
    <element symbol="Se" valency="2"><isotope mass="79.9165218" abund="1.0"/></element>
    <element symbol="Na" valency="1"><isotope mass="22.9897692820" abund="1.0"/></element>
    <element symbol="h" valency="1"><isotope mass="1.007276466621" abund="1.0"/></element>
    <element symbol="Nx" valency="3"><isotope mass="15.00010889888" abund="1.0"/></element>
    <element symbol="Cx" valency="4"><isotope mass="13.00335483507" abund="1.0"/></element>
  </elements>
  <aminoAcids>
    <aa symbol="A" id="Alanine" formula="C3 H5 N O" AChain="H" BChain="0" pkCterm="3.55" pkNterm="7.59"/>
    <aa symbol="R" id="Arginine" formula="C6 H12 N4 O" AChain="C3 H8 N3" BChain="0" pkAside="12.0"/>
    <aa symbol="N" id="Asparagine" formula="C4 H6 N2 O2" AChain="C H2 N O" BChain="0"/>
    <aa symbol="D" id="Aspartic acid" formula="C4 H5 N O3" AChain="C H O2" BChain="0" pkCterm="4.55" pkNterm="7.5" pkAside="4.05"/>
    <aa symbol="C" id="Cysteine" formula="C3 H5 N O S" AChain="H S" BChain="0" pkAside="9.0"/>
    <aa symbol="E" id="Glutamic acid" formula="C5 H7 N O3" AChain="C2 H3 O2" BChain="0" pkCterm="4.75" pkNterm="7.7" pkAside="4.45"/>
    <aa symbol="Q" id="Glutamine" formula="C5 H8 N2 O2" AChain="C2 H4 N O" BChain="0"/>
    <aa symbol="G" id="Glycine" formula="C2 H3 N O" AChain="H" BChain="0"/>
    <aa symbol="H" id="Histidine" formula="C6 H7 N3 O" AChain="C3 H3 N2" BChain="0"/>
    <aa symbol="I" id="Isoleucine" formula="C6 H11 N O" AChain="C2 H5" BChain="C H3"/>
    <aa symbol="L" id="Leucine" formula="C6 H11 N O" AChain="C3 H7" BChain="0" pkCterm="3.55" pkNterm="7.5"/>
    <aa symbol="K" id="Lysine" formula="C6 H12 N2 O" AChain="C3 H8 N" BChain="0" pkAside="10.0"/>
    <aa symbol="M" id="Methionine" formula="C5 H9 N O S" AChain="C2 H5 S" BChain="0" pkCterm="3.55" pkNterm="7.0" pkAside="" pkBside="-98.0"/>
    <aa symbol="F" id="Phenylalanine" formula="C9 H9 N O" AChain="C6 H5" BChain="0"/>
    <aa symbol="P" id="Proline" formula="C5 H7 N O" AChain="H" BChain="0"/>
    <aa symbol="S" id="Serine" formula="C3 H5 N O2" AChain="O H" BChain="0"/>
    <aa symbol="T" id="Threonine" formula="C4 H7 N O2" AChain="O H" BChain="C H3"/>
    <aa symbol="W" id="Tryptophan" formula="C11 H10 N2 O" AChain="C8 H6 N" BChain="0"/>
    <aa symbol="Y" id="Tyrosine" formula="C9 H9 N O2" AChain="C6 H5 O" BChain="0" pkAside="10.0"/>
    <aa symbol="V" id="Valine" formula="C5 H9 N O" AChain="C H3" BChain="0"/>
)";
  text += extra_amino_acids;
  text += "  </aminoAcids>\n";
  if (with_modifications) text += "  <modifications>\n" + mods + "  </modifications>\n";
  text += "</config>\n";
  return text;
}

void ChemistryTest::SetUp() {
  FatalTest::SetUp();
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) != nullptr) saved_cwd_ = cwd;
  reset_chemistry_configuration();
  reset_search_defaults();
}

void ChemistryTest::TearDown() {
  if (!saved_cwd_.empty() && chdir(saved_cwd_.c_str()) != 0) ADD_FAILURE() << "chdir back";
  reset_chemistry_configuration();
  reset_search_defaults();
  FatalTest::TearDown();
}

void ChemistryTest::install(const std::string &vrconfig, const std::string *usermod) {
  scratch_.write("msparams_lith/vrconfig.xml", vrconfig);
  if (usermod != nullptr) scratch_.write("msparams_lith/usermod.txt", *usermod);
  ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
}

void ChemistryTest::install_shipped() {
  std::string usermod = read_file(source_path("config/msparams_lith/usermod.txt"));
  install(read_file(source_path("config/msparams_lith/vrconfig.xml")), &usermod);
}

int ChemistryTest::load(const std::vector<std::string> &fixed, const std::vector<std::string> &var) {
  fixed_ = fixed;
  var_ = var;
  fixed_ptrs_.clear();
  var_ptrs_.clear();
  for (const std::string &name : fixed_) fixed_ptrs_.push_back(name.c_str());
  for (const std::string &name : var_) var_ptrs_.push_back(name.c_str());
  return loadChemistryConfiguration(fixed_ptrs_.data(), static_cast<int>(fixed_ptrs_.size()),
                                    var_ptrs_.data(), static_cast<int>(var_ptrs_.size()));
}
