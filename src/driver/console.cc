#include <cstdio>
#include <cstring>

#include "driver/jobs.h"
#include "mzxml/read/scan_index.h"
#include "support/gen.h"
#include "support/paths.h"

int run_console(int, char **argv) {
  const char *extension = gen_extension_from_filename(argv[1]);
  if (strcmp(extension, "mzXML") != 0) {
    printf(" USAGE:  %s somefile.mzXML scan#\n\n", argv[0]);
    return 1;
  }
  printf(" Entering interactive mode\n");
  // Until the browser is wired in, the console run reads the scan index and stops.
  int scan_count = 0;
  int64_t *offsets = nullptr;
  FILE *stream = openMZXMLscanIndex(argv[1], &scan_count, &offsets);
  gen_free(offsets, "Function: main");
  gen_close_stream(stream, "Function: main");
  return 0;
}
