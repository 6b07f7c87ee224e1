// The libFuzzer entry of one target; SCANBINDER_FUZZ_TARGET names its function.
#include <unistd.h>

#include <cstdio>

#include "fuzz_harness.h"
#include "targets.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The readers' stops print their lines to standard output; libFuzzer reports on
  // standard error.
  if (freopen("/dev/null", "w", stdout) == nullptr) return 1;
  fuzz_scratch_directory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  SCANBINDER_FUZZ_TARGET(data, size);
  return 0;
}
