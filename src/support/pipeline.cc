#include "support/pipeline.h"

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sched.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

enum class SlotState { kOpen, kDone, kFailed };

}  // namespace

struct Pipeline {
  const std::function<void(const PipelineItem &)> *work = nullptr;
  int64_t count = 0;
  int window = 1;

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
  std::vector<SlotState> states;
  std::vector<char> shown;
  std::vector<GenFailure> failures;
  std::vector<std::thread> workers;
  std::vector<char> parked;  // by worker: parked in its failure (never joined before release)

  // Under the lock: no claim after this, no gate opened to a waiter, and every worker at
  // rest.
  void rest(std::unique_lock<std::mutex> &lock) {
    stopping = true;
    work_ready.notify_all();
    gate_cv.notify_all();
    item_ready.wait(lock, [&] { return busy == 0; });
  }

  void worker_main(int worker);
};

namespace {

struct WorkerContext {
  Pipeline *pipeline;
  int64_t index;
  int worker;
};

void worker_trap(void *context, GenFailure *failure) {
  auto *worker = static_cast<WorkerContext *>(context);
  Pipeline *p = worker->pipeline;
  std::unique_lock<std::mutex> lock(p->mutex);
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
  for (size_t i = 0; i < p->workers.size(); ++i)
    if (parked[i] == 0 && p->workers[i].joinable()) p->workers[i].join();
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

void Pipeline::worker_main(int worker) {
  WorkerContext context{this, -1, worker};
  gen_set_thread_failure_trap(worker_trap, &context);
  for (;;) {
    int64_t index;
    {
      std::unique_lock<std::mutex> lock(mutex);
      work_ready.wait(lock, [&] { return stopping || (next_claim < count && next_claim < finished + window); });
      if (stopping) break;
      index = next_claim++;
      ++busy;
    }
    context.index = index;
    PipelineItem item{index, static_cast<int>(index % window), worker, this};
    (*work)(item);
    std::lock_guard<std::mutex> lock(mutex);
    states[item.slot] = SlotState::kDone;
    --busy;
    // The caller waits for the item next in order, or, at rest, for the last worker: an
    // item it is not waiting for need not wake it (with small items it would wake for
    // nearly every one).
    if (index == finished || (stopping && busy == 0)) item_ready.notify_all();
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
  std::lock_guard<std::mutex> lock(pipeline->mutex);
  pipeline->shown[static_cast<size_t>(slot)] = 1;
}

namespace {
int chosen_threads = 0;
}  // namespace

void pipeline_set_threads(int threads) { chosen_threads = threads > 0 ? threads : 0; }

int pipeline_threads() {
  if (chosen_threads > 0) return chosen_threads > kPipelineMaxThreads ? kPipelineMaxThreads : chosen_threads;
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
  if (cores < 1) cores = 1;
  return cores > kPipelineMaxThreads ? kPipelineMaxThreads : cores;
}

int64_t pipeline_run(const PipelinePlan &plan, const std::function<void(const PipelineItem &)> &work,
                  const std::function<void(const PipelineItem &)> &finish,
                  const std::function<void(const PipelineItem &)> &shown_before_failure) {
  if (plan.threads <= 1) {
    for (int64_t index = 0; index < plan.count; ++index) {
      PipelineItem item{index, 0, 0, nullptr};
      work(item);
      finish(item);
    }
    return plan.count;
  }

  auto p = std::make_unique<Pipeline>();
  p->work = &work;
  p->count = plan.count;
  p->window = plan.window > plan.threads ? plan.window : plan.threads;
  p->states.assign(static_cast<size_t>(p->window), SlotState::kOpen);
  p->failures.resize(static_cast<size_t>(p->window));
  p->shown.assign(static_cast<size_t>(p->window), 0);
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
        if (!p->workers[i].joinable()) continue;
        if (parked[i] != 0) {
          // A worker parked in its failure stays parked, its frames and what they hold
          // alive, for the rest of the process, as they would be in a process that ended
          // there; so does the pipeline it waits in.
          p->workers[i].detach();
          any_parked = true;
        } else {
          p->workers[i].join();
        }
      }
      if (any_parked) static_cast<void>(owner->release());
    }
  } teardown{&p};

  gen_set_exit_hook(exit_hook, p.get());
  int threads = plan.threads > kPipelineMaxThreads ? kPipelineMaxThreads : plan.threads;
  for (int i = 0; i < threads; ++i) p->workers.emplace_back([&p, i] { p->worker_main(i); });

  for (int64_t index = 0; index < plan.count; ++index) {
    int slot = static_cast<int>(index % p->window);
    {
      std::unique_lock<std::mutex> lock(p->mutex);
      p->item_ready.wait(lock, [&] { return p->states[slot] != SlotState::kOpen; });
      if (p->states[slot] == SlotState::kFailed) {
        GenFailure failure = std::move(p->failures[slot]);
        bool shown = p->shown[static_cast<size_t>(slot)] != 0;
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
    p->shown[static_cast<size_t>(slot)] = 0;
    p->finished = index + 1;
    // Workers held back by the window are woken once half of it is free (or when every
    // claimed item is done): a wake-up for each item costs the calling thread, which
    // finishes the items in order, more than many small items' finish.
    int64_t room = p->finished + p->window - p->next_claim;
    if (room >= (p->window + 1) / 2 || p->next_claim <= p->finished) p->work_ready.notify_all();
  }
  return plan.count;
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
  std::thread thread;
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
  state_->thread = std::thread([state] {
    gen_set_thread_failure_trap(side_trap, state);
    state->step();
    gen_set_thread_failure_trap(nullptr, nullptr);
    std::lock_guard<std::mutex> lock(state->mutex);
    state->done = true;
    state->changed.notify_all();
  });
}

PipelineSideTask::~PipelineSideTask() {
  bool failed;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    failed = state_->failed;
  }
  if (failed) {
    // Parked where the step failed, for the rest of the process (see pipeline_run).
    state_->thread.detach();
    return;
  }
  if (state_->thread.joinable()) state_->thread.join();
  delete state_;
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
  if (done && state_->thread.joinable()) state_->thread.join();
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
