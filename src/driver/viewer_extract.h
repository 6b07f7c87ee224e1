// The viewer's spectrum from the run's condensed mzXML file, for a PKL file that no
// longer exists.
//
// Layout assumed: a run's PKL files sit in a directory of their own, and the condensed
// file sits one directory higher, named after the run. For D/R/R.x.y.z.pkl the file is
// D/R.mzXML, where the run name R is the PKL file name up to its first '.' (directory
// names play no part in it).
#pragma once

#include "peaklist/peak_list.h"

// Fills records[0..count) from the mzXML file name, each record's name (borrowed, not
// null) naming the peak-list file to look up in the index selected by tag (the caller
// passes "parentFileName"), in the form the peak-list reader gives. Returns 0.
//
// For every record: parent (new, gen_free) is always set, from the scan's precursor by
// makeParentBeaconPeak; count and peaks (new, gen_free; mz and intensity only) are set
// when the scan has peaks. A name the index does not hold, or an entry whose offset does
// not lead to a scan made from that file (as after damage to the index), gives a parent
// made from zeros and count 0: another scan's spectrum is never returned for the name.
// Records must start zero-filled.
//
// A file without such an index leaves every record as it was.
//
// With verbose, writes the file size and index offset lines of openMZXMLfileForReading
// and "\n<br>scan: %s Offset found at %lld" (the name HTML-escaped) per record to
// standard output.
//
// Only the file's last 512 bytes, the index and the scans looked up are read. The stops
// of the mzXML readers apply: a missing file ("File dose not exist"), a directory, and a
// peaks element that cannot be decoded end the run with status 1.
int retrieveSpectraFromMZXMLfile(const char *name, int verbose, const char *tag,
                                 PeakListSpectrum *records, int count);

// The spectrum of the peak-list file record->name from the mzML run name, found through
// the sourceFile of that name and the index (findMzmlSpectrumOfSourceFile), into record
// as retrieveSpectraFromMZXMLfile fills it; a name the run does not hold gives a parent
// made from zeros and count 0. Only the file's head, its index and that spectrum are
// read; a spectrum that cannot be read ends the run with the mzML reader's line, status
// 1. With verbose, writes "\n<br>scan: %s Offset found at %lld". Returns 0.
int retrieveSpectrumFromMzmlFile(const char *name, int verbose, PeakListSpectrum *record);

// The mzML run beside the mzXML one: viewer_mzxml_path ending in ".mzML"; new (gen_free).
char *viewer_mzml_path(const char *pkl_path);

// The mzXML path derived from pkl_path, new (gen_free). With verbose, writes the lines
// "\n<BR>spectrumFilename: %s", "\n<BR>baseRunName: %s", "\n<BR>basePath: %s" and
// "\n<BR>XMLfilePath: %s" (values HTML-escaped) to the log stream.
char *viewer_mzxml_path(const char *pkl_path, int verbose);

// Derives the mzXML path from pkl_path (viewer_mzxml_path) and stores it, new
// (gen_free), through xml_path in every case. When that file exists, looks the PKL file
// name up in its parentFileName index (retrieveSpectraFromMZXMLfile); when it does not
// and the mzML run beside it (viewer_mzml_path) does, looks the name up there
// (retrieveSpectrumFromMzmlFile, after the line "\n<BR>mzMLfilePath: %s" with verbose).
// Returns -1 when neither exists, else 0 with the spectrum in record;
// record->count stays 0 when the name has no scan there. record->name is set
// to the file-name part of pkl_path (borrowed from it, which must outlive the record).
//
// With verbose (the LCMode value; any value but 0), writes "\n<BR>spectrumFilename: %s",
// "\n<BR>baseRunName: %s", "\n<BR>basePath: %s" and "\n<BR>XMLfilePath: %s" (values
// HTML-escaped) to the log stream, then the lookup's own lines.
int extractSingleScanFromMZXMLforViewer(const char *pkl_path, PeakListSpectrum *record,
                                        char **xml_path, int verbose);
