// Counting the bytes the program takes from files: while the fixture is set up, every
// stream opened through the system-call table reads through a counting layer, stream
// read-ahead included.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "support/syscalls.h"

class CountedReads : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Bytes read since SetUp (or the last reset).
  static int64_t bytes_read();
  static void reset();
  // Runs write (which makes fixture files) through the table as it was, uncounted.
  template <typename Write>
  void write_uncounted(Write write) {
    GenSyscalls counting = gen_syscalls;
    gen_syscalls = saved_;
    write();
    gen_syscalls = counting;
  }

 private:
  GenSyscalls saved_{};
};
