// Reading mzML and indexedmzML files one spectrum at a time, into the records the mzXML
// readers fill, so that a caller shows both formats the same way.
//
// Only bounded regions are parsed, each by libxml2's reader: the file's head (up to its
// first spectrum, for the instrument configurations and the shared parameter groups),
// the indexList, and one spectrum element per request. The indexList is found through
// indexListOffset in the file's last 1024 bytes; without a usable one (plain mzML, an
// offset that does not land on <indexList, an index whose first or last entry does not
// land on a <spectrum start tag) the spectra are found by one reading pass over the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "runs/scan_records.h"

struct MzmlParam {
  std::string accession;
  std::string name;
  std::string value;
  std::string unitAccession;
};

struct MzmlParamGroup {
  std::string id;
  std::vector<MzmlParam> params;
};

struct MzmlInstrument {
  std::string id;
  std::string analyzer;  // the name of the first analyzer's first term; empty without one
};

// One sourceFile of the file description.
struct MzmlSourceFileEntry {
  std::string id;
  std::string name;
  std::string location;
  std::string sha1;    // the value of its SHA-1 term (MS:1000569), as written; empty without
  std::string format;  // the accession of its file-format term (a child of MS:1000560); empty without
};

// The index's idRef of each spectrum, one after the other in one buffer: a run of a
// million spectra keeps them in some 20 MB, where a string each took twice that.
class MzmlIdList {
 public:
  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // Id k (0 to size() - 1); valid until the list changes.
  std::string_view operator[](size_t k) const {
    size_t start = k == 0 ? 0 : static_cast<size_t>(ends_[k - 1]);
    return std::string_view(bytes_).substr(start, static_cast<size_t>(ends_[k]) - start);
  }
  void push_back(std::string_view id) {
    bytes_.append(id);
    ends_.push_back(bytes_.size());
  }
  void clear() {
    std::string().swap(bytes_);
    std::vector<uint64_t>().swap(ends_);
  }

 private:
  std::string bytes_;
  std::vector<uint64_t> ends_;  // where each id ends in bytes_
};

struct MzmlSourceParts;

struct MzmlFile {
  FILE *stream = nullptr;  // owned
  std::string name;        // for messages
  int64_t file_size = 0;
  int64_t indexListOffset = -1;  // as the tail gives it; -1 without one
  bool index_used = false;       // false: the offsets come from a reading pass
  std::vector<int64_t> offsets;  // of each <spectrum start tag, in file order
  MzmlIdList ids;                // the index's idRef of each (empty after a reading pass)
  // The place of the spectrum offsets[0] and ids[0] are of: 0, or for a file opened for
  // a lookup, which holds the entries of the spectrum looked up and the next one alone.
  int first_position = 0;
  std::vector<MzmlInstrument> instruments;
  std::vector<MzmlParamGroup> groups;
  std::string defaultInstrumentConfigurationRef;  // the run's
  std::vector<MzmlSourceFileEntry> sourceFiles;  // in file order; empty when read in parts
  // Opened with its sourceFiles read in parts (openMzmlStream's source_part): what
  // mzmlFindSourceFile reads them with; null otherwise. Owned, released by closeMzmlFile.
  MzmlSourceParts *source_parts = nullptr;
  // Where mzmlSourceFileOf found the last one: the spectra of a run mostly name their
  // files in the order of the list, so the next one is looked for right after it. Atomic,
  // as the threads reading one file at once each look from it (any place to start finds
  // the same file).
  mutable std::atomic<size_t> last_source_file{0};
  bool has_file_checksum = false;  // whether the tail holds a fileChecksum element
  // Of the spectrum readMzmlSpectrum read last: its id and its sourceFileRef (empty
  // without one).
  std::string last_id;
  std::string last_source_file_ref;
};

// True when the name ends in ".mzML" (case-sensitive, as ".mzXML" is for mzXML files).
bool isMzmlFileName(const char *name);

// Reads the index (or makes the reading pass) and the file's head from stream, which the
// result takes over; name is used in messages only. Release with closeMzmlFile. Neither
// is held whole as text: both are parsed as they are read.
//
// source_part 0 keeps every sourceFile in sourceFiles. Otherwise sourceFiles stays empty
// and mzmlFindSourceFile reads the list source_part entries at a time as it is asked,
// keeping the last two parts read: a run whose spectra name their files in about the
// order of the list (as this program and msconvert write them) is read through once
// more, in memory that does not grow with the run. A name it does not find that way
// makes it read the whole list into memory, once, and look there from then on.
MzmlFile *openMzmlStream(FILE *stream, const char *name, size_t source_part = 0);
// Opens name (binary) and calls openMzmlStream. A file that cannot be opened ends the run
// through the fatal path.
MzmlFile *openMzmlFile(const char *name, size_t source_part = 0);
void closeMzmlFile(MzmlFile *file);

// openMzmlFile reading only the file's tail (file_size, indexListOffset,
// has_file_checksum): the index and the head are left to the caller (mzml_lookup.h),
// which reads the parts it needs.
MzmlFile *openMzmlFileForLookup(const char *name);
// The instrument configurations, shared parameter groups, source files and the run's
// default instrument configuration of text, a part of the file's head from the start of
// an element on, as openMzmlStream takes them from the whole head; added to file's.
void readMzmlHeadText(MzmlFile *file, const std::string &text);

// The position of the spectrum made from the peak-list file named name: the sourceFile
// of that name (compared exactly) and the index entry "file=" followed by its id, as the
// single peak list nativeID format names it. -1 when the file has no such sourceFile,
// or no index, or no such entry. Nothing is read from the file.
int findMzmlSpectrumOfSourceFile(const MzmlFile *file, const char *name);

// The position of the first spectrum whose spectrum title term (MS:1000796) is title
// (compared as this program and msconvert write the attribute); -1 when none is, and at
// once when every index entry names a file of its own ("file=", a run of single peak
// lists). The spectra are searched a part of the file at a time, in bounded memory.
int findMzmlSpectrumByTitle(const MzmlFile *file, const char *title);

// The sourceFile a spectrum was made from: the one its sourceFileRef names, else the one
// a "file=ID" in its id names; null when neither names one of the file's. Of a file
// opened with its sourceFiles in parts, always null: mzmlFindSourceFile reads those.
const MzmlSourceFileEntry *mzmlSourceFileOf(const MzmlFile *file, const std::string &id,
                                             const std::string &sourceFileRef);

// mzmlSourceFileOf for a file opened either way: the entry copied into *found; false,
// *found left as it was, when there is none. Threads may ask at once.
bool mzmlFindSourceFile(const MzmlFile *file, const std::string &id, const std::string &sourceFileRef,
                        MzmlSourceFileEntry *found);

// Reads the spectrum at position (first_position to first_position + offsets.size() - 1)
// into new records; 0.
//
// Mapped from the PSI-MS terms on the spectrum, its first scan and its shared parameter
// groups: ms level (MS:1000511), polarity (MS:1000130 "+", MS:1000129 "-"), centroided
// (MS:1000127 1, MS:1000128 0), retentionTime in seconds (MS:1000016 with its unit:
// minutes and hours converted), base peak (MS:1000504, MS:1000505), totIonCurrent
// (MS:1000285), lowMz and highMz (MS:1000528, MS:1000527), startMz and endMz (the first
// scan window, MS:1000501 and MS:1000500), scanType "Full" for MS1 and MSn spectra
// (MS:1000579, MS:1000580), msMassAnalyzer the analyzer of the scan's instrument
// configuration (or the run's default). num is the scan number of a "scan=N" id, else
// position + 1. The precursor (first precursor, first selected ion): precursorMz
// (MS:1000744), precursorCharge (MS:1000041), precursorIntensity (MS:1000042),
// precursorScanNum from its spectrumRef's "scan=N"; collisionEnergy (MS:1000045) from its
// activation. peaksCount is the defaultArrayLength.
//
// With pairs not null, *pairs receives the peaks (m/z array MS:1000514 and intensity
// array MS:1000515; Base64, zlib MS:1000574 or none MS:1000576, 32-bit MS:1000521 or
// 64-bit MS:1000523, little-endian), null when there are none; released with gen_free.
// Without pairs the arrays are neither decoded nor checked (a header is shown before its
// peaks are asked for), and peaksCount is the spectrum's defaultArrayLength.
//
// A spectrum that cannot be read ends the run with status 1 after one line on standard
// output naming the file, the spectrum's index and id, and what is wrong: the file ends
// inside it, it is not well-formed XML, the index entry does not lead to it, broken
// Base64, a damaged zlib stream, an array of the wrong length, an unknown compression or
// precision, or no m/z or intensity array while it has peaks.
//
// Ownership: *scan with freeScanRecord, *precursor with gen_free.
int readMzmlSpectrum(MzmlFile *file, int position, ScanRecord **scan, PrecursorRecord **precursor,
                     PeakPair **pairs);

// The names a spectrum's start tag gives it: its id and its sourceFileRef (empty without
// one); and its own name, the value of its spectrum title term (MS:1000796), else of a
// userParam named "TITLE" on it (OpenMS's place for an MGF title), else empty.
struct MzmlSpectrumNames {
  std::string id;
  std::string sourceFileRef;
  std::string title;
};

// readMzmlSpectrum reading through stream instead of file->stream, the names going into
// *names instead of file->last_id and last_source_file_ref. The file is only read, so
// threads may read at once, each through a stream of its own over the same file (a read
// window over its descriptor, support/read_window.h).
int readMzmlSpectrumFrom(const MzmlFile *file, FILE *stream, int position, ScanRecord **scan,
                         PrecursorRecord **precursor, PeakPair **pairs, MzmlSpectrumNames *names);

// readMzmlSpectrum (pairs not null) that does not end the run at a spectrum it cannot
// read: returns 1 with nothing allocated and the reason in *failure ("spectrum 3 of the
// file (index=\"2\" id=\"scan=3\") is cut short: ..."), else 0 as readMzmlSpectrum.
int tryReadMzmlSpectrum(MzmlFile *file, int position, ScanRecord **scan, PrecursorRecord **precursor,
                        PeakPair **pairs, std::string *failure);
