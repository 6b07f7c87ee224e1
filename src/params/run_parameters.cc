#include "params/run_parameters.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <unistd.h>

#include "codec/number_text.h"
#include "params/mod_lists.h"
#include "params/search_defaults.h"
#include "support/data_root.h"
#include "support/gen.h"

namespace {

// The empty owned text; every other owned text is a private copy.
char empty_owned_text[1] = "";

RunParameters initial_store() {
  RunParameters store{};
  const char **texts[] = {
      &store.sifterDataFilename, &store.queryDir,   &store.logFileDir,
      &store.sifterMode,         &store.search_type, &store.cys,
      &store.nterm,              &store.cterm,       &store.specFeaturesFilename,
      &store.instrument_name,    &store.libraryDir,  &store.parent_shift_type,
      &store.deflate,            &store.deflateLevel,
      &store.listDir,            &store.scanTable,   &store.checkRun,
      &store.makeDir,
      &store.peptide,            &store.tolerance,   &store.ions,
      &store.usi,                &store.expandTo,
  };
  for (const char **text : texts) *text = "";
  store.output_filename = empty_owned_text;
  store.resultsSifterDir = empty_owned_text;
  store.resultsSifterDirMS = empty_owned_text;
  store.autoCharge = nullptr;
  return store;
}

RunParameters store = initial_store();

enum class Kind {
  kInteger,
  kReal,
  kText,
  kOwnedText,
  kUnitCode,
  kSearchType,
  kInlineList,
  kListFile,
  kModList,
};

struct Key {
  const char *name;
  Kind kind;
  void *field;  // int32_t *, double *, const char **, or char *** for the lists
  int *count;   // the lists' counts
  int32_t default_integer;
  double default_real;
  const char *default_text;
  bool reset;  // false: the defaults leave the field alone
};

Key integer_key(const char *name, int32_t *field, int32_t value, bool reset = true) {
  return Key{name, Kind::kInteger, field, nullptr, value, 0, nullptr, reset};
}
Key real_key(const char *name, double *field, double value) {
  return Key{name, Kind::kReal, field, nullptr, 0, value, nullptr, true};
}
Key text_key(const char *name, const char **field, const char *value, Kind kind = Kind::kText) {
  return Key{name, kind, field, nullptr, 0, 0, value, true};
}
Key list_key(const char *name, Kind kind, char ***field, int *count) {
  return Key{name, kind, field, count, 0, 0, nullptr, true};
}

std::span<const Key> keys() {
  static const Key table[] = {
      text_key("sifterDataFilename", &store.sifterDataFilename, ""),
      text_key("output_filename", &store.output_filename, "", Kind::kOwnedText),
      list_key("queryFiles", Kind::kInlineList, &store.queryFiles, &store.numQueryFiles),
      list_key("queryFilesListFile", Kind::kListFile, &store.queryFiles, &store.numQueryFiles),
      text_key("queryDir", &store.queryDir, ""),
      text_key("logFileDir", &store.logFileDir, ""),
      integer_key("LCMode", &store.LCMode, 0),
      integer_key("exactPeaks", &store.exactPeaks, 0),
      integer_key("queryAllPkl", &store.queryAllPkl, 0),
      text_key("deflate", &store.deflate, ""),
      text_key("deflateLevel", &store.deflateLevel, ""),
      text_key("expandTo", &store.expandTo, ""),
      integer_key("archive", &store.archive, 0),
      text_key("listDir", &store.listDir, ""),
      text_key("scanTable", &store.scanTable, ""),
      integer_key("listOffset", &store.listOffset, 0),
      text_key("checkRun", &store.checkRun, ""),
      text_key("makeDir", &store.makeDir, ""),
      text_key("peptide", &store.peptide, ""),
      text_key("tolerance", &store.tolerance, ""),
      text_key("ions", &store.ions, ""),
      integer_key("losses", &store.losses, 0),
      text_key("usi", &store.usi, ""),
      integer_key("fragmentTable", &store.fragmentTable, 0),
      integer_key("showUsi", &store.showUsi, 0),
      real_key("parentTolerance", &store.parentTolerance, 0.5),
      text_key("sifterMode", &store.sifterMode, ""),
      list_key("fixedMods", Kind::kModList, &store.fixedMods, &store.numFixedMods),
      list_key("varMods", Kind::kModList, &store.varMods, &store.numVarMods),
      text_key("search_type", &store.search_type, "", Kind::kSearchType),
      text_key("cys", &store.cys, "unmodified"),
      text_key("nterm", &store.nterm, "Hydrogen"),
      text_key("cterm", &store.cterm, "Free Acid"),
      text_key("specFeaturesFilename", &store.specFeaturesFilename, ""),
      text_key("resultsSifterDir", &store.resultsSifterDir, "", Kind::kOwnedText),
      text_key("resultsSifterDirMS", &store.resultsSifterDirMS, "", Kind::kOwnedText),
      integer_key("MSOrder", &store.MSOrder, 0, false),
      integer_key("minSignalNoiseRatio", &store.minSignalNoiseRatio, 5),
      integer_key("peakLimitCount", &store.peakLimitCount, 25),
      integer_key("minRelativeIntensityPercent", &store.minRelativeIntensityPercent, 0),

      integer_key("lowCharge", &store.lowCharge, 4),
      integer_key("highCharge", &store.highCharge, 4),
      integer_key("maxCharge", &store.maxCharge, 5),
      integer_key("minMSsignalNoise", &store.minMSsignalNoise, 50),
      integer_key("groupScans", &store.groupScans, 15),
      integer_key("firstScan", &store.firstScan, 1),
      integer_key("lastScan", &store.lastScan, 9999),
      integer_key("groupScansSec", &store.groupScansSec, 45),
      integer_key("noOutputSpectra", &store.noOutputSpectra, 0),
      integer_key("mergeCID_HCD", &store.mergeCID_HCD, 0),
      integer_key("mergeCID_PQD", &store.mergeCID_PQD, 0),
      integer_key("doNotMergeMS3withMS2", &store.doNotMergeMS3withMS2, 0),
      integer_key("similarityMerging", &store.similarityMerging, 0),
      integer_key("ignoreCID", &store.ignoreCID, 0),
      integer_key("ignoreETD", &store.ignoreETD, 0),
      integer_key("ignorePQD", &store.ignorePQD, 0),
      integer_key("ignoreHCD", &store.ignoreHCD, 0),
      integer_key("makeMICfiles", &store.makeMICfiles, 0),
      integer_key("maxSequenceTagLength", &store.maxSequenceTagLength, 0),
      integer_key("findMonoisotopicParent", &store.findMonoisotopicParent, 0),
      integer_key("findAverageParent", &store.findAverageParent, 0),
      integer_key("peakLimitCountPMF", &store.peakLimitCountPMF, 0),
      integer_key("bgMode", &store.bgMode, 1),
      integer_key("groupScansSecsMS", &store.groupScansSecsMS, 10),
      real_key("firstScanMin", &store.firstScanMin, 0),
      real_key("lastScanMin", &store.lastScanMin, 240),
      real_key("lowParent", &store.lowParent, 500),
      real_key("highParent", &store.highParent, 5000),
      real_key("fragmentTolerance", &store.fragmentTolerance, 0.7),
      real_key("minMatchedPercent", &store.minMatchedPercent, 47),
      real_key("parent_shift", &store.parent_shift, 69),
      real_key("heightRejectAbs", &store.heightRejectAbs, 0),
      real_key("heightRejectPct", &store.heightRejectPct, 0),
      real_key("lastBkgdMin", &store.lastBkgdMin, 1),
      real_key("startBkgdMin", &store.startBkgdMin, 0),
      real_key("endBkgdMin", &store.endBkgdMin, 300),
      text_key("autoCharge", &store.autoCharge, nullptr),
      text_key("instrument_name", &store.instrument_name, ""),
      text_key("libraryDir", &store.libraryDir, ""),
      text_key("parent_shift_type", &store.parent_shift_type, ""),
      Key{"tolerance_units", Kind::kUnitCode, &store.tolerance_units, nullptr, 0, 0, nullptr, true},
      list_key("libraryFiles", Kind::kInlineList, &store.libraryFiles, &store.numLibraryFiles),
      list_key("libraryFilesListFile", Kind::kListFile, &store.libraryFiles,
               &store.numLibraryFiles),
  };
  return std::span<const Key>(table);
}

const Key *find_key(const char *name) {
  for (const Key &key : keys())
    if (strcmp(key.name, name) == 0) return &key;
  return nullptr;
}

void replace_owned_text(const char **field, const char *value) {
  if (*field != empty_owned_text) gen_free(const_cast<char *>(*field), "parseParameters");
  *field = (value == nullptr || value[0] == '\0') ? empty_owned_text
                                                 : gen_copy_string(value, "parseParameters");
}

int32_t read_integer(const char *text) { return clamp_to_int32(read_integer_text(text)); }

// Only decimal numbers count: the hexadecimal, infinity and not-a-number forms that the
// C library would also accept read as 0, as a request that holds no number.
double read_real(const char *text) {
  return read_decimal_text(text, nullptr, DecimalForms::kPlainDecimal);
}

}  // namespace

const RunParameters *get_runParameters() { return &store; }

void set_parameter_defaults() {
  for (const Key &key : keys()) {
    if (!key.reset) continue;
    switch (key.kind) {
      case Kind::kInteger:
        *static_cast<int32_t *>(key.field) = key.default_integer;
        break;
      case Kind::kUnitCode:
        *static_cast<int32_t *>(key.field) = 0;
        break;
      case Kind::kReal:
        *static_cast<double *>(key.field) = key.default_real;
        break;
      case Kind::kText:
      case Kind::kSearchType:
        *static_cast<const char **>(key.field) = key.default_text;
        break;
      case Kind::kOwnedText:
        replace_owned_text(static_cast<const char **>(key.field), "");
        break;
      case Kind::kInlineList:
      case Kind::kListFile:
      case Kind::kModList:
        *static_cast<char ***>(key.field) = nullptr;
        *key.count = 0;
        break;
    }
  }
}

void reset_run_parameters() {
  set_parameter_defaults();
  store = initial_store();
}

int parseParameters(QueryEntry *entries, int count) {
  for (int i = 0; i < count; ++i) {
    const Key *key = find_key(entries[i].name);
    if (key == nullptr) continue;
    char *value = entries[i].value;
    const char *text = value != nullptr ? value : "";
    switch (key->kind) {
      case Kind::kInteger:
        *static_cast<int32_t *>(key->field) = read_integer(text);
        break;
      case Kind::kReal:
        *static_cast<double *>(key->field) = read_real(text);
        break;
      case Kind::kText:
        *static_cast<const char **>(key->field) = value;
        break;
      case Kind::kSearchType:
        *static_cast<const char **>(key->field) = value;
        if (value != nullptr) set_searchType(value);
        break;
      case Kind::kOwnedText:
        replace_owned_text(static_cast<const char **>(key->field), text);
        break;
      case Kind::kUnitCode:
        *static_cast<int32_t *>(key->field) = toleranceUnitCode(text);
        break;
      case Kind::kInlineList:
        if (value == nullptr) {
          *static_cast<char ***>(key->field) = nullptr;
          *key->count = 0;
        } else {
          *static_cast<char ***>(key->field) = get_post_query_string_array(value, key->count);
        }
        break;
      case Kind::kListFile:
        read_parameters(text, static_cast<char ***>(key->field), key->count);
        break;
      case Kind::kModList:
        if (text[0] != '\0') {
          int last = i;
          parseModList(i, entries, key->name, text, count, &last,
                       static_cast<char ***>(key->field), key->count);
          i = last;
        }
        break;
    }
  }
  return 0;
}

char *read_list_file_text(const char *file, int64_t *length) {
  const char *context = "read_parameters";
  data_root_require(file);
  if (gen_access(file, R_OK) != 0) {
    int error_number = errno;
    gen_fatal_system_message(error_number, "Cannot access list file: %s - Error#: %d",
                             gen_message_value(file), error_number);
  }
  struct stat status;
  int fd = gen_open_input_file(file, &status);
  if (fd == GEN_NOT_REGULAR_FILE) gen_fatal_not_regular_file(file, context);
  if (fd < 0) {
    // A directory passes the access test and fails at its first read.
    int error_number = errno;
    if (error_number == EISDIR)
      gen_fatal_system_message(error_number, "Error reading files file: %s - Error#: %d",
                               gen_message_value(file), error_number);
    gen_fatal_system_message(error_number, "File open (open) failure.\n%s\nFilename: %s.\n", context,
                             gen_message_value(file));
  }
  int64_t size = static_cast<int64_t>(status.st_size);
  if (size < 0) size = 0;
  auto *text = static_cast<char *>(gen_alloc(static_cast<size_t>(size) + 1, context));
  int64_t filled = 0;
  while (filled < size) {
    int64_t got = gen_read_descriptor(fd, text + filled, static_cast<size_t>(size - filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      int error_number = errno;
      gen_close_descriptor(fd);
      gen_fatal_system_message(error_number, "Error reading files file: %s - Error#: %d",
                               gen_message_value(file), error_number);
    }
    if (got == 0) break;  // the file shrank since its size was taken
    filled += got;
  }
  text[filled] = '\0';
  gen_close_descriptor(fd);
  *length = filled;
  return text;
}

void read_parameters(const char *file, char ***list, int *count) {
  int64_t length = 0;
  *list = get_post_query_string_array(read_list_file_text(file, &length), count);
}

int toleranceUnitCode(const char *text) {
  if (text == nullptr) return 4;
  if (strcmp(text, "Da") == 0) return 0;
  if (strcmp(text, "ppm") == 0) return 1;
  if (strcmp(text, "mmu") == 0) return 2;
  if (strcmp(text, "%") == 0) return 3;
  return 4;
}

const char *get_sifterDataFilename() { return store.sifterDataFilename; }
const char *get_logFileDir() { return store.logFileDir; }
double get_parentTolerance() { return store.parentTolerance; }
int get_LCMode() { return store.LCMode; }
int get_exactPeaks() { return store.exactPeaks; }
int get_queryAllPkl() { return store.queryAllPkl; }
const char *get_deflate() { return store.deflate; }
const char *get_deflateLevel() { return store.deflateLevel; }
const char *get_expandTo() { return store.expandTo; }
int get_archive() { return store.archive; }
const char *get_listDir() { return store.listDir; }
const char *get_scanTable() { return store.scanTable; }
int get_listOffset() { return store.listOffset; }
const char *get_checkRun() { return store.checkRun; }
const char *get_makeDir() { return store.makeDir; }
const char *get_peptide() { return store.peptide; }
const char *get_tolerance() { return store.tolerance; }
const char *get_ions() { return store.ions; }
int get_losses() { return store.losses; }
const char *get_usi() { return store.usi; }
int get_fragmentTable() { return store.fragmentTable; }
int get_showUsi() { return store.showUsi; }
char **get_queryFiles() { return store.queryFiles; }
int get_numQueryFiles() { return store.numQueryFiles; }
const char *get_queryDir() { return store.queryDir; }
char *get_outputFilename() { return gen_copy_string(store.output_filename, "get_outputFilename"); }
char *get_resultsSifterDir() {
  return gen_copy_string(store.resultsSifterDir, "get_resultsSifterDir");
}
char *get_resultsSifterDirMS() {
  return gen_copy_string(store.resultsSifterDirMS, "get_resultsSifterDirMS");
}

void set_cys(const char *name) { store.cys = name; }
void set_cterm(const char *name) { store.cterm = name; }
void set_nterm(const char *name) { store.nterm = name; }
