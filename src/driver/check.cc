#include "driver/check.h"

int run_check_job(const char *) { return 1; }
