#include "annotate/peak_match.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "codec/number_text.h"

namespace {

bool ends_with_unit(const std::string &text, const char *unit, std::string *number) {
  size_t n = strlen(unit);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[text.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != unit[i]) return false;
  }
  *number = text.substr(0, text.size() - n);
  while (!number->empty() && number->back() == ' ') number->pop_back();
  return true;
}

// The error as text, never "-0.0000".
std::string error_text(double error, bool ppm) {
  char text[64];
  snprintf(text, sizeof text, ppm ? "%.1f" : "%.4f", error);
  if (text[0] == '-' && strspn(text + 1, "0.") == strlen(text + 1)) memmove(text, text + 1, strlen(text));
  return std::string(text) + (ppm ? "ppm" : "");
}

}  // namespace

std::string parse_fragment_tolerance(const char *text, FragmentTolerance *tolerance) {
  std::string value = text == nullptr ? "" : text;
  std::string number;
  bool ppm = false;
  if (ends_with_unit(value, "ppm", &number)) ppm = true;
  else if (!ends_with_unit(value, "da", &number)) number = value;
  const char *begin = number.c_str();
  const char *stop = nullptr;
  double amount = read_decimal_span(begin, begin + number.size(), &stop, DecimalForms::kPlainDecimal);
  if (number.empty() || stop != begin + number.size() || !std::isfinite(amount) || amount <= 0.0)
    return "not a positive number of Da or ppm (as 0.02Da or 10ppm)";
  tolerance->value = amount;
  tolerance->ppm = ppm;
  return "";
}

std::string fragment_tolerance_text(const FragmentTolerance &tolerance) {
  char text[64];
  for (int digits = 1; digits <= 17; ++digits) {
    snprintf(text, sizeof text, "%.*g", digits, tolerance.value);
    // "1e+01" reads back too, but a person writes 10.
    if (read_decimal_text(text) == tolerance.value && strchr(text, 'e') == nullptr) break;
  }
  return std::string(text) + (tolerance.ppm ? "ppm" : "Da");
}

SpectrumAnnotation annotate_peaks(const SpectrumPeak *peaks, int32_t count, const std::vector<FragmentIon> &ions,
                                  int peptide_length, const FragmentTolerance &tolerance) {
  SpectrumAnnotation result;
  size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  result.matches.resize(n);
  result.ion_matched.assign(ions.size(), 0);
  result.sites = peptide_length > 1 ? peptide_length - 1 : 0;
  std::vector<int32_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return peaks[a].mz < peaks[b].mz; });

  for (size_t k = 0; k < ions.size(); ++k) {
    double mz = ions[k].mz;
    double window = tolerance.ppm ? mz * tolerance.value * 1e-6 : tolerance.value;
    auto first = std::lower_bound(order.begin(), order.end(), mz - window,
                                  [&](int32_t i, double value) { return peaks[i].mz < value; });
    int32_t best = -1;
    for (auto it = first; it != order.end() && peaks[*it].mz <= mz + window; ++it) {
      const SpectrumPeak &peak = peaks[*it];
      if (best < 0 || peak.intensity > peaks[best].intensity ||
          (peak.intensity == peaks[best].intensity && std::fabs(peak.mz - mz) < std::fabs(peaks[best].mz - mz)))
        best = *it;
    }
    if (best < 0) continue;
    double error = peaks[best].mz - mz;
    if (tolerance.ppm) error = error / mz * 1e6;
    result.matches[best].push_back({static_cast<int>(k), error});
    result.ion_matched[k] = 1;
  }

  std::vector<char> b_sites(result.sites + 1, 0), y_sites(result.sites + 1, 0);
  for (size_t k = 0; k < ions.size(); ++k) {
    if (!result.ion_matched[k] || ions[k].ordinal < 1 || ions[k].ordinal > result.sites) continue;
    if (ions[k].series == 'b') b_sites[ions[k].ordinal] = 1;
    if (ions[k].series == 'y') y_sites[ions[k].ordinal] = 1;
  }
  for (int i = 1; i <= result.sites; ++i) {
    result.b_explained += b_sites[i];
    result.y_explained += y_sites[i];
  }

  double total = 0.0, explained = 0.0;
  for (size_t i = 0; i < n; ++i) {
    std::vector<PeakMatch> &m = result.matches[i];
    std::stable_sort(m.begin(), m.end(),
                     [](const PeakMatch &a, const PeakMatch &b) { return std::fabs(a.error) < std::fabs(b.error); });
    total += peaks[i].intensity;
    if (!m.empty()) explained += peaks[i].intensity;
  }
  result.explained_intensity = total > 0.0 ? explained / total : 0.0;
  return result;
}

std::string mzpaf_ion_name(const FragmentIon &ion) {
  std::string name(1, ion.series);
  if (ion.series != 'p') name += std::to_string(ion.ordinal);
  if (ion.loss[0] != '\0') name += std::string("-") + ion.loss;
  if (ion.charge > 1) name += "^" + std::to_string(ion.charge);
  return name;
}

std::string mzpaf_peak_text(const std::vector<PeakMatch> &matches, const std::vector<FragmentIon> &ions,
                            const FragmentTolerance &tolerance) {
  if (matches.empty()) return "?";
  std::string text;
  for (const PeakMatch &m : matches) {
    if (!text.empty()) text += ',';
    text += mzpaf_ion_name(ions[m.ion]) + "/" + error_text(m.error, tolerance.ppm);
  }
  return text;
}
