#include "driver/jobs.h"

// Arrives with the mzXML writer.
int condense_pkl_to_mzXML(char **, int, const char *) { return 0; }
