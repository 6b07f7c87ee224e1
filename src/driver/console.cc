/*
 * Starts the interactive reader that matches the run's extension, case included; any other
 * extension prints the usage and returns 1.
 */
#include <cstdio>
#include <cstring>

#include "driver/browser.h"
#include "driver/jobs.h"
#include "support/paths.h"

// The argument count is ignored, so the caller must supply argv[1].
int run_console(int, char **argv) {
  const char *extension = gen_extension_from_filename(argv[1]);
  if (strcmp(extension, "mzML") == 0) {
    printf(" Entering interactive mode\n");
    parse_mzML_interactive(argv[1]);
    return 0;
  }
  if (strcmp(extension, "mzXML") != 0) {
    printf(" USAGE:  %s somefile.mzXML scan#\n\n", argv[0]);
    return 1;
  }
  printf(" Entering interactive mode\n");
  parse_mzXML_interactive(argv[1]);
  return 0;
}
