// Condensed runs for the tests of the lookup and the viewer, written with the program's
// own mzXML writers in the layout the condensing job gives them: one MS level 2 scan per
// peak-list file, the peak-list attribute set, revision 3.0, one scanOrigin naming the
// file, and the file name as the scan's id in the parentFileName index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runs/scan_records.h"

struct CondensedSpectrum {
  std::string name;  // parentFileName of the scanOrigin and id in the index
  double precursor_mz;
  int32_t precursor_charge;
  double precursor_intensity;
  std::vector<PeakPair> peaks;  // ascending m/z
};

// Writes path (the run's data file, named and digested in the header, is data_file).
void write_condensed_run(const std::string &path, const std::string &data_file,
                         const std::vector<CondensedSpectrum> &spectra);

// Reads the PKL files directory/name as the condensing job does (the precursor charge is
// 0 when the file's parent charge was assumed) and writes them to path with
// write_condensed_run; the scanOrigin digests are left as the fixture's fixed text.
void condense_pkl_files(const std::string &path, const std::string &directory,
                        const std::vector<std::string> &names, const std::string &data_file);

// The bytes of a condensed file with its parentFileName index and that index's
// indexOffset line taken out, as another program would have written it; the scan index
// and its indexOffset stay right.
std::string without_parent_file_index(const std::string &bytes);
