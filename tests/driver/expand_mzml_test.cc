// The expansion of an mzML run reading the run's sourceFiles a part at a time: the same
// files and the same page as reading them all at once, at one thread and on several.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/jobs.h"
#include "harness/program_runner.h"
#include "harness/text_helpers.h"
#include "support/gen.h"
#include "support/pipeline.h"

namespace {

// The run's sourceFile elements in the reverse order, every other byte as it was.
std::string with_list_reversed(const std::string &run) {
  size_t first = run.find("<sourceFile ");
  size_t end = run.find("</sourceFileList>");
  std::vector<std::string> entries;
  for (size_t at = first; at < end;) {
    size_t next = run.find('<', run.find("</sourceFile>", at) + strlen("</sourceFile>"));
    if (next > end) next = end;
    entries.push_back(run.substr(at, next - at));
    at = next;
  }
  std::string list;
  for (size_t k = entries.size(); k-- > 0;) list += entries[k];
  std::string reversed = run;
  reversed.replace(first, end - first, list);
  return reversed;
}

struct Expansion {
  std::string page;
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
};

Expansion expand_in(const std::string &run, const std::string &directory, size_t source_part, int threads) {
  pipeline_set_threads(threads);
  char *page = nullptr;
  size_t page_size = 0;
  FILE *log = open_memstream(&page, &page_size);
  std::string output_dir = directory + "/";
  ExpandJob job;
  job.run = run.c_str();
  job.output_dir = output_dir.c_str();
  job.log = log;
  job.mzml_source_part = source_part;
  EXPECT_EQ(expand_run(&job), 0);
  fclose(log);
  Expansion expansion{std::string(page, page_size), {}};
  free(page);
  // The page names the directory, which differs between the expansions compared.
  for (size_t at; (at = expansion.page.find(output_dir)) != std::string::npos;)
    expansion.page.replace(at, output_dir.size(), "OUT/");
  for (const std::string &name : list_files(directory)) expansion.files.emplace_back(name, read_file(directory + "/" + name));
  pipeline_set_threads(0);
  return expansion;
}

TEST(ExpandMzml, TheListReadInPartsGivesWhatTheWholeListGives) {
  ScratchInstall install;
  std::string out;
  ASSERT_EQ(run_command("python3 '" + source_path("scripts/generate_pkl_run.py") + "' '" + install.at("gen") +
                            "' --run run5 --spectra 7 --peaks 9 --seed 3",
                        &out),
            0)
      << out;
  Invocation condense;
  condense.args = {"condense", "gen/run5", "-o", "gen/run5.mzML", "--config=" + install.config_dir()};
  condense.cwd = install.path();
  RunResult r = run_program(condense);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string written = read_file(install.at("gen/run5.mzML"));
  struct Case {
    const char *what;
    std::string run;
  } cases[] = {
      {"as written", written},
      {"the list reversed", with_list_reversed(written)},
  };
  int round = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string run = install.write("runs/" + std::to_string(round) + ".mzML", c.run);
    Expansion whole = expand_in(run, install.mkdir("out" + std::to_string(round++)), 0, 1);
    ASSERT_EQ(whole.files.size(), 7u);
    EXPECT_NE(whole.page.find("parentFileName run5."), std::string::npos) << whole.page;
    for (int threads : {1, 3}) {
      SCOPED_TRACE(threads);
      Expansion parts = expand_in(run, install.mkdir("out" + std::to_string(round++)), 2, threads);
      EXPECT_EQ(parts.page, whole.page);
      EXPECT_EQ(parts.files, whole.files);
    }
  }
}

}  // namespace
