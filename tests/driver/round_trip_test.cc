// Condensing PKL files into one mzXML run and expanding the run again, both through the
// built program in the CGI setting: every PKL file comes back under its listed name with
// its precursor and peaks at the precision of the PKL layout, and each digest the
// expansion reports is the one sha1sum gives for the file it wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "harness/cgi_request.h"
#include "harness/program_runner.h"
#include "harness/text_helpers.h"

namespace {

// A value as it comes back from the text the mzXML file holds for it.
double through_text(const char *pattern, double value) { return strtod(format(pattern, value).c_str(), nullptr); }

// The precursor travels as text: its m/z with "%f", its intensity with "%0.2f". The peaks
// travel as 32-bit floats.
struct Expected {
  double mz, intensity;
  int charge;
  std::vector<std::pair<double, double>> peaks;
};

Expected after_the_run(const PklSource &source) {
  Expected expected{through_text("%f", source.mz), through_text("%0.2f", source.intensity), source.charge, {}};
  for (const auto &[mz, intensity] : source.peaks)
    expected.peaks.emplace_back(static_cast<float>(mz), static_cast<float>(intensity));
  return expected;
}

std::string pkl_layout(const Expected &e) {
  std::string text = format("%0.4f\t%.0f\t%d", e.mz, e.intensity, e.charge);
  for (const auto &[mz, intensity] : e.peaks) text += format("\n%.2f\t%.1f", mz, intensity);
  return text;
}

TEST(RoundTrip, CondensedRunExpandsIntoTheListedPeakLists) {
  ScratchInstall install;
  std::string out;
  ASSERT_EQ(run_command("python3 '" + source_path("scripts/generate_pkl_run.py") + "' '" + install.at("gen") +
                            "' --run run5 --spectra 150 --peaks 225 --seed 23",
                        &out),
            0)
      << out;
  // Beside the generated files, values whose rounding is easy to get wrong: ties of the
  // PKL layout's decimals, m/z values that 32-bit floats hold just off a half, a
  // precursor of more decimals than the layout keeps, a parent charge of 0.
  install.write("gen/run5/edge.single.pkl", "612.5\t300\t0\n100.005\t0.25\n");
  install.write("gen/run5/edge.ties.pkl",
                "1500.00005\t999999.5\t3\n99.995\t1.25\n200.125\t2.75\n1234.565\t0.05\n1999.999\t100000.05\n");
  std::string list = read_file(install.at("gen/run5.list")) + "edge.single.pkl\nedge.ties.pkl\n";
  install.write("gen/all.list", list);
  install.write("gen/run.raw", "raw data of run 5");

  std::vector<std::string> names;
  std::istringstream listed(list);
  for (std::string name; std::getline(listed, name);) names.push_back(name);
  ASSERT_EQ(names.size(), 152u);
  bool charge_zero_generated = false;
  for (size_t i = 0; i + 2 < names.size(); ++i)
    charge_zero_generated |= parse_pkl(read_file(install.at("gen/run5/" + names[i]))).charge == 0;
  EXPECT_TRUE(charge_zero_generated) << "the seed should give some spectra of charge 0";

  RunResult condensed = run_cgi_request(
      install, condense_request("queryFilesListFile=gen/all.list", "gen/run5/", "gen/", "run.mzXML", "gen/run.raw"));
  ASSERT_EQ(condensed.status, 0) << condensed.out.substr(0, 2000);
  ASSERT_TRUE(file_exists(install.at("gen/run.mzXML")));

  install.mkdir("out");
  RunResult expanded =
      run_cgi_request(install, expand_request("gen/run.mzXML", "out/"));
  ASSERT_EQ(expanded.status, 0) << expanded.out.substr(0, 2000);

  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(list_files(install.at("out")), sorted);

  // Each scan's two lines, in list order: the scan's values as the run holds them, then the
  // file written with sha1sum's digest of it and the last peak as stored.
  std::string lines;
  std::vector<std::string> differing;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string &name = names[i];
    std::string source_file = install.at("gen/run5/" + name);
    std::string written = install.at("out/" + name);
    Expected expected = after_the_run(parse_pkl(read_file(source_file)));
    ASSERT_FALSE(expected.peaks.empty()) << name;
    if (read_file(written) != pkl_layout(expected)) differing.push_back(name);
    auto count = static_cast<int>(expected.peaks.size());
    lines += format("\n<BR>num %zu msLevel 2 parentFileName ", i + 1) + name + " parentFileID " +
             sha1sum(source_file) + format(" precursorMz %f peaksCount %d", expected.mz, count);
    lines += "\n<BR>Wrote file: out/" + name + format(" peaksCount read %d", count) + " Final sha1 " +
             sha1sum(written) + format(" %f % f", expected.peaks.back().first, expected.peaks.back().second);
  }
  EXPECT_TRUE(differing.empty()) << differing.size() << " files differ, first " << differing.front() << ":\n"
                                 << read_file(install.at("out/" + differing.front())).substr(0, 200);
  size_t first = expanded.out.find("\n<BR>num 1 ");
  ASSERT_NE(first, std::string::npos) << expanded.out.substr(0, 2000);
  EXPECT_EQ(expanded.out.substr(first), lines);

  // The hand-written files, spelled out.
  EXPECT_EQ(read_file(install.at("out/edge.single.pkl")), "612.5000\t300\t0\n100.00\t0.2");
  EXPECT_EQ(read_file(install.at("out/edge.ties.pkl")),
            "1500.0001\t1000000\t3\n100.00\t1.2\n200.12\t2.8\n1234.56\t0.1\n2000.00\t100000.0");
}

}  // namespace
