#include "support/allocator.h"

#include <cstdlib>  // for __GLIBC__

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void gen_keep_allocator_thresholds() {
#if defined(__GLIBC__)
  // Setting either one turns the raising of both off.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
}
