#include "driver/jobs.h"
#include "driver/verbs.h"
#include "support/answer_output.h"
#include "support/gen.h"
#include "support/failure_handlers.h"

int main(int argc, char **argv) {
  gen_install_failure_handlers();
  answer_output_open();
  int status;
  if (argc >= 2 || is_started_by_hand(argc)) {
    // Errors of the command line go to standard error, and so does an answer that
    // cannot be written.
    answer_set_failure_note(plain_stdout_failure);
    status = is_verb_command_line(argc, argv) ? run_verbs(argc, argv)
             : argc >= 2                        ? run_console(argc, argv)
                                                : run_verbs_usage();
  } else {
    status = run_cgi(argc, argv);
  }
  // gen_exit checks that the answer arrived; a write error there ends with status 1.
  gen_exit(status);
}
