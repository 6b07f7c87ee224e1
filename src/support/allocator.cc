#include "support/allocator.h"

#include <cstdlib>  // for __GLIBC__

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void gen_bound_allocator_caches() {
#if defined(__GLIBC__)
  // Setting either threshold turns the raising of both off.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  mallopt(M_ARENA_MAX, 4);
#endif
}
