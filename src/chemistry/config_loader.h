// Loading of the chemistry configuration vrconfig.xml, once per process.
//
// The file lies in the configuration directory "msparams_lith/", relative to the current
// directory (the installation directory once the start-up sequence has moved there). The
// parsed document and its section elements live until the process ends.
#pragma once

struct DomDocument;
struct DomNode;

struct ChemistryDocument {
  bool loaded;                // set by the first call of loadChemistryConfiguration
  DomDocument *document;      // null until the file has parsed
  DomNode *modifications;     // first "modifications" element, or null
  DomNode *aminoAcids;        // first "aminoAcids" element, set while the amino acids load
};

// The configuration directory text, "msparams_lith/" unless set; user modifications lie
// there too.
extern const char *chemistryConfigurationDirectory;
// Names another directory (its text ends with '/' and lives for the run), for a run that
// reads its configuration from elsewhere; call it before loadChemistryConfiguration.
void set_chemistryConfigurationDirectory(const char *directory);

// "msparams_lith//vrconfig.xml": the directory text and "/vrconfig.xml", as the file is
// opened and named in messages.
const char *chemistryConfigurationPath();

// The process-wide record; never null.
ChemistryDocument *get_chemistryDocument();

// Reads vrconfig.xml, builds the amino-acid table and applies the fixed and variable
// modification lists (names are modification ids; a count of 0 allows a null list; the
// lists must live for the run). Returns 0. Only the first call does anything: later
// calls return 0 at once and ignore their lists. Every failure ends the process: the
// "Failed to open" message with the parser's first error for a missing, unreadable or
// malformed file.
int loadChemistryConfiguration(const char *const *fixedNames, int fixedCount,
                               const char *const *varNames, int varCount);

// Ends the run with the message for a document the XML library could not create, showing
// code as the library's failure code.
[[noreturn]] void report_document_creation_failure(unsigned code);

// Forgets the loaded configuration and everything built from it (element table, amino
// acids, modifications, weights, user modifications), so that one process can load
// several configurations. Tests only.
void reset_chemistry_configuration();
