#include <cstdio>

#include "driver/jobs.h"
#include "support/gen.h"

int main(int argc, char **argv) {
  int status = argc >= 2 ? run_console(argc, argv) : run_cgi(argc, argv);
  fflush(stdout);
  gen_exit(status);
}
