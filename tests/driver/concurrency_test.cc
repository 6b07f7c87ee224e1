// Runs of the program that meet at one file: condensing jobs writing the same output name
// at once, and the viewer and the expansion reading a run while it is condensed again.
// Every reader must see one whole file, the old or the new, and no writer may leave a
// temporary file or a mixture behind.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness/program_runner.h"
#include "harness/text_helpers.h"

namespace {

constexpr int kTimeoutMs = 20000;

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// Two versions of a run of the same two PKL names; the second has many more peaks, so its
// file, its offsets and its size differ from the first everywhere.
std::string pkl_text(int version, int scan) {
  std::string text = std::to_string(400 + 100 * scan + version) + ".25\t1000\t2\n";
  int peaks = version == 1 ? 3 : 150;
  for (int i = 0; i < peaks; ++i)
    text += std::to_string(100 + i) + "." + std::to_string(version) + "\t" + std::to_string(10 + i) + "\n";
  return text;
}

class ConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_.write("data/run.raw", "raw data of the run\n");
    for (int version : {1, 2})
      for (int scan : {1, 2})
        install_.write("data/src" + std::to_string(version) + "/run." + std::to_string(scan) + "." +
                           std::to_string(scan) + ".2.pkl",
                       pkl_text(version, scan));
    install_.mkdir("data/view");
  }

  Invocation condense_request(int version) const {
    Invocation invocation = install_.cgi_get(
        "sifterMode=Scan-Binder&queryFiles=run.1.1.2.pkl%0D%0Arun.2.2.2.pkl&queryDir=data/src" +
        std::to_string(version) + "/&logFileDir=data/&output_filename=run.mzXML&sifterDataFilename=data/run.raw");
    invocation.timeout_ms = kTimeoutMs;
    return invocation;
  }
  Invocation viewer_request() const {
    Invocation invocation =
        install_.cgi_get("sifterMode=Scan-Binder&sifterDataFilename=data/view/run.2.2.2.pkl&LCMode=0");
    invocation.timeout_ms = kTimeoutMs;
    return invocation;
  }
  Invocation expansion_request(const std::string &directory) const {
    Invocation invocation = install_.cgi_get(
        "sifterMode=Scan-Binder&sifterDataFilename=data/run.mzXML&logFileDir=" + directory);
    invocation.timeout_ms = kTimeoutMs;
    return invocation;
  }
  // Files of data/ whose names the program uses for its temporary files.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    for (const std::string &name : list_files(install_.at("data")))
      if (name.find(".scanBinder-") != std::string::npos) found.push_back(name);
    return found;
  }
  std::string run_bytes() const { return read_file(install_.at("data/run.mzXML")); }

  ScratchInstall install_;
};

TEST_F(ConcurrencyTest, TwentyCondensingRunsOfOneNameLeaveOneWholeRun) {
  std::string expected[3];
  for (int version : {1, 2}) {
    RunResult r = run_program(condense_request(version));
    ASSERT_EQ(r.status, 0) << r.out;
    expected[version] = run_bytes();
  }
  ASSERT_NE(expected[1], expected[2]);

  std::vector<RunResult> results(20);
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i)
    threads.emplace_back([&, i] { results[i] = run_program(condense_request(1 + i % 2)); });
  for (std::thread &thread : threads) thread.join();
  for (const RunResult &r : results) {
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.out;
  }
  std::string bytes = run_bytes();
  EXPECT_TRUE(bytes == expected[1] || bytes == expected[2]) << "a mixture of runs, or a partial one";
  std::string out;
  EXPECT_EQ(run_command("python3 '" + source_path("tests/tools/check_mzxml.py") + "' '" +
                            install_.at("data/run.mzXML") + "'", &out), 0) << out;
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

TEST_F(ConcurrencyTest, ReadersOfARunBeingCondensedAgainSeeTheOldOrTheNewFile) {
  // What each reader answers from each version, read while nothing else runs.
  std::set<std::string> viewer_answers, expansion_pages;
  std::set<std::vector<std::string>> expansion_files;
  for (int version : {1, 2}) {
    ASSERT_EQ(run_program(condense_request(version)).status, 0);
    RunResult view = run_program(viewer_request());
    ASSERT_EQ(view.status, 0) << view.out;
    viewer_answers.insert(view.out);
    install_.mkdir("data/out" + std::to_string(version));
    RunResult expansion = run_program(expansion_request("data/out" + std::to_string(version) + "/"));
    ASSERT_EQ(expansion.status, 0) << expansion.out;
    expansion_pages.insert(replace_all(expansion.out, "data/out" + std::to_string(version) + "/", "DIR/"));
  }
  ASSERT_EQ(viewer_answers.size(), 2u);
  ASSERT_EQ(expansion_pages.size(), 2u);

  std::atomic<bool> done{false};
  std::atomic<int> writer_failures{0};
  std::thread writer([&] {
    for (int round = 0; !done; ++round)
      if (run_program(condense_request(1 + round % 2)).status != 0) ++writer_failures;
  });
  constexpr int kRounds = 200;
  int viewer_wrong = 0, expansion_wrong = 0;
  install_.mkdir("data/stress");
  for (int round = 0; round < kRounds; ++round) {
    RunResult view = run_program(viewer_request());
    if (view.status != 0 || viewer_answers.count(view.out) == 0) {
      if (viewer_wrong++ == 0) ADD_FAILURE() << "viewer, round " << round << ": status " << view.status << "\n" << view.out;
    }
    RunResult expansion = run_program(expansion_request("data/stress/"));
    if (expansion.status != 0 || expansion_pages.count(replace_all(expansion.out, "data/stress/", "DIR/")) == 0) {
      if (expansion_wrong++ == 0)
        ADD_FAILURE() << "expansion, round " << round << ": status " << expansion.status << "\n" << expansion.out;
    }
  }
  done = true;
  writer.join();
  EXPECT_EQ(viewer_wrong, 0);
  EXPECT_EQ(expansion_wrong, 0);
  EXPECT_EQ(writer_failures, 0);
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

}  // namespace
