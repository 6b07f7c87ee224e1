// A run condensed by the built program into mzXML and into mzML, and the MGF file
// `expand --to mgf` makes of it, read by other programs' readers: ProteoWizard msconvert
// (to MGF), MSToolkit's msSingleScan and the Comet search engine. Every precursor and
// peak they read must be the PKL file's value as a 32-bit float; Comet must name the
// peptides whose theoretical spectra the run holds, see each precursor as the PKL file
// gives it, and score every form of the run as it scores the mzXML run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness/program_runner.h"
#include "harness/text_helpers.h"
#include "harness/writer_readings.h"

namespace {

// Tryptic peptides without C or M (Comet fixes a carbamidomethyl on C and varies M).
const char *const kPeptides[] = {"LVNEVTEFAK", "YLYEIARR", "HPYFYAPELLFFAK", "AEFVEVTK"};

// Monoisotopic residue masses.
double residue(char aa) {
  static const std::map<char, double> masses = {
      {'G', 57.02146}, {'A', 71.03711}, {'S', 87.03203}, {'P', 97.05276}, {'V', 99.06841},
      {'T', 101.04768}, {'L', 113.08406}, {'I', 113.08406}, {'N', 114.04293}, {'D', 115.02694},
      {'Q', 128.05858}, {'K', 128.09496}, {'E', 129.04259}, {'H', 137.05891}, {'F', 147.06841},
      {'R', 156.10111}, {'Y', 163.06333}, {'W', 186.07931}};
  return masses.at(aa);
}

constexpr double kProton = 1.007276;
constexpr double kWater = 18.010565;

// The b and y ions (charge 1) of the peptide as a PKL file of a doubly charged precursor.
std::string theoretical_pkl(const std::string &peptide) {
  double total = kWater;
  for (char aa : peptide) total += residue(aa);
  std::vector<std::pair<double, double>> peaks;
  double b = 0;
  for (size_t i = 0; i + 1 < peptide.size(); ++i) {
    b += residue(peptide[i]);
    peaks.emplace_back(b + kProton, 500);
    peaks.emplace_back(total - b + kProton, 1000);  // the y ion of the rest
  }
  std::sort(peaks.begin(), peaks.end());
  std::string text = format("%0.4f\t%.0f\t2\n", (total + 2 * kProton) / 2, 250000.0);
  for (const auto &[mz, intensity] : peaks) text += format("%.4f\t%.1f\n", mz, intensity);
  return text;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

float as_float(double value) { return static_cast<float>(value); }

bool have(const char *program) {
  std::string out;
  return run_command(std::string("command -v ") + program + " >/dev/null", &out) == 0;
}

// The form of the run the readers are given: "mzXML" and "mzML" as condensed, "mgf" as
// expanded from the mzXML run, "mzML.mgf" as expanded from the mzML run.
class PeerReaders : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    std::string out;
    ASSERT_EQ(run_command("python3 '" + source_path("scripts/generate_pkl_run.py") + "' '" + install_.at("gen") +
                              "' --run run3 --spectra 12 --peaks 60 --seed 31",
                          &out),
              0)
        << out;
    names_ = lines_of(read_file(install_.at("gen/run3.list")));
    for (const char *peptide : kPeptides) {
      std::string name = std::string("pep.") + peptide + ".2.pkl";
      install_.write("gen/run3/" + name, theoretical_pkl(peptide));
      names_.push_back(name);
    }
    std::string list;
    for (const auto &name : names_) list += name + "\n";
    install_.write("gen/all.list", list);
    install_.write("gen/run.raw", "raw data of run 3");
    std::string form = GetParam();
    // The mzXML run is the one the other forms are compared with.
    for (const char *condensed : {"mzXML", "mzML"}) {
      if (form.rfind(condensed, 0) != 0 && std::string(condensed) != "mzXML") continue;
      RunResult r = run_program(install_.cgi_get(
          "sifterMode=Scan-Binder&queryFilesListFile=gen/all.list&queryDir=gen/run3/&logFileDir=gen/"
          "&output_filename=run." + std::string(condensed) + "&sifterDataFilename=gen/run.raw"));
      ASSERT_EQ(r.status, 0) << r.out.substr(0, 2000) << r.err.substr(0, 2000);
    }
    if (form == "mgf") {
      Invocation invocation;
      invocation.args = {"expand", "gen/run.mzXML", "--to", "mgf", "--config=" + install_.config_dir()};
      invocation.cwd = install_.path();
      RunResult r = run_program(invocation);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    if (form == "mzML.mgf") {
      Invocation invocation;
      invocation.args = {"expand", "gen/run.mzML", "--to", "mgf", "-d", "gen/of_mzML", "--config=" + install_.config_dir()};
      invocation.cwd = install_.path();
      RunResult r = run_program(invocation);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      ASSERT_EQ(rename(install_.at("gen/of_mzML/run.mgf").c_str(), install_.at("gen/run.mzML.mgf").c_str()), 0);
    }
    run_ = install_.at("gen/run." + form);
    for (const auto &name : names_) sources_.push_back(parse_pkl(read_file(install_.at("gen/run3/" + name))));
  }

  // Comet's table of results for the file named (in gen/), written as gen/OUTPUT.txt.
  std::vector<std::string> comet_rows(const std::string &file, const std::string &output) {
    std::string out;
    std::string dir = install_.at("gen");
    if (!file_exists(dir + "/comet.params")) {
      // Each peptide inside a protein of its own, with decoys that share none of them.
      std::string fasta;
      const char *const flanks[] = {"MSTGK", "MADER", "MKWVTK", "MQGSR"};
      for (size_t k = 0; k < std::size(kPeptides); ++k)
        fasta += format(">sp|P%05zu|TARGET%zu\n", k + 1, k + 1) + flanks[k] + kPeptides[k] + "GSSWDNGIQK\n";
      fasta += ">sp|Q00001|OTHER1\nMGLSDGEWQQVLNVWGKVEADIAGHGQEVLIRLFTGHPETLEK\n";
      fasta += ">sp|Q00002|OTHER2\nMVHLTPEEKSAVTALWGKVNVDEVGGEALGRLLVVYPWTQR\n";
      install_.write("gen/peptides.fasta", fasta);
      EXPECT_EQ(run_command("cd '" + dir + "' && comet-ms -p", &out), 0) << out;
      std::string params = read_file(install_.at("gen/comet.params.new"));
      std::map<std::string, std::string> settings = {
          {"database_name", dir + "/peptides.fasta"}, {"num_threads", "2"},      {"output_txtfile", "1"},
          {"output_pepxmlfile", "0"},                 {"peptide_mass_tolerance", "10.0"},
          {"isotope_error", "0"},                     {"variable_mod01", "0.0 X 0 3 -1 0 0 0.0"},
          {"fragment_bin_tol", "0.02"},               {"fragment_bin_offset", "0.0"}};
      std::string written;
      for (const std::string &line : lines_of(params)) {
        std::string key = line.substr(0, line.find(' '));
        auto found = settings.find(key);
        written += (found != settings.end() ? key + " = " + found->second : line) + "\n";
      }
      install_.write("gen/comet.params", written);
    }
    out.clear();
    EXPECT_EQ(run_command("cd '" + dir + "' && comet-ms -Pcomet.params -N" + output + " " + file, &out), 0) << out;
    // The tab-separated results: a version line (naming the file and the time), then a
    // header naming the columns, then a row for each match.
    std::vector<std::string> rows = lines_of(read_file(install_.at("gen/" + output + ".txt")));
    if (!rows.empty()) rows.erase(rows.begin());
    return rows;
  }

  ScratchInstall install_;
  std::vector<std::string> names_;
  std::vector<PklSource> sources_;
  std::string run_;
};

INSTANTIATE_TEST_SUITE_P(Forms, PeerReaders, ::testing::Values("mzXML", "mzML", "mgf", "mzML.mgf"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           std::string name = info.param;
                           for (char &c : name)
                             if (c == '.') c = '_';
                           return name;
                         });

TEST_P(PeerReaders, MsconvertReadsEveryPrecursorAndPeak) {
  if (!have("msconvert")) GTEST_SKIP() << "ProteoWizard's msconvert (libpwiz-tools) is not installed";
  std::string out;
  std::string name = "run." + std::string(GetParam());
  ASSERT_EQ(run_peer_command("cd '" + install_.at("gen") + "' && msconvert " + name + " --mgf -o out --outfile run.mgf", &out),
            0)
      << out;
  std::vector<MgfSpectrum> mgf = parse_mgf(read_file(install_.at("gen/out/run.mgf")));
  ASSERT_EQ(mgf.size(), sources_.size());
  for (size_t k = 0; k < mgf.size(); ++k) {
    SCOPED_TRACE(names_[k]);
    const PklSource &source = sources_[k];
    EXPECT_EQ(as_float(mgf[k].precursorMz), as_float(source.mz));
    EXPECT_EQ(mgf[k].charge, source.charge);
    ASSERT_EQ(mgf[k].peaks.size(), source.peaks.size());
    for (size_t p = 0; p < source.peaks.size(); ++p) {
      EXPECT_EQ(as_float(mgf[k].peaks[p].first), as_float(source.peaks[p].first)) << mgf[k].peak_texts[p];
      EXPECT_EQ(as_float(mgf[k].peaks[p].second), as_float(source.peaks[p].second)) << mgf[k].peak_texts[p];
    }
  }
}

// msSingleScan prints the MS2 layout: "S" with the precursor, "Z" lines, then each peak
// with four decimals of the value it holds. It reads an MGF file only from its start, not
// a spectrum by its number, so it is given the runs alone.
class MsSingleScanReader : public PeerReaders {};
INSTANTIATE_TEST_SUITE_P(Runs, MsSingleScanReader, ::testing::Values("mzXML", "mzML"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

TEST_P(MsSingleScanReader, ReadsEveryPrecursorAndPeak) {
  if (!have("msSingleScan")) GTEST_SKIP() << "MSToolkit's msSingleScan (libmstoolkit-tools) is not installed";
  for (size_t k = 0; k < sources_.size(); ++k) {
    SCOPED_TRACE(names_[k]);
    const PklSource &source = sources_[k];
    std::string out;
    ASSERT_EQ(run_command(format("msSingleScan %zu '", k + 1) + run_ + "'", &out), 0) << out;
    std::vector<std::string> lines = lines_of(out);
    std::vector<std::string> peaks;
    std::string s_line;
    std::vector<std::string> z_lines;
    for (const auto &line : lines) {
      if (line.rfind("S\t", 0) == 0) s_line = line;
      if (line.rfind("Z\t", 0) == 0) z_lines.push_back(line);
      if (!line.empty() && line[0] >= '0' && line[0] <= '9') peaks.push_back(line);
    }
    ASSERT_FALSE(s_line.empty()) << out;
    EXPECT_EQ(s_line, format("S\t%zu\t%zu\t%.4f", k + 1, k + 1, source.mz));
    // A charge the file gives is the one Z line; without one it guesses.
    if (source.charge > 0) {
      ASSERT_EQ(z_lines.size(), 1u) << out;
      EXPECT_EQ(z_lines[0].substr(0, 4), format("Z\t%d\t", source.charge)) << z_lines[0];
    }
    ASSERT_EQ(peaks.size(), source.peaks.size()) << out;
    for (size_t p = 0; p < peaks.size(); ++p)
      EXPECT_EQ(peaks[p], format("%.4f %.4f", as_float(source.peaks[p].first), as_float(source.peaks[p].second)));
  }
}

TEST_P(PeerReaders, CometFindsThePeptidesAndScoresEveryFormAlike) {
  if (!have("comet-ms")) GTEST_SKIP() << "Comet (comet-ms) is not installed";
  std::string form = GetParam();
  std::vector<std::string> rows = comet_rows("run." + form, "results");
  ASSERT_GE(rows.size(), 1u);
  auto columns = [](const std::string &row) {
    std::vector<std::string> cells;
    std::istringstream in(row);
    for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
    return cells;
  };
  std::vector<std::string> header = columns(rows[0]);
  auto column = [&](const char *name) {
    for (size_t i = 0; i < header.size(); ++i)
      if (header[i] == name) return i;
    ADD_FAILURE() << "no column " << name << " in " << rows[0];
    return size_t{0};
  };
  size_t scan_col = column("scan"), num_col = column("num"), charge_col = column("charge"),
         mass_col = column("exp_neutral_mass"), peptide_col = column("plain_peptide");
  std::map<int, std::string> best;
  for (size_t r = 1; r < rows.size(); ++r) {
    std::vector<std::string> cells = columns(rows[r]);
    ASSERT_GT(cells.size(), peptide_col) << rows[r];
    int scan = atoi(cells[scan_col].c_str());
    ASSERT_GE(scan, 1) << rows[r];
    ASSERT_LE(static_cast<size_t>(scan), sources_.size()) << rows[r];
    // The precursor as the PKL file's text gives it, neutral, at the charge searched.
    const PklSource &source = sources_[static_cast<size_t>(scan) - 1];
    int charge = atoi(cells[charge_col].c_str());
    if (source.charge > 0) {
      EXPECT_EQ(charge, source.charge) << rows[r];
    }
    EXPECT_NEAR(strtod(cells[mass_col].c_str(), nullptr), source.mz * charge - charge * 1.00727646688, 1.5e-6)
        << rows[r];
    if (cells[num_col] == "1") best[scan] = cells[peptide_col];
  }
  size_t first = sources_.size() - std::size(kPeptides);
  for (size_t k = 0; k < std::size(kPeptides); ++k) {
    int scan = static_cast<int>(first + k + 1);
    EXPECT_EQ(best[scan], kPeptides[k]) << "scan " << scan;
  }
  // Every score and every match, as from the mzXML run.
  if (form != "mzXML") {
    std::vector<std::string> reference = comet_rows("run.mzXML", "reference");
    EXPECT_EQ(rows, reference);
  }
}

}  // namespace
