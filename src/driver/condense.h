// The condensing job: a list of PKL files (one MS/MS spectrum each) becomes one indexed
// mzXML file with one MS level 2 scan per file, each scan carrying the name and the SHA-1
// of the file it came from.
//
// Every listed file is read and checked before the output is created, so a file that
// cannot be read, or holds no spectrum, ends the run before any output exists. The
// output is written under a temporary name and appears under logFileDir followed by
// output_filename only once complete (document_writer.h); a run that fails on the way
// leaves an earlier file of that name as it was.
//
// condense_pkl_to_mzXML itself is declared in jobs.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "codec/sha1.h"
#include "peaklist/peak_list.h"

// One listed PKL file, reduced to what its scan and its progress line need. The peaks are
// kept as the single-precision pairs the peaks element encodes (8 bytes a peak instead of
// the 40 of a SpectrumPeak); every value written as a decimal number (the parent, the base
// peak, the total intensity, the last peak) is kept as the double read from the file.
//
// Why not the reader's PeakListSpectrum (peaklist/peak_list.h): condensing holds every
// spectrum of the run at once, since all are read and checked before the output exists,
// so the record of a run of many thousand files must be small; PeakListSpectrum is the
// record of one spectrum at a time (the viewer's answer, the lookup), with every peak in
// full, and this one is built from it as each file is read.
struct CondensedSpectrum {
  int32_t count;          // peaks
  int32_t chargeAssumed;  // the charge-assumed flag as it stood after the file was read
  int32_t msLevel;        // 2
  const char *name;       // borrowed: the name as listed
  float *peaks;           // owned (gen_free): count (m/z, intensity) pairs ascending by m/z;
                          // null without peaks
  SpectrumPeak parent;    // the parent (precursor) peak
  double lowestMz;        // m/z of the first and of the last peak (0 without peaks)
  double highestMz;
  double lastIntensity;   // intensity of the last peak (0 without peaks)
  double basePeakMz;      // the most intense peak (the lowest m/z among equals)
  double basePeakIntensity;
  double totIonCurrent;   // sum of the intensities in m/z order
  char digest[SHA1_TEXT_LENGTH + 1];  // SHA-1 text of the file's bytes as read
};

// Reads the count listed files, each from queryDir followed directly by its name, into a
// new array of count records (release with freeCondensedSpectra); *numSpectra becomes
// count. A file that cannot be read ends the run through the fatal path; so does one
// that holds no spectrum: no parent line, or one whose precursor m/z does not read as a
// number above 0 (an empty file, text that is not a peak list). A file with a parent line
// and no peaks is a spectrum of 0 peaks.
CondensedSpectrum *readInSpectra(char **queryFiles, int count, int *numSpectra,
                                 const char *queryDir);
int freeCondensedSpectra(CondensedSpectrum *spectra, int count);

// Opens the output document for scanCount scans, to appear as path, and writes the run
// header (sifterDataFilename named and digested as the parent file; a file that cannot
// be digested ends the run with status -1) and the dataProcessing element. Returns the
// writer's stream.
FILE *openCondensedMZXMLfile(int32_t scanCount, const char *path);

// Writes the scan of spectrum, numbered index + 1 (index counts from 0), with the
// peak-list attribute set of schemaRevision. Returns 0.
int SpectrumMSMStoMZXMLscan(FILE *stream, const CondensedSpectrum *spectrum, int index);
