#include "support/pending_temporaries.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <new>
#include <ctime>
#include <unistd.h>

#include "support/gen.h"

// Each entry is written by one thread and read by the signal handler, which may
// interrupt that very thread or run on another while the entry is given back and taken
// again for another file. So every field is an atomic, and the entry carries a sequence
// number, odd while it is being written: the handler copies the entry out, and uses the
// copy only when the number is even and the same before and after.
//
// The fields are stored with release and loaded with acquire: a handler that reads any
// field of a later writing synchronises with that store, so the odd number that began
// the writing is visible to its last load of the sequence, which then differs. (Fences
// would give the same order, but the thread sanitizer cannot follow them.)
struct PendingTemporary {
  std::atomic<int> taken{0};
  std::atomic<unsigned> sequence{0};
  std::atomic<bool> live{false};
  std::atomic<int> directory{-1};
  std::atomic<char> name[PENDING_NAME_SIZE];
};

namespace {

constexpr int kEntriesPerBlock = 256;

struct Block {
  PendingTemporary entries[kEntriesPerBlock];
  std::atomic<Block *> next{nullptr};
};

// Blocks are added and never freed: the handler may walk them at any moment.
Block first_block;

std::atomic<bool> ending{false};

// Threads between the start of a temporary file's creation and the check after it. The
// kernel may complete a creation after the handler has looked and end the thread before
// it returns to check, so the handler waits for them first.
std::atomic<int> creating{0};
thread_local bool this_thread_creating = false;

void wait_forever() {
  for (;;) pause();
}

// The signals that end a run and can be caught: the temporary files go first, then the
// run ends as the signal would have ended it. A signal ignored when the program started
// (nohup, or a parent that ignores SIGPIPE) stays ignored.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP,  SIGINT,    SIGQUIT, SIGPIPE, SIGXFSZ,
                                  SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU};

// What the handler found in one entry; false when the entry holds no file or changed
// while it was read.
bool copy_entry(PendingTemporary *entry, int *directory, char *name) {
  unsigned before = entry->sequence.load(std::memory_order_acquire);
  if ((before & 1) != 0 || !entry->live.load(std::memory_order_acquire)) return false;
  *directory = entry->directory.load(std::memory_order_acquire);
  for (size_t i = 0; i < PENDING_NAME_SIZE; ++i) name[i] = entry->name[i].load(std::memory_order_acquire);
  name[PENDING_NAME_SIZE - 1] = '\0';
  return entry->sequence.load(std::memory_order_acquire) == before;
}

// Async-signal-safe: atomics and unlinkat only.
void remove_every_entry() {
  for (Block *block = &first_block; block != nullptr; block = block->next.load(std::memory_order_acquire)) {
    for (PendingTemporary &entry : block->entries) {
      int directory;
      char name[PENDING_NAME_SIZE];
      // An entry taken again meanwhile belongs to a file made after the end began: its
      // own thread removes it (pending_settle).
      for (int attempt = 0; attempt < 3; ++attempt) {
        if (!copy_entry(&entry, &directory, name)) continue;
        gen_syscalls.unlinkat_fn(directory, name, 0);
        break;
      }
    }
  }
}

void remove_temporaries_and_end(int signal_number) {
  ending.store(true, std::memory_order_seq_cst);
  // Bounded: a thread stopped in its creation (a slow disk) must not hold the end off.
  int own = this_thread_creating ? 1 : 0;
  for (int i = 0; i < 2000 && creating.load(std::memory_order_seq_cst) > own; ++i) {
    struct timespec pause_for {0, 100000};
    nanosleep(&pause_for, nullptr);
  }
  remove_every_entry();
  struct sigaction usual {};
  usual.sa_handler = SIG_DFL;
  sigemptyset(&usual.sa_mask);
  sigaction(signal_number, &usual, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  raise(signal_number);
}

void install_signal_handlers() {
  for (int signal_number : kEndingSignals) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction cleanup {};
    cleanup.sa_handler = remove_temporaries_and_end;
    sigemptyset(&cleanup.sa_mask);
    for (int other : kEndingSignals) sigaddset(&cleanup.sa_mask, other);
    sigaction(signal_number, &cleanup, nullptr);
  }
}

PendingTemporary *take_entry() {
  for (Block *block = &first_block;;) {
    for (PendingTemporary &entry : block->entries) {
      int free_entry = 0;
      if (entry.taken.load(std::memory_order_relaxed) == 0 &&
          entry.taken.compare_exchange_strong(free_entry, 1, std::memory_order_acquire))
        return &entry;
    }
    Block *next = block->next.load(std::memory_order_acquire);
    if (next == nullptr) {
      void *memory = gen_alloc(sizeof(Block), "Function: pending_remember");
      Block *grown = new (memory) Block();
      if (block->next.compare_exchange_strong(next, grown, std::memory_order_acq_rel)) {
        next = grown;
      } else {
        grown->~Block();
        gen_free(memory, "Function: pending_remember");
      }
    }
    block = next;
  }
}

}  // namespace

PendingTemporary *pending_remember(int directory, const char *name) {
  static std::once_flag installed;
  std::call_once(installed, install_signal_handlers);
  PendingTemporary *entry = take_entry();
  entry->sequence.fetch_add(1, std::memory_order_relaxed);
  entry->directory.store(directory, std::memory_order_release);
  size_t length = strnlen(name, PENDING_NAME_SIZE - 1);
  for (size_t i = 0; i < PENDING_NAME_SIZE; ++i)
    entry->name[i].store(i < length ? name[i] : '\0', std::memory_order_release);
  entry->live.store(true, std::memory_order_release);
  entry->sequence.fetch_add(1, std::memory_order_release);
  return entry;
}

void pending_forget(PendingTemporary *entry) {
  if (entry == nullptr) return;
  entry->sequence.fetch_add(1, std::memory_order_relaxed);
  entry->live.store(false, std::memory_order_release);
  entry->sequence.fetch_add(1, std::memory_order_release);
  entry->taken.store(0, std::memory_order_release);
}

void pending_remove_all() {
  for (Block *block = &first_block; block != nullptr; block = block->next.load(std::memory_order_acquire)) {
    for (PendingTemporary &entry : block->entries) {
      int directory;
      char name[PENDING_NAME_SIZE];
      if (entry.taken.load(std::memory_order_acquire) != 0 && copy_entry(&entry, &directory, name)) {
        gen_syscalls.unlinkat_fn(directory, name, 0);
        pending_forget(&entry);
      }
    }
  }
}

bool pending_ending() { return ending.load(std::memory_order_seq_cst); }

void pending_begin_creation() {
  creating.fetch_add(1, std::memory_order_seq_cst);
  this_thread_creating = true;
  if (!pending_ending()) return;
  this_thread_creating = false;
  creating.fetch_sub(1, std::memory_order_seq_cst);
  wait_forever();
}

void pending_settle(PendingTemporary *entry) {
  if (pending_ending()) {
    int directory;
    char name[PENDING_NAME_SIZE];
    if (entry != nullptr && copy_entry(entry, &directory, name)) gen_syscalls.unlinkat_fn(directory, name, 0);
    this_thread_creating = false;
    creating.fetch_sub(1, std::memory_order_seq_cst);
    // The thread that took the signal ends the process once its handler is through.
    wait_forever();
  }
  this_thread_creating = false;
  creating.fetch_sub(1, std::memory_order_seq_cst);
}
