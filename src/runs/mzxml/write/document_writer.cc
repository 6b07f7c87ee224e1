#include "runs/mzxml/write/document_writer.h"

#include <cstdarg>
#include <cstring>
#include <functional>
#include <string>
#include <fcntl.h>

#include "codec/escape.h"
#include "codec/sha1.h"
#include "runs/mzxml/write/index_writer.h"
#include "runs/xml/formatted_bytes.h"
#include "support/gen.h"
#include "support/syscalls.h"

namespace {

// A larger buffer than stdio's default: a run of scans is written in few system calls.
constexpr size_t kStreamBufferBytes = size_t{1} << 16;

// The run is flushed to the disk before it takes its name; its write is started every so
// many bytes on the way, so the disk works while the scans are made and the flush at the
// end waits for the last part only.
constexpr int64_t kWriteOutBytes = int64_t{8} << 20;

struct Document {
  GenOutputFile *output = nullptr;
  char *stream_buffer = nullptr;
  // Bytes written so far. Offsets come from this count instead of asking the system for
  // the file position before every scan; a line feed is stored as one byte here, so the
  // count is the position as stored. The footer checks it against the file once.
  int64_t bytes = 0;
  int64_t written_out = 0;  // bytes whose write to the disk has been started
  int64_t *offsets = nullptr;  // entry num - 1; -1 until the scan is written
  int32_t scan_count = 0;
  // The digest of every byte written so far, taken as the bytes go out: the footer's
  // digest is then ready when the last scan is, instead of one more pass over the whole
  // file on one thread after every worker is done.
  Sha1Context digest{};
  bool digesting = false;
};

Document document;

void finish_digest() {
  if (!document.digesting) return;
  unsigned char unused[SHA1_DIGEST_BYTES];
  sha1Finish(&document.digest, unused);
  document.digesting = false;
}

bool is_document(FILE *stream) { return document.output != nullptr && stream == document.output->stream; }

const char *namespace_of(double revision) {
  return revision >= 3.0 ? MZXML_NAMESPACE_3_0 : MZXML_NAMESPACE_2_1;
}

}  // namespace

namespace {

// A failed write leaves its mark in the stream's error state, which the flush before the
// footer's digest and the close both check.
void put_document_bytes(FILE *stream, const char *bytes, size_t length) {
  fwrite(bytes, 1, length, stream);
  document.bytes += static_cast<int64_t>(length);
  if (document.digesting) sha1Update(&document.digest, reinterpret_cast<const unsigned char *>(bytes), length);
}

}  // namespace

int printMZXML(FILE *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int written;
  if (!is_document(stream)) {
    written = vfprintf(stream, format, args);
  } else {
    written = put_formatted_bytes(put_document_bytes, stream, format, args);
  }
  va_end(args);
  return written;
}

int writeMZXMLscanText(FILE *stream, int32_t num, const char *text, size_t length) {
  if (!is_document(stream)) {
    fputc('\n', stream);
    recordMZXMLscanOffset(num, measureMZXMLfileOffset(stream));
    fwrite(text, 1, length, stream);
    return 0;
  }
  put_document_bytes(stream, "\n", 1);
  recordMZXMLscanOffset(num, document.bytes);
  put_document_bytes(stream, text, length);
  if (is_document(stream) && document.bytes - document.written_out >= kWriteOutBytes) {
    // Only a start: a failure shows again in the flush that ends the run.
    gen_syscalls.sync_file_range_fn(fileno(stream), document.written_out, document.bytes - document.written_out,
                                    SYNC_FILE_RANGE_WRITE);
    document.written_out = document.bytes;
  }
  return 0;
}

void recordMZXMLscanOffset(int32_t num, int64_t offset) {
  if (document.offsets == nullptr || num < 1 || num > document.scan_count) return;
  document.offsets[num - 1] = offset;
}

int64_t recordedMZXMLscanOffset(int32_t num) {
  if (document.offsets == nullptr || num < 1 || num > document.scan_count) return -1;
  return document.offsets[num - 1];
}

namespace {

FILE *open_document(int32_t scanCount, OutputDir *directory, const char *name) {
  const char *context = "Function: openMZXMLfileForWriting";
  // A document that was never closed never appears under its name.
  if (document.output != nullptr) gen_discard_output(document.output);
  finish_digest();
  gen_free(document.stream_buffer, context);
  gen_free(document.offsets, context);
  document = Document{};

  document.output = directory != nullptr ? output_dir_open_file(directory, name, context)
                                         : gen_open_output_file(name, context);
  // A condensed run is the one copy of a whole set of PKL files: it reaches the disk
  // before it replaces an earlier run of its name.
  document.output->sync_to_disk = true;
  document.stream_buffer = static_cast<char *>(gen_alloc(kStreamBufferBytes, context));
  setvbuf(document.output->stream, document.stream_buffer, _IOFBF, kStreamBufferBytes);
  document.bytes = 0;
  sha1Reset(&document.digest);
  document.digesting = true;
  document.scan_count = scanCount > 0 ? scanCount : 0;
  document.offsets = static_cast<int64_t *>(
      gen_alloc(static_cast<size_t>(document.scan_count) * sizeof(int64_t), context));
  for (int32_t i = 0; i < document.scan_count; ++i) document.offsets[i] = -1;
  return document.output->stream;
}

}  // namespace

FILE *openMZXMLfileForWriting(int32_t scanCount, const char *path) { return open_document(scanCount, nullptr, path); }

FILE *openMZXMLfileForWritingIn(int32_t scanCount, OutputDir *directory, const char *name) {
  return open_document(scanCount, directory, name);
}

int64_t measureMZXMLfileOffset(FILE *stream) {
  if (is_document(stream)) return document.bytes;
  gen_flush_stream(stream, "Function: measureMZXMLfileOffset");
  return static_cast<int64_t>(ftello(stream));
}

int writeMZXMLrunHeader(FILE *stream, int32_t scanCount, double startTime, double endTime,
                        const char *fileType, const char *parentFileName, const char *digestPath,
                        double revision) {
  const char *space = namespace_of(revision);
  printMZXML(stream, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
  printMZXML(stream, "\n<mzXML");
  printMZXML(stream, "\n xmlns=\"%s\"", space);
  printMZXML(stream, "\n xmlns:xsi=\"%s\"", XML_SCHEMA_INSTANCE_NAMESPACE);
  printMZXML(stream, "\n xsi:schemaLocation=\"%s %s%s\">", space, space,
             revision >= 3.0 ? "/mzXML_3.0.xsd" : "/mzXML_2.1.xsd");
  printMZXML(stream, "\n<msRun");
  printMZXML(stream, "\n\tscanCount =\"%ld\"", static_cast<long>(scanCount));
  printMZXML(stream, "\n\tstartTime =\"PT%.2fS\"", startTime / 60);
  printMZXML(stream, "\n\tendTime =\"PT%.2fS\">", endTime / 60);
  printMZXML(stream, "\n\t<parentFile fileName=\"%s\"", xml_attribute_escaped(parentFileName));
  printMZXML(stream, "\n\t\tfileType =\"%s\"", xml_attribute_escaped(fileType));
  char *digest = sha1OfFile(digestPath);
  printMZXML(stream, "\n\t\tfileSha1 =\"%s\"/>", digest);
  gen_free(digest, "Function: writeMZXMLrunHeader");
  return 0;
}

int writeMZXMLdataProcessing(FILE *stream, double intensityCutoff, int32_t centroided,
                             int32_t deisotoped, int32_t chargeDeconvoluted,
                             int32_t spotIntegration, const char *softwareType,
                             const char *softwareName, const char *softwareVersion) {
  printMZXML(stream, "\n\t<dataProcessing");
  if (intensityCutoff > 0) printMZXML(stream, " intensityCutoff = \"%f\"", intensityCutoff);
  if (centroided > 0) printMZXML(stream, " centroided = \"1\"");
  if (deisotoped > 0) printMZXML(stream, " deisotoped = \"1\"");
  if (chargeDeconvoluted > 0) printMZXML(stream, " chargeDeconvoluted = \"1\"");
  if (spotIntegration > 0) printMZXML(stream, " spotIntegration = \"1\"");
  printMZXML(stream, ">");
  writeMZXMLsoftware(stream, softwareType, softwareName, softwareVersion);
  printMZXML(stream, "\n\t</dataProcessing>");
  return 0;
}

int writeMZXMLsoftware(FILE *stream, const char *type, const char *name, const char *version) {
  printMZXML(stream, "\n\t\t<software type=\"%s\"", xml_attribute_escaped(type));
  printMZXML(stream, "\n\t\t\tname=\"%s\"", xml_attribute_escaped(name));
  printMZXML(stream, "\n\t\t\tversion=\"%s\"", xml_attribute_escaped(version));
  printMZXML(stream, "/>");
  return 0;
}

namespace {

int write_footer(FILE *stream, const char *path, const std::function<void()> &write_index) {
  const char *context = "Function: writeMZXMLfooter";
  printMZXML(stream, "\n</msRun>");
  write_index();
  printMZXML(stream, "\n<sha1>");
  gen_flush_named_stream(stream, path, context);

  const char *digested = path;
  if (is_document(stream)) {
    // Every offset in the indexes came from the byte count; the file must agree.
    int64_t stored = static_cast<int64_t>(ftello(stream));
    if (stored != document.bytes)
      gen_fatal_message("The mzXML file holds %lld bytes where %lld were written; its offsets would be wrong.\n%s\nFilename = %s.\n",
                        static_cast<long long>(stored), static_cast<long long>(document.bytes),
                        context, document.output->final_name);
    unsigned char bytes[SHA1_DIGEST_BYTES];
    sha1Finish(&document.digest, bytes);
    document.digesting = false;
    char text[SHA1_TEXT_LENGTH + 1];
    sha1DigestText(bytes, text);
    printMZXML(stream, "%s</sha1>", text);
  } else {
    char *digest = sha1OfFile(digested);
    printMZXML(stream, "%s</sha1>", digest);
    gen_free(digest, context);
  }
  printMZXML(stream, "\n</mzXML>\n");
  return 0;
}

}  // namespace

int writeMZXMLfooter(FILE *stream, const char *path, const char *const *indexIds, int32_t scanCount) {
  return write_footer(stream, path, [&] { writeMZXMLindex(stream, indexIds, scanCount); });
}

int writeMZXMLfooter(FILE *stream, const char *path, const NameList &indexIds, int32_t scanCount) {
  return write_footer(stream, path, [&] { writeMZXMLindex(stream, indexIds, scanCount); });
}

int closeMZXMLfileForWriting(FILE *stream, const char *context) {
  if (!is_document(stream)) {
    gen_close_stream(stream, context);
    return 0;
  }
  GenOutputFile *output = document.output;
  gen_commit_output(output, context);
  finish_digest();
  gen_free(document.stream_buffer, context);
  gen_free(document.offsets, context);
  document = Document{};
  return 0;
}
