// Which PKL file a scan of a run becomes in the expansion, whoever wrote the run.
//
// A scan made from a peak list keeps the name of that file (its parentFileName in
// mzXML, its sourceFile's name in mzML); any other MS2-or-higher scan is named as other
// peak-list converters name them, RUN.SCAN.SCAN.CHARGE.pkl (RUN the run's file name
// without its extension, SCAN the scan's number, CHARGE its precursor's charge, 1 when it
// has none); a survey scan (MS1) becomes no file and is counted.
#pragma once

#include <string>

#include "runs/scan_records.h"

enum class ExpandFate {
  kWrite,   // written under name
  kSkip,    // an MS1 scan: no file
  kRefuse,  // cannot be written: the run stops with message
};

struct ExpandTarget {
  ExpandFate fate = ExpandFate::kWrite;
  std::string name;     // kWrite: the file's name in the output directory
  std::string message;  // kRefuse: the whole progress line, HTML, values escaped
};

// The run's part of the generated names: the file name of run_path without its last
// extension ("data/ix.mzML" gives "ix").
std::string expand_run_stem(const char *run_path);

// The fate of one scan. parent_file_name is the name of the peak list it was made from,
// or empty. A name that would leave the output directory (empty after a peak list was
// named, ".", "..", a '/' or '\') is refused ("No file written: unsafe parentFileName
// NAME"); so is a fragment scan without a precursor m/z above 0 ("No file written for
// scan NUM: it has no precursor m/z").
ExpandTarget expand_target(const std::string &run_stem, const ScanRecord *scan, const PrecursorRecord *precursor,
                           const char *parent_file_name);

