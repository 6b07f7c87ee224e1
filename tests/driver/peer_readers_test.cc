// A run condensed by the built program, read by other programs' readers: ProteoWizard
// msconvert (to MGF), MSToolkit's msSingleScan and the Comet search engine. Every
// precursor and peak they read must be the PKL file's value as a 32-bit float, and Comet
// must name the peptides whose theoretical spectra the run holds.
#include <gtest/gtest.h>

#include <algorithm>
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

class PeerReaders : public ::testing::Test {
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
    RunResult condensed = run_program(install_.cgi_get(
        "sifterMode=Scan-Binder&queryFilesListFile=gen/all.list&queryDir=gen/run3/&logFileDir=gen/"
        "&output_filename=run.mzXML&sifterDataFilename=gen/run.raw"));
    ASSERT_EQ(condensed.status, 0) << condensed.out.substr(0, 2000) << condensed.err.substr(0, 2000);
    run_ = install_.at("gen/run.mzXML");
    for (const auto &name : names_) sources_.push_back(parse_pkl(read_file(install_.at("gen/run3/" + name))));
  }

  ScratchInstall install_;
  std::vector<std::string> names_;
  std::vector<PklSource> sources_;
  std::string run_;
};

TEST_F(PeerReaders, MsconvertReadsEveryPrecursorAndPeak) {
  std::string out;
  ASSERT_EQ(run_command("cd '" + install_.at("gen") + "' && msconvert run.mzXML --mgf -o . --outfile run.mgf", &out), 0)
      << out;
  std::vector<MgfSpectrum> mgf = parse_mgf(read_file(install_.at("gen/run.mgf")));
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
// with four decimals of the value it holds.
TEST_F(PeerReaders, MsSingleScanReadsEveryPrecursorAndPeak) {
  for (size_t k = 0; k < sources_.size(); ++k) {
    SCOPED_TRACE(names_[k]);
    const PklSource &source = sources_[k];
    std::string out;
    ASSERT_EQ(run_command(format("msSingleScan %zu '", k + 1) + run_ + "'", &out), 0) << out;
    std::vector<std::string> lines = lines_of(out);
    std::vector<std::string> peaks;
    std::string s_line;
    for (const auto &line : lines) {
      if (line.rfind("S\t", 0) == 0) s_line = line;
      if (!line.empty() && line[0] >= '0' && line[0] <= '9') peaks.push_back(line);
    }
    ASSERT_FALSE(s_line.empty()) << out;
    double precursor = strtod(s_line.substr(s_line.rfind('\t') + 1).c_str(), nullptr);
    EXPECT_EQ(as_float(precursor), as_float(source.mz)) << s_line;
    ASSERT_EQ(peaks.size(), source.peaks.size()) << out;
    for (size_t p = 0; p < peaks.size(); ++p)
      EXPECT_EQ(peaks[p], format("%.4f %.4f", as_float(source.peaks[p].first), as_float(source.peaks[p].second)));
  }
}

TEST_F(PeerReaders, CometFindsThePeptidesOfTheTheoreticalSpectra) {
  std::string out;
  std::string dir = install_.at("gen");
  // Each peptide inside a protein of its own, with decoys that share none of them.
  std::string fasta;
  const char *const flanks[] = {"MSTGK", "MADER", "MKWVTK", "MQGSR"};
  for (size_t k = 0; k < std::size(kPeptides); ++k)
    fasta += format(">sp|P%05zu|TARGET%zu\n", k + 1, k + 1) + flanks[k] + kPeptides[k] + "GSSWDNGIQK\n";
  fasta += ">sp|Q00001|OTHER1\nMGLSDGEWQQVLNVWGKVEADIAGHGQEVLIRLFTGHPETLEK\n";
  fasta += ">sp|Q00002|OTHER2\nMVHLTPEEKSAVTALWGKVNVDEVGGEALGRLLVVYPWTQR\n";
  install_.write("gen/peptides.fasta", fasta);
  ASSERT_EQ(run_command("cd '" + dir + "' && comet-ms -p", &out), 0) << out;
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
  ASSERT_EQ(run_command("cd '" + dir + "' && comet-ms -Pcomet.params run.mzXML", &out), 0) << out;

  // The tab-separated results: a version line, then a header naming the columns.
  std::vector<std::string> rows = lines_of(read_file(install_.at("gen/run.txt")));
  ASSERT_GE(rows.size(), 2u);
  auto columns = [](const std::string &row) {
    std::vector<std::string> cells;
    std::istringstream in(row);
    for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
    return cells;
  };
  std::vector<std::string> header = columns(rows[1]);
  auto column = [&](const char *name) {
    for (size_t i = 0; i < header.size(); ++i)
      if (header[i] == name) return i;
    ADD_FAILURE() << "no column " << name << " in " << rows[1];
    return size_t{0};
  };
  size_t scan_col = column("scan"), num_col = column("num"), peptide_col = column("plain_peptide");
  std::map<int, std::string> best;
  for (size_t r = 2; r < rows.size(); ++r) {
    std::vector<std::string> cells = columns(rows[r]);
    if (cells.size() <= peptide_col || cells[num_col] != "1") continue;
    best[atoi(cells[scan_col].c_str())] = cells[peptide_col];
  }
  size_t first = sources_.size() - std::size(kPeptides);
  for (size_t k = 0; k < std::size(kPeptides); ++k) {
    int scan = static_cast<int>(first + k + 1);
    EXPECT_EQ(best[scan], kPeptides[k]) << "scan " << scan;
  }
}

}  // namespace
