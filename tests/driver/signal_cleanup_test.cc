// A condensing run ended by a signal while its output is still a temporary file removes
// that file and ends as the signal ends a process; after SIGKILL, which no program can
// catch, the next run writing into the directory removes the stale file.
//
// The run is held mid-write by its own page: the job prints one line per scan while it
// writes the scans, and the test does not read the pipe, so the run blocks once the pipe
// is full, with its temporary file open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "harness/program_runner.h"

namespace {

constexpr int kScans = 600;

class SignalCleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_.mkdir("data/pkl");
    install_.write("data/run.raw", "raw data of the run\n");
    std::string list;
    for (int i = 0; i < kScans; ++i) {
      // Long names fill the page's pipe after a few hundred lines.
      std::string name = "scan" + std::to_string(i) + "." + std::string(150, 'n') + ".pkl";
      install_.write("data/pkl/" + name, "500.25\t1234.6\t2\n100\t10\n200.126\t20.04\n300.5\t7\n");
      list += name + "\n";
    }
    install_.write("data/list.txt", list);
  }

  std::string query() const {
    return "sifterMode=Scan-Binder&queryFilesListFile=data/list.txt&queryDir=data/pkl/&logFileDir=data/"
           "&output_filename=run.mzXML&sifterDataFilename=data/run.raw";
  }

  // Starts the condensing run with its page on a pipe the test holds; every signal of the
  // test at its default disposition. file_size_limit >= 0 sets RLIMIT_FSIZE.
  pid_t start(int *page, long file_size_limit = -1) const {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    Invocation invocation;
    invocation.env = {{"QUERY_STRING", query()}, {"PATH", "/usr/bin:/bin"}};
    ProgramVectors vectors(invocation);
    std::string lithbin = install_.lithbin();
    pid_t pid = fork();
    if (pid == 0) {
      for (int s : {SIGTERM, SIGHUP, SIGINT, SIGPIPE, SIGXFSZ}) signal(s, SIG_DFL);
      dup2(fds[1], 1);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 2);
      close(fds[0]);
      close(fds[1]);
      if (file_size_limit >= 0) {
        struct rlimit limit{static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (chdir(lithbin.c_str()) != 0) _exit(126);
      execve(SCANBINDER_EXE, vectors.argv.data(), vectors.envp.data());
      _exit(127);
    }
    close(fds[1]);
    *page = fds[0];
    return pid;
  }

  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    for (const std::string &name : list_files(install_.at("data")))
      if (name.find(".scanBinder-") != std::string::npos) found.push_back(name);
    return found;
  }

  bool wait_for_temporary() const {
    for (int i = 0; i < 1000; ++i) {
      if (!temporaries().empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The wait status, or -1 when the run did not end within ten seconds (it is killed).
  static int finish(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }

  static void drain(int fd) {
    char buffer[65536];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
  }

  ScratchInstall install_;
};

TEST_F(SignalCleanupTest, EveryCatchableEndingSignalRemovesTheTemporaryFile) {
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal_number));
    int page = -1;
    pid_t pid = start(&page);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_temporary()) << "the run never opened its output";
    kill(pid, signal_number);
    int status = finish(pid);
    if (page >= 0) close(page);
    ASSERT_NE(status, -1) << "the run did not end";
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, signal_number);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    EXPECT_FALSE(file_exists(install_.at("data/run.mzXML")));
  }
}

// The answer ignores SIGPIPE, so a reader that goes away shows as a write error: the
// run ends with status 1, its output complete or absent, never a temporary file; a
// SIGPIPE sent on its own changes nothing.
TEST_F(SignalCleanupTest, AReaderThatGoesAwayLeavesNoTemporaryFile) {
  int page = -1;
  pid_t pid = start(&page);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for_temporary());
  kill(pid, SIGPIPE);
  close(page);
  int status = finish(pid);
  ASSERT_NE(status, -1) << "the run did not end";
  EXPECT_FALSE(WIFSIGNALED(status));
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
  if (file_exists(install_.at("data/run.mzXML"))) {
    std::string bytes = read_file(install_.at("data/run.mzXML"));
    EXPECT_EQ(bytes.substr(bytes.size() - 9), "</mzXML>\n");
  }
}

TEST_F(SignalCleanupTest, FileSizeLimitSignalRemovesTheTemporaryFile) {
  int page = -1;
  pid_t pid = start(&page, 20000);
  ASSERT_GT(pid, 0);
  std::thread reader([page] { drain(page); });
  int status = finish(pid);
  reader.join();
  close(page);
  ASSERT_NE(status, -1) << "the run did not end";
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, SIGXFSZ);
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
  EXPECT_FALSE(file_exists(install_.at("data/run.mzXML")));
}

TEST_F(SignalCleanupTest, AfterSigkillTheNextRunRemovesTheStaleTemporaryFile) {
  int page = -1;
  pid_t pid = start(&page);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for_temporary());
  kill(pid, SIGKILL);
  ASSERT_NE(finish(pid), -1);
  close(page);
  std::vector<std::string> stale = temporaries();
  ASSERT_EQ(stale.size(), 1u) << "SIGKILL cannot be caught: its temporary file stays";

  // Files that are not the stale temporaries of a dead run stay: one whose writer holds
  // its lock (this test; its process id names no process here, as for a writer in
  // another container or on another host), one of another naming, and an ordinary file.
  std::string live = ".scanBinder-1-abcdef";
  install_.write("data/" + live, "live");
  int held = open(install_.at("data/" + live).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(held, F_OFD_SETLK, &lock), 0);
  install_.write("data/.scanBinder-XXXXXX", "other");
  install_.write("data/.scanBinder-notes", "other");

  Invocation next = install_.cgi_get(query());
  next.timeout_ms = 20000;
  RunResult r = run_program(next);
  close(held);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(file_exists(install_.at("data/run.mzXML")));
  EXPECT_EQ(temporaries(), (std::vector<std::string>{live, ".scanBinder-XXXXXX", ".scanBinder-notes"}));
}

}  // namespace
