// The annotation's readers against the shipped chemistry: the first line as a ProForma
// peptide (its fragments computed and matched to peaks made from the rest of the input),
// the second as a USI, the third as a fragment tolerance. A USI that is read writes back
// to its own text; every fragment of a peptide that is read has a finite m/z.
#include <cmath>
#include <string>
#include <vector>

#include "annotate/fragments.h"
#include "annotate/peak_match.h"
#include "annotate/proforma.h"
#include "annotate/usi.h"
#include "chemistry_setup.h"
#include "fuzz_harness.h"
#include "targets.h"

void fuzz_annotation(const uint8_t *data, size_t size) {
  fuzz_load_shipped_configuration();
  std::string text(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> lines;
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    size_t feed = text.find('\n', start);
    lines.push_back(text.substr(start, feed == std::string::npos ? std::string::npos : feed - start));
    start = feed == std::string::npos ? text.size() : feed + 1;
  }
  std::string rest = text.substr(start);
  auto body = [&] {
    UniversalSpectrumId usi;
    // The readers take terminated texts: a USI ends at its first NUL.
    std::string usi_line = lines[1].c_str();
    if (parse_usi(usi_line.c_str(), &usi).empty()) fuzz_check(usi_text(usi) == usi_line, "a USI read writes back otherwise");
    FragmentTolerance tolerance;
    if (parse_fragment_tolerance(lines[2].c_str(), &tolerance).empty())
      fuzz_check(tolerance.value > 0 && std::isfinite(tolerance.value), "a tolerance read is not positive");
    Peptidoform peptide;
    if (!parse_proforma(lines[0].c_str(), &peptide).empty()) return;
    fuzz_check(!peptide.residues.empty() && peptide.residue_masses.size() == peptide.residues.size(),
               "a peptide read has no residues or masses of its own");
    FragmentOptions options{.series = "abcxyz", .losses = true};
    std::vector<FragmentIon> ions = fragment_ions(peptide, peptide.charge > 0 ? peptide.charge : 3, options);
    for (const FragmentIon &ion : ions) fuzz_check(std::isfinite(ion.mz), "a fragment m/z is not finite");
    std::vector<SpectrumPeak> peaks;
    for (size_t i = 0; i + 1 < rest.size() && peaks.size() < 512; i += 2)
      peaks.push_back({static_cast<unsigned char>(rest[i]) * 8.0, 0.0, 0.0, static_cast<double>(rest[i + 1]), 1});
    SpectrumAnnotation a = annotate_peaks(peaks.data(), static_cast<int32_t>(peaks.size()), ions,
                                          static_cast<int>(peptide.residues.size()), tolerance);
    for (size_t i = 0; i < peaks.size(); ++i) mzpaf_peak_text(a.matches[i], ions, tolerance);
  };
  fuzz_guarded(body, nullptr);
}
