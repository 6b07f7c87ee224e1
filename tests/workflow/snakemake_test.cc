// The Snakemake workflow under workflow/: three generated runs condensed and checked with
// three jobs at once; each run equals what the condense verb writes for its directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness/program_runner.h"
#include "harness/text_helpers.h"

namespace {

namespace fs = std::filesystem;

TEST(SnakemakeWorkflow, CondensesAndChecksEveryRunDirectory) {
  ScratchInstall install;
  std::string out;
  for (int run = 1; run <= 3; ++run)
    ASSERT_EQ(run_command("python3 '" + source_path("scripts/generate_pkl_run.py") + "' '" + install.at("data") +
                              "' --run run" + std::to_string(run) + " --spectra 25 --peaks 40 --seed " +
                              std::to_string(run),
                          &out),
              0)
        << out;
  // A folder without PKL files is no run.
  install.write("data/notes/readme.txt", "not a run");

  std::string options = "--config " + install.config_dir();
  out.clear();
  int status = run_command("snakemake --snakefile '" + source_path("workflow/Snakefile") + "' -j 3 --directory '" +
                               install.path() + "' --config data=data scanbinder='" SCANBINDER_EXE "' options='" +
                               options + "'",
                           &out);
  ASSERT_EQ(status, 0) << out;

  for (int run = 1; run <= 3; ++run) {
    std::string name = "run" + std::to_string(run);
    ASSERT_TRUE(file_exists(install.at("data/" + name + ".mzXML"))) << name << "\n" << out;
    EXPECT_EQ(read_file(install.at("data/" + name + ".check.txt")),
              "data/" + name + ".mzXML: ok (sha1, 25 scans, 25 + 25 index entries, 25 PKL files compared)\n");
    Invocation verb;
    verb.cwd = install.path();
    verb.args = {"condense", "--config", install.config_dir(), "-o", "verb.mzXML", "data/" + name};
    RunResult condensed = run_program(verb);
    ASSERT_EQ(condensed.status, 0) << condensed.err;
    EXPECT_TRUE(read_file(install.at("data/" + name + ".mzXML")) == read_file(install.at("verb.mzXML"))) << name;
  }
  EXPECT_FALSE(file_exists(install.at("data/notes.mzXML")));
}

}  // namespace
