#include "params/mod_lists.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "harness/fatal_capture.h"
#include "params/run_parameters.h"

namespace {

using Names = std::vector<std::string>;

void apply(const std::string &request) {
  char *text = gen_copy_string(request.c_str(), "test");
  int count = 0;
  QueryEntry *entries = parse_query_entry(text, &count);
  gen_free(text, "test");
  parseParameters(entries, count);
}

Names names(char **list, int count) {
  Names result;
  for (int i = 0; i < count; ++i) result.emplace_back(list[i]);
  return result;
}

Names fixed_mods() { return names(get_runParameters()->fixedMods, get_runParameters()->numFixedMods); }
Names var_mods() { return names(get_runParameters()->varMods, get_runParameters()->numVarMods); }

std::string label_headers() {
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  printLabelIntensityHeaders(stream);
  fclose(stream);
  std::string result(text, size);
  free(text);
  return result;
}

class ModListsTest : public FatalTest {
 protected:
  void SetUp() override {
    FatalTest::SetUp();
    fresh();
  }
  void fresh() {
    reset_run_parameters();
    set_parameter_defaults();
    reset_label_detection();
  }
};

TEST_F(ModListsTest, RunsOfRepeatedKeysBecomeLists) {
  struct Case {
    std::string request;
    Names fixed;
    Names variable;
  };
  const Case cases[] = {
      {"fixedMods=A&fixedMods=B&lowCharge=2&fixedMods=C", {"C"}, {}},
      {"fixedMods=A&fixedMods=&fixedMods=B", {"A", "", "B"}, {}},
      {"fixedMods=&fixedMods=B", {"B"}, {}},
      {"fixedMods=A&varMods=B&fixedMods=C", {"C"}, {"B"}},
      {"varMods=Oxidation+(M)&varMods=Phospho%20(STY)", {}, {"Oxidation (M)", "Phospho (STY)"}},
      {"fixedMods=A&fixedMods=B&fixedMods=", {"A", "B", ""}, {}},
      {"fixedMods=&varMods=", {}, {}},
      {"fixedMods=A&fixedmods=B", {"A"}, {}},
  };
  for (const Case &c : cases) {
    fresh();
    apply(c.request);
    EXPECT_EQ(fixed_mods(), c.fixed) << c.request;
    EXPECT_EQ(var_mods(), c.variable) << c.request;
  }
  fresh();
  apply("fixedMods=A&fixedMods=B&lowCharge=2&fixedMods=C");
  EXPECT_EQ(get_runParameters()->lowCharge, 2);
}

TEST_F(ModListsTest, TheWalkGoesOnAfterTheRun) {
  apply("fixedMods=A&fixedMods=B&LCMode=3&varMods=V&varMods=W&output_filename=x");
  EXPECT_EQ(fixed_mods(), (Names{"A", "B"}));
  EXPECT_EQ(var_mods(), (Names{"V", "W"}));
  EXPECT_EQ(get_LCMode(), 3);
  EXPECT_STREQ(get_runParameters()->output_filename, "x");
}

TEST_F(ModListsTest, ParseModListDirectly) {
  char name[] = "fixedMods";
  char a[] = "A", b[] = "B", other[] = "lowCharge", two[] = "2";
  QueryEntry entries[] = {{other, two}, {name, a}, {name, b}};
  char **list = reinterpret_cast<char **>(1);
  int list_count = -1;
  int last = -1;
  parseModList(1, entries, "fixedMods", "A", 3, &last, &list, &list_count);
  EXPECT_EQ(last, 2);
  ASSERT_EQ(list_count, 2);
  EXPECT_STREQ(list[0], "A");
  EXPECT_NE(list[0], a);  // private copies
  EXPECT_STREQ(list[1], "B");

  parseModList(1, entries, "fixedMods", "", 3, &last, &list, &list_count);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(list_count, 0);
}

TEST_F(ModListsTest, LabelDetection) {
  struct Case {
    std::string request;
    int expected;
  };
  const Case cases[] = {
      {"fixedMods=Carbamidomethylation&fixedMods=iTRAQ_8plex+(N-term)", 8},
      {"fixedMods=iTRAQ4plex+(K)", 4},
      {"fixedMods=TMT6plex+(N-term)", 6},
      {"fixedMods=tmt6plex", 0},
      {"varMods=iTRAQ4plex+(Y)", 0},
      {"fixedMods=TMT6plex+(K)&fixedMods=iTRAQ_8plex+(N-term)", 6},
      {"fixedMods=my+iTRAQ_8plex", 8},
      {"", 0},
  };
  for (const Case &c : cases) {
    fresh();
    apply(c.request);
    EXPECT_EQ(detectLabelPlex(), c.expected) << c.request;
  }
}

TEST_F(ModListsTest, DetectionIsDecidedOnce) {
  apply("fixedMods=TMT6plex");
  EXPECT_EQ(detectLabelPlex(), 6);
  apply("fixedMods=iTRAQ4plex");
  EXPECT_EQ(detectLabelPlex(), 6);
  reset_label_detection();
  EXPECT_EQ(detectLabelPlex(), 4);

  fresh();
  EXPECT_EQ(detectLabelPlex(), 0);
  apply("fixedMods=iTRAQ4plex");
  EXPECT_EQ(detectLabelPlex(), 0);  // no label stays no label
}

TEST_F(ModListsTest, LabelColumnHeaders) {
  struct Case {
    const char *request;
    std::string expected;
  };
  const Case cases[] = {
      {"fixedMods=iTRAQ4plex",
       "\tiTRAQintensity114\tiTRAQintensity115\tiTRAQintensity116\tiTRAQintensity117\tiTRAQintensity118"},
      {"fixedMods=TMT6plex",
       "\tiTRAQintensity113\tiTRAQintensity114\tiTRAQintensity115\tiTRAQintensity116\tiTRAQintensity117"
       "\tiTRAQintensity118\tiTRAQintensity119"},
      {"fixedMods=iTRAQ_8plex",
       "\tiTRAQintensity113\tiTRAQintensity114\tiTRAQintensity115\tiTRAQintensity116\tiTRAQintensity117"
       "\tiTRAQintensity118\tiTRAQintensity119\tiTRAQintensity121"},
      {"fixedMods=Carbamidomethylation", ""},
  };
  for (const Case &c : cases) {
    fresh();
    apply(c.request);
    EXPECT_EQ(label_headers(), c.expected) << c.request;
  }
}

}  // namespace
