// The viewer's spectrum named by a Universal Spectrum Identifier instead of a PKL file.
//
// mzspec:COLLECTION:RUN:... names the run COLLECTION/RUN.mzXML, else COLLECTION/RUN.mzML,
// in the collections directory: SCANBINDER_COLLECTIONS when set, else the data directory
// (SCANBINDER_DATA_ROOT) when set, else the working directory. The index forms:
//   scan:N      the scan whose number is N (mzXML num; mzML "scan=N" in the id)
//   index:N     the spectrum at position N of the run, counted from 0 as mzML's index
//               attribute counts (the order of the scan index, or of the file)
//   nativeId:ID the mzML spectrum whose id is ID; in mzXML, "scan=N" stands for scan:N
#pragma once

#include <string>

#include "annotate/usi.h"
#include "peaklist/peak_list.h"

// The collections directory, ending with '/': given (the command line's --collections)
// when not null, else as above.
std::string usi_collections_directory(const char *given);

// Reads text as a USI. A malformed one ends the run through the fatal path with status
// 400: "Cannot read the USI TEXT: REASON."
UniversalSpectrumId viewer_usi_from_text(const char *text);

// Fills record (zero-filled; parent and peaks new, released with gen_free; name null)
// from the spectrum usi names. Paths are checked against the data directory first (403).
// A collection, run or spectrum that is not there ends the run with status 404 and one
// line naming it; the readers' stops apply to a damaged run.
void viewer_spectrum_from_usi(const UniversalSpectrumId &usi, const char *collections, PeakListSpectrum *record);

// The USI of the scan made from the PKL file at pkl_path in its condensed run
// (DIR/RUN/x.pkl in DIR/RUN.mzXML, else DIR/RUN.mzML), when DIR is a collection: a
// directory directly in the collections directory. "" when the run is not in a
// collection, does not exist or holds no scan made from that file.
std::string viewer_usi_of_pkl(const char *pkl_path, const char *collections);
