#include "harness/writer_readings.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool starts_with(const std::string &line, const char *prefix) {
  return line.compare(0, strlen(prefix), prefix) == 0;
}

// The text after "key:" with its blanks dropped, when the line (after blanks) starts so.
bool value_after(const std::string &line, const char *key, std::string *value) {
  size_t at = line.find_first_not_of(' ');
  if (at == std::string::npos || line.compare(at, strlen(key), key) != 0) return false;
  at = line.find_first_not_of(' ', at + strlen(key));
  *value = at == std::string::npos ? std::string() : line.substr(at);
  return true;
}

}  // namespace

std::vector<MgfSpectrum> parse_mgf(const std::string &text) {
  std::vector<MgfSpectrum> spectra;
  bool inside = false;
  for (const std::string &line : lines_of(text)) {
    if (line == "BEGIN IONS") {
      spectra.emplace_back();
      inside = true;
      continue;
    }
    if (!inside) continue;
    MgfSpectrum &s = spectra.back();
    if (line == "END IONS") {
      inside = false;
    } else if (starts_with(line, "TITLE=")) {
      s.title = line.substr(6);
    } else if (starts_with(line, "RTINSECONDS=")) {
      s.retentionTime = strtod(line.c_str() + 12, nullptr);
    } else if (starts_with(line, "PEPMASS=")) {
      char *end = nullptr;
      s.precursorMz = strtod(line.c_str() + 8, &end);
      s.precursorIntensity = strtod(end, nullptr);
    } else if (starts_with(line, "CHARGE=")) {
      s.charge = atoi(line.c_str() + 7);
      if (line.find('-') != std::string::npos) s.charge = -s.charge;
    } else if (!line.empty() && (line[0] >= '0' && line[0] <= '9')) {
      char *end = nullptr;
      double mz = strtod(line.c_str(), &end);
      double intensity = strtod(end, nullptr);
      s.peaks.emplace_back(mz, intensity);
      s.peak_texts.push_back(line);
    }
  }
  return spectra;
}

std::vector<FileInfoSpectrum> parse_fileinfo(const std::string &text) {
  std::vector<FileInfoSpectrum> spectra;
  bool listing = false;
  int precursor_number = 0;
  for (const std::string &line : lines_of(text)) {
    if (line == "-- Detailed spectrum listing --") listing = true;
    if (!listing) continue;
    std::string value;
    if (starts_with(line, "Spectrum ")) {
      spectra.emplace_back();
      precursor_number = 0;
    } else if (spectra.empty()) {
      continue;
    } else if (value_after(line, "mslevel:", &value)) {
      spectra.back().msLevel = atoi(value.c_str());
    } else if (value_after(line, "peaks:", &value)) {
      spectra.back().peaks = atoi(value.c_str());
    } else if (value_after(line, "RT:", &value)) {
      spectra.back().retentionTime = strtod(value.c_str(), nullptr);
    } else if (value_after(line, "m/z:", &value)) {
      char *end = nullptr;
      spectra.back().lowMz = strtod(value.c_str(), &end);
      const char *dots = strstr(end, "..");
      if (dots != nullptr) spectra.back().highMz = strtod(dots + 2, nullptr);
    } else if (starts_with(line, "Precursor[")) {
      precursor_number = atoi(line.c_str() + 10);
    } else if (precursor_number != 0) {
      continue;  // only the first precursor is kept, as the mzXML readers keep it
    } else if (value_after(line, "charge:", &value)) {
      spectra.back().precursorCharge = atoi(value.c_str());
      spectra.back().has_precursor = true;
    } else if (value_after(line, "mz:", &value)) {
      spectra.back().precursorMz = strtod(value.c_str(), nullptr);
      spectra.back().has_precursor = true;
    }
  }
  return spectra;
}

void expect_same_mgf_spectra(const std::vector<MgfSpectrum> &read, const std::vector<MgfSpectrum> &expected) {
  auto as_float = [](double value) { return static_cast<float>(value); };
  ASSERT_EQ(read.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(expected[k].title);
    EXPECT_EQ(as_float(read[k].precursorMz), as_float(expected[k].precursorMz));
    if (expected[k].charge != 0) {
      EXPECT_EQ(read[k].charge, expected[k].charge);
    }
    ASSERT_EQ(read[k].peaks.size(), expected[k].peaks.size());
    for (size_t p = 0; p < expected[k].peaks.size(); ++p) {
      EXPECT_EQ(as_float(read[k].peaks[p].first), as_float(expected[k].peaks[p].first));
      EXPECT_NEAR(read[k].peaks[p].second, expected[k].peaks[p].second, 1e-6 * expected[k].peaks[p].second);
    }
  }
}
