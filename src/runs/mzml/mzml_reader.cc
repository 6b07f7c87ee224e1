#include "runs/mzml/mzml_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <libxml/xmlreader.h>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "codec/escape.h"
#include "codec/number_text.h"
#include "runs/binary_array.h"
#include "support/data_root.h"
#include "support/gen.h"

namespace {

const char *const kContext = "Function: readMzmlSpectrum";

// Large enough for a few hundred peaks in one read; longer spectra are read on in
// doubling steps.
constexpr size_t kFirstRead = 64 * 1024;
constexpr size_t kTailSize = 1024;

// length bytes from start (cut to the file), appended to text.
void read_region(FILE *stream, int64_t start, size_t length, std::string *text) {
  size_t at = text->size();
  text->resize(at + length);
  size_t got = 0;
  if (fseeko(stream, static_cast<off_t>(start), SEEK_SET) == 0)
    got = gen_read_stream(text->data() + at, 1, length, stream);
  text->resize(at + got);
}

bool tag_starts_at(const std::string &text, size_t at, const char *tag) {
  size_t n = strlen(tag);
  if (text.compare(at, n, tag) != 0 || text.size() <= at + n) return false;
  char c = text[at + n];
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/';
}

// The number of "scan=N" in a native id, or -1.
long long scan_number_of(const std::string &id) {
  size_t at = id.find("scan=");
  while (at != std::string::npos && at > 0 && id[at - 1] != ' ') at = id.find("scan=", at + 1);
  if (at == std::string::npos) return -1;
  const char *digits = id.c_str() + at + 5;
  const char *end = nullptr;
  int64_t value = read_integer_text(digits, &end);
  return end == digits ? -1 : value;
}

// The bytes [start, end) of a stream, handed to libxml2 as it asks for them, a block at a
// time; with a stop text, nothing after the end of its first occurrence. The stream is
// positioned anew for every block, so other reads may come in between.
//
// A region that ends inside the document (the head) is followed by blanks: libxml2's
// reader parses what it has read ahead in one step once its input ends, and a document
// that stops there would end the reading before the nodes of those last bytes. The
// blanks are text inside the open element, and reach past what the reader reads ahead.
class RegionSource {
 public:
  RegionSource(FILE *stream, int64_t start, int64_t end, const char *stop = nullptr, bool pad = false)
      : stream_(stream), next_(start), end_(end), stop_(stop != nullptr ? stop : ""), pad_(pad ? kPad : 0) {}
  RegionSource(const RegionSource &) = delete;
  RegionSource &operator=(const RegionSource &) = delete;

  // libxml2's input callback: up to length bytes into buffer, 0 at the end.
  static int read(void *self, char *buffer, int length) {
    auto *source = static_cast<RegionSource *>(self);
    if (source->at_ == source->block_.size() && !source->refill()) {
      size_t count = std::min(static_cast<size_t>(length > 0 ? length : 0), source->pad_);
      memset(buffer, ' ', count);
      source->pad_ -= count;
      return static_cast<int>(count);
    }
    size_t count = std::min(static_cast<size_t>(length > 0 ? length : 0), source->block_.size() - source->at_);
    memcpy(buffer, source->block_.data() + source->at_, count);
    source->at_ += count;
    return static_cast<int>(count);
  }
  // Whether the stop text was met.
  bool stopped() const { return stopped_; }

 private:
  static constexpr size_t kBlock = 256 * 1024;
  static constexpr size_t kPad = 64 * 1024;

  bool refill() {
    if (stopped_ || next_ >= end_) return false;
    // The stop text may begin in the block before: its last bytes are searched with this one.
    std::string before;
    if (!stop_.empty()) before = block_.substr(block_.size() > stop_.size() ? block_.size() - stop_.size() + 1 : 0);
    size_t want = end_ - next_ < static_cast<int64_t>(kBlock) ? static_cast<size_t>(end_ - next_) : kBlock;
    block_.resize(want);
    size_t got = 0;
    if (fseeko(stream_, static_cast<off_t>(next_), SEEK_SET) == 0) got = gen_read_stream(block_.data(), 1, want, stream_);
    block_.resize(got);
    at_ = 0;
    if (got == 0) {
      next_ = end_;
      return false;
    }
    next_ += static_cast<int64_t>(got);
    if (!stop_.empty()) {
      std::string joined = before + block_.substr(0, std::min(block_.size(), stop_.size() - 1));
      size_t found = joined.find(stop_);
      size_t cut = std::string::npos;
      if (found != std::string::npos) {
        cut = found + stop_.size() - before.size();
      } else if ((found = block_.find(stop_)) != std::string::npos) {
        cut = found + stop_.size();
      }
      if (cut != std::string::npos) {
        block_.resize(cut);
        stopped_ = true;
      }
    }
    return true;
  }

  FILE *stream_;
  int64_t next_;
  int64_t end_;
  std::string stop_;
  std::string block_;
  size_t at_ = 0;
  bool stopped_ = false;
  size_t pad_;  // blanks still to come after the region
};

constexpr int kReaderOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE;

// The reader a thread parses its spectra with, set up anew for each. libxml2 makes and
// frees each reader's dictionary under one lock of the whole process: threads that each
// made a reader for every small spectrum spent most of their time waiting on it.
struct ThreadReader {
  xmlTextReaderPtr reader = nullptr;
  ThreadReader() = default;
  ThreadReader(const ThreadReader &) = delete;
  ThreadReader &operator=(const ThreadReader &) = delete;
  ~ThreadReader() { xmlFreeTextReader(reader); }
};
thread_local ThreadReader thread_reader;

// libxml2's reader over one region, in memory or read as it goes, its first error kept
// for the message.
class RegionReader {
 public:
  RegionReader(const std::string &text, const char *url) {
    reader_ = xmlReaderForMemory(text.data(), static_cast<int>(text.size()), url, nullptr, kReaderOptions);
    if (reader_ == nullptr) gen_fatal_message("Memory allocation (xmlReaderForMemory) failure.\n%s\n", kContext);
    xmlTextReaderSetStructuredErrorHandler(reader_, &RegionReader::on_error, this);
  }
  // Over the thread's own reader, which it keeps for the next region (one at a time).
  struct ThreadOwn {};
  RegionReader(const std::string &text, const char *url, ThreadOwn) : kept_(true) {
    // Nor does its document take the dictionary: that too is done under the lock.
    const int options = kReaderOptions | XML_PARSE_NODICT;
    const int size = static_cast<int>(text.size());
    reader_ = thread_reader.reader;
    thread_reader.reader = nullptr;
    if (reader_ != nullptr && xmlReaderNewMemory(reader_, text.data(), size, url, nullptr, options) != 0) {
      xmlFreeTextReader(reader_);
      reader_ = nullptr;
    }
    if (reader_ == nullptr) reader_ = xmlReaderForMemory(text.data(), size, url, nullptr, options);
    if (reader_ == nullptr) gen_fatal_message("Memory allocation (xmlReaderForMemory) failure.\n%s\n", kContext);
    xmlTextReaderSetStructuredErrorHandler(reader_, &RegionReader::on_error, this);
  }
  RegionReader(RegionSource *source, const char *url) {
    reader_ = xmlReaderForIO(&RegionSource::read, nullptr, source, url, nullptr, kReaderOptions);
    if (reader_ == nullptr) gen_fatal_message("Memory allocation (xmlReaderForIO) failure.\n%s\n", kContext);
    xmlTextReaderSetStructuredErrorHandler(reader_, &RegionReader::on_error, this);
  }
  RegionReader(const RegionReader &) = delete;
  RegionReader &operator=(const RegionReader &) = delete;
  ~RegionReader() {
    // A reader that met an error is not trusted with the next region.
    if (!kept_ || thread_reader.reader != nullptr || !error_.empty()) {
      xmlFreeTextReader(reader_);
      return;
    }
    xmlTextReaderSetStructuredErrorHandler(reader_, nullptr, nullptr);
    thread_reader.reader = reader_;
  }

  // 1 a node, 0 the end, -1 an error.
  int next() { return xmlTextReaderRead(reader_); }
  int type() { return xmlTextReaderNodeType(reader_); }
  bool empty() { return xmlTextReaderIsEmptyElement(reader_) == 1; }
  std::string local_name() { return text_of(xmlTextReaderConstLocalName(reader_)); }
  std::string value() { return text_of(xmlTextReaderConstValue(reader_)); }
  std::string attribute(const char *name) {
    xmlChar *value = xmlTextReaderGetAttribute(reader_, reinterpret_cast<const xmlChar *>(name));
    std::string text = text_of(value);
    xmlFree(value);
    return text;
  }
  bool has_attribute(const char *name) {
    xmlChar *value = xmlTextReaderGetAttribute(reader_, reinterpret_cast<const xmlChar *>(name));
    bool found = value != nullptr;
    xmlFree(value);
    return found;
  }
  const std::string &error() const { return error_; }

 private:
  static std::string text_of(const xmlChar *text) {
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char *>(text));
  }
  static void on_error(void *self, xmlErrorPtr error) {
    auto *reader = static_cast<RegionReader *>(self);
    if (!reader->error_.empty() || error == nullptr || error->message == nullptr) return;
    reader->error_ = error->message;
    while (!reader->error_.empty() && (reader->error_.back() == '\n' || reader->error_.back() == ' '))
      reader->error_.pop_back();
  }

  xmlTextReaderPtr reader_ = nullptr;
  bool kept_ = false;
  std::string error_;
};

MzmlParam param_of(RegionReader &reader) {
  return MzmlParam{reader.attribute("accession"), reader.attribute("name"), reader.attribute("value"),
                   reader.attribute("unitAccession")};
}

// ---- Finding the spectra -------------------------------------------------------------

int64_t index_list_offset(MzmlFile *file) {
  std::string tail;
  int64_t start = file->file_size > static_cast<int64_t>(kTailSize) ? file->file_size - kTailSize : 0;
  read_region(file->stream, start, static_cast<size_t>(file->file_size - start), &tail);
  file->has_file_checksum = tail.rfind("<fileChecksum>") != std::string::npos;
  size_t at = tail.rfind("<indexListOffset>");
  if (at == std::string::npos) return -1;
  const char *digits = tail.c_str() + at + strlen("<indexListOffset>");
  const char *end = nullptr;
  int64_t value = read_integer_text(digits, &end);
  if (end == digits || value <= 0 || value >= file->file_size) return -1;
  return value;
}

// Blanks before the tag are allowed: writers differ in whether the offset is that of the
// tag or of its line's indentation.
size_t blanks_at_start(const std::string &text) {
  size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\r' || text[start] == '\n'))
    ++start;
  return start;
}

bool lands_on_spectrum(MzmlFile *file, int64_t offset) {
  if (offset < 0 || offset >= file->file_size) return false;
  std::string text;
  read_region(file->stream, offset, 64, &text);
  return tag_starts_at(text, blanks_at_start(text), "<spectrum");
}

// The spectrum entries of the indexList, parsed as it is read, up to its first
// "</indexList>"; false when the index cannot be used.
bool read_index(MzmlFile *file) {
  // OpenMS points at the line feed before the tag.
  int64_t start = file->indexListOffset;
  std::string text;
  for (;;) {
    text.clear();
    read_region(file->stream, start, 64, &text);
    size_t blanks = blanks_at_start(text);
    start += static_cast<int64_t>(blanks);
    text.erase(0, blanks);
    if (!text.empty() || blanks == 0) break;
  }
  if (text.size() < 16) {
    text.clear();
    read_region(file->stream, start, 64, &text);
  }
  if (!tag_starts_at(text, 0, "<indexList")) return false;

  RegionSource source(file->stream, start, file->file_size, "</indexList>");
  RegionReader reader(&source, "indexList");
  bool in_spectrum_index = false;
  bool in_offset = false;
  std::string offset_text;
  int status;
  while ((status = reader.next()) == 1) {
    int type = reader.type();
    std::string name = reader.local_name();
    if (type == XML_READER_TYPE_ELEMENT && name == "index") {
      in_spectrum_index = reader.attribute("name") == "spectrum" && !reader.empty();
    } else if (type == XML_READER_TYPE_END_ELEMENT && name == "index") {
      in_spectrum_index = false;
    } else if (in_spectrum_index && type == XML_READER_TYPE_ELEMENT && name == "offset") {
      file->ids.push_back(reader.attribute("idRef"));
      offset_text.clear();
      in_offset = !reader.empty();
      if (!in_offset) return false;
    } else if (in_offset && type == XML_READER_TYPE_TEXT) {
      offset_text += reader.value();
    } else if (in_offset && type == XML_READER_TYPE_END_ELEMENT && name == "offset") {
      const char *end_of_number = nullptr;
      int64_t value = read_integer_text(offset_text.c_str(), &end_of_number);
      if (end_of_number == offset_text.c_str()) return false;
      file->offsets.push_back(value);
      in_offset = false;
    }
  }
  // An index without spectra is taken for a damaged one: the reading pass costs nothing
  // when there are truly none.
  if (!source.stopped() || status != 0 || file->offsets.empty()) return false;
  return lands_on_spectrum(file, file->offsets.front()) && lands_on_spectrum(file, file->offsets.back());
}

// One pass over the file for <spectrum start tags.
void find_spectra_by_reading(MzmlFile *file) {
  file->offsets.clear();
  file->ids.clear();
  const std::string tag = "<spectrum";
  std::string window;
  int64_t window_start = 0;
  int64_t at = 0;
  constexpr size_t kChunk = 1 << 20;
  while (at < file->file_size) {
    // The last bytes of the previous chunk stay, so a tag split between reads is found.
    size_t keep = window.size() < tag.size() + 1 ? window.size() : tag.size() + 1;
    window.erase(0, window.size() - keep);
    window_start = at - static_cast<int64_t>(keep);
    size_t before = window.size();
    read_region(file->stream, at, kChunk, &window);
    if (window.size() == before) break;
    at += static_cast<int64_t>(window.size() - before);
    size_t from = 0;
    for (;;) {
      size_t found = window.find(tag, from);
      if (found == std::string::npos) break;
      int64_t offset = window_start + static_cast<int64_t>(found);
      if (tag_starts_at(window, found, "<spectrum") &&
          (file->offsets.empty() || offset > file->offsets.back()))
        file->offsets.push_back(offset);
      from = found + 1;
    }
  }
}

// The file formats a sourceFile of a peak list or a run names (children of MS:1000560).
bool is_file_format(const std::string &accession) {
  static const char *const kFormats[] = {"MS:1000526", "MS:1000562", "MS:1000563", "MS:1000564", "MS:1000565",
                                         "MS:1000566", "MS:1000567", "MS:1000584", "MS:1000613", "MS:1000614",
                                         "MS:1000742", "MS:1000815", "MS:1000816", "MS:1000825", "MS:1001062",
                                         "MS:1001245", "MS:1001369", "MS:1001466", "MS:1001509", "MS:1001881"};
  for (const char *format : kFormats)
    if (accession == format) return true;
  return false;
}

// Instrument configurations, shared parameter groups and source files (with
// keep_sources), from the bytes before the first spectrum. The region ends inside the
// document, so the reader's complaint at its end is expected and ignored.
void read_head_from(MzmlFile *file, RegionReader &reader, bool keep_sources) {
  MzmlSourceFileEntry unkept;
  MzmlParamGroup *group = nullptr;
  MzmlInstrument *instrument = nullptr;
  MzmlSourceFileEntry *source = nullptr;
  bool in_analyzer = false;
  while (reader.next() == 1) {
    int type = reader.type();
    std::string name = reader.local_name();
    if (type == XML_READER_TYPE_ELEMENT) {
      if (name == "referenceableParamGroup") {
        file->groups.push_back(MzmlParamGroup{reader.attribute("id"), {}});
        group = reader.empty() ? nullptr : &file->groups.back();
      } else if (name == "instrumentConfiguration") {
        file->instruments.push_back(MzmlInstrument{reader.attribute("id"), ""});
        instrument = reader.empty() ? nullptr : &file->instruments.back();
      } else if (name == "analyzer") {
        in_analyzer = !reader.empty();
      } else if (name == "sourceFile") {
        if (keep_sources) {
          file->sourceFiles.push_back(MzmlSourceFileEntry{reader.attribute("id"), reader.attribute("name"),
                                                          reader.attribute("location"), "", ""});
          source = reader.empty() ? nullptr : &file->sourceFiles.back();
        } else {
          unkept = MzmlSourceFileEntry{};
          source = reader.empty() ? nullptr : &unkept;
        }
      } else if (name == "cvParam" && source != nullptr) {
        MzmlParam p = param_of(reader);
        if (p.accession == "MS:1000569") source->sha1 = p.value;
        if (source->format.empty() && is_file_format(p.accession)) source->format = p.accession;
      } else if (name == "cvParam") {
        if (group != nullptr) group->params.push_back(param_of(reader));
        if (instrument != nullptr && in_analyzer && instrument->analyzer.empty())
          instrument->analyzer = reader.attribute("name");
      } else if (name == "run") {
        file->defaultInstrumentConfigurationRef = reader.attribute("defaultInstrumentConfigurationRef");
        break;
      }
    } else if (type == XML_READER_TYPE_END_ELEMENT) {
      if (name == "referenceableParamGroup") group = nullptr;
      if (name == "instrumentConfiguration") instrument = nullptr;
      if (name == "analyzer") in_analyzer = false;
      if (name == "sourceFile") source = nullptr;
    }
  }
}

void read_head_text(MzmlFile *file, const std::string &text) {
  RegionReader reader(text, "head");
  read_head_from(file, reader, true);
}

int64_t head_end(const MzmlFile *file) { return file->offsets.empty() ? file->file_size : file->offsets.front(); }

void read_head(MzmlFile *file, bool keep_sources) {
  RegionSource source(file->stream, 0, head_end(file), nullptr, true);
  RegionReader reader(&source, "head");
  read_head_from(file, reader, keep_sources);
}

// ---- One spectrum --------------------------------------------------------------------

struct ArrayText {
  std::string text;
  int bits = 0;
  std::string other_precision;  // the name of a precision this reader does not decode
  int compression = -1;         // 0 none, 1 zlib, 2 another
  std::string other_compression;
  int kind = 0;  // 1 m/z, 2 intensity, 0 another array
  long long arrayLength = -1;
};

bool names_compression(const MzmlParam &p) {
  return p.name.find("compression") != std::string::npos || p.name.find("Numpress") != std::string::npos ||
         p.name.find("numpress") != std::string::npos;
}

struct SpectrumParse {
  long long index = -1;
  std::string id;
  long long defaultArrayLength = 0;
  int scans = 0;
  int windows = 0;
  int precursors = 0;
  int ions = 0;
  std::string instrumentConfigurationRef;
  std::string spectrumRef;
  bool have_title = false;
  std::string title;       // its spectrum title term
  std::string user_title;  // a userParam named TITLE, as OpenMS keeps an MGF title
  ScanRecord scan;  // texts below instead of its pointers
  std::string polarity;
  std::string scanType;
  PrecursorRecord precursor;
  ArrayText array;
  bool have_mz = false;
  bool have_intensity = false;
  ArrayText mz;
  ArrayText intensity;
};

double number_of(const std::string &text) { return read_decimal_text(text.c_str()); }
int64_t integer_of(const std::string &text) { return read_integer_text(text.c_str()); }

void apply_header_param(const MzmlParam &p, SpectrumParse *s) {
  const std::string &a = p.accession;
  if (a == "MS:1000511") {
    s->scan.msLevel = clamp_to_int32(integer_of(p.value));
  } else if (a == "MS:1000130") {
    s->polarity = "+";
  } else if (a == "MS:1000129") {
    s->polarity = "-";
  } else if (a == "MS:1000127") {
    s->scan.centroided = 1;
  } else if (a == "MS:1000128") {
    s->scan.centroided = 0;
  } else if (a == "MS:1000579" || a == "MS:1000580") {
    s->scanType = "Full";
  } else if (a == "MS:1000016") {
    double value = number_of(p.value);
    const std::string &u = p.unitAccession;
    if (u == "UO:0000031" || u == "MS:1000038") value *= 60;
    if (u == "UO:0000032") value *= 3600;
    if (u == "UO:0000028") value /= 1000;
    s->scan.retentionTime = value;
  } else if (a == "MS:1000504") {
    s->scan.basePeakMz = number_of(p.value);
  } else if (a == "MS:1000505") {
    s->scan.basePeakIntensity = number_of(p.value);
  } else if (a == "MS:1000285") {
    s->scan.totIonCurrent = number_of(p.value);
  } else if (a == "MS:1000528") {
    s->scan.lowMz = number_of(p.value);
  } else if (a == "MS:1000527") {
    s->scan.highMz = number_of(p.value);
  }
}

void apply_array_param(const MzmlParam &p, ArrayText *array) {
  const std::string &a = p.accession;
  if (a == "MS:1000521") {
    array->bits = 32;
  } else if (a == "MS:1000523") {
    array->bits = 64;
  } else if (a == "MS:1000519" || a == "MS:1000520" || a == "MS:1000522") {
    array->other_precision = p.name;
  } else if (a == "MS:1000574") {
    array->compression = 1;
  } else if (a == "MS:1000576") {
    array->compression = 0;
  } else if (a == "MS:1000514") {
    array->kind = 1;
  } else if (a == "MS:1000515") {
    array->kind = 2;
  } else if (names_compression(p)) {
    array->compression = 2;
    array->other_compression = p.name.empty() ? a : p.name;
  }
}

void apply_param(const MzmlParam &p, const std::string &parent, SpectrumParse *s) {
  if (parent == "spectrum" && p.accession == "MS:1000796" && !s->have_title) {
    s->have_title = true;
    s->title = p.value;
  } else if (parent == "spectrum" || parent == "spectrumDescription" || (parent == "scan" && s->scans == 1)) {
    apply_header_param(p, s);
  } else if (parent == "scanWindow" && s->scans == 1 && s->windows == 1) {
    if (p.accession == "MS:1000501") s->scan.startMz = number_of(p.value);
    if (p.accession == "MS:1000500") s->scan.endMz = number_of(p.value);
  } else if (parent == "selectedIon" && s->precursors == 1 && s->ions == 1) {
    if (p.accession == "MS:1000744") s->precursor.precursorMz = number_of(p.value);
    if (p.accession == "MS:1000041")
      s->precursor.precursorCharge = clamp_to_int32(integer_of(p.value));
    if (p.accession == "MS:1000042") s->precursor.precursorIntensity = number_of(p.value);
  } else if (parent == "activation" && s->precursors == 1) {
    if (p.accession == "MS:1000045") s->scan.collisionEnergy = number_of(p.value);
  } else if (parent == "binaryDataArray") {
    apply_array_param(p, &s->array);
  }
}

// The spectrum named by its place in the file (as the browser counts, from 1) and by
// the index and id attributes it carries (or the index entry's id before it is read).
// A spectrum that cannot be read, while tryReadMzmlSpectrum collects the reason instead of
// ending the run.
struct SpectrumFault {
  std::string message;
};
thread_local bool collecting_faults = false;

[[noreturn]] void stop_spectrum(const MzmlFile *file, int position, long long index, const std::string &id,
                                const std::string &reason) {
  std::string index_text = index >= 0 ? std::to_string(index) : std::string("?");
  if (collecting_faults)
    throw SpectrumFault{"spectrum " + std::to_string(position + 1) + " of the file (index=\"" + index_text +
                        "\" id=\"" + id + "\") " + reason};
  gen_stop(1, "Can not parse mzML file %s: spectrum %d of the file (index=\"%s\" id=\"%s\") %s.\n",
           gen_message_value(file->name.c_str()), position + 1, index_text.c_str(), gen_message_value(id.c_str()),
           reason.c_str());
}

// The index and id attributes of the spectrum start tag at the start of text, for the
// message about a spectrum that cannot be read whole.
void start_tag_names(const std::string &text, long long *index, std::string *id) {
  size_t end = text.find('>');
  if (end == std::string::npos) return;
  std::string tag = text.substr(0, end);
  if (tag.back() == '/') tag.pop_back();
  tag += "/>";
  RegionReader reader(tag, "spectrum");
  if (reader.next() != 1) return;
  if (reader.has_attribute("index")) *index = integer_of(reader.attribute("index"));
  if (reader.has_attribute("id")) *id = reader.attribute("id");
}

// The spectrum element's bytes, from its start tag to its end tag.
std::string spectrum_text(const MzmlFile *file, FILE *stream, int position) {
  const auto slot = static_cast<size_t>(position - file->first_position);
  int64_t offset = file->offsets[slot];
  const std::string known_id = file->ids.empty() ? std::string() : std::string(file->ids[slot]);
  std::string text;
  // The next spectrum's start bounds this one in a file as writers lay it out, so the
  // first read asks for no more than that.
  size_t want = kFirstRead;
  if (slot + 1 < file->offsets.size()) {
    int64_t next = file->offsets[slot + 1];
    if (next > offset && next - offset < static_cast<int64_t>(kFirstRead)) want = static_cast<size_t>(next - offset);
  }
  size_t searched = 0;
  for (;;) {
    int64_t at = offset + static_cast<int64_t>(text.size());
    size_t before = text.size();
    if (at < file->file_size) read_region(stream, at, want, &text);
    if (before == 0) {
      size_t blanks = blanks_at_start(text);
      text.erase(0, blanks);
      offset += static_cast<int64_t>(blanks);
      if (!tag_starts_at(text, 0, "<spectrum"))
        stop_spectrum(file, position, -1, known_id, "is not where the index puts it");
    }
    size_t end = text.find("</spectrum>", searched);
    if (end != std::string::npos) {
      text.resize(end + strlen("</spectrum>"));
      return text;
    }
    if (text.size() == before) {
      long long index = -1;
      std::string id = known_id;
      start_tag_names(text, &index, &id);
      stop_spectrum(file, position, index, id, "is cut short: the file ends inside it");
    }
    searched = text.size() > 11 ? text.size() - 11 : 0;
    want *= 2;
  }
}

void decode_array(const MzmlFile *file, int position, const SpectrumParse &s, const ArrayText &array, const char *what,
                  int64_t count, double *out) {
  auto stop = [&](const std::string &reason) { stop_spectrum(file, position, s.index, s.id, reason); };
  if (!array.other_precision.empty())
    stop(std::string("has its ") + what + " array in an unknown precision (" + array.other_precision + ")");
  if (array.bits == 0) stop(std::string("has its ") + what + " array without a precision");
  if (array.compression == 2)
    stop(std::string("has its ") + what + " array in an unknown compression (" + array.other_compression + ")");
  if (array.compression < 0) stop(std::string("has its ") + what + " array without a compression term");
  if (array.arrayLength >= 0 && array.arrayLength != count)
    stop(std::string("has its ") + what + " array of another length than the other array");
  BinaryArrayFormat format;
  format.bits = array.bits;
  format.zlib = array.compression == 1;
  format.big_endian = false;
  BinaryArrayFault fault = decodeBinaryArray(array.text.data(), array.text.size(), format, count, out);
  if (fault != BinaryArrayFault::kNone)
    stop(std::string("has ") + binaryArrayFaultText(fault) + " in its " + what + " array (" +
         std::to_string(count) + " values expected)");
}

// Releases a block however the call ends.
struct OwnedDoubles {
  double *data = nullptr;
  explicit OwnedDoubles(int64_t count) {
    if (count > 0) data = static_cast<double *>(gen_alloc(sizeof(double) * static_cast<size_t>(count), kContext));
  }
  OwnedDoubles(const OwnedDoubles &) = delete;
  OwnedDoubles &operator=(const OwnedDoubles &) = delete;
  ~OwnedDoubles() { gen_free(data, kContext); }
};

}  // namespace

// The sourceFiles of a file, read a part at a time from its head as they are asked for
// (openMzmlStream's source_part).
struct MzmlSourceParts {
  struct Part {
    std::vector<MzmlSourceFileEntry> entries;
    std::unordered_map<std::string_view, size_t> by_id;  // the first entry of each id
  };

  MzmlSourceParts(FILE *stream_in, int64_t end_in, size_t part_size_in)
      : stream(stream_in), end(end_in), part_size(part_size_in) {}

  // The next part_size entries of the pass over the list into a new part; false at the
  // end of the list.
  bool read_part() {
    if (finished) return false;
    if (reader == nullptr) {
      source = std::make_unique<RegionSource>(stream, 0, end, nullptr, true);
      reader = std::make_unique<RegionReader>(source.get(), "head");
    }
    Part part;
    MzmlSourceFileEntry *open = nullptr;  // the entry whose terms are being read
    while (part.entries.size() < part_size || open != nullptr) {
      if (reader->next() != 1) {
        finished = true;
        break;
      }
      int type = reader->type();
      std::string name = reader->local_name();
      if (type == XML_READER_TYPE_ELEMENT && name == "sourceFile") {
        part.entries.push_back(MzmlSourceFileEntry{reader->attribute("id"), reader->attribute("name"),
                                                   reader->attribute("location"), "", ""});
        open = reader->empty() ? nullptr : &part.entries.back();
      } else if (type == XML_READER_TYPE_ELEMENT && name == "cvParam" && open != nullptr) {
        MzmlParam p = param_of(*reader);
        if (p.accession == "MS:1000569") open->sha1 = p.value;
        if (open->format.empty() && is_file_format(p.accession)) open->format = p.accession;
      } else if (type == XML_READER_TYPE_END_ELEMENT && name == "sourceFile") {
        open = nullptr;
      } else if (type == XML_READER_TYPE_ELEMENT && name == "run") {
        finished = true;
        break;
      }
    }
    if (finished) {
      reader.reset();
      source.reset();
    }
    if (part.entries.empty()) return false;
    parts.push_back(std::move(part));
    Part &kept = parts.back();
    for (size_t k = 0; k < kept.entries.size(); ++k) kept.by_id.emplace(kept.entries[k].id, k);
    if (parts.size() > 2) parts.pop_front();
    return true;
  }

  const MzmlSourceFileEntry *find_in_parts(const std::string &ref) const {
    for (const Part &part : parts) {
      auto found = part.by_id.find(ref);
      if (found != part.by_id.end()) return &part.entries[found->second];
    }
    return nullptr;
  }

  const MzmlSourceFileEntry *find(const std::string &ref) {
    if (!whole) {
      if (const MzmlSourceFileEntry *found = find_in_parts(ref)) return found;
      while (read_part())
        if (const MzmlSourceFileEntry *found = find_in_parts(ref)) return found;
      // Not ahead of the parts read: the spectra do not follow the list, which is read
      // whole from now on.
      whole = true;
      parts.clear();
      RegionSource all_source(stream, 0, end, nullptr, true);
      RegionReader all_reader(&all_source, "head");
      MzmlFile scratch;
      read_head_from(&scratch, all_reader, true);
      all.swap(scratch.sourceFiles);
    }
    size_t count = all.size();
    for (size_t step = 0; step < count; ++step) {
      size_t k = (last + step) % count;
      if (all[k].id == ref) {
        last = k;
        return &all[k];
      }
    }
    return nullptr;
  }

  FILE *stream;
  int64_t end;  // of the head
  size_t part_size;
  std::mutex lock;
  std::unique_ptr<RegionSource> source;  // the pass over the list under way, if any
  std::unique_ptr<RegionReader> reader;
  bool finished = false;  // the pass has met the list's end
  std::deque<Part> parts;
  bool whole = false;  // all holds the whole list
  std::vector<MzmlSourceFileEntry> all;
  size_t last = 0;
};

bool isMzmlFileName(const char *name) {
  size_t length = strlen(name);
  return length >= 5 && strcmp(name + length - 5, ".mzML") == 0;
}

MzmlFile *openMzmlStream(FILE *stream, const char *name, size_t source_part) {
  // libxml2 sets up its global state at its first parse, unguarded: here, on the thread
  // that opens the file, before any worker reads a spectrum of it.
  xmlInitParser();
  auto *file = new MzmlFile;
  file->stream = stream;
  file->name = name;
  if (fseeko(stream, 0, SEEK_END) == 0) file->file_size = static_cast<int64_t>(ftello(stream));
  if (file->file_size < 0) file->file_size = 0;
  file->indexListOffset = index_list_offset(file);
  file->index_used = file->indexListOffset > 0 && read_index(file);
  if (!file->index_used) find_spectra_by_reading(file);
  read_head(file, source_part == 0);
  if (source_part > 0) file->source_parts = new MzmlSourceParts(file->stream, head_end(file), source_part);
  return file;
}

namespace {

FILE *open_run_stream(const char *name) {
  const char *context = "Function: openMzmlFile";
  // Never waits on a FIFO or a device named as the run (a socket is left to the open,
  // which refuses it with the system's reason).
  struct stat status {};
  if (gen_syscalls.stat_fn(name, &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode) &&
      !S_ISSOCK(status.st_mode))
    gen_fatal_not_regular_file(name, context);
  FILE *stream = nullptr;
  if (data_root() != nullptr) {
    stream = gen_open_input_stream(name, "rb", &status);
    if (stream == nullptr && errno == 0) gen_fatal_not_regular_file(name, context);
    if (stream == nullptr) {
      // A directory opens and fails at its first read: said so, as below.
      int error_number = errno;
      gen_fatal_system_message(error_number,
                               error_number == EISDIR ? "File read (fread) failure.\n%s\nFilename = %s.\n"
                                                      : "File open (fopen) failure.\n%s\nFilename = %s.\n",
                               context, gen_message_value(name));
    }
  }
  if (stream == nullptr) stream = gen_open_binary_stream(name, "r", context);
  // A directory opens but cannot be read; its size would be nonsense.
  char first;
  gen_read_stream(&first, 1, 1, stream);
  if (ferror(stream) != 0) {
    int error_number = errno;
    gen_syscalls.fclose_fn(stream);
    gen_fatal_system_message(error_number, "File read (fread) failure.\n%s\nFilename = %s.\n", context,
                             gen_message_value(name));
  }
  return stream;
}

}  // namespace

MzmlFile *openMzmlFile(const char *name, size_t source_part) {
  return openMzmlStream(open_run_stream(name), name, source_part);
}

MzmlFile *openMzmlFileForLookup(const char *name) {
  auto *file = new MzmlFile;
  file->stream = open_run_stream(name);
  file->name = name;
  if (fseeko(file->stream, 0, SEEK_END) == 0) file->file_size = static_cast<int64_t>(ftello(file->stream));
  if (file->file_size < 0) file->file_size = 0;
  file->indexListOffset = index_list_offset(file);
  return file;
}

void readMzmlHeadText(MzmlFile *file, const std::string &text) { read_head_text(file, text); }

void closeMzmlFile(MzmlFile *file) {
  if (file == nullptr) return;
  delete file->source_parts;
  if (file->stream != nullptr) gen_close_stream(file->stream, "Function: closeMzmlFile");
  delete file;
}

int findMzmlSpectrumOfSourceFile(const MzmlFile *file, const char *name) {
  for (const MzmlSourceFileEntry &source : file->sourceFiles) {
    if (source.name != name) continue;
    std::string id = "file=" + source.id;
    for (size_t k = 0; k < file->ids.size(); ++k)
      if (file->ids[k] == id) return static_cast<int>(k);
  }
  return -1;
}

int findMzmlSpectrumByTitle(const MzmlFile *file, const char *title) {
  if (file->offsets.empty()) return -1;
  // A spectrum the index names by its own file is found by that name: a run of only such
  // spectra is not read for titles.
  bool all_own_files = !file->ids.empty();
  for (size_t k = 0; k < file->ids.size() && all_own_files; ++k)
    all_own_files = file->ids[k].substr(0, 5) == "file=";
  if (all_own_files) return -1;
  const std::string needle =
      std::string("accession=\"MS:1000796\" name=\"spectrum title\" value=\"") + xml_attribute_escaped(title) + "\"";
  // Each part reaches the needle's length into the next, so a match across the cut is
  // found whole in the first.
  constexpr int64_t kPart = int64_t{1} << 20;
  std::string text;
  for (int64_t start = file->offsets.front(); start < file->file_size; start += kPart) {
    text.clear();
    read_region(file->stream, start, static_cast<size_t>(kPart) + needle.size(), &text);
    size_t at = text.find(needle);
    if (at != std::string::npos) {
      auto after = std::upper_bound(file->offsets.begin(), file->offsets.end(), start + static_cast<int64_t>(at));
      return static_cast<int>(after - file->offsets.begin()) - 1;
    }
    if (text.size() < static_cast<size_t>(kPart) + needle.size()) break;
  }
  return -1;
}

namespace {

// The id of the sourceFile a spectrum names: its sourceFileRef, else the ID of a "file=ID"
// in its id; empty when neither names one.
std::string source_ref_of(const std::string &id, const std::string &sourceFileRef) {
  std::string ref = sourceFileRef;
  if (ref.empty()) {
    size_t at = id.find("file=");
    while (at != std::string::npos && at > 0 && id[at - 1] != ' ') at = id.find("file=", at + 1);
    if (at != std::string::npos) {
      size_t end = id.find(' ', at);
      ref = id.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
    }
  }
  return ref;
}

}  // namespace

bool mzmlFindSourceFile(const MzmlFile *file, const std::string &id, const std::string &sourceFileRef,
                        MzmlSourceFileEntry *found) {
  if (file->source_parts == nullptr) {
    const MzmlSourceFileEntry *source = mzmlSourceFileOf(file, id, sourceFileRef);
    if (source != nullptr) *found = *source;
    return source != nullptr;
  }
  std::string ref = source_ref_of(id, sourceFileRef);
  if (ref.empty()) return false;
  std::lock_guard<std::mutex> hold(file->source_parts->lock);
  const MzmlSourceFileEntry *source = file->source_parts->find(ref);
  if (source != nullptr) *found = *source;
  return source != nullptr;
}

const MzmlSourceFileEntry *mzmlSourceFileOf(const MzmlFile *file, const std::string &id,
                                             const std::string &sourceFileRef) {
  std::string ref = source_ref_of(id, sourceFileRef);
  if (ref.empty()) return nullptr;
  // From the last one found on, round to it again: a run of a million spectra in the
  // order of its files is gone through once, not a million times over.
  size_t count = file->sourceFiles.size();
  size_t from = file->last_source_file.load(std::memory_order_relaxed);
  for (size_t step = 0; step < count; ++step) {
    size_t k = (from + step) % count;
    if (file->sourceFiles[k].id == ref) {
      file->last_source_file.store(k, std::memory_order_relaxed);
      return &file->sourceFiles[k];
    }
  }
  return nullptr;
}

int tryReadMzmlSpectrum(MzmlFile *file, int position, ScanRecord **scan, PrecursorRecord **precursor,
                        PeakPair **pairs, std::string *failure) {
  collecting_faults = true;
  try {
    readMzmlSpectrum(file, position, scan, precursor, pairs);
  } catch (const SpectrumFault &fault) {
    collecting_faults = false;
    *failure = fault.message;
    return 1;
  }
  collecting_faults = false;
  return 0;
}

namespace {
// Reads through stream alone; last, when not null, is given the spectrum's names too.
int read_spectrum(const MzmlFile *file, FILE *stream, int position, ScanRecord **scan, PrecursorRecord **precursor,
                  PeakPair **pairs, MzmlSpectrumNames *names, MzmlFile *last);
}  // namespace

int readMzmlSpectrum(MzmlFile *file, int position, ScanRecord **scan, PrecursorRecord **precursor,
                     PeakPair **pairs) {
  MzmlSpectrumNames names;
  file->last_id.clear();
  file->last_source_file_ref.clear();
  // The names are kept as soon as the spectrum's start tag gives them, for a caller that
  // collects the failure of what follows.
  return read_spectrum(file, file->stream, position, scan, precursor, pairs, &names, file);
}

int readMzmlSpectrumFrom(const MzmlFile *file, FILE *stream, int position, ScanRecord **scan,
                         PrecursorRecord **precursor, PeakPair **pairs, MzmlSpectrumNames *names) {
  return read_spectrum(file, stream, position, scan, precursor, pairs, names, nullptr);
}

namespace {
int read_spectrum(const MzmlFile *file, FILE *stream, int position, ScanRecord **scan, PrecursorRecord **precursor,
                  PeakPair **pairs, MzmlSpectrumNames *names, MzmlFile *last) {
  if (pairs != nullptr) *pairs = nullptr;
  names->id.clear();
  names->sourceFileRef.clear();
  names->title.clear();
  std::string text = spectrum_text(file, stream, position);
  SpectrumParse s;
  if (!file->ids.empty()) s.id = file->ids[static_cast<size_t>(position - file->first_position)];

  RegionReader reader(text, "spectrum", RegionReader::ThreadOwn{});
  std::vector<std::string> open;
  bool in_binary = false;
  int status;
  while ((status = reader.next()) == 1) {
    int type = reader.type();
    if (type == XML_READER_TYPE_ELEMENT) {
      std::string name = reader.local_name();
      std::string parent = open.empty() ? std::string() : open.back();
      bool empty = reader.empty();
      if (open.empty()) {
        // The index entry and the element must agree, or the offsets belong to another file.
        std::string id = reader.attribute("id");
        if (!s.id.empty() && id != s.id) stop_spectrum(file, position, -1, s.id, "is not where the index puts it");
        s.id = id;
        names->id = id;
        names->sourceFileRef = reader.attribute("sourceFileRef");
        if (last != nullptr) {
          last->last_id = names->id;
          last->last_source_file_ref = names->sourceFileRef;
        }
        if (reader.has_attribute("index")) s.index = integer_of(reader.attribute("index"));
        s.defaultArrayLength = integer_of(reader.attribute("defaultArrayLength"));
      } else if (name == "cvParam") {
        apply_param(param_of(reader), parent, &s);
      } else if (name == "userParam") {
        if (parent == "spectrum" && s.user_title.empty() && reader.attribute("name") == "TITLE")
          s.user_title = reader.attribute("value");
      } else if (name == "referenceableParamGroupRef") {
        std::string ref = reader.attribute("ref");
        for (const MzmlParamGroup &group : file->groups)
          if (group.id == ref)
            for (const MzmlParam &p : group.params) apply_param(p, parent, &s);
      } else if (name == "scan") {
        if (++s.scans == 1) s.instrumentConfigurationRef = reader.attribute("instrumentConfigurationRef");
      } else if (name == "scanWindow") {
        ++s.windows;
      } else if (name == "precursor") {
        if (++s.precursors == 1) s.spectrumRef = reader.attribute("spectrumRef");
      } else if (name == "selectedIon") {
        ++s.ions;
      } else if (name == "binaryDataArray") {
        s.array = ArrayText{};
        if (reader.has_attribute("arrayLength"))
          s.array.arrayLength = integer_of(reader.attribute("arrayLength"));
      } else if (name == "binary") {
        in_binary = !empty;
      }
      if (!empty) open.push_back(name);
    } else if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
               type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE) {
      if (in_binary) s.array.text += reader.value();
    } else if (type == XML_READER_TYPE_END_ELEMENT) {
      std::string name = open.empty() ? std::string() : open.back();
      if (!open.empty()) open.pop_back();
      if (name == "binary") in_binary = false;
      if (name == "binaryDataArray") {
        if (s.array.kind == 1 && !s.have_mz) {
          s.mz = std::move(s.array);
          s.have_mz = true;
        } else if (s.array.kind == 2 && !s.have_intensity) {
          s.intensity = std::move(s.array);
          s.have_intensity = true;
        }
        s.array = ArrayText{};
      }
    }
  }
  if (status != 0) {
    std::string reason = "is not well-formed XML";
    if (!reader.error().empty()) reason += " (" + reader.error() + ")";
    stop_spectrum(file, position, s.index, s.id, reason);
  }

  int64_t count = s.defaultArrayLength;
  if (count < 0 || count > INT32_MAX)
    stop_spectrum(file, position, s.index, s.id, "has a defaultArrayLength out of range");
  if (pairs != nullptr) {
    if (count > 0 && !s.have_mz) stop_spectrum(file, position, s.index, s.id, "has peaks but no m/z array");
    if (count > 0 && !s.have_intensity) stop_spectrum(file, position, s.index, s.id, "has peaks but no intensity array");
  }
  // A count the arrays cannot hold is refused before room is made for it.
  for (const ArrayText *array : {&s.mz, &s.intensity}) {
    BinaryArrayFormat format;
    format.bits = array->bits == 64 ? 64 : 32;
    format.zlib = array->compression != 0;
    if (pairs != nullptr && (array == &s.mz ? s.have_mz : s.have_intensity) &&
        !binaryArrayCanHold(array->text.size(), format, count))
      stop_spectrum(file, position, s.index, s.id,
                    std::string("has the wrong number of values in its ") + (array == &s.mz ? "m/z" : "intensity") +
                        " array (" + std::to_string(count) + " values expected)");
  }
  OwnedDoubles mz(pairs != nullptr ? count : 0);
  OwnedDoubles intensity(pairs != nullptr ? count : 0);
  if (pairs != nullptr) {
    if (s.have_mz) decode_array(file, position, s, s.mz, "m/z", count, mz.data);
    if (s.have_intensity) decode_array(file, position, s, s.intensity, "intensity", count, intensity.data);
  }

  std::string analyzer_ref =
      s.instrumentConfigurationRef.empty() ? file->defaultInstrumentConfigurationRef : s.instrumentConfigurationRef;
  std::string analyzer;
  for (const MzmlInstrument &instrument : file->instruments)
    if (instrument.id == analyzer_ref) analyzer = instrument.analyzer;

  long long num = scan_number_of(s.id);
  if (num < 0 || num > INT32_MAX) num = position + 1;
  *scan = newScanRecord(static_cast<int32_t>(num), s.scan.msLevel, static_cast<int32_t>(count),
                        gen_copy_string(s.polarity.c_str(), kContext), gen_copy_string(s.scanType.c_str(), kContext),
                        s.scan.centroided, 0, 0, s.scan.retentionTime, s.scan.collisionEnergy, s.scan.startMz,
                        s.scan.endMz, s.scan.lowMz, s.scan.highMz, s.scan.basePeakMz, s.scan.basePeakIntensity,
                        s.scan.totIonCurrent, 0, 0, gen_copy_string(analyzer.c_str(), kContext));
  long long precursor_scan = scan_number_of(s.spectrumRef);
  *precursor = newPrecursorRecord(s.precursor.precursorMz,
                                  precursor_scan > 0 && precursor_scan <= INT32_MAX ? static_cast<int32_t>(precursor_scan) : 0,
                                  s.precursor.precursorCharge, s.precursor.precursorIntensity);
  if (pairs != nullptr && count > 0) {
    auto *result = static_cast<PeakPair *>(gen_alloc(sizeof(PeakPair) * static_cast<size_t>(count), kContext));
    for (int64_t i = 0; i < count; ++i) result[i] = PeakPair{mz.data[i], intensity.data[i]};
    *pairs = result;
  }
  names->title = s.have_title ? std::move(s.title) : std::move(s.user_title);
  return 0;
}
}  // namespace
