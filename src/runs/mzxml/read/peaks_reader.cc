#include "runs/mzxml/read/peaks_reader.h"

#include <arpa/inet.h>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <endian.h>
#include <zlib.h>

#include "codec/base64.h"
#include "codec/deflate.h"
#include "runs/xml/xml_lines.h"
#include "runs/xml/xml_text.h"
#include "support/gen.h"

namespace {

const char *const kContext = "Function: readPeaksMZXMLfile";

// Attribute texts are held in buffers of this size; longer ones are cut.
constexpr size_t kValueSize = 128;

// A block that is released however the call ends, so that a stop in the middle of
// decoding leaves nothing allocated behind it when the stop does not end the process.
struct OwnedBlock {
  unsigned char *data = nullptr;
  size_t size = 0;
  OwnedBlock() = default;
  OwnedBlock(const OwnedBlock &) = delete;
  OwnedBlock &operator=(const OwnedBlock &) = delete;
  ~OwnedBlock() { gen_free(data, kContext); }
  void allocate(size_t count) {
    data = static_cast<unsigned char *>(gen_alloc(count, kContext));
    size = count;
  }
  void resize(size_t count) {
    data = static_cast<unsigned char *>(gen_realloc(data, count, kContext));
    size = count;
  }
};

// The text of a start tag gathered over its lines, line feeds kept between them.
class TagText {
 public:
  TagText() { block_.allocate(256); }
  void append(const char *text, size_t count) {
    size_t size = block_.size;
    while (length_ + count + 1 > size) size *= 2;
    if (size != block_.size) block_.resize(size);
    memcpy(block_.data + length_, text, count);
    length_ += count;
    block_.data[length_] = '\0';
  }
  const char *text() const { return reinterpret_cast<const char *>(block_.data); }
  size_t length() const { return length_; }

 private:
  OwnedBlock block_;
  size_t length_ = 0;
};

// The value of an attribute as the messages quote it and the checks compare it: the
// raw text between its quotes, cut to a buffer of kValueSize bytes.
struct Attribute {
  bool present = false;
  char value[kValueSize] = "";
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void take_value(const XmlWantedAttribute &wanted, Attribute *attribute) {
  if (!wanted.present) return;
  size_t count = wanted.found.valueLength;
  if (count > kValueSize - 1) count = kValueSize - 1;
  memcpy(attribute->value, wanted.found.value, count);
  attribute->value[count] = '\0';
  attribute->present = true;
}

// An integer of a value text; false without a number.
bool integer_value(const char *text, long long *value) {
  int64_t number = 0;
  if (!readXMLinteger(text, strlen(text), &number)) return false;
  *value = number;
  return true;
}

// The line a stop writes for data that cannot give the pairs, in problem; returns 1.
int damaged(char *problem, size_t size, int64_t offset) {
  snprintf(problem, size, "Can not parse mzXML: peaks data of scan at offset %lld is damaged or incomplete.\n",
           static_cast<long long>(offset));
  return 1;
}

// A stop's line for what the tag asks and cannot be decoded, in problem; returns 1.
__attribute__((format(printf, 3, 4))) int refused(char *problem, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(problem, size, format, args);
  va_end(args);
  return 1;
}

// The bytes that Base64 text of length characters can hold at most.
int64_t bytes_held(size_t length) { return static_cast<int64_t>(length / 4 * 3 + length % 4 * 3 / 4); }

int64_t base64_length(int64_t bytes) { return (bytes + 2) / 3 * 4; }

// Decodes exactly bytes bytes from the text into block; false when it holds fewer.
bool decode_text(const char *text, size_t length, int64_t bytes, OwnedBlock *block) {
  if (bytes_held(length) < bytes) return false;
  size_t used = static_cast<size_t>(base64_length(bytes));
  if (used > length) used = length;
  block->allocate(static_cast<size_t>(bytes));
  return b64DecodeBounded(block->data, block->size, text, used) == static_cast<size_t>(bytes);
}

// Inflates the zlib stream into exactly needed bytes. The stream must be whole and
// undamaged and hold at least needed bytes; what it holds beyond them is checked and
// dropped. The output grows with what the stream yields, so a garbage peaksCount never
// makes it allocate more than the data holds.
bool inflate_stream(const unsigned char *input, size_t input_length, size_t needed,
                    OwnedBlock *output) {
  z_stream &z = *threadInflater(kContext);
  z.next_in = const_cast<unsigned char *>(input);
  z.avail_in = static_cast<uInt>(input_length);
  size_t first = input_length * 4;
  if (first < 64 * 1024) first = 64 * 1024;
  if (first > needed) first = needed;
  output->allocate(first);
  size_t produced = 0;
  int status = Z_OK;
  while (produced < needed) {
    if (produced == output->size) {
      size_t size = output->size * 2;
      output->resize(size < needed ? size : needed);
    }
    size_t room = output->size - produced;
    if (room > UINT_MAX) room = UINT_MAX;
    z.next_out = output->data + produced;
    z.avail_out = static_cast<uInt>(room);
    status = inflate(&z, Z_NO_FLUSH);
    produced += room - z.avail_out;
    if (status == Z_STREAM_END) break;
    if (status != Z_OK) return false;
  }
  if (produced < needed) return false;
  unsigned char rest[4096];
  while (status != Z_STREAM_END) {
    z.next_out = rest;
    z.avail_out = sizeof rest;
    status = inflate(&z, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) return false;
  }
  return true;
}

}  // namespace

int tryReadPeaksMZXMLfile(FILE *stream, int64_t offset, PeakPair **pairs, int32_t peaksCount, char *problem,
                          size_t size) {
  problem[0] = '\0';
  *pairs = nullptr;
  int64_t count = peaksCount > 0 ? peaksCount : 0;
  if (!xml_seek_within(stream, offset)) {
    if (count > 0) return damaged(problem, size, offset);
    return 0;
  }

  XmlLineReader reader(stream, kContext);
  size_t length = 0;
  char *line = nullptr;
  const char *tag_start = nullptr;
  while ((line = reader.next(&length)) != nullptr) {
    tag_start = strstr(line, "<peaks");
    if (tag_start != nullptr) break;
  }
  if (tag_start == nullptr) {
    if (count > 0) return damaged(problem, size, offset);
    return 0;
  }

  // The start tag ends at the first '>' after "<peaks"; nothing past it is searched.
  TagText tag;
  tag_start += strlen("<peaks");
  size_t rest = length - static_cast<size_t>(tag_start - line);
  const char *tag_end = static_cast<const char *>(memchr(tag_start, '>', rest));
  tag.append(tag_start, tag_end != nullptr ? static_cast<size_t>(tag_end - tag_start) : rest);
  while (tag_end == nullptr && (line = reader.next(&length)) != nullptr) {
    tag_end = static_cast<const char *>(memchr(line, '>', length));
    tag.append("\n", 1);
    tag.append(line, tag_end != nullptr ? static_cast<size_t>(tag_end - line) : length);
  }

  const char *const kNames[] = {"precision",   "byteOrder",       "pairOrder",
                                "contentType", "compressionType", "compressedLen"};
  constexpr size_t kCount = sizeof kNames / sizeof kNames[0];
  XmlWantedAttribute wanted[kCount] = {};
  for (size_t k = 0; k < kCount; ++k) wanted[k].name = kNames[k];
  readXMLattributes(tag.text(), tag.length(), wanted, kCount);
  Attribute attributes[kCount];
  for (size_t k = 0; k < kCount; ++k) take_value(wanted[k], &attributes[k]);
  const Attribute &precision = attributes[0];
  const Attribute &byte_order = attributes[1];
  const Attribute &pair_order = attributes[2];
  const Attribute &content_type = attributes[3];
  const Attribute &compression_type = attributes[4];
  const Attribute &compressed_length = attributes[5];

  long long bits = 0;
  if (precision.present) integer_value(precision.value, &bits);
  if (bits > 32 && bits != 64) return refused(problem, size, "Can not parse mzXML with precision > 32.\n");
  // Bytes of one m/z or intensity value.
  const int64_t width = bits == 64 ? 8 : 4;
  // The values come from the file: in the CGI setting the message is part of an HTML
  // page, so they pass the message value filter (escaped there, plain at the console).
  if (strcmp(byte_order.value, "network") != 0)
    return refused(problem, size, "Can not parse mzXML with byte order other than network. Byte order supplied: %s\n",
             gen_message_value(byte_order.value));
  if (pair_order.present) {
    if (strcmp(pair_order.value, "m/z-int") != 0)
      return refused(problem, size, "Can not parse mzXML with pair order other than m/z-int. Pair order supplied: %s\n",
               gen_message_value(pair_order.value));
  } else if (strcmp(content_type.value, "m/z-int") != 0) {
    return refused(problem, size, "Can not parse mzXML with contentType other than m/z-int. contentType supplied: %s\n",
             gen_message_value(content_type.value));
  }
  // The mzXML 2.x start tag has no compressionType: its data is never compressed.
  bool compressed = false;
  if (compression_type.present) {
    if (strcmp(compression_type.value, "zlib") == 0) {
      compressed = true;
    } else if (strcmp(compression_type.value, "none") != 0) {
      return refused(problem, size, "Can not parse mzXML with compressionType other than zlib or none. contentType "
               "supplied: %s\n",
               gen_message_value(compression_type.value));
    }
  }
  if (count == 0) return 0;

  long long compressed_bytes = 0;
  if (compressed && (!compressed_length.present ||
                     !integer_value(compressed_length.value, &compressed_bytes) ||
                     compressed_bytes <= 0 || compressed_bytes > INT32_MAX))
    return damaged(problem, size, offset);

  // The text runs from the tag's '>' to the closing tag on the same line; blanks around
  // it are not Base64.
  if (tag_end == nullptr) return damaged(problem, size, offset);
  const char *text = tag_end + 1;
  const char *line_end = line + length;
  const char *text_end =
      static_cast<const char *>(memchr(text, '<', static_cast<size_t>(line_end - text)));
  if (text_end == nullptr) text_end = line_end;
  while (text < text_end && is_space(*text)) ++text;
  while (text_end > text && is_space(text_end[-1])) --text_end;
  size_t text_length = static_cast<size_t>(text_end - text);

  int64_t needed = 2 * width * count;
  OwnedBlock decoded;
  OwnedBlock inflated;
  const unsigned char *data = nullptr;
  if (compressed) {
    if (!decode_text(text, text_length, compressed_bytes, &decoded)) return damaged(problem, size, offset);
    if (!inflate_stream(decoded.data, decoded.size, static_cast<size_t>(needed), &inflated))
      return damaged(problem, size, offset);
    data = inflated.data;
  } else {
    if (!decode_text(text, text_length, needed, &decoded)) return damaged(problem, size, offset);
    data = decoded.data;
  }

  auto *result = static_cast<PeakPair *>(
      gen_alloc(sizeof(PeakPair) * static_cast<size_t>(count), kContext));
  for (int64_t i = 0; i < count; ++i) {
    if (width == 8) {
      uint64_t words[2];
      memcpy(words, data + 16 * i, 16);
      uint64_t mz_bits = be64toh(words[0]);
      uint64_t intensity_bits = be64toh(words[1]);
      memcpy(&result[i].mz, &mz_bits, sizeof result[i].mz);
      memcpy(&result[i].intensity, &intensity_bits, sizeof result[i].intensity);
      continue;
    }
    uint32_t words[2];
    memcpy(words, data + 8 * i, 8);
    uint32_t mz_bits = ntohl(words[0]);
    uint32_t intensity_bits = ntohl(words[1]);
    float mz;
    float intensity;
    memcpy(&mz, &mz_bits, sizeof mz);
    memcpy(&intensity, &intensity_bits, sizeof intensity);
    result[i].mz = mz;
    result[i].intensity = intensity;
  }
  *pairs = result;
  return 0;
}

int readPeaksMZXMLfile(FILE *stream, int64_t offset, PeakPair **pairs, int32_t peaksCount) {
  char problem[GEN_MESSAGE_BUFFER_SIZE];
  if (tryReadPeaksMZXMLfile(stream, offset, pairs, peaksCount, problem, sizeof problem) != 0)
    gen_stop(1, "%s", problem);
  return 0;
}
