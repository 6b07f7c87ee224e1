#include "driver/jobs.h"

// Arrives with the peak-list reader.
int run_viewer_job(const char *) { return 0; }
