// The indexed mzXML document as written: everything before the first scan (declaration,
// mzXML and msRun start tags, parentFile, dataProcessing) and after the last (msRun end
// tag, both indexes, the digest of the file itself), the table of scan offsets, and the
// byte count that every offset comes from.
//
// One document at a time. It is written under a temporary name beside its final name and
// appears under the final name only when closeMZXMLfileForWriting has checked every write;
// a run that ends on the fatal path (a full disk, a digest that fails) removes the
// temporary file, so an earlier file of that name stays intact.
//
// Calling order: openMZXMLfileForWriting, writeMZXMLrunHeader, writeMZXMLdataProcessing,
// writeMZXMLscan (scan_writer.h) for every num from 1 to the scan count, writeMZXMLfooter,
// closeMZXMLfileForWriting. Everything written to the document goes through these
// functions (or printMZXML), which keep count of its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

class NameList;
struct OutputDir;

// The schema revision the program writes. Revisions of 3.0 and above are written as
// mzXML 3.0, lower ones as mzXML 2.1.
inline constexpr double schemaRevision = 3.0;

inline constexpr const char *MZXML_NAMESPACE_3_0 = "http://sashimi.sourceforge.net/schema_revision/mzXML_3.0";
inline constexpr const char *MZXML_NAMESPACE_2_1 = "http://sashimi.sourceforge.net/schema_revision/mzXML_2.1";
inline constexpr const char *XML_SCHEMA_INSTANCE_NAMESPACE = "http://www.w3.org/2001/XMLSchema-instance";

// Creates the document for scanCount scans, to appear as path; returns its stream, which
// stays the writer's (close it with closeMZXMLfileForWriting only). A document still open
// from before is discarded. A file that cannot be created ends the run through the fatal
// path.
FILE *openMZXMLfileForWriting(int32_t scanCount, const char *path);
// The same for the document name in directory, which the caller holds open until the
// document is closed.
FILE *openMZXMLfileForWritingIn(int32_t scanCount, OutputDir *directory, const char *name);

// The number of bytes written to the document so far, as they are stored; the position of
// the next byte. For any other stream: flushes it and returns its position.
int64_t measureMZXMLfileOffset(FILE *stream);

// Start and end times are written divided by 60. The digest of the file at digestPath
// goes into fileSha1; a file that cannot be digested ends the run with status -1
// (sha1.h). Returns 0.
int writeMZXMLrunHeader(FILE *stream, int32_t scanCount, double startTime, double endTime,
                        const char *fileType, const char *parentFileName, const char *digestPath,
                        double revision);

// Each attribute is written only when its argument is above 0. Returns 0.
int writeMZXMLdataProcessing(FILE *stream, double intensityCutoff, int32_t centroided,
                             int32_t deisotoped, int32_t chargeDeconvoluted,
                             int32_t spotIntegration, const char *softwareType,
                             const char *softwareName, const char *softwareVersion);
int writeMZXMLsoftware(FILE *stream, const char *type, const char *name, const char *version);

// msRun end tag, both indexes (index_writer.h; indexIds[k - 1] names scan k), the digest of
// every byte of the document through "<sha1>", and the mzXML end tag. path names the
// document as given to openMZXMLfileForWriting (for the document itself the digest is
// taken of the bytes written, under the temporary name). Returns 0.
int writeMZXMLfooter(FILE *stream, const char *path, const char *const *indexIds,
                     int32_t scanCount);
// The same with indexIds[k - 1] of a name list.
int writeMZXMLfooter(FILE *stream, const char *path, const NameList &indexIds, int32_t scanCount);

// Flushes and closes the document, checking every write, and renames it to its final
// name; context names the caller in a failure message. Any failure ends the run through
// the fatal path with the temporary file removed. Returns 0.
int closeMZXMLfileForWriting(FILE *stream, const char *context);

// ---- For the scan and index writers ------------------------------------------------

// fprintf that counts the bytes for measureMZXMLfileOffset; returns fprintf's result.
int printMZXML(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Attribute values and index ids go through xml_attribute_escaped (codec/escape.h).

// Writes a line feed, records the offset after it for scan num, then the length bytes of
// a scan element formatted ahead (formatMZXMLscan, scan_writer.h). The document gets the
// bytes writeMZXMLscan would have written. Returns 0.
int writeMZXMLscanText(FILE *stream, int32_t num, const char *text, size_t length);

// The offset table of the open document: entry num holds the offset of scan num.
// Nothing is recorded for a num outside 1 to the scan count or without an open document.
void recordMZXMLscanOffset(int32_t num, int64_t offset);
// The recorded offset of scan num, or -1 when none was recorded.
int64_t recordedMZXMLscanOffset(int32_t num);
