// Every input the fuzzer ever found a fault with (tests/data/fuzz-regressions/<target>/)
// runs through the same target function here, built with the ordinary compiler (and the
// sanitizers in the sanitizer build): a fault that comes back aborts or fails the test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/fatal_capture.h"
#include "harness/program_runner.h"
#include "targets/targets.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> target_names() {
  std::vector<std::string> names;
  for (size_t i = 0; i < fuzz_target_count; ++i) names.push_back(fuzz_targets[i].name);
  return names;
}

class FuzzRegression : public ::testing::TestWithParam<std::string> {};

TEST_P(FuzzRegression, EverySavedInputRunsClean) {
  const FuzzTarget *target = nullptr;
  for (size_t i = 0; i < fuzz_target_count; ++i)
    if (GetParam() == fuzz_targets[i].name) target = &fuzz_targets[i];
  ASSERT_NE(target, nullptr);
  fs::path directory = fs::path(source_path("tests/data/fuzz-regressions")) / GetParam();
  std::vector<fs::path> inputs;
  if (fs::is_directory(directory))
    for (const auto &entry : fs::directory_iterator(directory))
      if (entry.is_regular_file()) inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());

  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  for (const fs::path &input : inputs) {
    SCOPED_TRACE(input.string());
    std::ifstream in(input, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string data = bytes.str();
    StdoutCapture quiet;
    target->run(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    quiet.finish();
  }
  // The targets work in a scratch directory of their own.
  ASSERT_EQ(chdir(cwd), 0);
}

// A few inputs every target must take in its stride, whatever the corpus holds.
TEST_P(FuzzRegression, EdgeInputsRunClean) {
  const FuzzTarget *target = nullptr;
  for (size_t i = 0; i < fuzz_target_count; ++i)
    if (GetParam() == fuzz_targets[i].name) target = &fuzz_targets[i];
  ASSERT_NE(target, nullptr);
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::vector<std::string> inputs = {"", std::string(1, '\0'), "\n", std::string(40, '\xff'),
                                           std::string(300, '%'), "=\n&\n;\n"};
  for (const std::string &data : inputs) {
    StdoutCapture quiet;
    target->run(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    quiet.finish();
  }
  ASSERT_EQ(chdir(cwd), 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegression, ::testing::ValuesIn(target_names()),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

}  // namespace
