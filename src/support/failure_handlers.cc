#include "support/failure_handlers.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <new>

#include "support/gen.h"
#include "support/syscalls.h"

namespace {

// Enough for a page or a line and a worker's recorded failure.
constexpr size_t kReserveBytes = size_t{256} << 10;

std::atomic<void *> reserve{nullptr};
bool installed = false;
thread_local bool reporting = false;

// While a failure of this thread is reported; cleared again only where the fatal path
// unwinds (in-process tests).
struct Reporting {
  Reporting() { reporting = true; }
  ~Reporting() { reporting = false; }
};

void give_back_reserve() {
  if (void *block = reserve.exchange(nullptr)) gen_syscalls.free_fn(block);
}

void out_of_memory() {
  // The report ran out of memory too: what is left is the status.
  if (reporting) gen_exit(1);
  Reporting during_report;
  give_back_reserve();
  gen_fatal_message("Memory allocation (new) failure.\n%s\n", "Function: operator new");
}

void uncaught_exception() {
  // A failure while reporting one: nothing more can be said.
  if (reporting) std::abort();
  Reporting during_report;
  give_back_reserve();
  const char *what = "unknown exception";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception &exception) {
      what = exception.what();
    } catch (...) {
    }
  }
  gen_fatal_message("Internal failure: uncaught exception.\n%s\nException: %s.\n", "Function: std::terminate",
                    gen_message_value(what));
}

}  // namespace

void gen_install_failure_handlers() {
  if (!installed) {
    installed = true;
    // Without the reserve the handlers still end the run; only the message may be lost.
    reserve.store(gen_syscalls.malloc_fn(kReserveBytes));
  }
  std::set_new_handler(out_of_memory);
  std::set_terminate(uncaught_exception);
}
