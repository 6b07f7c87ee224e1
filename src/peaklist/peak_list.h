// Peak-list files of one MS/MS spectrum each (PKL, DTA and MIC): a parent line
// describing the precursor and one line per fragment peak, read into peaks ascending by
// m/z with the singly protonated mass (M+H) of every peak.
//
// The dialect is chosen from the name (peakListDialectOf), and each dialect's room reads
// its parent line: pkl_text.h (m/z, intensity, charge), dta.h (M+H, charge), mic.h (m/z,
// charge). A MIC file has three peak columns (m/z, intensity, charge), the others two
// (m/z, intensity; the rest of the line is ignored). Columns are read as
// peak_columns.h says: a column is its leading number, anything else (and a column the
// text does not hold) 0; the peak list ends at the end of the text or at the first m/z
// that reads as 0. A number that is not a finite decimal number within the range of a
// float ("inf", "nan", "0x1p3", "1e300") ends the run through the fatal path, naming the
// file and the line.
//
// M+H and m/z convert with the proton's mass P, the hydrogen atom's less the electron's:
// mz = (mh + (z - 1) * P) / z, mh = z * mz - (z - 1) * P.
#pragma once

#include <cstdint>
#include <cstdio>

#include "peaklist/peak_columns.h"

struct SpectrumPeak {
  double mz;
  double mh;         // singly protonated mass derived from mz and charge
  double tolerance;  // the parent tolerance for a parent made from an mzXML scan, else 0
  double intensity;
  int32_t charge;
};

// One spectrum as read, with its peaks in full. Condensing, which keeps every spectrum of
// a run at once, reduces each to its own smaller CondensedSpectrum (driver/condense.h).
struct PeakListSpectrum {
  int32_t count;          // entries of peaks
  int32_t chargeAssumed;  // the charge-assumed flag as it stood after the file was read
  int32_t msLevel;
  const char *name;       // borrowed: the name as listed
  SpectrumPeak *peaks;    // owned (gen_free), ascending by mz
  SpectrumPeak *parent;   // owned (gen_free)
  // What a file of many spectra (MGF) says of each beside its peaks; a file of one
  // spectrum leaves the absent values.
  double retentionTime = -1;      // seconds; -1 when the file gives none
  int32_t scanNumber = -1;        // the file's own scan number; -1 when none
  char *title = nullptr;          // owned (gen_free): the spectrum's own name; null when none
  int32_t otherChargeCount = 0;   // further possible charges listed after the first
  int32_t otherCharges[7] = {};
};

using MassFunction = double (*)(const char *formula);

// The monoisotopic mass of 1H in the shipped chemistry configuration, for the jobs that
// run without loading it.
constexpr double kShippedHydrogenMass = 1.00782503223;
// The electron's mass in Da.
constexpr double kElectronMass = 0.000548579909;
// The proton's mass from the hydrogen atom's.
double protonMassOf(double hydrogenMass);

// z * mz - (z - 1) * proton, in arithmetic wide enough for any charge a file holds.
double protonatedMass(int32_t charge, double mz, double proton);

// The dialects a peak-list file is read and written in.
enum class PeakListDialect { kPkl, kDta, kMic, kMgf };
// The dialect of a file by its name's extension, in any case: "dta", "mic" and "mgf"
// name theirs; every other name (".pkl", ".txt", none) is a PKL file. A single file, of
// whatever name, is read as PKL unless its extension says otherwise.
PeakListDialect peakListDialectOf(const char *name);

// After readPeaksFromMSMSfile: 1 when the file's parent line gave charge 0, so that
// charge 2 was assumed, else 0 (every file read starts from 0). interpretMSMStopLine on
// its own sets it for charge 0, clears it for a PKL charge other than 0 and -1, and
// leaves it as it was otherwise.
int32_t get_chargeAssumedFlag();

// Reads the peak-list file at path, in the dialect of its name (an MGF file, which
// holds many spectra, is read by mgf.h; given here it is read as PKL). The hydrogen mass is massFunction(hydrogenFormula). Returns the new
// peak array (null when the file has no line feed, hence no room for a peak; release with
// gen_free), sets spectrum->count, and stores a new parent peak through parent (released
// with gen_free). The caller stores the array in spectrum->peaks.
// An unreadable file or a failed allocation ends the run through the fatal path.
SpectrumPeak *readPeaksFromMSMSfile(const char *path, SpectrumPeak **parent,
                                    PeakListSpectrum *spectrum, const char *hydrogenFormula,
                                    MassFunction massFunction);

// readPeaksFromMSMSfile for a file already read: text holds its length bytes followed by
// a NUL, lineFeeds is the number of line feeds among them, and path (not opened) chooses
// the dialect. The text stays the caller's; the parent line is cut out of it in place.
SpectrumPeak *readPeaksFromMSMStext(const char *path, char *text, int64_t length,
                                    int64_t lineFeeds, SpectrumPeak **parent,
                                    PeakListSpectrum *spectrum, const char *hydrogenFormula,
                                    MassFunction massFunction);

// Makes the parent peak of the dialect from parentLine (a single line; null reads as an
// empty line) with the proton's mass; returns 0. The form with a path takes the dialect
// of its name.
int interpretMSMStopLine(PeakListDialect dialect, SpectrumPeak **parent, const char *parentLine,
                         double proton);
int interpretMSMStopLine(const char *path, SpectrumPeak **parent, const char *parentLine,
                         double proton);

// qsort orders over SpectrumPeak: ascending mz, descending intensity. Values that do not
// compare (NaN) compare equal; the order among equal keys is not fixed.
int compareSpectrumPeaksByMz(const void *a, const void *b);
int compareSpectrumPeaksByIntensity(const void *a, const void *b);

// Sum of the intensities in index order; 0 for no peaks.
double totalSpectrumIntensity(const SpectrumPeak *peaks, int32_t count);

// "\n%.2f\t%.1f" (m/z, intensity) per peak; nothing after the last. Returns 0.
int printSpectrumPeaks(const SpectrumPeak *peaks, int32_t count, FILE *stream);
