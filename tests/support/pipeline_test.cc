// The ordered pipeline in-process: finish in index order within the window, and a failure
// on a worker replayed at its place in the order, with every later item left unfinished.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "harness/fatal_capture.h"
#include "support/gen.h"
#include "support/pipeline.h"
#include "support/syscalls.h"

namespace {

class PipelineTest : public FatalTest {};

TEST_F(PipelineTest, FinishesEveryItemInOrderWithinTheWindow) {
  for (int threads : {1, 2, 7}) {
    const int window = 16;
    std::vector<int> values(static_cast<size_t>(window));
    std::vector<int64_t> order;
    std::atomic<int64_t> finished{0};
    std::atomic<bool> beyond_window{false};
    pipeline_run(
        PipelinePlan{500, threads, window},
        [&](const PipelineItem &item) {
          if (item.index >= finished.load() + window) beyond_window = true;
          values[static_cast<size_t>(item.slot)] = static_cast<int>(item.index * 3);
        },
        [&](const PipelineItem &item) {
          EXPECT_EQ(values[static_cast<size_t>(item.slot)], item.index * 3);
          order.push_back(item.index);
          finished = item.index + 1;
        });
    ASSERT_EQ(order.size(), 500u) << threads;
    for (int64_t i = 0; i < 500; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_FALSE(beyond_window) << threads;
  }
}

// Items fail at 37 and, later in the order but perhaps earlier in time, at 41 and 90:
// the run ends with 37's message and system error, after exactly 37 finishes.
TEST_F(PipelineTest, TheFirstFailureInOrderEndsTheRunWhereTheSingleThreadWould) {
  for (int threads : {1, 7}) {
    std::atomic<int> finishes{0};
    int status = expect_fatal([&] {
      pipeline_run(
          PipelinePlan{200, threads, 24},
          [&](const PipelineItem &item) {
            if (item.index == 41 || item.index == 90)
              gen_fatal_message("item %lld failed.\n", static_cast<long long>(item.index));
            if (item.index == 37) gen_fatal_system_message(ENOENT, "item %d failed.\n", 37);
          },
          [&](const PipelineItem &) { ++finishes; });
    });
    EXPECT_EQ(status, 1) << threads;
    EXPECT_EQ(message_, "item 37 failed.\n\nSystem error message: No such file or directory.\n") << threads;
    EXPECT_EQ(finishes.load(), 37) << threads;
  }
}

// Workers claim consecutive items a batch at a time and run them in order; a failure in
// the middle of a batch still ends the run after exactly the items before it, and a stop
// from finish ends it at once, whatever the batches hold.
TEST_F(PipelineTest, BatchesOfConsecutiveItemsKeepTheOrderAndTheFailureAtItsPlace) {
  for (int batch : {1, 8, 32}) {
    std::mutex guard;
    std::vector<std::vector<int64_t>> runs(3);  // the items each worker ran, in its order
    std::vector<int64_t> order;
    pipeline_run(
        PipelinePlan{203, 3, 96, batch},
        [&](const PipelineItem &item) {
          std::lock_guard<std::mutex> lock(guard);
          runs[static_cast<size_t>(item.worker)].push_back(item.index);
        },
        [&](const PipelineItem &item) { order.push_back(item.index); });
    ASSERT_EQ(order.size(), 203u) << batch;
    for (int64_t i = 0; i < 203; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i) << batch;
    for (const std::vector<int64_t> &run : runs) {
      // Each batch starts at a multiple of the batch size and runs on without a gap.
      for (size_t i = 0; i < run.size(); ++i)
        EXPECT_TRUE(run[i] % batch == 0 || (i > 0 && run[i] == run[i - 1] + 1)) << batch << " " << run[i];
    }

    std::atomic<int> finishes{0};
    int status = expect_fatal([&] {
      pipeline_run(
          PipelinePlan{200, 3, 96, batch},
          [&](const PipelineItem &item) {
            if (item.index == 37) gen_fatal_message("item %d failed.\n", 37);
          },
          [&](const PipelineItem &) { ++finishes; });
    });
    EXPECT_EQ(status, 1) << batch;
    EXPECT_EQ(message_, "item 37 failed.\n") << batch;
    EXPECT_EQ(finishes.load(), 37) << batch;

    int64_t stopped = pipeline_run(
        PipelinePlan{200, 3, 96, batch}, [](const PipelineItem &) {},
        [](const PipelineItem &item) {
          if (item.index == 50) item.stop_here();
        });
    EXPECT_EQ(stopped, 50) << batch;
  }
}

TEST_F(PipelineTest, AStopOnAWorkerWritesItsLineOnlyWhenItsTurnComes) {
  std::string shown;
  int status = expect_fatal([&] {
    pipeline_run(
        PipelinePlan{100, 7, 16},
        [&](const PipelineItem &item) {
          item.mark_shown();
          if (item.index == 60) gen_stop(3, "\n<BR>stopped at %d", 60);
        },
        [&](const PipelineItem &item) { shown += "<" + std::to_string(item.index) + ">"; },
        [&](const PipelineItem &item) { shown += "[" + std::to_string(item.index) + "]"; });
  });
  EXPECT_EQ(status, 3);
  std::string expected;
  for (int i = 0; i < 60; ++i) expected += "<" + std::to_string(i) + ">";
  EXPECT_EQ(shown, expected + "[60]");
  EXPECT_EQ(out_, "\n<BR>stopped at 60");
}

TEST_F(PipelineTest, ASideTaskFailureWaitsUntilItIsReplayed) {
  std::atomic<bool> done_after{false};
  PipelineSideTask task([] { gen_fatal_message("side task failed.\n"); });
  ASSERT_FALSE(task.wait());
  done_after = true;  // the caller goes on; nothing was reported yet
  EXPECT_EQ(captured_message(), "");
  int status = expect_fatal([&] { task.replay(); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(message_, "side task failed.\n");
  EXPECT_TRUE(done_after);

  PipelineSideTask good([] {});
  EXPECT_TRUE(good.wait());
}

// A thread start the system refuses, after the first `allowed` starts.
std::atomic<int> starts_allowed{0};
std::atomic<int> starts_refused{0};
int limited_start(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *), void *argument) {
  if (starts_allowed.fetch_sub(1) <= 0) {
    ++starts_refused;
    return EAGAIN;
  }
  return pthread_create(thread, attributes, start, argument);
}

// Workers the system will not start are done without: the run goes on with those that
// started, or on the calling thread alone, and every item is finished in order.
TEST_F(PipelineTest, ThreadsThatCannotStartLeaveTheRunToTheOthers) {
  gen_syscalls.pthread_create_fn = limited_start;
  for (int allowed : {0, 1, 3}) {
    starts_allowed = allowed;
    starts_refused = 0;
    std::vector<int64_t> order;
    std::atomic<int> on_workers{0};
    std::atomic<int> highest_worker{0};
    int64_t finished = pipeline_run(
        PipelinePlan{300, 7, 32},
        [&](const PipelineItem &item) {
          if (item.pipeline != nullptr) ++on_workers;
          if (item.worker > highest_worker) highest_worker = item.worker;
        },
        [&](const PipelineItem &item) { order.push_back(item.index); });
    EXPECT_EQ(finished, 300) << allowed;
    ASSERT_EQ(order.size(), 300u) << allowed;
    for (int64_t i = 0; i < 300; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i) << allowed;
    EXPECT_EQ(starts_refused.load(), 1) << allowed;  // no start is tried after a refusal
    EXPECT_EQ(on_workers.load(), allowed == 0 ? 0 : 300) << allowed;
    EXPECT_LT(highest_worker.load(), allowed == 0 ? 1 : allowed) << allowed;
  }
}

// A side task without a thread runs its step at once; its failure ends the run there.
TEST_F(PipelineTest, ASideTaskWithoutAThreadRunsItsStepAtOnce) {
  gen_syscalls.pthread_create_fn = limited_start;
  starts_allowed = 0;
  bool ran = false;
  PipelineSideTask task([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(task.wait());

  int status = expect_fatal([] { PipelineSideTask failing([] { gen_fatal_message("side task failed.\n"); }); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(message_, "side task failed.\n");
}

TEST(PipelineThreads, TheEnvironmentSetsTheCount) {
  const char *saved = getenv("SCANBINDER_THREADS");
  std::string kept = saved != nullptr ? saved : "";
  setenv("SCANBINDER_THREADS", "3", 1);
  EXPECT_EQ(pipeline_threads(), 3);
  setenv("SCANBINDER_THREADS", "1000", 1);
  EXPECT_EQ(pipeline_threads(), kPipelineMaxThreads);
  for (const char *ignored : {"0", "-2", "x", ""}) {
    setenv("SCANBINDER_THREADS", ignored, 1);
    EXPECT_GE(pipeline_threads(), 1) << ignored;
  }
  if (saved != nullptr)
    setenv("SCANBINDER_THREADS", kept.c_str(), 1);
  else
    unsetenv("SCANBINDER_THREADS");
}

}  // namespace

namespace {

[[maybe_unused]] int64_t mapped_bytes() {
  FILE *statm = fopen("/proc/self/statm", "r");
  long long pages = 0;
  if (statm == nullptr) return -1;
  if (fscanf(statm, "%lld", &pages) != 1) pages = -1;
  fclose(statm);
  return pages * sysconf(_SC_PAGESIZE);
}

}  // namespace

// Under an address-space limit the default is what the room left holds: beside what the
// process maps and the single thread's reserve of 32 MiB, 4 MiB a worker, at least one.
TEST(PipelineThreads, AnAddressSpaceLimitBoundsTheDefault) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers map terabytes of shadow memory: an address-space limit cannot work under them";
#else
  unsetenv("SCANBINDER_THREADS");
  const int unlimited = pipeline_threads();
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  const struct {
    int64_t above_mapped_mib;
    int threads;
  } cases[] = {{0, 1}, {33, 1}, {42, 2}, {46, 3}};
  for (const auto &c : cases) {
    int64_t mapped = mapped_bytes();
    ASSERT_GT(mapped, 0);
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(mapped + (c.above_mapped_mib << 20));
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    int threads = pipeline_threads();
    ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
    EXPECT_EQ(threads, std::min(c.threads, unlimited)) << c.above_mapped_mib;
  }
#endif
}
