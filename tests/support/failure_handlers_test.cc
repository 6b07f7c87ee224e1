// The C++ library's ways of ending a run go through the fatal path: memory operator new
// cannot have, on the calling thread and on a worker of the pipeline alike, and an
// exception nothing caught.
#include <gtest/gtest.h>

#include <cstddef>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/fatal_capture.h"
#include "support/failure_handlers.h"
#include "support/pipeline.h"

namespace {

class FailureHandlersTest : public FatalTest {
 protected:
  void SetUp() override {
    FatalTest::SetUp();
    saved_terminate_ = std::get_terminate();
    gen_install_failure_handlers();
  }
  void TearDown() override {
    std::set_new_handler(nullptr);
    std::set_terminate(saved_terminate_);
    FatalTest::TearDown();
  }

  std::terminate_handler saved_terminate_ = nullptr;
};

// More than any system gives: malloc refuses it at once.
[[maybe_unused]] void ask_too_much() {
  volatile size_t huge = size_t{1} << 62;
  std::vector<char> block(huge);
  block[0] = 1;
}

TEST_F(FailureHandlersTest, MemoryThatCannotBeHadEndsTheRunThroughTheFatalPath) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' operator new reports the failure itself and never calls the handler";
#else
  const char *const message = "Memory allocation (new) failure.\nFunction: operator new\n";
  EXPECT_EQ(expect_fatal(ask_too_much), 1);
  EXPECT_EQ(message_, message);

  // On a worker: recorded, and replayed when the order reaches the item.
  std::vector<int64_t> finished;
  int status = expect_fatal([&] {
    pipeline_run(
        PipelinePlan{40, 4, 8},
        [](const PipelineItem &item) {
          if (item.index == 17) ask_too_much();
        },
        [&](const PipelineItem &item) { finished.push_back(item.index); });
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(message_, message);
  EXPECT_EQ(finished.size(), 17u);
#endif
}

TEST_F(FailureHandlersTest, AnExceptionNothingCaughtEndsTheRunWithItsText) {
  int status = expect_fatal([] {
    try {
      throw std::length_error("vector::reserve");
    } catch (...) {
      std::get_terminate()();
    }
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(message_, "Internal failure: uncaught exception.\nFunction: std::terminate\nException: vector::reserve.\n");

  status = expect_fatal([] { std::get_terminate()(); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(message_, "Internal failure: uncaught exception.\nFunction: std::terminate\nException: unknown exception.\n");
}

}  // namespace
