// The lossless expansion through the built program in the CGI setting: a run condensed
// from PKL files, expanded with exactPeaks=1 and condensed again holds byte for byte the
// same peaks and precursor elements, for generated spectra and for real PKL files.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness/cgi_request.h"
#include "harness/program_runner.h"
#include "harness/text_helpers.h"

namespace {

// Each scan's precursorMz and peaks elements, in file order.
std::vector<std::string> stored_values(const std::string &mzxml) {
  static const std::regex element("<precursorMz [^>]*>[^<]*</precursorMz>|<peaks [^>]*>[^<]*</peaks>");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(mzxml.begin(), mzxml.end(), element); it != std::sregex_iterator(); ++it)
    found.push_back(it->str());
  return found;
}

struct CondensedTwice {
  std::vector<std::string> first, second;
  std::string expanded_dir;
};

// Condenses dir's listed files into first.mzXML, expands that with exactPeaks=1 into
// exact/, and condenses exact/'s files again into second.mzXML.
CondensedTwice condense_expand_condense(const ScratchInstall &install, const std::string &dir,
                                        const std::string &list) {
  CondensedTwice result;
  install.write("d/run.raw", "raw");
  RunResult first = run_cgi_request(
      install, condense_request("queryFilesListFile=" + list, dir, "d/", "first.mzXML", "d/run.raw"));
  EXPECT_EQ(first.status, 0) << first.out.substr(0, 2000);
  install.mkdir("d/exact");
  RunResult expanded =
      run_cgi_request(install, expand_request("d/first.mzXML", "d/exact/").add("exactPeaks", "1"));
  EXPECT_EQ(expanded.status, 0) << expanded.out.substr(0, 2000);
  RunResult second = run_cgi_request(
      install, condense_request("queryFilesListFile=" + list, "d/exact/", "d/", "second.mzXML", "d/run.raw"));
  EXPECT_EQ(second.status, 0) << second.out.substr(0, 2000);
  result.first = stored_values(read_file(install.at("d/first.mzXML")));
  result.second = stored_values(read_file(install.at("d/second.mzXML")));
  result.expanded_dir = install.at("d/exact");
  return result;
}

void expect_same_elements(const CondensedTwice &runs, size_t scans) {
  ASSERT_EQ(runs.first.size(), 2 * scans);
  ASSERT_EQ(runs.second.size(), runs.first.size());
  int differing = 0;
  for (size_t i = 0; i < runs.first.size(); ++i)
    if (runs.first[i] != runs.second[i] && ++differing <= 3)
      ADD_FAILURE() << "element " << i << " differs:\n" << runs.first[i].substr(0, 300) << "\n"
                    << runs.second[i].substr(0, 300);
}

TEST(ExactRoundTrip, GeneratedSpectraComeBackToTheSameStoredBytes) {
  ScratchInstall install;
  std::string out;
  ASSERT_EQ(run_command("python3 '" + source_path("scripts/generate_pkl_run.py") + "' '" + install.at("gen") +
                            "' --run run3 --spectra 300 --peaks 120 --seed 31",
                        &out),
            0)
      << out;
  CondensedTwice runs = condense_expand_condense(install, "gen/run3/", "gen/run3.list");
  expect_same_elements(runs, 300);
  // The default layout would have lost digits: these files must keep more than two
  // decimals of some m/z value.
  std::string some = read_file(runs.expanded_dir + "/" + list_files(runs.expanded_dir).front());
  EXPECT_TRUE(std::regex_search(some, std::regex("\n[0-9]+\\.[0-9]{3,}\t"))) << some.substr(0, 300);
}

TEST(ExactRoundTrip, RealPeakListsComeBackToTheSameStoredBytes) {
  ScratchInstall install;
  std::string list;
  for (const char *name : {"compomics_exampleSpectrumA.pkl", "compomics_exampleSpectrumB.pkl"}) {
    install.write(std::string("real/") + name, read_file(data_path(std::string("samples/") + name)));
    list += std::string(name) + "\n";
  }
  install.write("real.list", list);
  CondensedTwice runs = condense_expand_condense(install, "real/", "real.list");
  expect_same_elements(runs, 2);
}

// The layout is chosen by the request alone: without exactPeaks the expansion writes the
// PKL layout it always wrote.
TEST(ExactRoundTrip, ExactPeaksTakesTheLosslessLayoutOnlyWhenSet) {
  ScratchInstall install;
  install.write("d/p/a.pkl", "785.12346\t5000.4\t2\n100.004\t1.04\n200.5\t2.06");
  install.write("d/a.list", "a.pkl\n");
  install.write("d/run.raw", "raw");
  ASSERT_EQ(
      run_cgi_request(install, condense_request("queryFilesListFile=d/a.list", "d/p/", "d/", "run.mzXML", "d/run.raw"))
          .status,
      0);
  struct Case {
    const char *setting;
    const char *expected;
  } cases[] = {
      {"", "785.1235\t5000\t2\n100.00\t1.0\n200.50\t2.1"},
      {"&exactPeaks=0", "785.1235\t5000\t2\n100.00\t1.0\n200.50\t2.1"},
      {"&exactPeaks=1", "785.12346\t5000.4\t2\n100.004\t1.04\n200.5\t2.06"},
  };
  for (const Case &c : cases) {
    install.mkdir("d/out");
    CgiRequest request = expand_request("d/run.mzXML", "d/out/");
    request.query += c.setting;
    RunResult expanded = run_cgi_request(install, request);
    EXPECT_EQ(expanded.status, 0) << c.setting;
    EXPECT_EQ(read_file(install.at("d/out/a.pkl")), c.expected) << c.setting;
  }
}

}  // namespace
