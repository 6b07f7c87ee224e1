#include "support/out_of_memory.h"

#include <atomic>
#include <cstddef>
#include <new>

#include "support/gen.h"
#include "support/syscalls.h"

namespace {

// Enough for a page or a line and a worker's recorded failure.
constexpr size_t kReserveBytes = size_t{256} << 10;

std::atomic<void *> reserve{nullptr};
bool installed = false;
thread_local bool reporting = false;

void out_of_memory() {
  // The report ran out of memory too: what is left is the status.
  if (reporting) gen_exit(1);
  // Cleared again only where the fatal path unwinds (in-process tests).
  struct Reporting {
    Reporting() { reporting = true; }
    ~Reporting() { reporting = false; }
  } during_report;
  if (void *block = reserve.exchange(nullptr)) gen_syscalls.free_fn(block);
  gen_fatal_message("Memory allocation (new) failure.\n%s\n", "Function: operator new");
}

}  // namespace

void gen_install_out_of_memory_handler() {
  if (installed) return;
  installed = true;
  // Without the reserve the handler still ends the run; only its message may be lost.
  reserve.store(gen_syscalls.malloc_fn(kReserveBytes));
  std::set_new_handler(out_of_memory);
}
