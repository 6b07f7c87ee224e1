#include "support/pending_temporaries.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "harness/program_runner.h"

namespace {

// Threads take entries at once, well past the first block of the table, while it grows;
// the entries given back leave their files alone, every other file goes at the end.
TEST(PendingTemporariesConcurrency, EntriesOfManyThreadsPastOneBlockAreAllRemoved) {
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  ScratchDir dir;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) dir.write("t" + std::to_string(t) + "-" + std::to_string(i), "x");
  int directory = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, directory] {
      for (int i = 0; i < kEach; ++i) {
        std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
        PendingTemporary *entry = pending_remember(directory, name.c_str());
        // Every other thread gives its odd entries back, as a renamed file's are.
        if (t % 2 == 1 && i % 2 == 1) pending_forget(entry);
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  pending_remove_all();
  std::vector<std::string> left;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) {
      std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
      bool given_back = t % 2 == 1 && i % 2 == 1;
      if (file_exists(dir.at(name)) != given_back) left.push_back(name);
    }
  close(directory);
  EXPECT_TRUE(left.empty()) << left.size() << " wrong, the first " << left.front();
}

}  // namespace
