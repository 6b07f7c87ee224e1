#include "chemistry/config_loader.h"

#include <cstdio>

#include "chemistry/amino_acids.h"
#include "chemistry/elements.h"
#include "chemistry/modifications.h"
#include "chemistry/weights.h"
#include "chemistry/xml_dom.h"
#include "codec/escape.h"
#include "support/gen.h"

const char *chemistryConfigurationDirectory = "msparams_lith/";

namespace {

// Both texts are cut at this size, terminator included.
constexpr size_t kPathSize = 512;
constexpr size_t kErrorInfoSize = 512;

ChemistryDocument chemistry = {false, nullptr, nullptr, nullptr};
char configuration_path[kPathSize];

}  // namespace

const char *chemistryConfigurationPath() {
  if (configuration_path[0] == '\0')
    snprintf(configuration_path, sizeof configuration_path, "%s/vrconfig.xml",
             chemistryConfigurationDirectory);
  return configuration_path;
}

void set_chemistryConfigurationDirectory(const char *directory) {
  chemistryConfigurationDirectory = directory;
  configuration_path[0] = '\0';
}

ChemistryDocument *get_chemistryDocument() { return &chemistry; }

void report_document_creation_failure(unsigned code) {
  gen_fatal_message(
      "<br><b>ERROR:</b> Failed to create xml dom object - cannot read vrconfig.xml. hr=%0xlx\n",
      code);
}

int loadChemistryConfiguration(const char *const *fixedNames, int fixedCount,
                               const char *const *varNames, int varCount) {
  if (chemistry.loaded) return 0;
  chemistry.loaded = true;
  dom_initialise();

  unsigned failure_code = 0;
  DomDocument *document = dom_create_document(&failure_code);
  if (document == nullptr) report_document_creation_failure(failure_code);

  DomParseError error;
  if (!dom_load(document, chemistryConfigurationPath(), &error)) {
    char info[kErrorInfoSize];
    info[0] = '\0';
    snprintf(info, sizeof info, "<br>&nbsp;&nbsp;XML ErrorInfo: line#%ld position %ld : %s\n",
             error.line, error.position, html_text_escaped(error.reason));
    dom_release_document(document);
    gen_fatal_message("<br><b>ERROR:</b> Failed to open %s/vrconfig.xml.\n%s",
                      chemistryConfigurationDirectory, info);
  }
  chemistry.document = document;

  InitAminoAcids();
  chemistry.modifications = dom_first_element_by_tag_name(document, "modifications");
  return InitializeModifications(fixedNames, fixedCount, varNames, varCount);
}

void reset_chemistry_configuration() {
  reset_amino_acid_weights();
  reset_modifications();
  reset_amino_acids();
  reset_element_table();
  dom_release_document(chemistry.document);
  chemistry = {false, nullptr, nullptr, nullptr};
}
