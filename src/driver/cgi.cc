#include "driver/jobs.h"

// The start-up sequence and the three CGI jobs arrive in later changes; until then a
// run without arguments does nothing.
int run_cgi(int, char **) { return 0; }
