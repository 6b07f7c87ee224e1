#include <cstdio>

#include "driver/jobs.h"
#include "driver/verbs.h"
#include "support/gen.h"

int main(int argc, char **argv) {
  int status = is_verb_command_line(argc, argv) ? run_verbs(argc, argv)
               : argc >= 2                        ? run_console(argc, argv)
                                                  : run_cgi(argc, argv);
  fflush(stdout);
  gen_exit(status);
}
