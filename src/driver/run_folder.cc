#include "driver/run_folder.h"

#include "params/run_parameters.h"
#include "support/directory.h"
#include "support/gen.h"
#include "support/natural_order.h"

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
