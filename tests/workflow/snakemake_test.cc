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

namespace {

// A batch run on one machine, as the README gives it, in a scratch installation whose
// data folder the test fills; status and every line snakemake and the steps printed.
struct LocalBatch {
  ScratchInstall install;

  void generate(const std::string &run, int spectra, int seed) {
    std::string out;
    ASSERT_EQ(run_command("python3 '" + source_path("scripts/generate_pkl_run.py") + "' '" + install.at("data") +
                              "' --run '" + run + "' --spectra " + std::to_string(spectra) + " --peaks 20 --seed " +
                              std::to_string(seed),
                          &out),
              0)
        << out;
  }

  int run(const std::string &settings, std::string *out, const std::string &program = SCANBINDER_EXE) {
    out->clear();
    return run_command("snakemake --snakefile '" + source_path("workflow/Snakefile") + "' -k -p -j 2 --directory '" +
                           install.path() + "' --config scanbinder='" + program + "' options='--config " +
                           install.config_dir() + "' " + settings + " 2>&1",
                       out);
  }

  // The report with the seconds column (which varies) checked for form and replaced by S.
  std::string report_tsv() const {
    std::string text = read_file(install.at("batch/report.tsv")), masked;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      std::string line = text.substr(start, end - start);
      start = end + 1;
      std::vector<std::string> fields;
      size_t from = 0;
      for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
        fields.push_back(line.substr(from, tab - from));
      fields.push_back(line.substr(from));
      if (fields.size() == 8 && !masked.empty() && !fields[6].empty()) {
        EXPECT_TRUE(fields[6].find_first_not_of("0123456789.") == std::string::npos) << line;
        fields[6] = "S";
      }
      for (size_t i = 0; i < fields.size(); ++i) masked += (i ? "\t" : "") + fields[i];
      masked += "\n";
    }
    return masked;
  }

  std::string size_of(const std::string &relative) const {
    return std::to_string(std::filesystem::file_size(install.at(relative)));
  }
};

const char kReportHeader[] = "run\tstate\tpkl_files\tscans\trun_bytes\tcheck\tseconds\terror\n";
const char kDamagedRunError[] =
    "scanBinder: No precursor m/z above 0 in the parent line of the peak-list file. readInSpectra Filename = "
    "data/bad/bad.1000.1000.2.pkl.";

// Lines the workflow itself printed (its refusals and skips), in order.
std::string batch_lines(const std::string &out) {
  std::string lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    if (out.compare(start, 18, "scanBinder batch: ") == 0) lines += out.substr(start, end - start + 1);
    start = end + 1;
  }
  return lines;
}

TEST(SnakemakeWorkflow, DamagedRunFailsAloneAndTheReportNamesIt) {
  LocalBatch batch;
  for (int run = 1; run <= 7; ++run) batch.generate("run" + std::to_string(run), 6, run);
  batch.install.write("data/bad/bad.1000.1000.2.pkl", "0.0\t100\t2\n200.1\t5.0\n");
  std::string out;
  ASSERT_EQ(batch.run("data=data", &out), 1) << out;
  // Each step asks for more threads than -j 2 gives; snakemake hands it the two there are.
  EXPECT_NE(out.find(" condense --quiet --threads 2 "), std::string::npos) << out;
  EXPECT_NE(out.find(" check --quiet --threads 1 "), std::string::npos) << out;

  std::string expected = kReportHeader;
  expected += std::string("bad\tfailed\t1\t\t\tnot run\tS\t") + kDamagedRunError + "\n";
  for (int run = 1; run <= 7; ++run) {
    std::string name = "run" + std::to_string(run);
    EXPECT_EQ(read_file(batch.install.at("data/" + name + ".check.txt")),
              "data/" + name + ".mzXML: ok (sha1, 6 scans, 6 + 6 index entries, 6 PKL files compared)\n");
    expected += name + "\tdone\t6\t6\t" + batch.size_of("data/" + name + ".mzXML") + "\tok\tS\t\n";
  }
  EXPECT_EQ(batch.report_tsv(), expected);
  EXPECT_FALSE(file_exists(batch.install.at("data/bad.mzXML")));
  EXPECT_EQ(read_file(batch.install.at("batch/logs/bad.condense.log")), std::string(kDamagedRunError) + "\n");
  std::string page = read_file(batch.install.at("batch/report.html"));
  EXPECT_NE(page.find("<p>8 runs: 7 done, 1 failed</p>"), std::string::npos) << page;
  EXPECT_NE(page.find(std::string("<tr class=\"failed\"><td>bad</td><td>failed</td><td>1</td><td></td><td></td>"
                                  "<td>not run</td>")),
            std::string::npos)
      << page;
  EXPECT_EQ(batch_lines(out), "scanBinder batch: 7 of 8 runs done, 1 failed; report in batch/report.html\n");

  // The mended run is done by the next batch; the others are not run again.
  batch.install.write("data/bad/bad.1000.1000.2.pkl", "500.2\t100\t2\n200.1\t5.0\n");
  ASSERT_EQ(batch.run("data=data", &out), 0) << out;
  EXPECT_EQ(out.find("rule condense:\n    input: data/run"), std::string::npos) << out;
  EXPECT_EQ(batch_lines(out), "scanBinder batch: 8 of 8 runs done, 0 failed; report in batch/report.html\n");
  EXPECT_NE(batch.report_tsv().find("bad\tdone\t1\t1\t" + batch.size_of("data/bad.mzXML") + "\tok\tS\t\n"),
            std::string::npos);
}

TEST(SnakemakeWorkflow, FoldersThatAreNoRunAreSkippedAndNamed) {
  LocalBatch batch;
  batch.generate("run1", 4, 1);
  batch.generate("run 2", 4, 2);
  batch.generate("a<b>&c", 4, 3);
  batch.install.mkdir("data/empty");
  std::string out;
  ASSERT_EQ(batch.run("data=data", &out), 0) << out;
  const char *skipped_name = "the name may hold letters, digits, \".\", \"_\", \"+\" and \"-\" only (no spaces or "
                             "markup); rename the folder";
  EXPECT_EQ(batch_lines(out), std::string("scanBinder batch: data/a<b>&c: skipped: ") + skipped_name +
                                  "\nscanBinder batch: data/empty: skipped: holds no peak-list file (*.pkl)\n"
                                  "scanBinder batch: data/run 2: skipped: " +
                                  skipped_name + "\nscanBinder batch: 1 of 1 runs done, 0 failed; report in "
                                                 "batch/report.html\n");
  EXPECT_EQ(batch.report_tsv(), std::string(kReportHeader) + "a<b>&c\tskipped\t\t\t\tnot run\t\t" + skipped_name +
                                    "\nempty\tskipped\t\t\t\tnot run\t\tholds no peak-list file (*.pkl)\n"
                                    "run 2\tskipped\t\t\t\tnot run\t\t" +
                                    skipped_name + "\nrun1\tdone\t4\t4\t" + batch.size_of("data/run1.mzXML") +
                                    "\tok\tS\t\n");
  std::string page = read_file(batch.install.at("batch/report.html"));
  EXPECT_NE(page.find("<td>a&lt;b&gt;&amp;c</td>"), std::string::npos) << page;
  EXPECT_EQ(page.find("a<b>"), std::string::npos) << page;
  EXPECT_FALSE(file_exists(batch.install.at("data/run 2.mzXML")));
}

// Settings a batch cannot start with end it before its first job, with one line, and the
// earlier batch's run files, checks and report stay as they were.
TEST(SnakemakeWorkflow, BatchThatCannotStartChangesNothing) {
  LocalBatch batch;
  batch.generate("run1", 4, 1);
  batch.install.mkdir("nothing/notes");
  batch.install.write("nothing/notes/readme.txt", "not a run");
  batch.install.mkdir("empty");
  std::string out;
  ASSERT_EQ(batch.run("data=data", &out), 0) << out;
  std::vector<std::string> kept = {"data/run1.mzXML", "data/run1.check.txt", "batch/report.tsv",
                                   "batch/report.html", "batch/logs/run1.condense.tsv"};
  std::vector<std::string> before;
  for (const std::string &name : kept) before.push_back(read_file(batch.install.at(name)));
  // A changed peak list would make the next batch condense run1 again.
  batch.install.write("data/run1/extra.1.1.2.pkl", "500.2\t100\t2\n200.1\t5.0\n");

  struct Case {
    const char *settings;
    const char *message;
  };
  const Case cases[] = {
      {"data=empty", "scanBinder batch: empty: holds no run folder (a folder of *.pkl files); nothing was done\n"},
      {"data=nothing",
       "scanBinder batch: nothing/notes: skipped: holds no peak-list file (*.pkl)\n"
       "scanBinder batch: nothing: holds no run folder (a folder of *.pkl files); nothing was done\n"},
      {"data=missing", "scanBinder batch: missing: no such data folder\n"},
      {"data=data format=mzxml", "scanBinder batch: format must be mzXML or mzML, not \"mzxml\"\n"},
      {"data=data 'condense={threads: 0}'",
       "scanBinder batch: condense.threads must be a whole number of at least 1, not \"0\"\n"},
      {"data=data 'check={runtime: 1h}'",
       "scanBinder batch: check.runtime must be a whole number of at least 1, not \"1h\"\n"},
      {"data=data 'account=lab 42'", "scanBinder batch: account: \"lab 42\" is no Slurm name\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.settings);
    EXPECT_EQ(batch.run(c.settings, &out), 1) << out;
    EXPECT_EQ(batch_lines(out), c.message) << out;
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(read_file(batch.install.at(kept[i])) == before[i]) << kept[i];
  }
}

TEST(SnakemakeWorkflow, FailedCheckIsReportedWithItsOwnWords) {
  LocalBatch batch;
  batch.generate("run1", 4, 1);
  batch.generate("run2", 4, 2);
  // The program as the batch sees it: its check of run2 finds problems, as check reports
  // them (on standard output, status 1).
  std::string program = batch.install.write(
      "failing_check.sh",
      std::string("#!/bin/sh\ncase \"$*\" in *check*data/run2.mzXML)\n"
                  "  echo 'data/run2.mzXML: sha1: the digest does not match'\n"
                  "  echo 'data/run2.mzXML: 1 problem (4 scans read, 4 PKL files compared)'; exit 1 ;;\nesac\n"
                  "exec '") +
          SCANBINDER_EXE + "' \"$@\"\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  std::string out;
  ASSERT_EQ(batch.run("data=data", &out, program), 1) << out;
  EXPECT_FALSE(file_exists(batch.install.at("data/run2.check.txt")));
  EXPECT_EQ(batch.report_tsv(), std::string(kReportHeader) + "run1\tdone\t4\t4\t" +
                                    batch.size_of("data/run1.mzXML") + "\tok\tS\t\nrun2\tfailed\t4\t\t\tfailed\tS\t"
                                    "data/run2.mzXML: sha1: the digest does not match | data/run2.mzXML: 1 problem "
                                    "(4 scans read, 4 PKL files compared)\n");
}

TEST(SnakemakeWorkflow, FormatChosenInTheSettingsIsWhatCondenseWrites) {
  LocalBatch batch;
  batch.generate("run1", 4, 1);
  std::string out;
  batch.run("data=data format=mzML", &out);
  ASSERT_TRUE(file_exists(batch.install.at("data/run1.mzML"))) << out;
  EXPECT_FALSE(file_exists(batch.install.at("data/run1.mzXML")));
  Invocation verb;
  verb.cwd = batch.install.path();
  // The run's id in the file is its name, so the verb writes under the same one elsewhere.
  batch.install.mkdir("verb");
  verb.args = {"condense", "--config", batch.install.config_dir(), "-o", "verb/run1.mzML", "data/run1"};
  RunResult condensed = run_program(verb);
  ASSERT_EQ(condensed.status, 0) << condensed.err;
  EXPECT_TRUE(read_file(batch.install.at("data/run1.mzML")) == read_file(batch.install.at("verb/run1.mzML")));
  EXPECT_NE(batch.report_tsv().find("\nrun1\t"), std::string::npos);
}

}  // namespace
