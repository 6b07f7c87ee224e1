// The ordered pipeline in-process: finish in index order within the window, and a failure
// on a worker replayed at its place in the order, with every later item left unfinished.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "harness/fatal_capture.h"
#include "support/gen.h"
#include "support/pipeline.h"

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
