#include "runs/xml/xml_lines.h"

#include <cstring>

#include "support/gen.h"

namespace {

// A scan header, or a scan of a few hundred peaks, fits; every byte of a first read that
// the reader does not need is copied for nothing, once per scan.
constexpr size_t kFirstSize = 4 * 1024;

}  // namespace

XmlLineReader::XmlLineReader(FILE *stream, const char *context) : stream_(stream), context_(context) {
  buffer_ = static_cast<unsigned char *>(gen_alloc(kFirstSize, context_));
  size_ = kFirstSize;
}

XmlLineReader::~XmlLineReader() { gen_free(buffer_, context_); }

char *XmlLineReader::next(size_t *length) {
  for (;;) {
    auto *feed = static_cast<unsigned char *>(memchr(buffer_ + scanned_, '\n', end_ - scanned_));
    if (feed != nullptr) {
      size_t at = static_cast<size_t>(feed - buffer_);
      *feed = '\0';
      return take(at, at + 1, length);
    }
    scanned_ = end_;
    if (at_end_) {
      if (begin_ == end_) return nullptr;
      buffer_[end_] = '\0';
      return take(end_, end_, length);
    }
    if (begin_ > 0) {
      memmove(buffer_, buffer_ + begin_, end_ - begin_);
      end_ -= begin_;
      scanned_ -= begin_;
      begin_ = 0;
    }
    if (end_ + 1 >= size_) {
      buffer_ = static_cast<unsigned char *>(gen_realloc(buffer_, size_ * 2, context_));
      size_ *= 2;
    }
    size_t got = gen_read_stream(buffer_ + end_, 1, size_ - 1 - end_, stream_);
    if (got == 0) at_end_ = true;
    end_ += got;
  }
}

char *XmlLineReader::take(size_t line_end, size_t next_begin, size_t *length) {
  char *line = reinterpret_cast<char *>(buffer_ + begin_);
  *length = line_end - begin_;
  begin_ = next_begin;
  scanned_ = next_begin;
  return line;
}

bool xml_seek_within(FILE *stream, int64_t offset) {
  if (offset < 0) return false;
  off_t here = ftello(stream);
  if (fseeko(stream, 0, SEEK_END) != 0) return false;
  off_t end = ftello(stream);
  if (end < 0 || offset >= static_cast<int64_t>(end)) {
    if (here >= 0) fseeko(stream, here, SEEK_SET);
    return false;
  }
  return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}
