#include "harness/program_runner.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// The leak checker's settings for the suite: memory the program keeps until it ends on
// purpose is listed in tests/sanitizer/lsan.supp with the reason; every other block not
// released is a leak. The test process reads them through the hook below, the program
// it runs through its environment (run_program).
#define SCANBINDER_LEAK_OPTIONS \
  "suppressions=" SCANBINDER_SOURCE_DIR "/tests/sanitizer/lsan.supp:print_suppressions=0"

extern "C" const char *__lsan_default_options() { return SCANBINDER_LEAK_OPTIONS; }

namespace {

const std::string kLeakOptions = SCANBINDER_LEAK_OPTIONS;

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

namespace {

// A header block is lines of "Name: value" up to the first empty line; output that does
// not start so keeps it all in out, where a test expecting the answer sees it.
void split_cgi_header(RunResult *result) {
  const std::string &raw = result->raw;
  size_t end = raw.find("\n\n");
  if (end == std::string::npos) return;
  for (size_t line = 0; line < end;) {
    size_t next = raw.find('\n', line);
    if (next > end) next = end;
    size_t colon = raw.find(": ", line);
    if (colon == std::string::npos || colon >= next || colon == line) return;
    for (size_t i = line; i < colon; ++i)
      if (!isalnum(static_cast<unsigned char>(raw[i])) && raw[i] != '-') return;
    line = next + 1;
  }
  result->header = raw.substr(0, end + 2);
  result->out = raw.substr(end + 2);
}

}  // namespace

std::vector<std::string> program_environment(const Invocation &invocation) {
  std::vector<std::string> env_text;
  for (auto &[k, v] : invocation.env) env_text.push_back(k + "=" + v);
  // The sanitizer settings of the test run are the harness's, not the program's input:
  // they pass through so that a sanitized program is judged as the suite is. The leak
  // checker always starts from the suite's suppressions; settings of the run come after
  // them and so win for every option they name.
  for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (invocation.env.count(name) != 0) continue;
    const char *value = std::getenv(name);
    std::string setting = value != nullptr ? value : "";
    if (std::string(name) == "LSAN_OPTIONS") setting = kLeakOptions + (setting.empty() ? "" : ":" + setting);
    if (!setting.empty()) env_text.push_back(std::string(name) + "=" + setting);
  }
  // So does the thread count the suite is run at (and the thread checker's settings):
  // the whole suite runs at one thread and at several.
  for (const char *name : {"SCANBINDER_THREADS", "TSAN_OPTIONS"}) {
    const char *value = std::getenv(name);
    if (invocation.env.count(name) == 0 && value != nullptr) env_text.push_back(std::string(name) + "=" + value);
  }
  return env_text;
}

ProgramVectors::ProgramVectors(const Invocation &invocation)
    : argv_text{invocation.argv0}, env_text(program_environment(invocation)) {
  argv_text.insert(argv_text.end(), invocation.args.begin(), invocation.args.end());
  for (std::string &a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string &e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
}

RunResult run_program(const Invocation &invocation) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
    throw std::runtime_error("pipe failed");

  ProgramVectors vectors(invocation);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (!invocation.stdout_path.empty()) {
      int out = open(invocation.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (out < 0 || dup2(out, 1) < 0) _exit(125);
    }
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      close(fd);
    if (!invocation.cwd.empty() && chdir(invocation.cwd.c_str()) != 0) _exit(126);
    if (invocation.file_size_limit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit{static_cast<rlim_t>(invocation.file_size_limit),
                          static_cast<rlim_t>(invocation.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (invocation.address_space_limit >= 0) {
      struct rlimit limit{static_cast<rlim_t>(invocation.address_space_limit),
                          static_cast<rlim_t>(invocation.address_space_limit)};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
    }
    execve(invocation.exe.empty() ? SCANBINDER_EXE : invocation.exe.c_str(), vectors.argv.data(), vectors.envp.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  signal(SIGPIPE, SIG_IGN);
  set_nonblocking(in_pipe[1]);

  RunResult result;
  size_t written = 0;
  bool in_open = true;
  if (invocation.stdin_text.empty()) {
    close(in_pipe[1]);
    in_open = false;
  }
  bool out_open = true, err_open = true;
  char buffer[65536];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(invocation.timeout_ms);
  while (out_open || err_open) {
    int wait_ms = -1;
    if (invocation.timeout_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        if (!result.timed_out) kill(pid, SIGKILL);
        result.timed_out = true;
        wait_ms = 100;  // the pipes close once the process is gone
      } else {
        wait_ms = static_cast<int>(left.count()) + 1;
      }
    }
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out_pipe[0], POLLIN, 0});
    if (err_open) fds.push_back({err_pipe[0], POLLIN, 0});
    if (in_open) fds.push_back({in_pipe[1], POLLOUT, 0});
    if (poll(fds.data(), fds.size(), wait_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (auto &p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in_pipe[1]) {
        ssize_t n = write(in_pipe[1], invocation.stdin_text.data() + written, invocation.stdin_text.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        if (n < 0 && errno != EAGAIN) written = invocation.stdin_text.size();
        if (written >= invocation.stdin_text.size()) {
          close(in_pipe[1]);
          in_open = false;
        }
        continue;
      }
      ssize_t n = read(p.fd, buffer, sizeof buffer);
      if (n > 0) {
        (p.fd == out_pipe[0] ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        close(p.fd);
        (p.fd == out_pipe[0] ? out_open : err_open) = false;
      }
    }
  }
  if (in_open) close(in_pipe[1]);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signaled = true;
    result.status = 128 + WTERMSIG(wstatus);
  }
  result.raw = result.out;
  if (invocation.cgi) split_cgi_header(&result);
  return result;
}

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "scanbinder-test-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Restore permissions a test may have taken away so the tree can be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

std::string ScratchDir::at(const std::string &relative) const { return path_ + "/" + relative; }

std::string ScratchDir::write(const std::string &relative, const std::string &bytes) const {
  std::string full = at(relative);
  fs::create_directories(fs::path(full).parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + full);
  return full;
}

std::string ScratchDir::mkdir(const std::string &relative) const {
  std::string full = at(relative);
  fs::create_directories(full);
  return full;
}

ScratchInstall::ScratchInstall() {
  mkdir("lithbin");
  mkdir("msparams_lith");
  for (const char *name : {"vrconfig.xml", "usermod.txt"}) {
    std::string from = source_path(std::string("config/msparams_lith/") + name);
    if (file_exists(from)) fs::copy_file(from, at(std::string("msparams_lith/") + name));
  }
}

Invocation ScratchInstall::cgi_get(const std::string &query) const {
  Invocation invocation;
  invocation.cwd = lithbin();
  invocation.cgi = true;
  invocation.env = {{"QUERY_STRING", query}, {"PATH", "/usr/bin:/bin"}};
  return invocation;
}

Invocation ScratchInstall::cgi_post(const std::string &body) const {
  Invocation invocation;
  invocation.cwd = lithbin();
  invocation.cgi = true;
  invocation.env = {{"CONTENT_LENGTH", std::to_string(body.size())}, {"PATH", "/usr/bin:/bin"}};
  invocation.stdin_text = body;
  return invocation;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool file_exists(const std::string &path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

std::vector<std::string> list_files(const std::string &dir) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(dir, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_regular_file(ignored)) names.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string source_path(const std::string &relative) {
  return std::string(SCANBINDER_SOURCE_DIR) + "/" + relative;
}

std::string data_path(const std::string &relative) { return source_path("tests/data/" + relative); }

std::string compare_golden(const std::string &name, const std::string &actual) {
  std::string path = source_path("tests/golden/" + name);
  const char *regenerate = std::getenv("SCANBINDER_REGENERATE");
  if (regenerate != nullptr && std::string(regenerate) == "1") {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(actual.data(), static_cast<std::streamsize>(actual.size()));
    return "";
  }
  if (!file_exists(path)) return "golden file missing: " + path + " (run with SCANBINDER_REGENERATE=1)";
  std::string expected = read_file(path);
  if (expected == actual) return "";
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  std::ostringstream why;
  why << "differs from " << path << " at byte " << at << " (expected " << expected.size()
      << " bytes, got " << actual.size() << "); got near there: \""
      << actual.substr(at > 40 ? at - 40 : 0, 120) << "\"";
  return why.str();
}
