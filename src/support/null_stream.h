// A stream that takes every byte and keeps none: where the lines of a job without an
// answer go, so the job writes them the same way with or without one.
#pragma once

#include <cstdio>

// The one such stream of the process, made at the first call and never closed. A stream
// that cannot be made ends the run through the fatal path, context naming the caller.
FILE *gen_null_stream(const char *context);
