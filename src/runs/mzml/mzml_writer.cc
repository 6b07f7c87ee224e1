#include "runs/mzml/mzml_writer.h"

#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "codec/sha1.h"
#include "runs/binary_array.h"
#include "runs/xml/formatted_bytes.h"
#include "runs/xml/text_builder.h"
#include "support/gen.h"
#include "support/output_dir.h"
#include "support/syscalls.h"

namespace {

const char *const kContext = "Function: writeMzmlFooter";

constexpr size_t kStreamBufferBytes = size_t{1} << 16;
// As for mzXML runs: the write to the disk starts every so many bytes, so the flush
// before the rename waits for the last part only.
constexpr int64_t kWriteOutBytes = int64_t{8} << 20;

struct Document {
  OutputDir *directory = nullptr;  // the caller's
  GenOutputFile *output = nullptr;
  char *stream_buffer = nullptr;
  int64_t bytes = 0;  // written so far: every offset comes from this count
  int64_t written_out = 0;
  int32_t spectrum_count = 0;
  int32_t spectra_written = 0;
  std::vector<int64_t> offsets;  // of each spectrum's "<spectrum"
  std::string (*id_of)(int32_t index) = nullptr;  // the index's ids; null: kept in ids
  std::vector<std::string> ids;
  // The source files' digests as the header holds them (40 '0's for one not given) are
  // found again in the file itself, where the k-th SHA-1 term of the sourceFileList is
  // file k's: nothing is kept per file, however many the run has.
  int32_t source_file_count = 0;
  int64_t source_list_start = -1;  // the sourceFileList's first byte
  int64_t source_list_end = -1;    // the byte after it
  int32_t placeholders = 0;        // files the header was given no digest for
  int32_t placeholders_set = 0;    // of them, those whose digest was set since
  // A part of the sourceFileList as read back, where digests set since the header are
  // put; written back when a later digest lies past it, and before the footer's digest.
  struct HeaderWindow {
    std::string bytes;
    int64_t start = -1;
    bool dirty = false;
    bool flushed = false;       // the header has reached the file
    int32_t file = -1;          // the last file whose digest was found
    int64_t place = -1;         // where its digest text starts
  } window;
  // The digest of every byte written so far, taken as the bytes go out, while the header
  // holds its final text: then the fileChecksum is ready with the last spectrum. A
  // header that must change at the footer is digested there, read back from the file.
  Sha1Context digest{};
  bool digesting = false;
};

Document document;

bool is_document(FILE *stream) { return document.output != nullptr && stream == document.output->stream; }

void stop_digesting() {
  if (!document.digesting) return;
  unsigned char unused[SHA1_DIGEST_BYTES];
  sha1Finish(&document.digest, unused);
  document.digesting = false;
}

// A failed write leaves its mark in the stream's error state, which the flushes of the
// footer and the close check.
void put_document_bytes(FILE *stream, const char *bytes, size_t length) {
  fwrite(bytes, 1, length, stream);
  document.bytes += static_cast<int64_t>(length);
  if (document.digesting) sha1Update(&document.digest, reinterpret_cast<const unsigned char *>(bytes), length);
}

int print(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
int print(FILE *stream, const char *format, ...) {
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

// The length of the UTF-8 sequence starting at text, or 0 when it is not a whole and
// well-formed one.
size_t utf8_sequence(const unsigned char *text) {
  unsigned char c = text[0];
  size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
  if (c >= 0xF5) length = 0;
  for (size_t k = 1; k < length; ++k)
    if ((text[k] & 0xC0) != 0x80) return 0;
  return length;
}

// Text for an attribute of a UTF-8 document, after *out: & < > " ' as references; a byte
// that is no part of a well-formed UTF-8 sequence as the reference to the character of
// its value (its Latin-1 reading), which keeps the document well-formed whatever a file
// name holds.
void append_escaped(std::string *out, const char *text) {
  if (text == nullptr) return;
  for (const auto *p = reinterpret_cast<const unsigned char *>(text); *p != '\0';) {
    unsigned char c = *p;
    if (c < 0x80) {
      switch (c) {
        case '&': *out += "&amp;"; break;
        case '<': *out += "&lt;"; break;
        case '>': *out += "&gt;"; break;
        case '"': *out += "&quot;"; break;
        case '\'': *out += "&apos;"; break;
        default: *out += static_cast<char>(c);
      }
      ++p;
      continue;
    }
    size_t length = utf8_sequence(p);
    if (length == 0) {
      char reference[8];
      snprintf(reference, sizeof reference, "&#x%02X;", c);
      *out += reference;
      ++p;
      continue;
    }
    out->append(reinterpret_cast<const char *>(p), length);
    p += length;
  }
}

std::string escaped(const char *text) {
  std::string out;
  append_escaped(&out, text);
  return out;
}

// An xs:ID made of text: letters, digits, '_', '-' and '.' kept, anything else '_', and
// '_' before a first character that cannot start one.
std::string id_of(const char *text) {
  std::string id;
  for (const char *p = text; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    id += c < 0x80 && (isalnum(c) || c == '_' || c == '-' || c == '.') ? static_cast<char>(c) : '_';
  }
  if (id.empty() || !(isalpha(static_cast<unsigned char>(id[0])) || id[0] == '_')) id.insert(0, "_");
  return id;
}

// A term without a value leaves the attribute out, as the schema allows: most terms of a
// spectrum have none, and the run is written once for every spectrum.
void term(TextBuilder &out, const char *indent, MzmlTerm t) {
  out.add("\n").add(indent).add("<cvParam cvRef=\"MS\" accession=\"").add(t.accession).add("\" name=\"").add(t.name);
  out.add("\"/>");
}

// A term with a value: its text up to the value's, which the caller adds, and kValueEnd.
TextBuilder &term_value(TextBuilder &out, const char *indent, MzmlTerm t) {
  out.add("\n").add(indent).add("<cvParam cvRef=\"MS\" accession=\"").add(t.accession).add("\" name=\"").add(t.name);
  return out.add("\" value=\"");
}
constexpr const char *kValueEnd = "\"/>";

// A term with its unit; the unit's vocabulary is the prefix of its accession.
void unit_of(TextBuilder &out, MzmlTerm unit) {
  out.add(" unitCvRef=\"").add(unit.accession, 2).add("\" unitAccession=\"").add(unit.accession);
  out.add("\" unitName=\"").add(unit.name).add("\"/>");
}
void term_with_unit(TextBuilder &out, const char *indent, MzmlTerm t, MzmlTerm unit) {
  out.add("\n").add(indent).add("<cvParam cvRef=\"MS\" accession=\"").add(t.accession).add("\" name=\"").add(t.name);
  out.add("\"");
  unit_of(out, unit);
}
void term_with_unit(TextBuilder &out, const char *indent, MzmlTerm t, double value, MzmlTerm unit) {
  out.add("\n").add(indent).add("<cvParam cvRef=\"MS\" accession=\"").add(t.accession).add("\" name=\"").add(t.name);
  out.add("\" value=\"").add_shortest(value).add("\"");
  unit_of(out, unit);
}

constexpr MzmlTerm kMz = {"MS:1000040", "m/z"};
constexpr MzmlTerm kCounts = {"MS:1000131", "number of detector counts"};
constexpr MzmlTerm kSecond = {"UO:0000010", "second"};

void binary_array(TextBuilder &out, const PeakPair *pairs, int32_t count, bool mz) {
  const char *indent = "              ";
  // Kept by the thread, so that its room is taken once.
  thread_local std::string encoded;
  encoded.clear();
  BinaryArrayFormat format{.bits = 32, .zlib = true, .big_endian = false};
  const double *values = pairs == nullptr ? nullptr : mz ? &pairs[0].mz : &pairs[0].intensity;
  encodeBinaryArray(values, 2, pairs == nullptr ? 0 : count, format, &encoded);
  out.add("\n            <binaryDataArray encodedLength=\"").add_integer(static_cast<long long>(encoded.size()));
  out.add("\">");
  term(out, indent, {"MS:1000521", "32-bit float"});
  term(out, indent, {"MS:1000574", "zlib compression"});
  if (mz)
    term_with_unit(out, indent, {"MS:1000514", "m/z array"}, kMz);
  else
    term_with_unit(out, indent, {"MS:1000515", "intensity array"}, kCounts);
  out.add("\n").add(indent).add("<binary>").add(encoded).add("</binary>");
  out.add("\n            </binaryDataArray>");
}

void spectrum_body(std::string *text, const MzmlSpectrumHead *head, const ScanRecord *scan,
                   const PrecursorRecord *precursor, const PeakPair *pairs) {
  TextBuilder out(text);
  int32_t count = scan->peaksCount > 0 ? scan->peaksCount : 0;
  out.add("<spectrum index=\"").add_integer(head->index).add("\" id=\"").add_with(append_escaped, head->id);
  out.add("\" defaultArrayLength=\"").add_integer(count).add("\"");
  if (head->sourceFileRef != nullptr)
    out.add(" sourceFileRef=\"").add_with(append_escaped, head->sourceFileRef).add("\"");
  out.add(">");
  const char *indent = "          ";
  term_value(out, indent, {"MS:1000511", "ms level"}).add_integer(scan->msLevel).add(kValueEnd);
  term(out, indent,
       scan->msLevel > 1 ? MzmlTerm{"MS:1000580", "MSn spectrum"} : MzmlTerm{"MS:1000579", "MS1 spectrum"});
  term(out, indent,
       scan->centroided != 0 ? MzmlTerm{"MS:1000127", "centroid spectrum"} : MzmlTerm{"MS:1000128", "profile spectrum"});
  if (count > 0) {
    term_with_unit(out, indent, {"MS:1000504", "base peak m/z"}, scan->basePeakMz, kMz);
    term_with_unit(out, indent, {"MS:1000505", "base peak intensity"}, scan->basePeakIntensity, kCounts);
  }
  term_value(out, indent, {"MS:1000285", "total ion current"}).add_shortest(scan->totIonCurrent).add(kValueEnd);
  if (count > 0) {
    term_with_unit(out, indent, {"MS:1000528", "lowest observed m/z"}, scan->lowMz, kMz);
    term_with_unit(out, indent, {"MS:1000527", "highest observed m/z"}, scan->highMz, kMz);
  }
  // A term without a value leaves the attribute out: an empty title is none.
  if (head->title != nullptr) {
    if (head->title[0] == '\0')
      term(out, indent, {"MS:1000796", "spectrum title"});
    else
      term_value(out, indent, {"MS:1000796", "spectrum title"}).add_with(append_escaped, head->title).add(kValueEnd);
  }
  out.add("\n          <scanList count=\"1\">");
  term(out, "            ", {"MS:1000795", "no combination"});
  if (scan->retentionTime > -1.0) {
    out.add("\n            <scan>");
    term_with_unit(out, "              ", {"MS:1000016", "scan start time"}, scan->retentionTime, kSecond);
    out.add("\n            </scan>");
  } else {
    out.add("\n            <scan/>");
  }
  out.add("\n          </scanList>");
  if (scan->msLevel > 1 && precursor != nullptr) {
    const char *ion = "                  ";
    out.add("\n          <precursorList count=\"1\">\n            <precursor>");
    out.add("\n              <selectedIonList count=\"1\">\n                <selectedIon>");
    term_with_unit(out, ion, {"MS:1000744", "selected ion m/z"}, precursor->precursorMz, kMz);
    if (precursor->precursorCharge != 0)
      term_value(out, ion, {"MS:1000041", "charge state"}).add_integer(precursor->precursorCharge).add(kValueEnd);
    if (precursor->precursorIntensity > 0)
      term_with_unit(out, ion, {"MS:1000042", "peak intensity"}, precursor->precursorIntensity, kCounts);
    out.add("\n                </selectedIon>\n              </selectedIonList>");
    // The method is not known; the element and one term of its kind are required.
    out.add("\n              <activation>");
    term(out, "                ", {"MS:1000044", "dissociation method"});
    out.add("\n              </activation>\n            </precursor>\n          </precursorList>");
  }
  out.add("\n          <binaryDataArrayList count=\"2\">");
  binary_array(out, pairs, count, true);
  binary_array(out, pairs, count, false);
  out.add("\n          </binaryDataArrayList>\n        </spectrum>");
}

// The header's terms, which are written once a run.
void header_term(FILE *stream, const char *indent, MzmlTerm t, const char *value = "") {
  std::string text;
  TextBuilder out(&text);
  if (value[0] == '\0')
    term(out, indent, t);
  else
    term_value(out, indent, t).add(value).add(kValueEnd);
  print(stream, "%s", text.c_str());
}

std::string lower_case(const char *text) {
  std::string out = text;
  for (char &c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

void write_out_started() {
  if (document.bytes - document.written_out < kWriteOutBytes) return;
  // Only a start: a failure shows again in the flush that ends the run.
  gen_syscalls.sync_file_range_fn(fileno(document.output->stream), document.written_out,
                                  document.bytes - document.written_out, SYNC_FILE_RANGE_WRITE);
  document.written_out = document.bytes;
}

void record_spectrum(int32_t index, const char *id) {
  if (index != document.spectra_written || index >= document.spectrum_count)
    gen_fatal_message("Spectrum %d was written out of order.\nFunction: writeMzmlSpectrumText\n", static_cast<int>(index));
  document.offsets[static_cast<size_t>(index)] = document.bytes;
  if (document.id_of == nullptr) {
    // Made at the first spectrum, once it is known that no id_of makes them again.
    if (document.ids.empty()) document.ids.assign(static_cast<size_t>(document.spectrum_count), std::string());
    document.ids[static_cast<size_t>(index)] = id;
  }
  ++document.spectra_written;
}

// What stands before each digest text in the sourceFileList. Attribute values are
// escaped, so no file's name or location can hold it.
constexpr char kDigestMarker[] = "accession=\"MS:1000569\" name=\"SHA-1\" value=\"";
constexpr size_t kDigestMarkerLength = sizeof kDigestMarker - 1;
constexpr size_t kWindowBytes = size_t{1} << 20;

// Writes the window's changes into the file, then goes back to the end of the document.
void write_back_window() {
  Document::HeaderWindow &w = document.window;
  if (!w.dirty) return;
  FILE *stream = document.output->stream;
  if (fseeko(stream, static_cast<off_t>(w.start), SEEK_SET) != 0 ||
      fwrite(w.bytes.data(), 1, w.bytes.size(), stream) != w.bytes.size())
    gen_fatal_system_message(errno, "File write (fwrite) failure.\n%s\nFilename = %s.\n", kContext,
                             document.output->final_name);
  gen_flush_stream(stream, kContext);
  if (fseeko(stream, 0, SEEK_END) != 0 || static_cast<int64_t>(ftello(stream)) != document.bytes)
    gen_fatal_system_message(errno, "File positioning (fseek) failure.\n%s\nFilename = %s.\n", kContext,
                             document.output->final_name);
  w.dirty = false;
}

// The window over the sourceFileList from at on.
void load_window(int64_t at) {
  Document::HeaderWindow &w = document.window;
  write_back_window();
  if (!w.flushed) {
    gen_flush_stream(document.output->stream, kContext);
    w.flushed = true;
  }
  int64_t left = document.source_list_end - at;
  w.bytes.resize(static_cast<size_t>(left < static_cast<int64_t>(kWindowBytes) ? left : kWindowBytes));
  w.start = at;
  int fd = fileno(document.output->stream);
  for (size_t done = 0; done < w.bytes.size();) {
    ssize_t got = gen_syscalls.pread_fn(fd, w.bytes.data() + done, w.bytes.size() - done, static_cast<off_t>(at + done));
    if (got <= 0)
      gen_fatal_system_message(got < 0 ? errno : 0, "File read (fread) failure.\n%s\nFilename = %s.\n", kContext,
                               document.output->final_name);
    done += static_cast<size_t>(got);
  }
}

// Where file's digest text starts in the window (found from the last file found on, or
// from the list's start for an earlier file); -1 when the list holds none for it.
int64_t digest_place(int32_t file) {
  Document::HeaderWindow &w = document.window;
  if (file < w.file) {
    w.file = -1;
    w.place = -1;
  }
  while (w.file < file) {
    int64_t at = w.place < 0 ? document.source_list_start : w.place + static_cast<int64_t>(SHA1_TEXT_LENGTH);
    int64_t found = -1;
    while (found < 0) {
      if (at + static_cast<int64_t>(kDigestMarkerLength + SHA1_TEXT_LENGTH) > document.source_list_end) return -1;
      int64_t window_end = w.start + static_cast<int64_t>(w.bytes.size());
      if (w.start < 0 || at < w.start || at + static_cast<int64_t>(kDigestMarkerLength + SHA1_TEXT_LENGTH) > window_end) {
        load_window(at);
        window_end = w.start + static_cast<int64_t>(w.bytes.size());
      }
      const char *from = w.bytes.data() + (at - w.start);
      const void *hit = memmem(from, static_cast<size_t>(window_end - at), kDigestMarker, kDigestMarkerLength);
      if (hit == nullptr) {
        // A marker may start in the window's last bytes and go on past it.
        at = window_end - static_cast<int64_t>(kDigestMarkerLength + SHA1_TEXT_LENGTH);
        if (window_end >= document.source_list_end) return -1;
        load_window(at);
        continue;
      }
      int64_t marker = w.start + (static_cast<const char *>(hit) - w.bytes.data());
      if (marker + static_cast<int64_t>(kDigestMarkerLength + SHA1_TEXT_LENGTH) > window_end) {
        at = marker;
        load_window(at);
        continue;
      }
      found = marker + static_cast<int64_t>(kDigestMarkerLength);
    }
    ++w.file;
    w.place = found;
  }
  return w.place;
}

bool is_placeholder(const char *text) {
  for (size_t k = 0; k < SHA1_TEXT_LENGTH; ++k)
    if (text[k] != '0') return false;
  return true;
}

// The digests set since the header are in their places; one the header was given none
// for, and never set, would leave a wrong file behind.
void correct_header() {
  if (document.placeholders_set < document.placeholders) {
    for (int32_t k = 0; k < document.source_file_count; ++k) {
      int64_t place = digest_place(k);
      if (place >= 0 && is_placeholder(document.window.bytes.data() + (place - document.window.start)))
        gen_fatal_message("Source file %d has no digest to write.\n%s\n", static_cast<int>(k + 1), kContext);
    }
  }
  write_back_window();
}

// The digest of the document's bytes as the file holds them, read back through its own
// descriptor.
void digest_as_stored(char text[SHA1_TEXT_LENGTH + 1]) {
  constexpr size_t kBlockBytes = size_t{1} << 20;
  int fd = fileno(document.output->stream);
  auto *block = static_cast<unsigned char *>(gen_alloc(kBlockBytes, kContext));
  Sha1Context context{};
  sha1Reset(&context);
  for (int64_t at = 0; at < document.bytes;) {
    size_t want = document.bytes - at < static_cast<int64_t>(kBlockBytes) ? static_cast<size_t>(document.bytes - at)
                                                                          : kBlockBytes;
    ssize_t got = gen_syscalls.pread_fn(fd, block, want, static_cast<off_t>(at));
    if (got <= 0) {
      int error_number = got < 0 ? errno : 0;
      unsigned char unused[SHA1_DIGEST_BYTES];
      sha1Finish(&context, unused);
      gen_fatal_system_message(error_number, "File read failure.\n%s\nFilename = %s.\n", kContext,
                               document.output->final_name);
    }
    sha1Update(&context, block, static_cast<size_t>(got));
    at += got;
  }
  unsigned char bytes[SHA1_DIGEST_BYTES];
  sha1Finish(&context, bytes);
  sha1DigestText(bytes, text);
  gen_free(block, kContext);
}

}  // namespace

MzmlTerm mzmlFileFormatOf(const char *name) {
  static const struct {
    const char *extension;
    MzmlTerm term;
  } kFormats[] = {
      {"pkl", {"MS:1000565", "Micromass PKL format"}}, {"dta", {"MS:1000613", "DTA format"}},
      {"mgf", {"MS:1001062", "Mascot MGF format"}},    {"mzxml", {"MS:1000566", "ISB mzXML format"}},
      {"mzml", {"MS:1000584", "mzML format"}},         {"mzdata", {"MS:1000564", "PSI mzData format"}},
      {"raw", {"MS:1000563", "Thermo RAW format"}},    {"wiff", {"MS:1000562", "ABI WIFF format"}},
      {"yep", {"MS:1000567", "Bruker/Agilent YEP format"}}, {"baf", {"MS:1000815", "Bruker BAF format"}},
      {"mz5", {"MS:1001881", "mz5 format"}},           {"ms2", {"MS:1001466", "MS2 format"}},
  };
  const char *dot = strrchr(name, '.');
  const char *slash = strrchr(name, '/');
  if (dot != nullptr && (slash == nullptr || dot > slash)) {
    for (const auto &f : kFormats)
      if (strcasecmp(dot + 1, f.extension) == 0) return f.term;
  }
  return {"MS:1001369", "text format"};
}

char *mzmlLocationOfDirectory(const char *directory) {
  std::string uri;
  if (directory == nullptr || directory[0] == '\0') {
    uri = ".";
  } else {
    if (directory[0] == '/') uri = "file://";
    for (const char *p = directory; *p != '\0'; ++p) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c < 0x80 && (isalnum(c) || strchr("/-._~!$&'()*+,;=:@", c) != nullptr)) {
        uri += static_cast<char>(c);
      } else {
        char encoded[4];
        snprintf(encoded, sizeof encoded, "%%%02X", c);
        uri += encoded;
      }
    }
  }
  return gen_copy_string(uri.c_str(), "Function: mzmlLocationOfDirectory");
}

FILE *openMzmlFileForWriting(int32_t spectrumCount, int32_t sourceFileCount, OutputDir *directory,
                             const char *name) {
  const char *context = "Function: openMzmlFileForWriting";
  if (document.output != nullptr) gen_discard_output(document.output);
  stop_digesting();
  gen_free(document.stream_buffer, context);
  document = Document{};
  document.directory = directory;
  document.output = output_dir_open_file(directory, name, context);
  // The one copy of a whole set of peak-list files reaches the disk before it replaces an
  // earlier run of its name.
  document.output->sync_to_disk = true;
  document.stream_buffer = static_cast<char *>(gen_alloc(kStreamBufferBytes, context));
  setvbuf(document.output->stream, document.stream_buffer, _IOFBF, kStreamBufferBytes);
  document.spectrum_count = spectrumCount > 0 ? spectrumCount : 0;
  document.offsets.assign(static_cast<size_t>(document.spectrum_count), -1);
  document.source_file_count = sourceFileCount > 0 ? sourceFileCount : 0;
  sha1Reset(&document.digest);
  document.digesting = true;
  return document.output->stream;
}

void setMzmlSpectrumIds(std::string (*id_of)(int32_t index)) { document.id_of = id_of; }

int writeMzmlHeaderStart(FILE *stream, int32_t count) {
  print(stream, "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
  print(stream,
        "\n<indexedmzML xmlns=\"http://psi.hupo.org/ms/mzml\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:schemaLocation=\"http://psi.hupo.org/ms/mzml http://psidev.info/files/ms/mzML/xsd/mzML1.1.0_idx.xsd\">");
  print(stream,
        "\n  <mzML xmlns=\"http://psi.hupo.org/ms/mzml\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:schemaLocation=\"http://psi.hupo.org/ms/mzml http://psidev.info/files/ms/mzML/xsd/mzML1.1.0.xsd\" "
        "version=\"1.1.0\">");
  print(stream, "\n    <cvList count=\"2\">");
  print(stream,
        "\n      <cv id=\"MS\" fullName=\"Proteomics Standards Initiative Mass Spectrometry Ontology\" "
        "URI=\"https://raw.githubusercontent.com/HUPO-PSI/psi-ms-CV/master/psi-ms.obo\"/>");
  print(stream,
        "\n      <cv id=\"UO\" fullName=\"Unit Ontology\" "
        "URI=\"https://raw.githubusercontent.com/bio-ontology-research-group/unit-ontology/master/unit.obo\"/>");
  print(stream, "\n    </cvList>\n    <fileDescription>\n      <fileContent>");
  header_term(stream, "        ", {"MS:1000580", "MSn spectrum"});
  header_term(stream, "        ", {"MS:1000127", "centroid spectrum"});
  print(stream, "\n      </fileContent>");
  if (count > 0) {
    if (is_document(stream)) document.source_list_start = document.bytes;
    print(stream, "\n      <sourceFileList count=\"%d\">", static_cast<int>(count));
  }
  return 0;
}

int writeMzmlSourceFile(FILE *stream, const MzmlSourceFile &f) {
  // One piece of text for each of the run's files, however many it has.
  std::string text;
  TextBuilder out(&text);
  out.add("\n        <sourceFile id=\"").add_with(append_escaped, f.id).add("\" name=\"").add_with(append_escaped, f.name);
  out.add("\" location=\"").add_with(append_escaped, f.location).add("\">");
  term(out, "          ", f.nativeIdFormat);
  term(out, "          ", f.format);
  out.add("\n          <cvParam cvRef=\"MS\" ").add(kDigestMarker);
  print(stream, "%s", text.c_str());
  std::string digest = f.digest != nullptr ? lower_case(f.digest) : std::string(SHA1_TEXT_LENGTH, '0');
  // Text the footer must put in place: the file is digested there, read back.
  if (f.digest == nullptr && is_document(stream)) {
    ++document.placeholders;
    stop_digesting();
  }
  print(stream, "%s\"/>\n        </sourceFile>", digest.c_str());
  return 0;
}

int writeMzmlHeaderEnd(FILE *stream, int32_t count, const char *softwareName, const char *softwareVersion,
                       const char *runId) {
  if (count > 0) {
    print(stream, "\n      </sourceFileList>");
    if (is_document(stream)) document.source_list_end = document.bytes;
  }
  print(stream, "\n    </fileDescription>");
  std::string software = id_of(softwareName);
  print(stream, "\n    <softwareList count=\"1\">\n      <software id=\"%s\" version=\"%s\">", software.c_str(),
        escaped(softwareVersion).c_str());
  header_term(stream, "        ", {"MS:1000799", "custom unreleased software tool"}, escaped(softwareName).c_str());
  print(stream, "\n      </software>\n    </softwareList>");
  print(stream, "\n    <instrumentConfigurationList count=\"1\">\n      <instrumentConfiguration id=\"IC\">");
  header_term(stream, "        ", {"MS:1000031", "instrument model"});
  print(stream, "\n      </instrumentConfiguration>\n    </instrumentConfigurationList>");
  print(stream, "\n    <dataProcessingList count=\"1\">\n      <dataProcessing id=\"conversion\">");
  print(stream, "\n        <processingMethod order=\"0\" softwareRef=\"%s\">", software.c_str());
  header_term(stream, "          ", {"MS:1000544", "Conversion to mzML"});
  print(stream, "\n        </processingMethod>\n      </dataProcessing>\n    </dataProcessingList>");
  print(stream, "\n    <run id=\"%s\" defaultInstrumentConfigurationRef=\"IC\">", id_of(runId).c_str());
  print(stream, "\n      <spectrumList count=\"%d\" defaultDataProcessingRef=\"conversion\">",
        static_cast<int>(document.spectrum_count));
  return 0;
}

int writeMzmlHeader(FILE *stream, const MzmlSourceFile *files, int32_t count, const char *softwareName,
                    const char *softwareVersion, const char *runId) {
  writeMzmlHeaderStart(stream, count);
  for (int32_t k = 0; k < count; ++k) writeMzmlSourceFile(stream, files[k]);
  return writeMzmlHeaderEnd(stream, count, softwareName, softwareVersion, runId);
}

void setMzmlSourceFileDigest(int32_t file, const char *digest) {
  if (document.output == nullptr || file < 0 || file >= document.source_file_count) return;
  int64_t place = digest_place(file);
  if (place < 0) return;
  char *held = document.window.bytes.data() + (place - document.window.start);
  std::string text = lower_case(digest);
  if (text.size() != SHA1_TEXT_LENGTH || memcmp(held, text.data(), SHA1_TEXT_LENGTH) == 0) return;
  if (is_placeholder(held)) ++document.placeholders_set;
  memcpy(held, text.data(), SHA1_TEXT_LENGTH);
  document.window.dirty = true;
  stop_digesting();
}

int formatMzmlSpectrum(FILE *stream, const MzmlSpectrumHead *head, const ScanRecord *scan,
                       const PrecursorRecord *precursor, const PeakPair *pairs) {
  // Kept by the thread, so that its room is taken once.
  thread_local std::string text;
  text.clear();
  spectrum_body(&text, head, scan, precursor, pairs);
  fwrite(text.data(), 1, text.size(), stream);
  return 0;
}

int writeMzmlSpectrumText(FILE *stream, int32_t index, const char *id, const char *text, size_t length) {
  if (!is_document(stream)) {
    fputs("\n        ", stream);
    fwrite(text, 1, length, stream);
    return 0;
  }
  put_document_bytes(stream, "\n        ", 9);
  record_spectrum(index, id);
  put_document_bytes(stream, text, length);
  write_out_started();
  return 0;
}

int writeMzmlSpectrum(FILE *stream, const MzmlSpectrumHead *head, const ScanRecord *scan,
                      const PrecursorRecord *precursor, const PeakPair *pairs) {
  print(stream, "\n        ");
  if (is_document(stream)) record_spectrum(head->index, head->id);
  std::string text;
  spectrum_body(&text, head, scan, precursor, pairs);
  if (is_document(stream))
    put_document_bytes(stream, text.data(), text.size());
  else
    fwrite(text.data(), 1, text.size(), stream);
  if (is_document(stream)) write_out_started();
  return 0;
}

int writeMzmlFooter(FILE *stream) {
  if (!is_document(stream)) return 0;
  if (document.spectra_written != document.spectrum_count)
    gen_fatal_message("Spectrum %d was not written before the index.\n%s\n", static_cast<int>(document.spectra_written),
                      kContext);
  print(stream, "\n      </spectrumList>\n    </run>\n  </mzML>");
  print(stream, "\n  ");
  int64_t index_list = document.bytes;
  print(stream, "<indexList count=\"1\">\n    <index name=\"spectrum\">");
  std::string entry;
  for (int32_t k = 0; k < document.spectrum_count; ++k) {
    entry.clear();
    TextBuilder out(&entry);
    out.add("\n      <offset idRef=\"");
    out.add_with(append_escaped, (document.id_of != nullptr ? document.id_of(k) : document.ids[static_cast<size_t>(k)]).c_str());
    out.add("\">").add_integer(document.offsets[static_cast<size_t>(k)]).add("</offset>");
    put_document_bytes(stream, entry.data(), entry.size());
  }
  print(stream, "\n    </index>\n  </indexList>");
  print(stream, "\n  <indexListOffset>%lld</indexListOffset>", static_cast<long long>(index_list));
  print(stream, "\n  <fileChecksum>");
  gen_flush_stream(stream, kContext);

  int64_t stored = static_cast<int64_t>(ftello(stream));
  if (stored != document.bytes)
    gen_fatal_message("The mzML file holds %lld bytes where %lld were written; its offsets would be wrong.\n%s\nFilename = %s.\n",
                      static_cast<long long>(stored), static_cast<long long>(document.bytes), kContext,
                      document.output->final_name);
  char text[SHA1_TEXT_LENGTH + 1];
  if (document.digesting) {
    unsigned char bytes[SHA1_DIGEST_BYTES];
    sha1Finish(&document.digest, bytes);
    document.digesting = false;
    sha1DigestText(bytes, text);
  } else {
    correct_header();
    digest_as_stored(text);
  }
  print(stream, "%s</fileChecksum>\n</indexedmzML>\n", lower_case(text).c_str());
  return 0;
}

int closeMzmlFileForWriting(FILE *stream, const char *context) {
  if (!is_document(stream)) {
    gen_close_stream(stream, context);
    return 0;
  }
  gen_commit_output(document.output, context);
  gen_free(document.stream_buffer, context);
  stop_digesting();
  document = Document{};
  return 0;
}
