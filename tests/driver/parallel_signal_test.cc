// A parallel expansion over files already there, ended by a signal while its workers hold
// written files under temporary names: every catchable signal that ends a process leaves
// no temporary file, whichever thread it falls on, and the run ends as the signal ends a
// process. The run is held by its own page, which the test does not read.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "harness/program_runner.h"

namespace {

constexpr int kScans = 400;

// Read while the run renames its files: names may go between the listing and a look.
std::vector<std::string> temporaries_in(const std::string &dir) {
  std::vector<std::string> found;
  DIR *listing = opendir(dir.c_str());
  if (listing == nullptr) return found;
  while (const dirent *entry = readdir(listing))
    if (strncmp(entry->d_name, ".scanBinder-", 12) == 0) found.push_back(entry->d_name);
  closedir(listing);
  std::sort(found.begin(), found.end());
  return found;
}

class ParallelSignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_.mkdir("data/pkl");
    install_.mkdir("data/out");
    install_.write("data/run.raw", "raw data of the run\n");
    std::string list;
    for (int i = 0; i < kScans; ++i) {
      // Long names fill the page's pipe after a few hundred lines.
      std::string name = "scan" + std::to_string(i) + "." + std::string(150, 'n') + ".pkl";
      install_.write("data/pkl/" + name, "500.25\t1234.6\t2\n100\t10\n200.126\t20.04\n300.5\t7\n");
      list += name + "\n";
    }
    install_.write("data/list.txt", list);
    RunResult condensed = run_program(install_.cgi_get(
        "sifterMode=Scan-Binder&queryFilesListFile=data/list.txt&queryDir=data/pkl/&logFileDir=data/"
        "&output_filename=run.mzXML&sifterDataFilename=data/run.raw"));
    ASSERT_EQ(condensed.status, 0) << condensed.out;
    // Every name is taken: each file is written under a temporary name and renamed.
    RunResult first = run_program(install_.cgi_get(query()));
    ASSERT_EQ(first.status, 0) << first.out;
  }

  static std::string query() {
    return "sifterMode=Scan-Binder&sifterDataFilename=data/run.mzXML&logFileDir=data/out/";
  }

  // The expansion at seven threads with its page on a pipe the test holds.
  pid_t start(int *page) const {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    Invocation invocation;
    invocation.env = {{"QUERY_STRING", query()}, {"PATH", "/usr/bin:/bin"}, {"SCANBINDER_THREADS", "7"}};
    ProgramVectors vectors(invocation);
    std::string lithbin = install_.lithbin();
    pid_t pid = fork();
    if (pid == 0) {
      for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
      dup2(fds[1], 1);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 2);
      close(fds[0]);
      close(fds[1]);
      if (chdir(lithbin.c_str()) != 0) _exit(126);
      execve(SCANBINDER_EXE, vectors.argv.data(), vectors.envp.data());
      _exit(127);
    }
    close(fds[1]);
    *page = fds[0];
    return pid;
  }

  ScratchInstall install_;
};

TEST_F(ParallelSignalTest, EveryEndingSignalLeavesNoTemporaryFile) {
  const std::string out = install_.at("data/out");
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2}) {
    SCOPED_TRACE(strsignal(signal_number));
    int page = -1;
    pid_t pid = start(&page);
    ASSERT_GT(pid, 0);
    bool held = false;
    for (int i = 0; i < 2000 && !held; ++i) {
      held = !temporaries_in(out).empty();
      if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(held) << "no temporary file appeared";
    kill(pid, signal_number);
    // Read the page out, so that nothing holds the run once the signal is taken.
    char buffer[65536];
    while (read(page, buffer, sizeof buffer) > 0) {
    }
    close(page);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << "status " << status;
    EXPECT_EQ(temporaries_in(out), std::vector<std::string>{});
    EXPECT_EQ(list_files(out).size(), static_cast<size_t>(kScans));
  }
}

}  // namespace
