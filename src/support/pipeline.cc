#include "support/pipeline.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "support/syscalls.h"

namespace {

enum class SlotState { kOpen, kDone, kFailed };

// ---- Threads and the address space they take ----------------------------------------
//
// Under an address-space limit (ulimit -v, Apache's RLimitMEM) what a thread costs is
// what it maps, touched or not: its stack, and the malloc arena glibc gives each new
// thread, which reserves 64 MiB (128 MiB while it is being made). Stacks are kept
// modest, and under a limit the arenas are capped and the default thread count is the
// one the room left allows.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' frames are several times larger than the program's own.
constexpr size_t kThreadStackBytes = size_t{8} << 20;
#else
// The workers' deepest frames are the readers' and the formatters', with buffers of a few
// kilobytes at most.
constexpr size_t kThreadStackBytes = size_t{2} << 20;
#endif
// What a worker adds, stack included: its read window and stream buffer, its deflate or
// inflate state, its share of the slots in flight.
constexpr int64_t kWorkerBytes = int64_t{4} << 20;
// What the job itself still adds on the calling thread once it starts its threads (the
// held progress lines, the output's buffers, the lists): kept free of the workers' share.
constexpr int64_t kJobReserveBytes = int64_t{32} << 20;
// One more malloc arena, at the moment glibc makes it.
constexpr int64_t kArenaBytes = int64_t{128} << 20;
// Assumed in use when /proc/self/statm cannot be read.
constexpr int64_t kAssumedInUseBytes = int64_t{64} << 20;

// The soft RLIMIT_AS in bytes, or -1 when there is none.
int64_t address_space_limit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<int64_t>(limit.rlim_cur);
}

// The address space the process has mapped now (the first field of /proc/self/statm).
int64_t address_space_in_use() {
  int fd = gen_syscalls.open_fn("/proc/self/statm", O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return kAssumedInUseBytes;
  char text[128];
  ssize_t length = gen_syscalls.read_fn(fd, text, sizeof text - 1);
  gen_syscalls.close_fn(fd);
  if (length <= 0) return kAssumedInUseBytes;
  text[length] = '\0';
  char *end = nullptr;
  long long pages = strtoll(text, &end, 10);
  if (end == text || pages <= 0) return kAssumedInUseBytes;
  return static_cast<int64_t>(pages) * static_cast<int64_t>(sysconf(_SC_PAGESIZE));
}

// What is left under the limit for threads and arenas now: -1 without a limit.
int64_t address_space_room() {
  int64_t limit = address_space_limit();
  if (limit < 0) return -1;
  int64_t left = limit - address_space_in_use() - kJobReserveBytes;
  return left > 0 ? left : 0;
}

// Once, before the first thread starts (glibc fixes its arena count when the first
// thread's arena is made): under a limit, as many arenas as the room beside the workers'
// share holds, at least the main one.
void prepare_threads() {
  static std::once_flag once;
  std::call_once(once, [] {
    int64_t room = address_space_room();
    if (room < 0) return;
    int threads = pipeline_threads();
    int64_t left = room - threads * kWorkerBytes;
    int64_t arenas = 1 + (left > 0 ? left / kArenaBytes : 0);
    mallopt(M_ARENA_MAX, static_cast<int>(std::min<int64_t>(arenas, std::max(threads, 1))));
  });
}

void *thread_entry(void *argument) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()> *>(argument));
  (*body)();
  return nullptr;
}

// Starts body on a thread of its own with the modest stack; false when the system will
// not start one (EAGAIN under a limit of memory or of processes): the caller goes on
// without it.
bool start_thread(pthread_t *thread, std::function<void()> body) {
  prepare_threads();
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kThreadStackBytes);
  int error = gen_syscalls.pthread_create_fn(thread, &attributes, thread_entry, owned.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) return false;
  static_cast<void>(owned.release());  // the thread's own now
  return true;
}

struct Worker {
  pthread_t thread;
  bool joinable;
};

}  // namespace

struct Pipeline {
  const std::function<void(const PipelineItem &)> *work = nullptr;
  int64_t count = 0;
  int window = 1;
  int batch = 1;  // items a worker claims at once, at most half the window

  std::mutex mutex;
  std::condition_variable work_ready;   // workers: an item may be claimed, or stop
  std::condition_variable item_ready;   // the caller: an item is done or failed, or rest
  std::condition_variable parked_cv;    // never signalled: failed workers wait on it
  std::condition_variable gate_cv;      // workers waiting for the gate
  bool gate_open = false;
  bool stop_requested = false;  // by finish, on the calling thread only
  int64_t next_claim = 0;
  int64_t finished = 0;
  int busy = 0;
  bool stopping = false;
  // stopping, for a worker between the items of its batch, without the lock.
  std::atomic<bool> halted{false};
  std::vector<SlotState> states;
  // Set by a worker without the lock, read and cleared by the caller under it once the
  // item is done or failed (the worker's hand-over of the item orders the two).
  std::unique_ptr<std::atomic<char>[]> shown;
  std::vector<GenFailure> failures;
  std::vector<Worker> workers;  // the ones that started
  std::vector<char> parked;  // by worker: parked in its failure (never joined before release)

  // Under the lock: no claim after this, no gate opened to a waiter, and every worker at
  // rest.
  void rest(std::unique_lock<std::mutex> &lock) {
    stopping = true;
    halted.store(true, std::memory_order_relaxed);
    work_ready.notify_all();
    gate_cv.notify_all();
    item_ready.wait(lock, [&] { return busy == 0; });
  }

  void worker_main(int worker);
};

namespace {

struct WorkerContext {
  Pipeline *pipeline;
  int64_t first;  // of the batch the worker runs
  int64_t index;  // the item it runs now
  int worker;
};

void worker_trap(void *context, GenFailure *failure) {
  auto *worker = static_cast<WorkerContext *>(context);
  Pipeline *p = worker->pipeline;
  std::unique_lock<std::mutex> lock(p->mutex);
  // The items of the batch before this one are done; those after it are never run, and
  // never needed: the run ends at this one at the latest.
  for (int64_t done = worker->first; done < worker->index; ++done)
    p->states[static_cast<size_t>(done % p->window)] = SlotState::kDone;
  int slot = static_cast<int>(worker->index % p->window);
  p->failures[slot] = std::move(*failure);
  p->states[slot] = SlotState::kFailed;
  p->parked[static_cast<size_t>(worker->worker)] = 1;
  --p->busy;
  p->item_ready.notify_all();
  // Parked for good, its frames alive: a process that ends from here ends with this
  // thread's memory still reachable, as the single thread's would be.
  for (;;) p->parked_cv.wait(lock);
}

// After rest: the workers that are not parked are on their way out; they are joined, so
// that none is still ending (its thread-local state going, a library's among it) while
// the process ends.
void join_leaving(Pipeline *p) {
  std::vector<char> parked;
  {
    std::lock_guard<std::mutex> lock(p->mutex);
    parked = p->parked;
  }
  for (size_t i = 0; i < p->workers.size(); ++i) {
    Worker &worker = p->workers[i];
    if (parked[i] != 0 || !worker.joinable) continue;
    pthread_join(worker.thread, nullptr);
    worker.joinable = false;
  }
}

void exit_hook(void *context) {
  auto *p = static_cast<Pipeline *>(context);
  {
    std::unique_lock<std::mutex> lock(p->mutex);
    p->rest(lock);
  }
  join_leaving(p);
}

}  // namespace

// Work is handed over in batches of consecutive items: one claim and one hand-back under
// the lock for each batch, and the caller woken once for it, rather than for every item
// (with items of some tens of microseconds, the lock and the wake-ups of each item cost
// a second thread a fifth of its time). The caller still finishes the items one by one,
// in order, so what it writes is the same.
void Pipeline::worker_main(int worker) {
  WorkerContext context{this, -1, -1, worker};
  gen_set_thread_failure_trap(worker_trap, &context);
  for (;;) {
    int64_t first, last;
    {
      std::unique_lock<std::mutex> lock(mutex);
      // A whole batch once the window has room for it; the run's last items as they are.
      work_ready.wait(lock, [&] {
        return stopping ||
               (next_claim < count && finished + window - next_claim >= std::min<int64_t>(batch, count - next_claim));
      });
      if (stopping) break;
      first = next_claim;
      last = std::min<int64_t>({first + batch, count, finished + window});
      next_claim = last;
      ++busy;
    }
    context.first = first;
    // A run brought to rest meanwhile needs no more of the batch.
    int64_t end = first;
    for (; end < last && !halted.load(std::memory_order_relaxed); ++end) {
      context.index = end;
      (*work)(PipelineItem{end, static_cast<int>(end % window), worker, this});
    }
    std::lock_guard<std::mutex> lock(mutex);
    for (int64_t index = first; index < end; ++index) states[static_cast<size_t>(index % window)] = SlotState::kDone;
    --busy;
    // The caller waits for the item next in order, or, at rest, for the last worker: a
    // batch it is not waiting for need not wake it.
    if ((first <= finished && finished < end) || (stopping && busy == 0)) item_ready.notify_all();
  }
  gen_set_thread_failure_trap(nullptr, nullptr);
}

void PipelineItem::open_gate() const {
  if (pipeline == nullptr) return;
  std::lock_guard<std::mutex> lock(pipeline->mutex);
  pipeline->gate_open = true;
  pipeline->gate_cv.notify_all();
}

bool PipelineItem::wait_gate() const {
  if (pipeline == nullptr) return true;
  std::unique_lock<std::mutex> lock(pipeline->mutex);
  pipeline->gate_cv.wait(lock, [&] { return pipeline->stopping || pipeline->gate_open; });
  return !pipeline->stopping;
}

void pipeline_abandon() { gen_exit(1); }

void PipelineItem::stop_here() const {
  if (pipeline != nullptr) pipeline->stop_requested = true;
}

void PipelineItem::mark_shown() const {
  if (pipeline == nullptr) return;
  pipeline->shown[static_cast<size_t>(slot)].store(1, std::memory_order_relaxed);
}

namespace {
int chosen_threads = 0;
}  // namespace

void pipeline_set_threads(int threads) { chosen_threads = threads > 0 ? threads : 0; }

namespace {

// The count asked for: --threads, SCANBINDER_THREADS, or the processors.
int requested_threads() {
  if (chosen_threads > 0) return chosen_threads;
  const char *value = gen_environment_lookup("SCANBINDER_THREADS");
  if (value != nullptr) {
    char *end = nullptr;
    long threads = strtol(value, &end, 10);
    if (end != value && *end == '\0' && threads >= 1)
      return threads > kPipelineMaxThreads ? kPipelineMaxThreads : static_cast<int>(threads);
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return cores < 1 ? 1 : cores;
}

}  // namespace

int pipeline_threads() {
  int64_t threads = std::min(requested_threads(), kPipelineMaxThreads);
  // Under an address-space limit, no more workers than the room holds, however many were
  // asked for: a web server's limit and its SCANBINDER_THREADS are set apart.
  int64_t room = address_space_room();
  if (room >= 0) threads = std::max<int64_t>(1, std::min(threads, room / kWorkerBytes));
  return static_cast<int>(threads);
}

namespace {

// The single thread: work and finish alternate.
int64_t run_alone(const PipelinePlan &plan, const std::function<void(const PipelineItem &)> &work,
                  const std::function<void(const PipelineItem &)> &finish) {
  for (int64_t index = 0; index < plan.count; ++index) {
    PipelineItem item{index, 0, 0, nullptr};
    work(item);
    finish(item);
  }
  return plan.count;
}

// The run on workers, or -1 when not one of them could start (nothing was run then).
int64_t run_on_workers(const PipelinePlan &plan, const std::function<void(const PipelineItem &)> &work,
                       const std::function<void(const PipelineItem &)> &finish,
                       const std::function<void(const PipelineItem &)> &shown_before_failure) {
  auto p = std::make_unique<Pipeline>();
  p->work = &work;
  p->count = plan.count;
  p->window = plan.window > plan.threads ? plan.window : plan.threads;
  p->states.assign(static_cast<size_t>(p->window), SlotState::kOpen);
  p->failures.resize(static_cast<size_t>(p->window));
  p->shown = std::make_unique<std::atomic<char>[]>(static_cast<size_t>(p->window));
  int by_threads = p->window / (2 * plan.threads);
  p->batch = static_cast<int>(std::clamp<int64_t>(plan.batch > 0 ? plan.batch : by_threads, 1, kPipelineMaxBatch));
  p->batch = std::min(p->batch, std::max(1, p->window / 2));
  p->parked.assign(static_cast<size_t>(plan.threads > kPipelineMaxThreads ? kPipelineMaxThreads : plan.threads), 0);

  // Torn down on every way out: the normal end, a replayed failure whose exit entry
  // throws (in-process tests), a throw from finish.
  struct Teardown {
    std::unique_ptr<Pipeline> *owner;
    ~Teardown() {
      Pipeline *p = owner->get();
      gen_set_exit_hook(nullptr, nullptr);
      {
        std::unique_lock<std::mutex> lock(p->mutex);
        p->rest(lock);
      }
      p->work_ready.notify_all();
      std::vector<char> parked;
      {
        std::lock_guard<std::mutex> lock(p->mutex);
        parked = p->parked;
      }
      bool any_parked = false;
      for (size_t i = 0; i < p->workers.size(); ++i) {
        Worker &worker = p->workers[i];
        if (!worker.joinable) continue;
        worker.joinable = false;
        if (parked[i] != 0) {
          // A worker parked in its failure stays parked, its frames and what they hold
          // alive, for the rest of the process, as they would be in a process that ended
          // there; so does the pipeline it waits in.
          pthread_detach(worker.thread);
          any_parked = true;
        } else {
          pthread_join(worker.thread, nullptr);
        }
      }
      if (any_parked) static_cast<void>(owner->release());
    }
  } teardown{&p};

  gen_set_exit_hook(exit_hook, p.get());
  int threads = plan.threads > kPipelineMaxThreads ? kPipelineMaxThreads : plan.threads;
  p->workers.reserve(static_cast<size_t>(threads));
  for (int i = 0; i < threads; ++i) {
    // A thread the system will not start leaves the run to those that did.
    Pipeline *raw = p.get();
    pthread_t thread;
    if (!start_thread(&thread, [raw, i] { raw->worker_main(i); })) break;
    std::lock_guard<std::mutex> lock(p->mutex);
    p->workers.push_back(Worker{thread, true});
  }
  if (p->workers.empty()) return -1;

  for (int64_t index = 0; index < plan.count; ++index) {
    int slot = static_cast<int>(index % p->window);
    {
      std::unique_lock<std::mutex> lock(p->mutex);
      p->item_ready.wait(lock, [&] { return p->states[slot] != SlotState::kOpen; });
      if (p->states[slot] == SlotState::kFailed) {
        GenFailure failure = std::move(p->failures[slot]);
        bool shown = p->shown[static_cast<size_t>(slot)].load(std::memory_order_relaxed) != 0;
        p->rest(lock);
        lock.unlock();
        gen_set_exit_hook(nullptr, nullptr);
        join_leaving(p.get());
        if (shown && shown_before_failure) shown_before_failure(PipelineItem{index, slot, 0, p.get()});
        gen_replay_failure(&failure);
      }
    }
    finish(PipelineItem{index, slot, 0, p.get()});
    if (p->stop_requested) {
      {
        std::unique_lock<std::mutex> lock(p->mutex);
        p->rest(lock);
      }
      join_leaving(p.get());
      return index;
    }
    std::lock_guard<std::mutex> lock(p->mutex);
    p->states[slot] = SlotState::kOpen;
    p->shown[static_cast<size_t>(slot)].store(0, std::memory_order_relaxed);
    p->finished = index + 1;
    // Workers held back by the window are woken once half of it is free (or when every
    // claimed item is done): a wake-up for each item costs the calling thread, which
    // finishes the items in order, more than many small items' finish.
    int64_t room = p->finished + p->window - p->next_claim;
    if (room >= (p->window + 1) / 2 || p->next_claim <= p->finished) p->work_ready.notify_all();
  }
  return plan.count;
}

}  // namespace

int64_t pipeline_run(const PipelinePlan &plan, const std::function<void(const PipelineItem &)> &work,
                  const std::function<void(const PipelineItem &)> &finish,
                  const std::function<void(const PipelineItem &)> &shown_before_failure) {
  if (plan.threads > 1) {
    int64_t finished = run_on_workers(plan, work, finish, shown_before_failure);
    if (finished >= 0) return finished;
  }
  // One thread, or none of the workers could start: the calling thread alone.
  return run_alone(plan, work, finish);
}

// ---- Side task ---------------------------------------------------------------------

struct PipelineSideTask::State {
  std::function<void()> step;
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool failed = false;
  GenFailure failure;
  std::condition_variable parked;  // never signalled: a failed step's thread waits on it
  pthread_t thread{};
  bool joinable = false;  // the thread started and was neither joined nor left parked
};

namespace {

void side_trap(void *context, GenFailure *failure) {
  auto *state = static_cast<PipelineSideTask::State *>(context);
  std::unique_lock<std::mutex> lock(state->mutex);
  state->failure = std::move(*failure);
  state->failed = true;
  state->changed.notify_all();
  for (;;) state->parked.wait(lock);
}

}  // namespace

PipelineSideTask::PipelineSideTask(std::function<void()> step) : state_(new State) {
  state_->step = std::move(step);
  State *state = state_;
  state_->joinable = start_thread(&state_->thread, [state] {
    gen_set_thread_failure_trap(side_trap, state);
    state->step();
    gen_set_thread_failure_trap(nullptr, nullptr);
    std::lock_guard<std::mutex> lock(state->mutex);
    state->done = true;
    state->changed.notify_all();
  });
  if (state_->joinable) return;
  // No thread to be had: the step runs here and now, and a failure of it ends the run at
  // once, through the fatal path, rather than when the caller would have chosen.
  state_->step();
  state_->done = true;
}

PipelineSideTask::~PipelineSideTask() {
  bool failed;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    failed = state_->failed;
  }
  if (failed) {
    // Parked where the step failed, for the rest of the process (see pipeline_run).
    pthread_detach(state_->thread);
    return;
  }
  join();
  delete state_;
}

void PipelineSideTask::join() {
  if (!state_->joinable) return;
  state_->joinable = false;
  pthread_join(state_->thread, nullptr);
}

bool PipelineSideTask::wait() {
  bool done;
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->done || state_->failed; });
    done = state_->done;
  }
  // A step that completed leaves its thread ending; it is joined here, so that it never
  // ends while the process does.
  if (done) join();
  return done;
}

void PipelineSideTask::replay() {
  GenFailure failure;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    failure = state_->failure;
  }
  gen_replay_failure(&failure);
}
