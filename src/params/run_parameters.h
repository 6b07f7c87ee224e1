// The run parameters: one process-wide store with a field per request key, set to its
// defaults and then filled from the request once during start-up, and read afterwards.
//
// Kinds of field:
//   - text: the request entry's own value text (never copied), so the entries must live
//     for the run. "" when not given; null only where the parameter-file form gave
//     "(null)" (and autoCharge, absent by default).
//   - owned text: a private copy of the value, replaced when the key comes again.
//   - integer / real: converted from the value; text that is not a number gives 0.
//   - file list: lines of an inline value or of a list file; null with a count of 0
//     when empty. The lines point into the cut value or the list file's text.
//   - modification list: owned copies of the values of one run of equal keys; null with
//     a count of 0 when none.
// In the parameter-file form an absent value counts as the empty text for every kind
// but text (and search_type keeps the search type of the default settings).
#pragma once

#include <cstdint>

#include "params/query.h"

struct RunParameters {
  // Keys this program reads.
  const char *sifterDataFilename;
  const char *output_filename;  // owned text
  char **queryFiles;            // queryFiles (inline) or queryFilesListFile
  int numQueryFiles;
  const char *queryDir;
  const char *logFileDir;
  int32_t LCMode;
  int32_t exactPeaks;  // not 0: the expansion writes every stored value losslessly
  int32_t queryAllPkl;  // not 0 and no queryFiles: condense every *.pkl file of queryDir
  const char *deflate;       // the condensing's compression engine: "", "zlib" or "libdeflate"
  const char *deflateLevel;  // its level as given; "" for the engine's default
  const char *expandTo;  // "mgf": the expansion writes the run as one MGF file
  int32_t archive;       // not 0: condensing stores each file's own bytes in its scans
  // The web pages' read-only requests: a directory's listing, a run's scan table (one
  // page of each from listOffset on) and the check of a run.
  const char *listDir;
  const char *scanTable;
  int32_t listOffset;
  const char *checkRun;
  const char *makeDir;  // a new directory for an upload
  // The viewer's annotation: a ProForma peptide whose fragments label the peaks, the
  // fragment tolerance ("0.02Da", "10ppm"; "" the default), the ion series ("" is "by"),
  // neutral losses (not 0: on), a USI naming the spectrum instead of sifterDataFilename,
  // and the fragment table and USI lines of the answer (not 0: written).
  const char *peptide;
  const char *tolerance;
  const char *ions;
  int32_t losses;
  const char *usi;
  int32_t fragmentTable;
  int32_t showUsi;
  double parentTolerance;
  const char *sifterMode;
  char **fixedMods;
  int numFixedMods;
  char **varMods;
  int numVarMods;
  const char *search_type;
  const char *cys;
  const char *nterm;
  const char *cterm;
  const char *specFeaturesFilename;
  const char *resultsSifterDir;    // owned text
  const char *resultsSifterDirMS;  // owned text
  int32_t MSOrder;                 // never reset by set_parameter_defaults
  int32_t minSignalNoiseRatio;
  int32_t peakLimitCount;
  int32_t minRelativeIntensityPercent;

  // Keys stored for the suite's other modes.
  int32_t lowCharge;
  int32_t highCharge;
  int32_t maxCharge;
  int32_t minMSsignalNoise;
  int32_t groupScans;
  int32_t firstScan;
  int32_t lastScan;
  int32_t groupScansSec;
  int32_t noOutputSpectra;
  int32_t mergeCID_HCD;
  int32_t mergeCID_PQD;
  int32_t doNotMergeMS3withMS2;
  int32_t similarityMerging;
  int32_t ignoreCID;
  int32_t ignoreETD;
  int32_t ignorePQD;
  int32_t ignoreHCD;
  int32_t makeMICfiles;
  int32_t maxSequenceTagLength;
  int32_t findMonoisotopicParent;
  int32_t findAverageParent;
  int32_t peakLimitCountPMF;
  int32_t bgMode;
  int32_t groupScansSecsMS;
  double firstScanMin;
  double lastScanMin;
  double lowParent;
  double highParent;
  double fragmentTolerance;
  double minMatchedPercent;
  double parent_shift;
  double heightRejectAbs;
  double heightRejectPct;
  double lastBkgdMin;
  double startBkgdMin;
  double endBkgdMin;
  const char *autoCharge;
  const char *instrument_name;
  const char *libraryDir;
  const char *parent_shift_type;
  int32_t tolerance_units;  // toleranceUnitCode
  char **libraryFiles;      // libraryFiles (inline) or libraryFilesListFile
  int numLibraryFiles;
};

// The whole store, read-only. Valid for the whole run.
const RunParameters *get_runParameters();

// Every key to its default; file lists empty, modification lists none. MSOrder keeps
// its value. Earlier lists are not released (their texts may still be referred to).
void set_parameter_defaults();
// The store as the program starts with it (empty texts, zeros, MSOrder 0, autoCharge
// absent); for tests that apply several requests in one process.
void reset_run_parameters();

// Applies the entries in order: names are compared with the keys exactly; unknown names
// are ignored; a later key overrides an earlier one and a list given again replaces the
// whole list. Text fields keep pointers into the entries, and inline file lists cut
// their entry's value in place. Fatal only for an unreadable list file. Returns 0.
int parseParameters(QueryEntry *entries, int count);

// Reads a list file of one file name per line into *list and *count (replacing them):
// a final carriage return of each line is dropped and blank lines are skipped. The
// file's text stays allocated for the run, since the lines point into it. Fatal with
// "Cannot access list file: %s - Error#: %d" when it cannot be read, and with "Error
// reading files file: %s - Error#: %d" when reading fails.
void read_parameters(const char *file, char ***list, int *count);
// The whole text of such a list file (a block of gen_alloc, released by the caller, its
// length bytes followed by a NUL), with the same checks and failures.
char *read_list_file_text(const char *file, int64_t *length);

// "Da" 0, "ppm" 1, "mmu" 2, "%" 3, anything else (null included) 4; exact comparison.
int toleranceUnitCode(const char *text);

// Accessors. The texts of get_outputFilename, get_resultsSifterDir and
// get_resultsSifterDirMS are new copies, released by the caller with gen_free.
const char *get_sifterDataFilename();
const char *get_logFileDir();
double get_parentTolerance();
int get_LCMode();
int get_exactPeaks();
int get_queryAllPkl();
const char *get_deflate();
const char *get_deflateLevel();
const char *get_expandTo();
int get_archive();
const char *get_listDir();
const char *get_scanTable();
int get_listOffset();
const char *get_checkRun();
const char *get_makeDir();
const char *get_peptide();
const char *get_tolerance();
const char *get_ions();
int get_losses();
const char *get_usi();
int get_fragmentTable();
int get_showUsi();
char **get_queryFiles();
int get_numQueryFiles();
const char *get_queryDir();
char *get_outputFilename();
char *get_resultsSifterDir();
char *get_resultsSifterDirMS();

// The start-up's replacement of cys, cterm and nterm once the configuration is loaded.
// The given texts themselves are kept (no copy); they must live for the run.
void set_cys(const char *name);
void set_cterm(const char *name);
void set_nterm(const char *name);
