// List files: one file name per line, as the request's queryFilesListFile and
// libraryFilesListFile name them.
#include <cstring>
#include <string>

#include "fuzz_harness.h"
#include "params/run_parameters.h"
#include "support/gen.h"
#include "targets.h"

void fuzz_list_file(const uint8_t *data, size_t size) {
  std::string path = fuzz_write_file("list.txt", data, size);
  auto body = [&] {
    char **list = nullptr;
    int count = 0;
    read_parameters(path.c_str(), &list, &count);
    fuzz_check((count == 0) == (list == nullptr), "list and count disagree");
    for (int i = 0; i < count; ++i) {
      size_t length = strlen(list[i]);
      fuzz_check(strchr(list[i], '\n') == nullptr, "a listed name holds a line feed");
      fuzz_check(length > 0 && gen_is_blank(list[i]) == 0, "a blank line was listed");
    }
    gen_free(list, "fuzz");
  };
  fuzz_guarded(body, fuzz_reset_program_state);
}
