// How the C library's allocator keeps freed memory, for the jobs that hold a large index
// while many threads allocate and free small blocks.
#pragma once

// glibc serves a block of 128 KiB or more by mmap, and each time such a block is freed it
// raises that threshold to the block's size (up to 32 MiB), and the free memory each
// thread's arena may keep to twice that. A job that grew its index through blocks of
// some megabytes before its workers started then leaves every worker's arena holding
// megabytes it no longer uses: 10 MiB of 40 in an expansion on 15 threads. This keeps
// both thresholds at their defaults for the rest of the process. Without glibc, nothing.
void gen_keep_allocator_thresholds();
