// The fixture of the tests that run the built program's verbs in a scratch installation
// of their own: the installation, and each verb run from its top directory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "harness/program_runner.h"

class ScratchInstallTest : public ::testing::Test {
 protected:
  RunResult verb(std::vector<std::string> args) const {
    Invocation invocation;
    invocation.args = std::move(args);
    invocation.cwd = install_.path();
    return run_program(invocation);
  }
  std::string config() const { return "--config=" + install_.config_dir(); }

  ScratchInstall install_;
};
