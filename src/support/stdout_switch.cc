#include "support/stdout_switch.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "support/syscalls.h"

int gen_silence_stdout() {
  fflush(stdout);
  int saved = gen_syscalls.dup_fn(STDOUT_FILENO);
  if (saved < 0) return -1;
  int null_device = gen_syscalls.open_fn("/dev/null", O_WRONLY, 0);
  if (null_device < 0 || gen_syscalls.dup2_fn(null_device, STDOUT_FILENO) < 0) {
    if (null_device >= 0) gen_syscalls.close_fn(null_device);
    gen_syscalls.close_fn(saved);
    return -1;
  }
  gen_syscalls.close_fn(null_device);
  return saved;
}

void gen_restore_stdout(int saved) {
  if (saved < 0) return;
  fflush(stdout);
  gen_syscalls.dup2_fn(saved, STDOUT_FILENO);
  gen_syscalls.close_fn(saved);
}
