#include "driver/run_folder.h"

#include "params/query.h"
#include "params/run_parameters.h"
#include "support/directory.h"
#include "support/gen.h"
#include "support/natural_order.h"

namespace {

constexpr const char *kContext = "Function: apply_request_values";

// Reachable to the end, so a leak check sees them kept on purpose rather than lost.
QueryEntry *kept_entries[8];
size_t kept_count = 0;

}  // namespace

void apply_request_values(std::initializer_list<std::pair<const char *, std::string>> given) {
  auto *entries = static_cast<QueryEntry *>(gen_alloc_zeroed(sizeof(QueryEntry) * given.size(), kContext));
  if (kept_count < sizeof kept_entries / sizeof kept_entries[0]) kept_entries[kept_count++] = entries;
  int count = 0;
  for (const auto &[name, value] : given) {
    entries[count].name = gen_copy_string(name, kContext);
    entries[count].value = gen_copy_string(value.c_str(), kContext);
    ++count;
  }
  parseParameters(entries, count);
}

NameList peak_list_names_of_directory(const char *directory, const char *context) {
  static const char *const kDialects[] = {".pkl", ".dta", ".mic", ".mgf", nullptr};
  NameList names;
  gen_list_directory_names(directory, kDialects, &names, context);
  if (names.empty()) gen_fatal_message("No *.pkl files in %s.\n", gen_message_value(directory));
  names.sort(natural_compare);
  return names;
}

NameList names_of_list_file(const char *file) {
  int64_t length = 0;
  char *text = read_list_file_text(file, &length);
  return NameList::of_lines(text, static_cast<size_t>(length), "read_parameters");
}
