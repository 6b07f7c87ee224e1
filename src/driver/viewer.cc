#include <cstdio>

#include "chemistry/elements.h"
#include "driver/jobs.h"
#include "driver/viewer_annotation.h"
#include "driver/viewer_extract.h"
#include "driver/viewer_usi.h"
#include "params/html.h"
#include "params/run_parameters.h"
#include "peaklist/peak_list.h"
#include "support/cgi_header.h"
#include "support/data_root.h"
#include "support/gen.h"

namespace {

// Source codes of the answer; the viewer colours the file name by them.
constexpr int kSourceUnknown = 1;
constexpr int kSourceMzXML = 2;
constexpr int kSourcePkl = 3;

// The answer is text/plain for the viewer, so nothing in it is HTML-escaped. "<pre>"
// keeps it readable when the progress lines before it turn the page into HTML.
void write_viewer_answer(const ViewerJob &job, const PeakListSpectrum *record, int source) {
  bool verbose = job.verbose;
  if (verbose) printf("\n<pre>");
  // In the CGI setting the answer's own header block takes the place of these lines;
  // after progress lines they are part of the page's text.
  if (job.http_header && !cgi_header_viewer_answer()) {
    printf("HTTP/1.0 200 OK\n");
    printf("Content-type: text/plain\n\n");
  }
  printf("filenameFontColor\t%d\n", source);
  printf("%0.4f\t%.0f\t%d", record->parent->mz, record->parent->intensity,
         record->parent->charge);
  write_viewer_peaks(record, verbose, stdout);
}

// A spectrum named by a USI: found in its run in a collection, or a 404 naming what is
// not there.
int run_usi_viewer(const ViewerJob &job, const UniversalSpectrumId &usi) {
  const char *context = "Function: main";
  auto *record =
      static_cast<PeakListSpectrum *>(gen_alloc_zeroed(sizeof(PeakListSpectrum), context));
  viewer_spectrum_from_usi(usi, job.collections, record);
  if (job.show_usi) set_viewer_usi_line(usi_text(usi));
  if (record->count > 0 && record->parent != nullptr)
    write_viewer_answer(job, record, kSourceMzXML);
  else
    cgi_header_no_answer();
  gen_free(record->peaks, context);
  gen_free(record->parent, context);
  gen_free(record, context);
  return 0;
}

}  // namespace

int run_viewer_job(const ViewerJob &job) {
  const char *context = "Function: main";
  FILE *log = get_logStream();
  const char *pkl_name = job.pkl_name != nullptr ? job.pkl_name : "";
  bool verbose = job.verbose;
  int source = kSourceUnknown;

  // What the request asks to annotate is read before anything is opened, so a peptide
  // that cannot be read is the answer's only line.
  if (job.usi != nullptr && job.usi[0] != '\0') {
    UniversalSpectrumId usi = viewer_usi_from_text(job.usi);
    prepare_viewer_annotation(job.annotation, usi.interpretation.c_str());
    return run_usi_viewer(job, usi);
  }
  prepare_viewer_annotation(job.annotation, "");

  // Both files the request may lead to are checked before either is read or a byte of
  // the answer is written.
  data_root_require(pkl_name);
  bool pkl_exists = gen_file_exists(pkl_name) != 0;
  if (!pkl_exists && data_root() != nullptr) {
    char *derived = viewer_mzxml_path(pkl_name, 0);
    data_root_require(derived);
    gen_free(derived, context);
    derived = viewer_mzml_path(pkl_name);
    data_root_require(derived);
    gen_free(derived, context);
  }
  auto *record =
      static_cast<PeakListSpectrum *>(gen_alloc_zeroed(sizeof(PeakListSpectrum), context));
  char *XMLfilePath = nullptr;
  int extracted = 0;

  if (pkl_exists) {
    source = kSourcePkl;
    if (verbose) {
      fprintf(log, "\n<BR>Retreiving scan from pkl file");
      fprintf(log, "\n<BR>Requested  filename: %s", html_text_escaped(pkl_name));
    }
    record->peaks =
        readPeaksFromMSMSfile(pkl_name, &record->parent, record, hydrogenSymbol, massFunction);
  } else {
    source = kSourceMzXML;
    if (verbose) {
      fprintf(log, "\n<BR>Retreiving scan from mzXML file");
      fprintf(log, "\n<BR>Requested  filename: %s", html_text_escaped(pkl_name));
    }
    extracted = extractSingleScanFromMZXMLforViewer(pkl_name, record, &XMLfilePath, verbose ? 1 : 0);
  }

  if (job.show_usi && record->count > 0 && record->parent != nullptr)
    set_viewer_usi_line(viewer_usi_of_pkl(pkl_name, job.collections));
  if (record->count > 0 && record->parent != nullptr)
    write_viewer_answer(job, record, source);
  else if (pkl_exists || extracted != -1)
    cgi_header_no_answer();
  // Released whether or not anything was written: a spectrum without peaks still has
  // its parent peak.
  gen_free(record->peaks, context);
  gen_free(record->parent, context);
  gen_free(record, context);

  if (!pkl_exists && extracted == -1) {
    gen_set_failure_status(404);
    gen_stop(1, "\n<BR>Niether of the files exist:\n<BR>%s\n<BR>%s", html_text_escaped(pkl_name),
             html_text_escaped(XMLfilePath));
  }
  gen_free(XMLfilePath, context);
  return 0;
}
