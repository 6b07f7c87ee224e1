// Condensing and expansion under an address-space limit (ulimit -v, Apache's RLimitMEM),
// end to end through the built program at its default thread count: they finish, or end
// with the memory message and status 1; never an abort (134), never a temporary left.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/program_runner.h"
#include "harness/text_helpers.h"

namespace {

namespace fs = std::filesystem;

constexpr long long kKiB = 1024;

class AddressSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers map terabytes of shadow memory: an address-space limit cannot work under them";
#endif
  }

  void generate(int spectra) const {
    std::string out;
    ASSERT_EQ(run_command("python3 '" + source_path("scripts/generate_pkl_run.py") + "' '" + install_.at("data") +
                              "' --run run7 --spectra " + std::to_string(spectra) + " --peaks 60 --seed 3",
                          &out),
              0)
        << out;
  }

  // A verb at the default thread count (the suite's own count is not passed on), under
  // the limit in KiB, as ulimit -v takes it.
  RunResult verb(std::vector<std::string> args, long long limit_kib, const std::string &threads = "") const {
    Invocation invocation;
    invocation.args = std::move(args);
    invocation.cwd = install_.path();
    invocation.env["SCANBINDER_THREADS"] = threads;
    invocation.address_space_limit = limit_kib * kKiB;
    return run_program(invocation);
  }

  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    for (const auto &entry : fs::recursive_directory_iterator(install_.at("data")))
      if (entry.path().filename().string().rfind(".scanBinder-", 0) == 0) found.push_back(entry.path());
    return found;
  }

  // Finished, or a memory message (the program's own, or zlib's as the encoder reports
  // it): one line, status 1.
  static void expect_finished_or_out_of_memory(const RunResult &r, const char *what) {
    EXPECT_FALSE(r.signaled) << what << " " << r.status << "\n" << r.err;
    if (r.status == 0) return;
    EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
    bool memory = r.err.find("Memory allocation") != std::string::npos ||
                  r.err.find("insufficient memory") != std::string::npos ||
                  r.err.find("Cannot allocate memory") != std::string::npos;
    EXPECT_TRUE(memory) << what << "\n" << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << "\n" << r.err;
  }

  ScratchInstall install_;
};

// ulimit -v 300000 leaves room for every processor's worker on 20,000 spectra.
TEST_F(AddressSpaceTest, TwentyThousandSpectraUnder300MB) {
  generate(20000);
  RunResult condensed = verb({"condense", "--quiet", "--config", install_.config_dir(), "data/run7"}, 300000);
  EXPECT_EQ(condensed.status, 0) << condensed.err;
  EXPECT_EQ(condensed.out, "data/run7.mzXML: 20000 scans\n");
  RunResult expanded = verb({"expand", "--quiet", "data/run7.mzXML", "-d", "data/out"}, 300000);
  EXPECT_EQ(expanded.status, 0) << expanded.err;
  EXPECT_EQ(expanded.out, "data/out/: 20000 PKL files\n");
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// Far more threads asked for than the room holds (their stacks alone would not fit): the
// count is bounded by the room, and the bytes are those of the run without a limit.
TEST_F(AddressSpaceTest, AnExplicitCountIsBoundedByTheRoom) {
  generate(2000);
  ASSERT_EQ(verb({"condense", "--quiet", "--config", install_.config_dir(), "data/run7"}, -1).status, 0);
  std::string run = read_file(install_.at("data/run7.mzXML"));
  for (long long limit : {120000LL, 80000LL}) {
    RunResult condensed = verb(
        {"condense", "--quiet", "--config", install_.config_dir(), "data/run7", "-o", "data/again.mzXML"}, limit, "64");
    expect_finished_or_out_of_memory(condensed, "condense");
    EXPECT_EQ(condensed.status, 0) << limit << "\n" << condensed.err;
    EXPECT_EQ(read_file(install_.at("data/again.mzXML")), run) << limit;
    fs::remove_all(install_.at("data/out"));
    RunResult expanded = verb({"expand", "--quiet", "data/run7.mzXML", "-d", "data/out"}, limit, "64");
    expect_finished_or_out_of_memory(expanded, "expand");
    EXPECT_EQ(expanded.status, 0) << limit << "\n" << expanded.err;
    EXPECT_EQ(list_files(install_.at("data/out")).size(), 2000u) << limit;
    EXPECT_EQ(temporaries(), std::vector<std::string>{}) << limit;
  }
}

}  // namespace
