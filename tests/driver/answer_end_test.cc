// An answer that cannot be delivered is a failed run: the built program, with its
// standard output on a full device or on a pipe nobody reads, ends with status 1 (never
// 0, never killed by SIGPIPE), in the CGI setting and at the console alike.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness/program_runner.h"
#include "runs/mzxml/condensed_run.h"

namespace {

struct Ended {
  int status = -1;
  bool signaled = false;
};

// Runs the program as run_program does, but with standard output on stdout_fd, standard
// input from stdin_path and standard error discarded. SIGPIPE has its default action in
// the child, as under a web server, so only the program's own handling keeps it alive.
Ended run_with_stdout(const Invocation &invocation, int stdout_fd, const std::string &stdin_path) {
  ProgramVectors vectors(invocation);

  pid_t pid = fork();
  if (pid == 0) {
    int in = open(stdin_path.c_str(), O_RDONLY);
    int null = open("/dev/null", O_WRONLY);
    if (in < 0 || null < 0) _exit(125);
    dup2(in, 0);
    dup2(stdout_fd, 1);
    dup2(null, 2);
    signal(SIGPIPE, SIG_DFL);
    if (!invocation.cwd.empty() && chdir(invocation.cwd.c_str()) != 0) _exit(126);
    execve(SCANBINDER_EXE, vectors.argv.data(), vectors.envp.data());
    _exit(127);
  }
  Ended ended;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return ended;
  ended.signaled = WIFSIGNALED(status);
  ended.status = ended.signaled ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return ended;
}

class AnswerEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_.write("D/x.pkl", "500.25\t1234.6\t2\n100\t10\n200.126\t20.04\n");
    std::string data_file = install_.write("run.raw", "raw data of the run\n");
    write_condensed_run(install_.at("run.mzXML"), data_file,
                        {{"a.pkl", 500.25, 2, 1234.6, {{100.0, 10.0}, {200.125, 20.0}}}});
    install_.write("answers", "1\nq\n");
    install_.mkdir("pkl");
    install_.write("pkl/a.pkl", "500.25\t1234.6\t2\n100.0\t10\n");
  }

  struct Case {
    const char *what;
    Invocation invocation;
  };

  std::vector<Case> cases() const {
    Invocation browser;
    browser.args = {install_.at("run.mzXML")};
    browser.env = {{"PATH", "/usr/bin:/bin"}};
    return {
        {"viewer answer", install_.cgi_get("sifterMode=Scan-Binder&sifterDataFilename=D/x.pkl&LCMode=0")},
        {"browser dump", browser},
        {"condensing page",
         install_.cgi_get("sifterMode=Scan-Binder&queryFiles=a.pkl&queryDir=pkl/&logFileDir=pkl/"
                          "&output_filename=run2.mzXML&sifterDataFilename=run.raw")},
    };
  }

  ScratchInstall install_;
};

TEST_F(AnswerEndTest, AFullDeviceEndsTheRunWithStatusOne) {
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  for (const auto &c : cases()) {
    // Delivered, the same run succeeds: the failure is the device's alone.
    Invocation delivered = c.invocation;
    delivered.stdin_text = read_file(install_.at("answers"));
    RunResult r = run_program(delivered);
    ASSERT_EQ(r.status, 0) << c.what << "\n" << r.out;
    ASSERT_FALSE(r.out.empty()) << c.what;

    Ended ended = run_with_stdout(c.invocation, full, install_.at("answers"));
    EXPECT_FALSE(ended.signaled) << c.what;
    EXPECT_EQ(ended.status, 1) << c.what;
  }
  close(full);
}

TEST_F(AnswerEndTest, APipeNobodyReadsEndsTheRunWithStatusOne) {
  for (const auto &c : cases()) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    Ended ended = run_with_stdout(c.invocation, fds[1], install_.at("answers"));
    close(fds[1]);
    EXPECT_FALSE(ended.signaled) << c.what;
    EXPECT_EQ(ended.status, 1) << c.what;
  }
}

}  // namespace
