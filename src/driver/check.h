// The check of a written run: the file's own SHA-1, every offset of both indexes on its
// scan, every scan's peaks, and each scan's digest against its PKL file when the files
// lie in the directory named after the run.
#pragma once

#include <cstddef>

// Prints one line per problem on standard output, then a summary line. Returns 0 when
// everything holds, else 1. A file that cannot be opened ends the run through the fatal
// path.
int run_check_job(const char *mzxml_name);

// The same for an mzML run (run_check_job calls it for a name ending in ".mzML"): its
// fileChecksum, every entry of its indexList on its element, every spectrum's peaks, and
// the SHA-1 of each spectrum's sourceFile against the file when the run's peak lists lie
// in the directory named after it. A checksum or an index the file does not carry is
// said in the summary ("no fileChecksum: the file carries none"), not counted as a
// problem. The run's sourceFiles are read source_part at a time (openMzmlStream; 0: all
// at once), so the check of a run of a million spectra keeps its index, not its list.
int run_check_mzml(const char *name, size_t source_part = 4096);

// The check as a web request: the same report as text/plain (status 200, whatever it
// finds), run confined to the data directory: the run must lie in it, and a PKL file
// beside the run that leads out of it is reported, never read. Returns 0.
int run_check_request(const char *mzxml_name);
