#include "driver/viewer_extract.h"

#include <cstdio>
#include <cstring>

#include "runs/mzml/mzml_lookup.h"
#include "runs/mzml/mzml_reader.h"
#include "runs/mzxml/read/scan_index.h"
#include "runs/mzxml/read/scan_lookup.h"
#include "runs/mzxml/write/peak_encoder.h"
#include "params/html.h"
#include "peaklist/parent_beacon.h"
#include "support/gen.h"
#include "support/paths.h"

namespace {

// The record's spectrum from the scan at offset (found for its name), or its empty parent
// peak when the offset leads to no scan made from the name.
void fill_record(FILE *stream, int64_t offset, int verbose, PeakListSpectrum *record) {
  if (verbose)
    printf("\n<br>scan: %s Offset found at %lld", html_text_escaped(record->name), static_cast<long long>(offset));
  ScanOfParentFile found;
  if (readScanOfParentFile(stream, offset, record->name, &found) == 0) {
    const PrecursorRecord *precursor = found.precursor;
    record->parent = makeParentBeaconPeak(precursor->precursorMz, precursor->precursorIntensity,
                                          precursor->precursorCharge);
    if (found.scan->peaksCount > 0) {
      record->count = found.scan->peaksCount;
      record->peaks = SimplePeaksToVerolithPeaks(found.pairs, found.scan->peaksCount);
    }
  } else {
    record->parent = makeParentBeaconPeak(0.0, 0.0, 0);
  }
  freeScanOfParentFile(&found);
}

}  // namespace

int retrieveSpectraFromMZXMLfile(const char *name, int verbose, const char *tag,
                                 PeakListSpectrum *records, int count) {
  const char *context = "Function: retrieveSpectraFromMZXMLfile";
  if (count == 1) {
    // The viewer's one name: the index is searched a part at a time, so a run of any
    // size is answered in the same memory.
    int64_t file_size = 0;
    int64_t index_offset = -1;
    FILE *stream = openMZXMLfileForReading(name, verbose, tag, &file_size, &index_offset);
    int64_t offset = -1;
    if (findScanOffsetInRun(stream, file_size, index_offset, records[0].name, &offset))
      fill_record(stream, offset, verbose, &records[0]);
    gen_close_stream(stream, context);
    return 0;
  }
  ParentFileIndex index;
  if (openParentFileIndex(name, verbose, tag, &index) != 0) {
    closeParentFileIndex(&index, context);
    return 0;
  }
  for (int i = 0; i < count; ++i) fill_record(index.stream, findScanOffsetInIndex(&index, records[i].name), verbose, &records[i]);
  closeParentFileIndex(&index, context);
  return 0;
}

int retrieveSpectrumFromMzmlFile(const char *name, int verbose, PeakListSpectrum *record) {
  const char *context = "Function: retrieveSpectrumFromMzmlFile";
  MzmlFile *file = openMzmlFileForLookup(name);
  int position = findMzmlSpectrumInRun(file, record->name);
  int64_t offset = position >= 0 ? file->offsets[0] : -1;
  if (verbose)
    printf("\n<br>scan: %s Offset found at %lld", html_text_escaped(record->name), static_cast<long long>(offset));
  if (position >= 0) {
    ScanRecord *scan = nullptr;
    PrecursorRecord *precursor = nullptr;
    PeakPair *pairs = nullptr;
    readMzmlSpectrum(file, position, &scan, &precursor, &pairs);
    record->parent = makeParentBeaconPeak(precursor->precursorMz, precursor->precursorIntensity,
                                          precursor->precursorCharge);
    if (scan->peaksCount > 0) {
      record->count = scan->peaksCount;
      record->peaks = SimplePeaksToVerolithPeaks(pairs, scan->peaksCount);
    }
    gen_free(pairs, context);
    gen_free(precursor, context);
    freeScanRecord(scan);
  } else {
    record->parent = makeParentBeaconPeak(0.0, 0.0, 0);
  }
  closeMzmlFile(file);
  return 0;
}

char *viewer_mzml_path(const char *pkl_path) {
  char *mzxml = viewer_mzxml_path(pkl_path, 0);
  size_t length = strlen(mzxml);
  // ".mzXML" becomes ".mzML": one character less.
  memcpy(mzxml + length - 5, "mzML", 5);
  return mzxml;
}

char *viewer_mzxml_path(const char *pkl_path, int verbose) {
  const char *context = "Function:extractSingleScanFromMZXMLforViewer";
  FILE *log = get_logStream();

  const char *spectrumFilename = gen_filename_from_path(pkl_path);
  char *baseRunName = gen_file_prefix_from_filename(spectrumFilename);
  if (verbose) {
    fprintf(log, "\n<BR>spectrumFilename: %s", html_text_escaped(spectrumFilename));
    fprintf(log, "\n<BR>baseRunName: %s", html_text_escaped(baseRunName));
  }

  char *directory = gen_path_from_filename(pkl_path);
  char *basePath = gen_remove_last_directory_from_path(directory);
  gen_free(directory, context);
  if (verbose) fprintf(log, "\n<BR>basePath: %s", html_text_escaped(basePath));

  static const char kSuffix[] = ".mzXML";
  size_t size = strlen(basePath) + strlen(baseRunName) + sizeof kSuffix;
  char *XMLfilePath = static_cast<char *>(gen_alloc(size, "main"));
  snprintf(XMLfilePath, size, "%s%s%s", basePath, baseRunName, kSuffix);
  if (verbose) fprintf(log, "\n<BR>XMLfilePath: %s", html_text_escaped(XMLfilePath));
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
  } else {
    char *mzml = viewer_mzml_path(pkl_path);
    if (gen_file_exists(mzml)) {
      if (verbose) fprintf(get_logStream(), "\n<BR>mzMLfilePath: %s", html_text_escaped(mzml));
      record->name = gen_filename_from_path(pkl_path);
      retrieveSpectrumFromMzmlFile(mzml, verbose, record);
      result = 0;
    }
    gen_free(mzml, "Function:extractSingleScanFromMZXMLforViewer");
  }
  return result;
}
