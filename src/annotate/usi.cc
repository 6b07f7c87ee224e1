#include "annotate/usi.h"

#include <cstring>

namespace {

constexpr int64_t kMaxIndexNumber = 2147483647;

// The part of text from start up to the next ':' (or the end); *next is after that ':',
// or npos at the end.
std::string part(const std::string &text, size_t start, size_t *next) {
  size_t colon = text.find(':', start);
  if (colon == std::string::npos) {
    *next = std::string::npos;
    return text.substr(start);
  }
  *next = colon + 1;
  return text.substr(start, colon - start);
}

// Collections and runs become names in the file system.
std::string check_name(const std::string &value, const char *what) {
  if (value.empty()) return std::string("the ") + what + " is empty";
  if (value == "." || value == "..") return std::string("the ") + what + " '" + value + "' names no file";
  for (char c : value) {
    unsigned char code = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || code < 0x20 || code == 0x7f)
      return std::string("the ") + what + " '" + value + "' holds a character a name may not hold";
  }
  return "";
}

}  // namespace

std::string parse_usi(const char *text, UniversalSpectrumId *usi) {
  *usi = UniversalSpectrumId{};
  std::string usi_string = text == nullptr ? "" : text;
  static const char kPrefix[] = "mzspec:";
  if (usi_string.compare(0, strlen(kPrefix), kPrefix) != 0) return "a USI begins with mzspec:";
  size_t next = strlen(kPrefix);
  usi->collection = part(usi_string, next, &next);
  std::string error = check_name(usi->collection, "collection");
  if (!error.empty()) return error;
  if (next == std::string::npos) return "the USI names no run";
  usi->run = part(usi_string, next, &next);
  error = check_name(usi->run, "run");
  if (!error.empty()) return error;
  if (next == std::string::npos) return "the USI names no index type (scan, index or nativeId)";
  usi->index_type = part(usi_string, next, &next);
  if (usi->index_type != "scan" && usi->index_type != "index" && usi->index_type != "nativeId")
    return "the index type must be scan, index or nativeId, not '" + usi->index_type + "'";
  if (next == std::string::npos) return "the USI names no " + usi->index_type;
  usi->index = part(usi_string, next, &next);
  if (usi->index.empty()) return "the " + usi->index_type + " is empty";
  if (usi->index_type != "nativeId") {
    int64_t value = 0;
    for (char c : usi->index) {
      if (c < '0' || c > '9') return "the " + usi->index_type + " '" + usi->index + "' is not a whole number";
      if (value <= kMaxIndexNumber) value = value * 10 + (c - '0');
    }
    if (value > kMaxIndexNumber) return "the " + usi->index_type + " '" + usi->index + "' is too large";
    usi->number = value;
  } else {
    for (char c : usi->index)
      if (static_cast<unsigned char>(c) < 0x20) return "the nativeId holds a control character";
  }
  if (next != std::string::npos) {
    usi->interpretation = usi_string.substr(next);
    if (usi->interpretation.empty()) return "the interpretation after the last ':' is empty";
    if (usi->interpretation.find('/') == std::string::npos)
      return "the interpretation '" + usi->interpretation + "' gives no charge (as PEPTIDE/2)";
  }
  return "";
}

std::string usi_text(const UniversalSpectrumId &usi) {
  std::string text = "mzspec:" + usi.collection + ":" + usi.run + ":" + usi.index_type + ":" + usi.index;
  if (!usi.interpretation.empty()) text += ":" + usi.interpretation;
  return text;
}
