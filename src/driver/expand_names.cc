#include "driver/expand_names.h"

#include <cstdio>
#include <cstring>

#include "codec/escape.h"

namespace {

// The name comes from the file, not from us: anything that would leave the output
// directory, or name the directory itself, is refused.
bool is_unsafe_file_name(const char *name) {
  return name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strpbrk(name, "/\\") != nullptr;
}

}  // namespace

std::string expand_run_stem(const char *run_path) {
  const char *name = run_path;
  for (const char *p = run_path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  std::string stem = name;
  size_t dot = stem.rfind('.');
  if (dot != std::string::npos && dot > 0) stem.resize(dot);
  return stem;
}

ExpandTarget expand_target(const std::string &run_stem, const ScanRecord *scan, const PrecursorRecord *precursor,
                           const char *parent_file_name) {
  ExpandTarget target;
  if (scan->msLevel <= 1) {
    target.fate = ExpandFate::kSkip;
    return target;
  }
  char line[256];
  if (!(precursor->precursorMz > 0)) {
    target.fate = ExpandFate::kRefuse;
    snprintf(line, sizeof line, "\n<BR>No file written for scan %ld: it has no precursor m/z",
             static_cast<long>(scan->num));
    target.message = line;
    return target;
  }
  if (parent_file_name != nullptr && parent_file_name[0] != '\0') {
    if (is_unsafe_file_name(parent_file_name)) {
      target.fate = ExpandFate::kRefuse;
      target.message = std::string("\n<BR>No file written: unsafe parentFileName ") + html_text_escaped(parent_file_name);
      return target;
    }
    target.name = parent_file_name;
    return target;
  }
  int charge = precursor->precursorCharge != 0 ? precursor->precursorCharge : 1;
  snprintf(line, sizeof line, ".%ld.%ld.%d.pkl", static_cast<long>(scan->num), static_cast<long>(scan->num), charge);
  target.name = run_stem + line;
  return target;
}
