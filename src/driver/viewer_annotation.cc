#include "driver/viewer_annotation.h"

#include <string>
#include <vector>

#include "annotate/fragments.h"
#include "annotate/peak_match.h"
#include "annotate/proforma.h"
#include "params/html.h"
#include "support/gen.h"

namespace {

struct Annotation {
  bool active = false;
  Peptidoform peptide;
  FragmentOptions options;
  FragmentTolerance tolerance;
  std::string usi;
  bool fragment_table = false;
};

Annotation annotation;

[[noreturn]] void refuse(const char *what, const char *value, const std::string &reason) {
  gen_set_failure_status(400);
  gen_fatal_message("\n<BR>Cannot read the %s %s: %s.\n", what, gen_message_value(value),
                    gen_message_value(reason.c_str()));
}

std::string shown(const std::string &text, bool html) { return html ? html_text_escaped(text.c_str()) : text; }

}  // namespace

void prepare_viewer_annotation(const ViewerAnnotationRequest &request, const char *interpretation) {
  const char *peptide = request.peptide;
  if (peptide == nullptr || peptide[0] == '\0') peptide = interpretation;
  const char *tolerance = request.tolerance;
  if (tolerance != nullptr && tolerance[0] != '\0') {
    std::string reason = parse_fragment_tolerance(tolerance, &annotation.tolerance);
    if (!reason.empty()) refuse("fragment tolerance", tolerance, reason);
  }
  const char *ions = request.ions;
  if (ions != nullptr && ions[0] != '\0') {
    std::string reason = check_fragment_series(ions);
    if (!reason.empty()) refuse("ion series", ions, reason);
    annotation.options.series = ions;
  }
  annotation.options.losses = request.losses;
  annotation.fragment_table = request.fragment_table;
  if (peptide == nullptr || peptide[0] == '\0') return;
  std::string reason = parse_proforma(peptide, &annotation.peptide);
  if (!reason.empty()) refuse("peptide", peptide, reason);
  annotation.active = true;
}

bool viewer_annotation_active() { return annotation.active; }

void set_viewer_usi_line(const std::string &usi) { annotation.usi = usi; }

void write_viewer_peaks(const PeakListSpectrum *record, bool html, FILE *stream) {
  if (!annotation.active) {
    printSpectrumPeaks(record->peaks, record->count, stream);
    if (!annotation.usi.empty()) fprintf(stream, "\nusi\t%s", shown(annotation.usi, html).c_str());
    return;
  }
  const Peptidoform &peptide = annotation.peptide;
  int charge = peptide.charge > 0 ? peptide.charge : record->parent->charge > 0 ? record->parent->charge : 1;
  std::vector<FragmentIon> ions = fragment_ions(peptide, charge, annotation.options);
  SpectrumAnnotation a = annotate_peaks(record->peaks, record->count, ions,
                                        static_cast<int>(peptide.residues.size()), annotation.tolerance);
  for (int32_t i = 0; i < record->count; ++i)
    fprintf(stream, "\n%.2f\t%.1f\t%s", record->peaks[i].mz, record->peaks[i].intensity,
            mzpaf_peak_text(a.matches[i], ions, annotation.tolerance).c_str());
  fprintf(stream, "\npeptide\t%s", shown(peptide.text, html).c_str());
  fprintf(stream, "\nsequence\t%s", peptide.residues.c_str());
  fprintf(stream, "\ncharge\t%d", charge);
  fprintf(stream, "\ntolerance\t%s", fragment_tolerance_text(annotation.tolerance).c_str());
  if (!annotation.usi.empty()) fprintf(stream, "\nusi\t%s", shown(annotation.usi, html).c_str());
  fprintf(stream, "\nexplained intensity\t%.4f", a.explained_intensity);
  fprintf(stream, "\nb ions\t%d of %d", a.b_explained, a.sites);
  fprintf(stream, "\ny ions\t%d of %d", a.y_explained, a.sites);
  if (annotation.fragment_table)
    for (size_t k = 0; k < ions.size(); ++k)
      fprintf(stream, "\nfragment\t%s\t%.4f\t%d", mzpaf_ion_name(ions[k]).c_str(), ions[k].mz, a.ion_matched[k]);
}
