#include "support/paths.h"

#include <cstring>

#include "support/gen.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

const char *last_separator(const char *path) {
  const char *found = nullptr;
  for (const char *p = path; *p != '\0'; ++p)
    if (is_separator(*p)) found = p;
  return found;
}

}  // namespace

const char *gen_filename_from_path(const char *path) {
  const char *separator = last_separator(path);
  return separator == nullptr ? path : separator + 1;
}

const char *gen_extension_from_filename(const char *name) {
  const char *dot = strrchr(name, '.');
  return dot == nullptr ? name : dot + 1;
}

char *gen_path_from_filename(const char *path) {
  char *copy = gen_copy_string(path, "Function: gen_path_from_filename");
  const char *separator = last_separator(path);
  if (separator != nullptr) copy[separator - path + 1] = '\0';
  return copy;
}

char *gen_file_prefix_from_filename(const char *name) {
  char *copy = gen_copy_string(name, "Function: gen_file_prefix_from_filename");
  char *dot = strchr(copy, '.');
  if (dot != nullptr) *dot = '\0';
  return copy;
}

char *gen_remove_last_directory_from_path(const char *path) {
  char *copy = gen_copy_string(path, "Function: gen_remove_last_directory_from_path");
  int seen = 0;
  for (size_t i = strlen(copy); i > 0; --i) {
    if (!is_separator(copy[i - 1])) continue;
    copy[i] = '\0';
    if (++seen == 2) break;
  }
  return copy;
}
