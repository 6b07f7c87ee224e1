#include "driver/viewer_extract.h"

#include <cstdio>
#include <cstring>

#include "mzxml/read/scan_lookup.h"
#include "params/html.h"
#include "support/gen.h"
#include "support/paths.h"

char *viewer_mzxml_path(const char *pkl_path, int verbose) {
  const char *context = "Function:extractSingleScanFromMZXMLforViewer";
  FILE *log = get_logStream();

  const char *spectrumFilename = gen_filename_from_path(pkl_path);
  char *baseRunName = gen_file_prefix_from_filename(spectrumFilename);
  if (verbose) {
    fprintf(log, "\n<BR>spectrumFilename: %s", html_escape(spectrumFilename));
    fprintf(log, "\n<BR>baseRunName: %s", html_escape(baseRunName));
  }

  char *directory = gen_path_from_filename(pkl_path);
  char *basePath = gen_remove_last_directory_from_path(directory);
  gen_free(directory, context);
  if (verbose) fprintf(log, "\n<BR>basePath: %s", html_escape(basePath));

  static const char kSuffix[] = ".mzXML";
  size_t size = strlen(basePath) + strlen(baseRunName) + sizeof kSuffix;
  char *XMLfilePath = static_cast<char *>(gen_alloc(size, "main"));
  snprintf(XMLfilePath, size, "%s%s%s", basePath, baseRunName, kSuffix);
  if (verbose) fprintf(log, "\n<BR>XMLfilePath: %s", html_escape(XMLfilePath));
  gen_free(baseRunName, context);
  gen_free(basePath, context);
  return XMLfilePath;
}

int extractSingleScanFromMZXMLforViewer(const char *pkl_path, PeakListSpectrum *record,
                                        char **xml_path, int verbose) {
  char *XMLfilePath = viewer_mzxml_path(pkl_path, verbose);
  *xml_path = XMLfilePath;
  int result = -1;
  if (gen_file_exists(XMLfilePath)) {
    record->name = gen_filename_from_path(pkl_path);
    retrieveSpectraFromMZXMLfile(XMLfilePath, verbose, "parentFileName", record, 1);
    result = 0;
  }
  return result;
}
