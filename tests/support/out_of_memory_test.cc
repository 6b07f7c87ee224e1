// Memory operator new cannot have ends the run through the fatal path, on the calling
// thread and on a worker of the pipeline alike, instead of an uncaught std::bad_alloc.
#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "harness/fatal_capture.h"
#include "support/out_of_memory.h"
#include "support/pipeline.h"

namespace {

class OutOfMemoryTest : public FatalTest {
 protected:
  void SetUp() override {
    FatalTest::SetUp();
    gen_install_out_of_memory_handler();
  }
  void TearDown() override {
    std::set_new_handler(nullptr);
    FatalTest::TearDown();
  }
};

// More than any system gives: malloc refuses it at once.
[[maybe_unused]] void ask_too_much() {
  volatile size_t huge = size_t{1} << 62;
  std::vector<char> block(huge);
  block[0] = 1;
}

const char *const kMessage = "Memory allocation (new) failure.\nFunction: operator new\n";

TEST_F(OutOfMemoryTest, EndsTheRunThroughTheFatalPath) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' operator new reports the failure itself and never calls the handler";
#else
  EXPECT_EQ(expect_fatal(ask_too_much), 1);
  EXPECT_EQ(message_, kMessage);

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
  EXPECT_EQ(message_, kMessage);
  EXPECT_EQ(finished.size(), 17u);
#endif
}

}  // namespace
