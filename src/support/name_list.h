// Many file names in little memory: the names one after the other in one buffer, each
// followed by its NUL, and where each one starts. A run of a million files names them in
// some 31 MB this way (26 bytes a name and 4 for its start), where a vector of strings
// takes over 100 (the string, its own allocation and the allocator's rounding); the
// listing makes the list once, and the job, its workers and the writers read the names
// from it without copying them.
//
// The buffer holds at most 4 GiB of names. A name is any bytes but NUL.
#pragma once

#include <cstddef>
#include <cstdint>

class NameList {
 public:
  NameList() = default;
  ~NameList();
  NameList(NameList &&other);
  NameList &operator=(NameList &&other);
  NameList(const NameList &) = delete;
  NameList &operator=(const NameList &) = delete;

  // Adds the length bytes at name (no NUL among them) after the last name. Fatal, naming
  // context, when the memory cannot be had or the buffer would pass 4 GiB.
  void add(const char *name, size_t length, const char *context);
  void add(const char *name, const char *context);

  // The lines of text (a block of gen_alloc, length bytes followed by a NUL), taken as
  // the list's buffer: each line is one name, a carriage return before its line feed
  // dropped, blank lines skipped, nothing after a NUL (as a request's file list is read).
  // The list owns text from then on.
  static NameList of_lines(char *text, size_t length, const char *context);

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Name k (0 to size() - 1); valid until the list changes.
  const char *operator[](size_t k) const { return bytes_ + starts_[k]; }

  // Puts the names in the order compare gives (<0: a before b); compare must be a total
  // order.
  void sort(int (*compare)(const char *a, const char *b));

 private:
  void add_start(size_t start, const char *context);

  char *bytes_ = nullptr;  // owned (gen_free)
  size_t used_ = 0;
  size_t room_ = 0;
  uint32_t *starts_ = nullptr;  // owned (gen_free): where name k starts in bytes_
  size_t count_ = 0;
  size_t starts_room_ = 0;
};
