// What other programs' readers report for the files of tests/data/interop/: the MGF that
// msconvert or OpenMS FileConverter export from a file, and the spectrum listing of
// OpenMS FileInfo -d. Parsed here without the program, so its readings can be compared.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct MgfSpectrum {
  std::string title;
  double retentionTime = -1;  // RTINSECONDS; -1 without
  double precursorMz = 0;     // PEPMASS, first number
  double precursorIntensity = 0;  // PEPMASS, second number; 0 without
  int charge = 0;             // CHARGE "2+" as 2, "3-" as -3; 0 without
  std::vector<std::pair<double, double>> peaks;
  std::vector<std::string> peak_texts;  // each peak line as written
};

// The BEGIN IONS .. END IONS blocks in file order; lines outside them are skipped.
std::vector<MgfSpectrum> parse_mgf(const std::string &text);

// A test failure for every way read (a peer's MGF export) differs from expected: the
// number of spectra, each precursor m/z and peak m/z as 32-bit floats, the charge where
// expected has one (a reader guesses one otherwise), and the intensities within seven
// significant digits, as OpenMS 2.6 exports them.
void expect_same_mgf_spectra(const std::vector<MgfSpectrum> &read, const std::vector<MgfSpectrum> &expected);

struct FileInfoSpectrum {
  int msLevel = 0;
  int peaks = 0;
  double retentionTime = 0;      // -1: the spectrum has none
  double lowMz = 0, highMz = 0;  // "m/z: A .. B"; 0 without
  // Of the first precursor ("Precursor[0]").
  int precursorCharge = 0;
  double precursorMz = 0;
  bool has_precursor = false;
};

// The "Spectrum N:" entries of the detailed listing, in order.
std::vector<FileInfoSpectrum> parse_fileinfo(const std::string &text);
