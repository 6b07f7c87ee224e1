#include "support/stdout_switch.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int gen_silence_stdout() {
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  if (saved < 0) return -1;
  int null_device = open("/dev/null", O_WRONLY);
  if (null_device < 0 || dup2(null_device, STDOUT_FILENO) < 0) {
    if (null_device >= 0) close(null_device);
    close(saved);
    return -1;
  }
  close(null_device);
  return saved;
}

void gen_restore_stdout(int saved) {
  if (saved < 0) return;
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
}
