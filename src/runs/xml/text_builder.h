// The text of a run's scan or spectrum, built piece by piece into one string: a scan is
// written for every file condensed, and formatting a format string for each of its
// pieces cost as much as all the rest of its text. The numbers come out as printf would
// give them ("%d", "%.Nf", "%e") or as the shortest text that reads back to the value.
#pragma once

#include <charconv>
#include <cstddef>
#include <string>

#include "codec/number_text.h"

class TextBuilder {
 public:
  explicit TextBuilder(std::string *text) : text_(text) {}
  TextBuilder &add(const char *bytes) {
    text_->append(bytes);
    return *this;
  }
  TextBuilder &add(const char *bytes, size_t length) {
    text_->append(bytes, length);
    return *this;
  }
  TextBuilder &add(const std::string &bytes) {
    text_->append(bytes);
    return *this;
  }
  TextBuilder &add_integer(long long value) {
    char room[24];
    text_->append(room, static_cast<size_t>(std::to_chars(room, room + sizeof room, value).ptr - room));
    return *this;
  }
  // "%.Nf"
  TextBuilder &add_fixed(double value, int precision) {
    char room[kPrintfTextRoom];
    text_->append(room, static_cast<size_t>(printf_fixed_text(room, value, precision) - room));
    return *this;
  }
  // "%e"
  TextBuilder &add_exponent(double value) {
    char room[kPrintfTextRoom];
    text_->append(room, static_cast<size_t>(printf_exponent_text(room, value) - room));
    return *this;
  }
  // The shortest text that reads back to value.
  TextBuilder &add_shortest(double value) {
    char room[32];
    text_->append(room, static_cast<size_t>(std::to_chars(room, room + sizeof room, value).ptr - room));
    return *this;
  }
  // value as append (an escaping, say) puts it after the text.
  TextBuilder &add_with(void (*append)(std::string *text, const char *value), const char *value) {
    append(text_, value);
    return *this;
  }

 private:
  std::string *text_;
};
