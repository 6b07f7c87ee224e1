#include "support/name_list.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "support/gen.h"

namespace {

constexpr size_t kMostBytes = size_t{1} << 32;

// Room grows by half again: the list of a large run stays near its size, and a block the
// allocator maps is grown in place, without a second copy beside the first.
size_t grown(size_t room, size_t wanted, size_t least) {
  size_t next = room + room / 2;
  if (next < least) next = least;
  return next < wanted ? wanted : next;
}

}  // namespace

NameList::~NameList() {
  gen_free(bytes_, "NameList");
  gen_free(starts_, "NameList");
}

NameList::NameList(NameList &&other)
    : bytes_(std::exchange(other.bytes_, nullptr)),
      used_(std::exchange(other.used_, 0)),
      room_(std::exchange(other.room_, 0)),
      starts_(std::exchange(other.starts_, nullptr)),
      count_(std::exchange(other.count_, 0)),
      starts_room_(std::exchange(other.starts_room_, 0)) {}

NameList &NameList::operator=(NameList &&other) {
  if (this != &other) {
    NameList gone(std::move(*this));
    bytes_ = std::exchange(other.bytes_, nullptr);
    used_ = std::exchange(other.used_, 0);
    room_ = std::exchange(other.room_, 0);
    starts_ = std::exchange(other.starts_, nullptr);
    count_ = std::exchange(other.count_, 0);
    starts_room_ = std::exchange(other.starts_room_, 0);
  }
  return *this;
}

void NameList::add_start(size_t start, const char *context) {
  if (count_ == starts_room_) {
    size_t room = grown(starts_room_, count_ + 1, 256);
    starts_ = static_cast<uint32_t *>(gen_realloc(starts_, room * sizeof(uint32_t), context));
    starts_room_ = room;
  }
  starts_[count_++] = static_cast<uint32_t>(start);
}

void NameList::add(const char *name, size_t length, const char *context) {
  if (used_ + length + 1 > kMostBytes)
    gen_fatal_message("Too many file names: more than %llu bytes of them.\n%s\n",
                      static_cast<unsigned long long>(kMostBytes), context);
  if (used_ + length + 1 > room_) {
    size_t room = grown(room_, used_ + length + 1, 4096);
    if (room > kMostBytes) room = kMostBytes;
    bytes_ = static_cast<char *>(gen_realloc(bytes_, room, context));
    room_ = room;
  }
  memcpy(bytes_ + used_, name, length);
  bytes_[used_ + length] = '\0';
  add_start(used_, context);
  used_ += length + 1;
}

void NameList::add(const char *name, const char *context) { add(name, strlen(name), context); }

NameList NameList::of_lines(char *text, size_t length, const char *context) {
  NameList list;
  list.bytes_ = text;
  list.used_ = length + 1;
  list.room_ = length + 1;
  if (length + 1 > kMostBytes)
    gen_fatal_message("Too many file names: more than %llu bytes of them.\n%s\n",
                      static_cast<unsigned long long>(kMostBytes), context);
  // The text ends at its first NUL, as a request's list does.
  char *end = text + strnlen(text, length);
  for (char *line = text; line < end;) {
    char *feed = static_cast<char *>(memchr(line, '\n', static_cast<size_t>(end - line)));
    char *line_end = feed != nullptr ? feed : end;
    *line_end = '\0';
    if (line_end > line && line_end[-1] == '\r') line_end[-1] = '\0';
    if (gen_is_blank(line) == 0) list.add_start(static_cast<size_t>(line - text), context);
    line = line_end + 1;
  }
  return list;
}

void NameList::sort(int (*compare)(const char *a, const char *b)) {
  const char *bytes = bytes_;
  std::sort(starts_, starts_ + count_,
            [bytes, compare](uint32_t a, uint32_t b) { return compare(bytes + a, bytes + b) < 0; });
}
