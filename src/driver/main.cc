#include "driver/jobs.h"
#include "support/answer_output.h"
#include "support/gen.h"

int main(int argc, char **argv) {
  answer_output_open();
  int status = argc >= 2 ? run_console(argc, argv) : run_cgi(argc, argv);
  // gen_exit checks that the answer arrived; a write error there ends with status 1.
  gen_exit(status);
}
