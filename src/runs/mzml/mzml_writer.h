// The indexed mzML 1.1 document as written: the indexedmzML wrapper around one mzML
// element (the controlled vocabularies, the file description with one sourceFile per
// input, the software, instrument configuration and data processing, and the run's
// spectrumList), then the indexList with the offset of every spectrum, the
// indexListOffset and the fileChecksum: the SHA-1 of every byte of the file up to and
// including "<fileChecksum>".
//
// Spectra take the records the readers fill (runs/scan_records.h): the scan's summary
// values, its precursor and its (m/z, intensity) pairs, stored as two arrays of
// little-endian 32-bit floats (each value the float it rounds to), zlib-compressed and
// Base64-encoded. Decimal values are written as the shortest text that reads back to the
// double given, so nothing is lost between the record and the file.
//
// One document at a time. It is written under a temporary name beside its final name, in
// the caller's output directory (support/output_dir.h), and appears under the final name
// only when closeMzmlFileForWriting has checked every write; a run that ends on the fatal
// path removes the temporary file, so an earlier file of that name stays intact.
//
// The fileChecksum is taken as the bytes are written when the header holds every source
// file's digest as it stays; a header that is put right at the footer (a digest written
// as a placeholder, or one that changed since) costs one more read of the whole file there.
//
// Calling order: openMzmlFileForWriting, writeMzmlHeader, writeMzmlSpectrumText (or
// writeMzmlSpectrum) for every index from 0 to the spectrum count - 1 in order,
// setMzmlSourceFileDigest at any time before the footer for each source file written
// without its digest or with one that may differ, writeMzmlFooter, closeMzmlFileForWriting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "runs/scan_records.h"

struct OutputDir;

// One controlled-vocabulary term: its accession and name.
struct MzmlTerm {
  const char *accession;
  const char *name;
};

// One sourceFile element. Texts are borrowed for the call.
struct MzmlSourceFile {
  const char *id;        // an xs:ID: a letter first, letters, digits, '_', '-', '.' after it
  const char *name;      // the file's name without its directory
  const char *location;  // the URI of the directory holding it
  MzmlTerm format;       // a child of MS:1000560 "mass spectrometer file format"
  MzmlTerm nativeIdFormat;  // a child of MS:1000767 "native spectrum identifier format"
  const char *digest;    // the SHA-1 as 40 hexadecimal characters; null: set later
};

// The file-format term of a file by its name's extension (case-insensitive): PKL, DTA,
// MGF, mzXML, mzML, mzData, Thermo RAW, WIFF and a few others. Anything else, MIC files
// among them, is MS:1001369 "text format": the vocabulary has no term for an unknown
// format, and one term of the kind is required.
MzmlTerm mzmlFileFormatOf(const char *name);

inline constexpr MzmlTerm MZML_SINGLE_PEAK_LIST_NATIVE_ID = {"MS:1000775", "single peak list nativeID format"};
inline constexpr MzmlTerm MZML_NO_NATIVE_ID = {"MS:1000824", "no nativeID format"};

// The location URI of a directory as given ("" for the working directory): an absolute
// one as "file://" followed by it, a relative one as it stands, "." for none; bytes a URI
// cannot hold percent-encoded. Returns a new buffer (gen_free).
char *mzmlLocationOfDirectory(const char *directory);

// Creates the document for spectrumCount spectra and sourceFileCount source files, to
// appear as name in directory (which must stay open until the close); returns its stream,
// which stays the writer's (close it with closeMzmlFileForWriting only). A document still
// open from before is discarded. A file that cannot be created ends the run through the
// fatal path.
FILE *openMzmlFileForWriting(int32_t spectrumCount, int32_t sourceFileCount, OutputDir *directory,
                             const char *name);

// Everything up to the spectrumList start tag: the sourceFileList of the count files, in
// order (a file's digest written as 40 placeholder characters when it is null, replaced
// in place by setMzmlSourceFileDigest), the software (name and version), the run (id, an
// xs:ID). Returns 0.
int writeMzmlHeader(FILE *stream, const MzmlSourceFile *files, int32_t count, const char *softwareName,
                    const char *softwareVersion, const char *runId);
// The same in parts, for a caller that makes each sourceFile as it goes rather than
// holding them all: writeMzmlHeaderStart (everything before the first sourceFile),
// writeMzmlSourceFile for each of the count files in order, writeMzmlHeaderEnd.
int writeMzmlHeaderStart(FILE *stream, int32_t count);
int writeMzmlSourceFile(FILE *stream, const MzmlSourceFile &file);
int writeMzmlHeaderEnd(FILE *stream, int32_t count, const char *softwareName, const char *softwareVersion,
                       const char *runId);

// Where the index's ids come from: id_of(index) at the footer, for a caller that can
// make them again, instead of the ids given to writeMzmlSpectrumText, kept until then.
// Set after openMzmlFileForWriting; null keeps the given ones.
void setMzmlSpectrumIds(std::string (*id_of)(int32_t index));

// The 40-character digest of source file `file` (0 to the count - 1) as it was read: the
// one the document carries for it, whatever the header was given. Nothing happens for a
// file outside the list or without an open document. The header's text is changed in
// the file itself, nothing is kept per file; a run of files in order reads and writes it
// a block at a time.
void setMzmlSourceFileDigest(int32_t file, const char *digest);

// What a spectrum element says of itself besides its records.
struct MzmlSpectrumHead {
  int32_t index;              // 0 to the spectrum count - 1
  const char *id;             // the native id, unique in the file
  const char *sourceFileRef;  // a sourceFile's id, or null
  const char *title = nullptr;  // the spectrum's own name, as its "spectrum title" term; null: none
};

// The spectrum element, from its "<spectrum" on, to any stream, touching nothing of the
// open document: a spectrum formatted ahead on a worker thread, written later with
// writeMzmlSpectrumText. The precursor is read only for an msLevel above 1. Of the scan:
// msLevel, centroided (centroid or profile spectrum), the summary values (base peak,
// totIonCurrent, lowMz and highMz as the lowest and highest observed m/z; left out
// without peaks), retentionTime as the scan start time in seconds when it is above -1.
// Of the precursor: the m/z, the charge (left out when 0) and the intensity (left out
// when not above 0). The title, when given, as the spectrum title term (MS:1000796)
// after the summary values. pairs holds scan->peaksCount pairs (null for none). Returns 0.
int formatMzmlSpectrum(FILE *stream, const MzmlSpectrumHead *head, const ScanRecord *scan,
                       const PrecursorRecord *precursor, const PeakPair *pairs);

// Writes the blanks before a spectrum, records the offset of its first byte and its id
// for the index, then the length bytes of a spectrum formatted ahead. index must be the
// next one in order (0 first). Returns 0.
int writeMzmlSpectrumText(FILE *stream, int32_t index, const char *id, const char *text, size_t length);

// formatMzmlSpectrum straight into the document. Returns 0.
int writeMzmlSpectrum(FILE *stream, const MzmlSpectrumHead *head, const ScanRecord *scan,
                      const PrecursorRecord *precursor, const PeakPair *pairs);

// The spectrumList, run and mzML end tags, the indexList, the indexListOffset, the
// digests set since the header put in their places, and the fileChecksum of the bytes
// before it. Every spectrum and every digest must have been written: one missing ends
// the run through the fatal path rather than index a wrong byte. Returns 0.
int writeMzmlFooter(FILE *stream);

// Flushes and closes the document, checking every write, and renames it to its final
// name; context names the caller in a failure message. Any failure ends the run through
// the fatal path with the temporary file removed. Returns 0.
int closeMzmlFileForWriting(FILE *stream, const char *context);
