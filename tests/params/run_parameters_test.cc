#include "params/run_parameters.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "harness/fatal_capture.h"
#include "harness/program_runner.h"
#include "params/html.h"
#include "params/mod_lists.h"
#include "params/search_defaults.h"

namespace {

struct Request {
  QueryEntry *entries;
  int count;
};

// The entries live for the rest of the test, as they live for the run.
Request apply(const std::string &request) {
  char *text = gen_copy_string(request.c_str(), "test");
  Request parsed{};
  parsed.entries = parse_query_entry(text, &parsed.count);
  gen_free(text, "test");
  EXPECT_EQ(parseParameters(parsed.entries, parsed.count), 0);
  return parsed;
}

std::vector<std::string> lines(char **list, int count) {
  std::vector<std::string> result;
  for (int i = 0; i < count; ++i) result.emplace_back(list[i]);
  return result;
}

const RunParameters &params() { return *get_runParameters(); }

struct IntegerKey {
  const char *name;
  int32_t RunParameters::*field;
  int32_t default_value;
};
const IntegerKey kIntegerKeys[] = {
    {"LCMode", &RunParameters::LCMode, 0},
    {"exactPeaks", &RunParameters::exactPeaks, 0},
    {"MSOrder", &RunParameters::MSOrder, 0},
    {"minSignalNoiseRatio", &RunParameters::minSignalNoiseRatio, 5},
    {"peakLimitCount", &RunParameters::peakLimitCount, 25},
    {"minRelativeIntensityPercent", &RunParameters::minRelativeIntensityPercent, 0},
    {"lowCharge", &RunParameters::lowCharge, 4},
    {"highCharge", &RunParameters::highCharge, 4},
    {"maxCharge", &RunParameters::maxCharge, 5},
    {"minMSsignalNoise", &RunParameters::minMSsignalNoise, 50},
    {"groupScans", &RunParameters::groupScans, 15},
    {"firstScan", &RunParameters::firstScan, 1},
    {"lastScan", &RunParameters::lastScan, 9999},
    {"groupScansSec", &RunParameters::groupScansSec, 45},
    {"noOutputSpectra", &RunParameters::noOutputSpectra, 0},
    {"mergeCID_HCD", &RunParameters::mergeCID_HCD, 0},
    {"mergeCID_PQD", &RunParameters::mergeCID_PQD, 0},
    {"doNotMergeMS3withMS2", &RunParameters::doNotMergeMS3withMS2, 0},
    {"similarityMerging", &RunParameters::similarityMerging, 0},
    {"ignoreCID", &RunParameters::ignoreCID, 0},
    {"ignoreETD", &RunParameters::ignoreETD, 0},
    {"ignorePQD", &RunParameters::ignorePQD, 0},
    {"ignoreHCD", &RunParameters::ignoreHCD, 0},
    {"makeMICfiles", &RunParameters::makeMICfiles, 0},
    {"maxSequenceTagLength", &RunParameters::maxSequenceTagLength, 0},
    {"findMonoisotopicParent", &RunParameters::findMonoisotopicParent, 0},
    {"findAverageParent", &RunParameters::findAverageParent, 0},
    {"peakLimitCountPMF", &RunParameters::peakLimitCountPMF, 0},
    {"bgMode", &RunParameters::bgMode, 1},
    {"groupScansSecsMS", &RunParameters::groupScansSecsMS, 10},
};

struct RealKey {
  const char *name;
  double RunParameters::*field;
  double default_value;
};
const RealKey kRealKeys[] = {
    {"parentTolerance", &RunParameters::parentTolerance, 0.5},
    {"firstScanMin", &RunParameters::firstScanMin, 0},
    {"lastScanMin", &RunParameters::lastScanMin, 240},
    {"lowParent", &RunParameters::lowParent, 500},
    {"highParent", &RunParameters::highParent, 5000},
    {"fragmentTolerance", &RunParameters::fragmentTolerance, 0.7},
    {"minMatchedPercent", &RunParameters::minMatchedPercent, 47},
    {"parent_shift", &RunParameters::parent_shift, 69},
    {"heightRejectAbs", &RunParameters::heightRejectAbs, 0},
    {"heightRejectPct", &RunParameters::heightRejectPct, 0},
    {"lastBkgdMin", &RunParameters::lastBkgdMin, 1},
    {"startBkgdMin", &RunParameters::startBkgdMin, 0},
    {"endBkgdMin", &RunParameters::endBkgdMin, 300},
};

struct TextKey {
  const char *name;
  const char *RunParameters::*field;
  const char *default_value;  // null: absent
  bool owned;
};
const TextKey kTextKeys[] = {
    {"sifterDataFilename", &RunParameters::sifterDataFilename, "", false},
    {"output_filename", &RunParameters::output_filename, "", true},
    {"queryDir", &RunParameters::queryDir, "", false},
    {"logFileDir", &RunParameters::logFileDir, "", false},
    {"sifterMode", &RunParameters::sifterMode, "", false},
    {"search_type", &RunParameters::search_type, "", false},
    {"cys", &RunParameters::cys, "unmodified", false},
    {"nterm", &RunParameters::nterm, "Hydrogen", false},
    {"cterm", &RunParameters::cterm, "Free Acid", false},
    {"specFeaturesFilename", &RunParameters::specFeaturesFilename, "", false},
    {"resultsSifterDir", &RunParameters::resultsSifterDir, "", true},
    {"resultsSifterDirMS", &RunParameters::resultsSifterDirMS, "", true},
    {"autoCharge", &RunParameters::autoCharge, nullptr, false},
    {"instrument_name", &RunParameters::instrument_name, "", false},
    {"libraryDir", &RunParameters::libraryDir, "", false},
    {"parent_shift_type", &RunParameters::parent_shift_type, "", false},
};

std::string text_or_absent(const char *text) { return text != nullptr ? text : "<absent>"; }

void expect_defaults(const char *except) {
  for (const IntegerKey &key : kIntegerKeys) {
    if (strcmp(key.name, except) != 0) {
      EXPECT_EQ(params().*key.field, key.default_value) << key.name;
    }
  }
  for (const RealKey &key : kRealKeys) {
    if (strcmp(key.name, except) != 0) {
      EXPECT_EQ(params().*key.field, key.default_value) << key.name;
    }
  }
  for (const TextKey &key : kTextKeys) {
    if (strcmp(key.name, except) != 0) {
      EXPECT_EQ(text_or_absent(params().*key.field), text_or_absent(key.default_value)) << key.name;
    }
  }
  EXPECT_EQ(params().tolerance_units, 0);
  EXPECT_EQ(params().numQueryFiles, 0);
  EXPECT_EQ(params().numLibraryFiles, 0);
  EXPECT_EQ(params().numFixedMods, 0);
  EXPECT_EQ(params().numVarMods, 0);
  EXPECT_EQ(params().fixedMods, nullptr);
}

class RunParametersTest : public FatalTest {
 protected:
  void SetUp() override {
    FatalTest::SetUp();
    reset_run_parameters();
    reset_search_defaults();
    reset_label_detection();
    set_parameter_defaults();
  }
  void TearDown() override {
    gen_set_value_filter(nullptr);
    FatalTest::TearDown();
  }
  void fresh() {
    reset_run_parameters();
    set_parameter_defaults();
  }
  ScratchDir scratch_;
};

TEST_F(RunParametersTest, ProgramStartValuesThenDefaults) {
  reset_run_parameters();
  EXPECT_EQ(params().lowCharge, 0);
  EXPECT_EQ(params().parentTolerance, 0);
  EXPECT_STREQ(params().cys, "");
  EXPECT_STREQ(params().sifterMode, "");
  EXPECT_EQ(params().autoCharge, nullptr);
  set_parameter_defaults();
  expect_defaults("");
  // A request without a known key changes none of them.
  apply("unknown=1&lowcharge=2&LCMODE=3&=4&x");
  expect_defaults("");
}

TEST_F(RunParametersTest, EveryKeyReachesItsOwnField) {
  for (const IntegerKey &key : kIntegerKeys) {
    fresh();
    apply(std::string(key.name) + "=123");
    EXPECT_EQ(params().*key.field, 123) << key.name;
    expect_defaults(key.name);
  }
  for (const RealKey &key : kRealKeys) {
    fresh();
    apply(std::string(key.name) + "=2.25");
    EXPECT_EQ(params().*key.field, 2.25) << key.name;
    expect_defaults(key.name);
  }
  for (const TextKey &key : kTextKeys) {
    fresh();
    Request request = apply(std::string(key.name) + "=a%3Cb%3E+c");
    EXPECT_STREQ(params().*key.field, "a<b> c") << key.name;
    // Texts are the entry's own value; owned texts are copies of it.
    if (key.owned) {
      EXPECT_NE(params().*key.field, request.entries[0].value) << key.name;
    } else {
      EXPECT_EQ(params().*key.field, request.entries[0].value) << key.name;
    }
    expect_defaults(key.name);
  }
}

TEST_F(RunParametersTest, MSOrderKeepsItsValueOverTheDefaults) {
  apply("MSOrder=1&LCMode=4");
  set_parameter_defaults();
  EXPECT_EQ(params().MSOrder, 1);
  EXPECT_EQ(params().LCMode, 0);
}

TEST_F(RunParametersTest, IntegerConversions) {
  struct Case {
    const char *value;
    int32_t expected;
  };
  const Case cases[] = {
      {"7", 7},        {"%207x", 7},      {"+3", 3},     {"-2", -2},     {"abc", 0},
      {"", 0},         {"3.9", 3},        {"0x1F", 0},   {"%09%0A5", 5}, {"- 5", 0},
      {"007", 7},      {"2147483647", 2147483647},      {"2147483648", 2147483647},
      {"-99999999999999999999999", -2147483647 - 1},
  };
  for (const Case &c : cases) {
    apply(std::string("LCMode=") + c.value);
    EXPECT_EQ(get_LCMode(), c.expected) << c.value;
  }
}

TEST_F(RunParametersTest, RealConversions) {
  struct Case {
    const char *value;
    double expected;
  };
  const Case cases[] = {
      {"1.5e-1", 0.15}, {"abc", 0},     {"0.5", 0.5},   {"%202.5", 2.5}, {".5", 0.5},
      {"-1.25", -1.25}, {"%2B.5e1", 5}, {"5.", 5},      {"1e", 1},       {"1e%2B2x", 100},
      {"3,5", 3},       {"0x10", 0},    {"inf", 0},     {"nan", 0},      {"-", 0},
      {".", 0},         {"", 0},        {"1e-400", 0},
  };
  for (const Case &c : cases) {
    apply(std::string("parentTolerance=") + c.value);
    EXPECT_EQ(get_parentTolerance(), c.expected) << c.value;
  }
}

TEST_F(RunParametersTest, ToleranceUnitCodes) {
  struct Case {
    const char *value;
    int expected;
  };
  const Case cases[] = {{"Da", 0}, {"ppm", 1}, {"mmu", 2}, {"%", 3},   {"PPM", 4},
                        {"da", 4}, {"", 4},    {"ppm ", 4}, {"Daltons", 4}};
  for (const Case &c : cases) EXPECT_EQ(toleranceUnitCode(c.value), c.expected) << c.value;
  EXPECT_EQ(toleranceUnitCode(nullptr), 4);
  apply("tolerance_units=ppm");
  EXPECT_EQ(params().tolerance_units, 1);
  apply("tolerance_units=%25");
  EXPECT_EQ(params().tolerance_units, 3);
  apply("tolerance_units=PPM");
  EXPECT_EQ(params().tolerance_units, 4);
}

TEST_F(RunParametersTest, LaterEntriesWin) {
  apply("LCMode=2&LCMode=0&sifterMode=a&sifterMode=Scan-Binder");
  EXPECT_EQ(get_LCMode(), 0);
  EXPECT_STREQ(params().sifterMode, "Scan-Binder");
  apply("output_filename=first.mzXML&output_filename=run1");
  char *name = get_outputFilename();
  char *again = get_outputFilename();
  EXPECT_STREQ(name, "run1");
  EXPECT_NE(name, again);  // a new copy every time
  EXPECT_NE(name, params().output_filename);
  gen_free(name, "test");
  gen_free(again, "test");
}

TEST_F(RunParametersTest, AccessorsReadTheStore) {
  apply("sifterDataFilename=D/run7/run7.1002.1002.2.pkl&logFileDir=out/&queryDir=q/&"
        "resultsSifterDir=r&resultsSifterDirMS=rm&LCMode=1&parentTolerance=0.25");
  EXPECT_STREQ(get_sifterDataFilename(), "D/run7/run7.1002.1002.2.pkl");
  EXPECT_STREQ(get_logFileDir(), "out/");
  EXPECT_STREQ(get_queryDir(), "q/");
  EXPECT_EQ(get_LCMode(), 1);
  EXPECT_EQ(get_parentTolerance(), 0.25);
  char *directory = get_resultsSifterDir();
  char *directory_ms = get_resultsSifterDirMS();
  EXPECT_STREQ(directory, "r");
  EXPECT_STREQ(directory_ms, "rm");
  gen_free(directory, "test");
  gen_free(directory_ms, "test");
  set_cys("Carbamidomethyl");
  set_cterm("Amide");
  set_nterm("Acetyl");
  EXPECT_STREQ(params().cys, "Carbamidomethyl");
  EXPECT_STREQ(params().cterm, "Amide");
  EXPECT_STREQ(params().nterm, "Acetyl");
}

TEST_F(RunParametersTest, SearchTypeAlsoSetsTheDefaultSearch) {
  apply("LCMode=1");
  EXPECT_STREQ(get_searchType(), "identity");
  apply("search_type=variable");
  EXPECT_STREQ(params().search_type, "variable");
  EXPECT_STREQ(get_searchType(), "variable");
}

TEST_F(RunParametersTest, InlineFileLists) {
  apply("queryFiles=a.pkl%0D%0Ab.pkl%0D%0A");
  EXPECT_EQ(lines(get_queryFiles(), get_numQueryFiles()), (std::vector<std::string>{"a.pkl", "b.pkl"}));
  apply("queryFiles=a.pkl&queryFiles=");
  EXPECT_EQ(get_numQueryFiles(), 0);
  EXPECT_EQ(get_queryFiles(), nullptr);
  apply("libraryFiles=%0Alib1%0A%20%0A lib2 ");
  EXPECT_EQ(lines(params().libraryFiles, params().numLibraryFiles),
            (std::vector<std::string>{"lib1", " lib2 "}));
  EXPECT_EQ(get_numQueryFiles(), 0);
}

TEST_F(RunParametersTest, ListFilesAndInlineListsReplaceEachOther) {
  std::string list = scratch_.write("list.txt", "x1.pkl\r\n\r\n  \nx2.pkl\nx3.pkl");
  apply("queryFiles=a.pkl&queryFilesListFile=" + list);
  EXPECT_EQ(lines(get_queryFiles(), get_numQueryFiles()),
            (std::vector<std::string>{"x1.pkl", "x2.pkl", "x3.pkl"}));
  apply("queryFilesListFile=" + list + "&queryFiles=a.pkl");
  EXPECT_EQ(lines(get_queryFiles(), get_numQueryFiles()), (std::vector<std::string>{"a.pkl"}));
  apply("libraryFilesListFile=" + list);
  EXPECT_EQ(params().numLibraryFiles, 3);
  EXPECT_EQ(get_numQueryFiles(), 1);
}

TEST_F(RunParametersTest, ListFilesOfAnyBytesAreReadSafely) {
  std::mt19937 random(3);
  for (int round = 0; round < 200; ++round) {
    std::string bytes;
    int length = static_cast<int>(random() % 400);
    for (int i = 0; i < length; ++i) bytes += static_cast<char>(random() % 256);
    std::string list = scratch_.write("garbage.txt", bytes);
    char **files = nullptr;
    int count = -1;
    read_parameters(list.c_str(), &files, &count);
    ASSERT_GE(count, 0);
    for (int i = 0; i < count; ++i) {
      ASSERT_GT(strlen(files[i]), 0u);
      ASSERT_EQ(strchr(files[i], '\n'), nullptr);
    }
  }
  std::string empty = scratch_.write("empty.txt", "");
  char **files = nullptr;
  int count = -1;
  read_parameters(empty.c_str(), &files, &count);
  EXPECT_EQ(count, 0);
}

TEST_F(RunParametersTest, MissingListFile) {
  std::string missing = scratch_.at("no such list.txt");
  EXPECT_EQ(expect_fatal([&] { apply("queryFilesListFile=" + missing); }), 1);
  EXPECT_EQ(message_, "Cannot access list file: " + missing +
                          " - Error#: 2\nSystem error message: No such file or directory.\n");
  // An empty name is looked up like any other.
  EXPECT_EQ(expect_fatal([&] { apply("libraryFilesListFile="); }), 1);
  EXPECT_EQ(message_, "Cannot access list file:  - Error#: 2\nSystem error message: No such file or directory.\n");
}

TEST_F(RunParametersTest, MissingListFileOnTheErrorPage) {
  html_set_error_handlers();
  std::string missing = scratch_.at("<script>alert(1)</script>&.txt");
  std::string escaped = scratch_.at("&lt;script&gt;alert(1)&lt;/script&gt;&amp;.txt");
  std::string request = "queryFilesListFile=" + missing;
  request.replace(request.find('&'), 1, "%26");
  EXPECT_EQ(expect_fatal([&] { apply(request); }), 1);
  EXPECT_NE(out_.find("<hr />Cannot access list file: " + escaped +
                      " - Error#: 2\n<BR>System error message: No such file or directory.\n<BR></BODY>"),
            std::string::npos)
      << out_;
  EXPECT_EQ(out_.find("<script>"), std::string::npos);
}

TEST_F(RunParametersTest, ListFileThatCannotBeRead) {
  std::string directory = scratch_.mkdir("a directory");
  char **files = nullptr;
  int count = 0;
  EXPECT_EQ(expect_fatal([&] { read_parameters(directory.c_str(), &files, &count); }), 1);
  EXPECT_EQ(message_, "Error reading files file: " + directory +
                          " - Error#: 21\nSystem error message: Is a directory.\n");

  std::string list = scratch_.write("list.txt", "a.pkl\n");
  gen_syscalls.read_fn = [](int, void *, size_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(expect_fatal([&] { read_parameters(list.c_str(), &files, &count); }), 1);
  EXPECT_EQ(message_, "Error reading files file: " + list +
                          " - Error#: 5\nSystem error message: Input/output error.\n");
}

TEST_F(RunParametersTest, AbsentValuesOfTheParameterFileForm) {
  std::string file = scratch_.write("params.txt",
                                    "sifterDataFilename (null)\n"
                                    "autoCharge A\n"
                                    "output_filename (null)\n"
                                    "LCMode (null)\n"
                                    "parentTolerance (null)\n"
                                    "tolerance_units (null)\n"
                                    "search_type (null)\n"
                                    "queryFiles (null)\n"
                                    "fixedMods (null)\n");
  int count = 0;
  QueryEntry *entries = load_parameters(file.c_str(), &count);
  apply("LCMode=5&queryFiles=a.pkl");
  parseParameters(entries, count);
  EXPECT_EQ(params().sifterDataFilename, nullptr);
  EXPECT_STREQ(params().autoCharge, "A");
  EXPECT_STREQ(params().output_filename, "");
  EXPECT_EQ(get_LCMode(), 0);
  EXPECT_EQ(get_parentTolerance(), 0);
  EXPECT_EQ(params().tolerance_units, 4);
  EXPECT_EQ(params().search_type, nullptr);
  EXPECT_STREQ(get_searchType(), "identity");
  EXPECT_EQ(get_numQueryFiles(), 0);
  EXPECT_EQ(params().numFixedMods, 0);
}

}  // namespace
