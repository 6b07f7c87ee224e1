#include "sibling/picker.h"

#include <cstdio>

#include "params/html.h"
#include "params/run_parameters.h"
#include "support/data_root.h"
#include "support/gen.h"

namespace {

constexpr int kMaxPathLength = 1023;

}  // namespace

int openPickerOutputFile() {
  const char *context = "Function: openPickerOutputFile";
  char *directory = get_runParameters()->MSOrder == 1 ? get_resultsSifterDirMS()
                                                      : get_resultsSifterDir();
  char *name = get_outputFilename();
  char path[kMaxPathLength + 1];
  int length = snprintf(path, sizeof path, "%s/%s.htm", directory, name);
  // A cut path would name another file; a path that does not fit is refused instead.
  if (length < 0 || length > kMaxPathLength)
    gen_fatal_message("The picker page path %s/%s.htm is longer than %d characters.\n%s\n",
                      gen_message_value(directory), gen_message_value(name), kMaxPathLength,
                      context);
  gen_free(directory, context);
  gen_free(name, context);
  data_root_require(path);
  FILE *page = gen_open_output_stream(path, "wt", context);
  set_htmlStream(page);
  return 0;
}

void closePickerOutputFile() {
  FILE *page = get_htmlStream();
  if (page == stdout) return;
  set_htmlStream(nullptr);
  gen_close_stream(page, "Function: closePickerOutputFile");
}
