// Finding the spectrum made from one peak-list file in an indexed mzML run without reading
// the run whole, for the viewer: the sourceFile of the name, found by the name's bytes in
// the file's head; the index entry "file=" followed by its id, found in the indexList;
// and the part of the head between the file description and the first spectrum (the
// shared parameter groups and instrument configurations a spectrum may refer to). Each
// is read a part at a time, so the memory does not grow with the run, and the search
// ends where the name is found.
#pragma once

#include <cstddef>

#include "runs/mzml/mzml_reader.h"

// The position of the spectrum made from the peak-list file named name, as
// findMzmlSpectrumOfSourceFile gives it after openMzmlFile: the first sourceFile of that
// name (its name attribute unescaped, compared exactly) whose id has an entry "file=ID"
// in the spectrum index, the first such entry; failing that, when some entry of the
// index names no file of its own, the spectrum whose title term (MS:1000796) is name, as
// findMzmlSpectrumByTitle finds it: a spectrum of an MGF file. -1 when there is none.
//
// A file without an index whose first entry lands on a spectrum (plain mzML, a damaged
// index) has its spectra read from the first on, for the one whose id is "file=ID", or
// failing that whose title is name; their place is counted as openMzmlFile's reading
// pass counts it, and file->ids is left empty, as that pass leaves it.
//
// file comes from openMzmlFileForLookup. On success it holds the entry found and the
// next one (first_position the position found; the spectrum's offset alone without an
// index) and the head's groups and instrument
// configurations, ready for readMzmlSpectrum at that position, which checks that the
// entry leads to the spectrum of its id. part_bytes is how much is read at a time
// (tests take it small); a tag longer than that is read whole.
int findMzmlSpectrumInRun(MzmlFile *file, const char *name, size_t part_bytes = size_t{1} << 20);
