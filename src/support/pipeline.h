// The one place where a job's work runs on several threads: an ordered pipeline with a
// bounded window, and a side task for a step whose failure must wait its turn.
//
// pipeline_run calls work(item) for every index from 0 to count - 1 on worker threads, and
// finish(item) on the calling thread strictly in index order, each after its work. At
// most window items are between their work and their finish, so memory does not grow
// with the count: item state lives in the caller's slots, slot = index % window, and a
// slot is handed to work again only after the finish of the item before it.
//
// Failures: work may end through the fatal path or a stop like any single-threaded code.
// On a worker the failure is recorded (gen_set_thread_failure_trap) and the worker parks;
// when finish order reaches that item, the workers are brought to rest and the failure is
// replayed on the calling thread, so the run ends with the message, status and page the
// single thread would have given, and later items never get their finish. A fatal exit
// on the calling thread (inside finish) brings the workers to rest first, too.
//
// With one thread there are no workers: work and finish alternate on the calling thread,
// which is the single-threaded program through the same code.
#pragma once

#include <cstdint>
#include <functional>

#include "support/gen.h"

// The threads a job uses: a count set with pipeline_set_threads (the verbs' --threads
// N), else SCANBINDER_THREADS when it holds a number from 1 up, else the processors this
// process may run on (sched_getaffinity); at most kPipelineMaxThreads, and under an
// address-space limit (RLIMIT_AS) no more than the room left beside the single thread's
// needs (what is mapped now and 32 MiB) holds at 4 MiB a worker, at least 1.
//
// Threads start with a stack of 2 MiB; under an address-space limit, the first thread
// the process starts caps glibc's malloc arenas (64 MiB of address space each) to what
// that room holds beside the workers. A thread the system will not start (EAGAIN) is
// done without: pipeline_run goes on with the workers that did start, or, with none, on
// the calling thread alone, as with one thread; the output is the same either way.
inline constexpr int kPipelineMaxThreads = 64;
int pipeline_threads();
// 0 returns to the environment and the processors; counts above kPipelineMaxThreads are
// taken as kPipelineMaxThreads.
void pipeline_set_threads(int threads);

struct Pipeline;

// What work and finish are given. A step of work that must run in index order belongs
// in finish, which runs on the calling thread in that order.
struct PipelineItem {
  int64_t index;
  int slot;
  int worker;          // 0 to threads - 1: the worker running work (0 on the single thread)
  Pipeline *pipeline;  // null on the single thread
  // A gate opened once by any item and waited for by others: a step that must be done
  // once, alone, before the rest may go on (wait_gate gives false when the run is being
  // stopped; the work must then end with pipeline_abandon).
  void open_gate() const;
  bool wait_gate() const;
  // From work: should the item fail from here on, shown_before_failure is called for it
  // (on the calling thread) before its failure is replayed: what the single thread would
  // have written before failing at this point.
  void mark_shown() const;
  // From finish: the run ends here, this item counting as not finished; the workers are
  // brought to rest and pipeline_run returns this item's index (the caller goes on alone
  // from there, for instance after something every later item depends on changed).
  void stop_here() const;
};

// Ends the work of an item that waited for the gate of a run being stopped, from
// anywhere inside the work: the worker parks as a failed one would, and the item is
// never finished. On the single thread there is nothing to abandon: never called there.
[[noreturn]] void pipeline_abandon();

// A worker must never end through the fatal path while it holds a lock of its own: a
// failed worker parks where it failed, and a lock it holds would hold the others.

// Items a worker claims at once, at most: consecutive ones, run in order on that worker
// and handed back together.
inline constexpr int kPipelineMaxBatch = 32;

struct PipelinePlan {
  int64_t count;
  int threads;  // 1 or fewer: no workers
  int window;   // at least threads; slots run from 0 to window - 1 (0 only, on one thread)
  // Items a worker claims at once (at most kPipelineMaxBatch and half the window); 0: the
  // window shared out, window / (2 x threads), so every worker can hold two batches.
  int batch = 0;
};

// Returns the number of items finished: the count, or the index of the item that called
// stop_here.
int64_t pipeline_run(const PipelinePlan &plan, const std::function<void(const PipelineItem &)> &work,
                  const std::function<void(const PipelineItem &)> &finish,
                  const std::function<void(const PipelineItem &)> &shown_before_failure = {});

// A step run on a thread of its own whose failure is not reported when it happens but
// when the caller chooses (the output that cannot be opened is reported only after every
// input was read). The thread starts at construction; the destructor joins it (a failed step's
// thread stays parked for the rest of the process). When no thread can be started, the
// step runs inside the constructor, and its failure ends the run there.
class PipelineSideTask {
 public:
  explicit PipelineSideTask(std::function<void()> step);
  ~PipelineSideTask();
  PipelineSideTask(const PipelineSideTask &) = delete;
  PipelineSideTask &operator=(const PipelineSideTask &) = delete;

  // Waits for the step: true when it completed, false when it failed.
  bool wait();
  // After wait() gave false: ends the run with the step's failure.
  [[noreturn]] void replay();

  struct State;

 private:
  void join();
  State *state_;
};
