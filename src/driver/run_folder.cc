#include "driver/run_folder.h"

#include <vector>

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

std::string pkl_names_of_directory(const char *directory, const char *context) {
  std::vector<std::string> found;
  for (const char *suffix : {".pkl", ".dta", ".mic", ".mgf"}) {
    std::vector<std::string> of_dialect = gen_list_directory(directory, suffix, context);
    found.insert(found.end(), of_dialect.begin(), of_dialect.end());
  }
  if (found.empty()) gen_fatal_message("No *.pkl files in %s.\n", gen_message_value(directory));
  std::vector<const char *> order;
  order.reserve(found.size());
  for (const std::string &name : found) order.push_back(name.c_str());
  gen_sort(order.data(), order.size(), sizeof(const char *), natural_compare_names);
  std::string names;
  for (const char *name : order) names += std::string(name) + "\n";
  return names;
}
