// How the C library's allocator keeps freed memory, for the jobs that hold a large index
// while many threads allocate and free small blocks.
#pragma once

// glibc serves a block of 128 KiB or more by mmap, and each time such a block is freed it
// raises that threshold to the block's size (up to 32 MiB), and the free memory each
// thread's arena may keep to twice that; and it gives each thread that meets another in
// the allocator an arena of its own, up to eight a processor. A job that grew its index
// through blocks of megabytes before its workers started then leaves every worker's
// arena holding megabytes it no longer uses, and the arenas of 15 workers each keep their
// own free pieces: at a million spectra the mzML expansion took 62 MiB, 50 with both
// thresholds at their defaults and four arenas in all (and no more time). This sets
// both for the rest of the process; call it before the threads start. Without glibc,
// nothing.
void gen_bound_allocator_caches();
