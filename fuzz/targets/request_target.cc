// The request: the CGI query string and the parameter-file form, applied to the run
// parameters as the start-up applies them (list files named in it are read too).
#include <cstring>
#include <string>

#include "fuzz_harness.h"
#include "params/mod_lists.h"
#include "params/query.h"
#include "params/run_parameters.h"
#include "support/gen.h"
#include "targets.h"

namespace {

std::string query_string;

char *request_environment(const char *name) {
  if (strcmp(name, "QUERY_STRING") == 0) return query_string.data();
  return nullptr;
}

void read_back_parameters() {
  const RunParameters *params = get_runParameters();
  for (int i = 0; i < params->numQueryFiles; ++i)
    fuzz_check(params->queryFiles[i] != nullptr && strchr(params->queryFiles[i], '\n') == nullptr,
               "query file list line holds a line feed");
  for (int i = 0; i < params->numFixedMods; ++i)
    fuzz_check(params->fixedMods[i] != nullptr, "null fixed modification");
  gen_free(get_outputFilename(), "fuzz");
  gen_free(get_resultsSifterDir(), "fuzz");
  gen_free(get_resultsSifterDirMS(), "fuzz");
  toleranceUnitCode(params->parent_shift_type);
  detectLabelPlex();
}

}  // namespace

void fuzz_request(const uint8_t *data, size_t size) {
  if (size == 0) return;
  int form = data[0] % 3;
  std::string path;
  if (form == 1) path = fuzz_write_file("request.txt", data + 1, size - 1);
  query_string.assign(reinterpret_cast<const char *>(data + 1), size - 1);
  auto body = [&] {
    int count = 0;
    QueryEntry *entries = nullptr;
    if (form == 0) {
      gen_syscalls.getenv_fn = request_environment;
      entries = query(&count);
    } else if (form == 1) {
      entries = load_parameters(path.c_str(), &count);
    } else {
      char *text = gen_copy_string(query_string.c_str(), "fuzz");
      entries = parse_query_entry(text, &count);
      fuzz_check(text[0] == '\0', "parse_query_entry left text unconsumed");
    }
    fuzz_check(count >= 0 && (count == 0) == (entries == nullptr || count == 0), "entry count");
    set_parameter_defaults();
    parseParameters(entries, count);
    read_back_parameters();
  };
  fuzz_guarded(body, fuzz_reset_program_state);
}
