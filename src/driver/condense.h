// The condensing job: a list of PKL files (one MS/MS spectrum each) becomes one indexed
// mzXML file with one MS level 2 scan per file, each scan carrying the name and the SHA-1
// of the file it came from.
//
// The files are read, parsed and their scans compressed on worker threads (pipeline.h)
// while one writer puts the finished scans into the output in list order, so at most a
// window of scans is held at any time. The page is the one a single thread reading every
// file before writing would give: the progress lines are held back (in memory, then in
// an unlinked file beside the output) until every file has been read, and a file that
// cannot be read, or holds no spectrum, ends the run with its own error, the first in
// list order, before anything else is shown. The output is written under a temporary
// name and appears under logFileDir followed by output_filename only once complete
// (document_writer.h); a run that fails on the way leaves an earlier file of that name as
// it was, and no temporary file.
//
// condense_run and its record CondenseJob are declared in jobs.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/sha1.h"
#include "driver/jobs.h"
#include "runs/scan_records.h"
#include "peaklist/peak_list.h"
#include "support/name_list.h"

// One listed PKL file, reduced to what its scan and its progress line need. The peaks are
// kept as the pairs the peaks element encodes (16 bytes a peak instead of the 40 of a
// SpectrumPeak; the encoder packs each value as the float it rounds to); every value
// written as a decimal number (the parent, the base peak, the total intensity, the last
// peak) is kept as the double read from the file.
//
// Why not the reader's PeakListSpectrum (peaklist/peak_list.h): that is the record of the
// file as read, every peak in full with its derived masses; this one is what the scan and
// the progress line take from it, built from it on the worker that read the file, and the
// one the scan formatter is given.
struct CondensedSpectrum {
  int32_t count;          // peaks
  int32_t chargeAssumed;  // the charge-assumed flag as it stood after the file was read
  int32_t msLevel;        // 2
  const char *name;       // borrowed: the name as listed
  PeakPair *peaks;        // owned (gen_free): count pairs ascending by m/z; null without peaks
  SpectrumPeak parent;    // the parent (precursor) peak
  double lowestMz;        // m/z of the first and of the last peak (0 without peaks)
  double highestMz;
  double lastIntensity;   // intensity of the last peak (0 without peaks)
  double basePeakMz;      // the most intense peak (the lowest m/z among equals)
  double basePeakIntensity;
  double totIonCurrent;   // sum of the intensities in m/z order
  char digest[SHA1_TEXT_LENGTH + 1];  // SHA-1 text of the file's bytes as read
  // Where the spectrum came from: the file (named as listed) and its place in it, 1 for
  // a file of one spectrum; for a spectrum of an MGF file, its own name there (TITLE,
  // null for none) and its retention time in seconds (-1 for none).
  const char *originName;
  int32_t originNum;
  const char *title;
  double retentionTime;
  int32_t chargeCount;   // the possible charges listed, the first being the parent's; 0 for one
  int32_t charges[8];
  // With the archive parameter: the file's own bytes (for a spectrum of an MGF file, its
  // part of them: from the end of the block before it, or the file's start, through the
  // end of its own, or the file's end for the last) as codec/archive_text.h keeps them;
  // owned (gen_free), null without.
  char *archive;
};

// The spectra of one run: each listed file is one, an MGF file as many as its blocks.
// The second index names them: a one-spectrum file by its listed name, an MGF spectrum by
// its TITLE, or, where that is missing or an earlier spectrum's name, by the file's name,
// a '.' and its place (run7.mgf.12). A run without MGF files keeps nothing per spectrum
// here: spectrum k is file k, named by it.
struct MgfFileIndex;
struct CondenseSources {
  struct Item {
    int file;   // index of the listed name
    int block;  // the block of that file's MGF index, -1 for a one-spectrum file
  };
  const NameList *files = nullptr;   // the listed names (borrowed)
  // With an MGF file among the listed ones: every spectrum's file and block, and its name
  // in the second index; without, both empty.
  std::vector<Item> items;
  NameList ids;
  std::vector<MgfFileIndex *> mgf;  // with items: per listed file its index (owned), null if not MGF

  int count() const { return items.empty() ? static_cast<int>(files->size()) : static_cast<int>(items.size()); }
  Item item(int k) const { return items.empty() ? Item{k, -1} : items[static_cast<size_t>(k)]; }
  // Spectrum k's name in the second index, and the listed name of its file.
  const char *id(int k) const { return items.empty() ? (*files)[static_cast<size_t>(k)] : ids[static_cast<size_t>(k)]; }
  const char *file_name(int k) const { return (*files)[static_cast<size_t>(item(k).file)]; }
  ~CondenseSources();
};

// Lists the spectra of the listed files (each read from query_dir followed by its name):
// every MGF file is read once (its digest and blocks); the others are not opened here.
// Failures of an MGF file end the run through the fatal path.
void listCondenseSources(const NameList &files, const char *query_dir, CondenseSources *sources);

// Reads the MGF spectrum k (an MGF block) of sources from stream (a stream over that MGF
// file, the caller's) into *spectrum, as readCondensedSpectrum does for a file.
void readCondensedMgfSpectrum(const CondenseSources &sources, int k, const char *path, FILE *stream, bool archive,
                              CondensedSpectrum *spectrum);

// Reads the PKL file at path, listed as name, into *spectrum (zero-filled by the caller;
// release its peaks with gen_free). A file that cannot be read ends the run through the
// fatal path; so does one that holds no spectrum: no parent line, or one whose precursor
// m/z does not read as a number above 0 (an empty file, text that is not a peak list). A
// file with a parent line and no peaks is a spectrum of 0 peaks. Safe on several threads
// at once, each with its own spectrum. With archive, the file's bytes are kept too.
void readCondensedSpectrum(const char *path, const char *name, bool archive, CondensedSpectrum *spectrum);

// Opens the output document for scanCount scans, to appear as name in directory, and
// writes the run header (data_file named and digested as the parent file; a file that
// cannot be digested ends the run with status -1) and the dataProcessing element.
// Returns the writer's stream.
FILE *openCondensedMZXMLfile(int32_t scanCount, OutputDir *directory, const char *name, const char *data_file);

// Formats the scan of spectrum, numbered index + 1 (index counts from 0), with the
// peak-list attribute set of schemaRevision, to stream (not the document: the text goes
// in later with writeMZXMLscanText). Safe on several threads at once. Returns 0.
int formatCondensedScan(FILE *stream, const CondensedSpectrum *spectrum, int index);

// The writer of a condensed run's format: the document's opening (the job's output, for
// the spectra of sources, data_file named as the run's parent), one spectrum formatted
// ahead on a worker (safe on several threads at once), its text written in list order
// with the SHA-1 of its file, and the end of the document with its close.
struct CondensedRunWriter {
  FILE *(*open)(const CondenseJob &job, const CondenseSources &sources, const char *data_file);
  int (*format)(FILE *stream, const CondensedSpectrum *spectrum, int index);
  int (*write)(FILE *stream, int index, const char *text, size_t length, const char *digest);
  void (*finish)(FILE *stream, const CondenseJob &job, const CondenseSources &sources, const char *context);
};

// The indexed mzML run (condense_mzml.cc).
extern const CondensedRunWriter condensedMzmlWriter;

const CondensedRunWriter *condensedRunWriterFor(RunFormat format);
