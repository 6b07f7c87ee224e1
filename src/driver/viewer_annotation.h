// The viewer's answer annotated with a peptide's fragments: each peak line gains the
// peak's mzPAF annotation as a third column ("?" where nothing explains it), and lines
// after the peaks say what was annotated and how much it explains:
//
//   peptide<TAB>EM[Oxidation]EVEK/2       the ProForma text as given
//   sequence<TAB>EMEVEK
//   charge<TAB>2                          the precursor charge the fragments are for
//   tolerance<TAB>0.02Da
//   explained intensity<TAB>0.6421        fraction of the total intensity on annotated peaks
//   b ions<TAB>3 of 5                     cleavage sites with a matched b ion
//   y ions<TAB>4 of 5
//
// On request the answer also carries the spectrum's USI ("usi<TAB>mzspec:...", also
// without a peptide) and the fragment table, one line per ion: "fragment<TAB>y3^2<TAB>
// 187.0719<TAB>1" (name in mzPAF, m/z, 1 when a peak matched it, else 0).
#pragma once

#include <cstdio>
#include <string>

#include "peaklist/peak_list.h"

// What an answer is annotated with, as the request or the command line gives it; a text
// that is null or "" is not given.
struct ViewerAnnotationRequest {
  const char *peptide = nullptr;    // ProForma
  const char *tolerance = nullptr;  // "0.02Da", "10ppm"
  const char *ions = nullptr;       // the ion series, "by" and the like
  bool losses = false;              // the neutral losses too
  bool fragment_table = false;      // the fragment lines after the peaks
};

// Reads the peptide (or, when none is given, the interpretation text, which may be ""),
// tolerance, ion series and losses. A peptide, tolerance or series that cannot be read
// ends the run through the fatal path with status 400 and one message naming it and the
// reason. Call before any file is read.
void prepare_viewer_annotation(const ViewerAnnotationRequest &request, const char *interpretation);

// Whether a peptide annotates the answer.
bool viewer_annotation_active();

// The USI line's text; "" writes none.
void set_viewer_usi_line(const std::string &usi);

// The peak lines (annotated when a peptide is given) and the lines after them, as the
// header describes; html escapes the echoed texts for an answer inside a page.
void write_viewer_peaks(const PeakListSpectrum *record, bool html, FILE *stream);
