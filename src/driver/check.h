// The check of a written run: the file's own SHA-1, every offset of both indexes on its
// scan, every scan's peaks, and each scan's digest against its PKL file when the files
// lie in the directory named after the run.
#pragma once

// Prints one line per problem on standard output, then a summary line. Returns 0 when
// everything holds, else 1. A file that cannot be opened ends the run through the fatal
// path.
int run_check_job(const char *mzxml_name);
