#include "driver/jobs.h"

// Arrives with the peak-list writer.
int expand_mzXML_to_pkl(const char *) { return 0; }
