// What the command line makes of words that are not verbs, of no argument at a terminal,
// and of a standard output that cannot be written, end to end through the built program.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "driver/verbs.h"
#include "harness/program_runner.h"
#include "runs/mzxml/condensed_run.h"

namespace {

const std::string kUnwritable =
    "scanBinder: File write (write) failure. Filename = standard output. System error message: No space left on "
    "device.\n";

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_.write("data/run7/run7.2.2.2.pkl", "612.5\t300\t2\n100.004\t0.25\n200.5\t3\n");
    install_.write("data/run7/run7.3.3.3.pkl", "700.25\t400\t3\n150.5\t1.5\n");
    std::string data_file = install_.write("data/run.raw", "raw data of the run\n");
    write_condensed_run(install_.at("data/old.mzXML"), data_file,
                        {{"old.1.1.2.pkl", 500.25, 2, 1234.6, {{100.0, 10.0}, {200.125, 20.0}}}});
  }

  RunResult run(std::vector<std::string> args, const std::string &stdout_path = "") const {
    Invocation invocation;
    invocation.args = std::move(args);
    invocation.cwd = install_.path();
    invocation.stdout_path = stdout_path;
    return run_program(invocation);
  }

  std::string config() const { return "--config=" + install_.config_dir(); }

  ScratchInstall install_;
};

// A word where a verb's name should stand is a usage error that lists the verbs; names of
// files keep the browser and its own usage.
TEST_F(CommandLineTest, AWordThatIsNoVerbListsTheVerbs) {
  const std::string usage = "\n" + verb_help_text(Verb::none);
  const struct {
    std::vector<std::string> args;
    const char *word;
  } unknown[] = {
      {{"frob"}, "frob"},
      {{"condence", "data/run7"}, "condence"},
      {{"--quiet", "frob"}, "frob"},
      {{"Check", "data/old.mzXML"}, "Check"},
  };
  for (const auto &c : unknown) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.word;
    EXPECT_EQ(r.out, "") << c.word;
    EXPECT_EQ(r.err, std::string("scanBinder: unknown verb '") + c.word + "' (see scanBinder --help)\n" + usage)
        << c.word;
  }

  const struct {
    const char *name;
    int status;
    const char *out_start;
  } files[] = {
      {"run.txt", 1, " USAGE:  scanBinder somefile.mzXML scan#\n\n"},
      {"data/run7", 1, " USAGE:  scanBinder somefile.mzXML scan#\n\n"},
      {"mzXML", 1, " Entering interactive mode\n"},
      {"mzML", 1, " Entering interactive mode\n"},
  };
  for (const auto &c : files) {
    RunResult r = run({c.name});
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out.rfind(c.out_start, 0), 0u) << c.name << "\n" << r.out;
    EXPECT_EQ(r.err, "") << c.name;
  }
}

struct TerminalRun {
  std::string text;  // everything the program wrote to the terminal, "\r\n" for "\n"
  int status = -1;
};

// No argument, all three standard streams on one pseudo-terminal, the environment of
// the invocation.
TerminalRun run_on_terminal(const Invocation &invocation) {
  ProgramVectors vectors(invocation);
  TerminalRun run;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    if (!invocation.cwd.empty() && chdir(invocation.cwd.c_str()) != 0) _exit(126);
    execve(SCANBINDER_EXE, vectors.argv.data(), vectors.envp.data());
    _exit(127);
  }
  char buffer[4096];
  for (;;) {
    pollfd waiting{master, POLLIN, 0};
    if (poll(&waiting, 1, 20000) <= 0) break;
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the child has gone
    run.text.append(buffer, static_cast<size_t>(got));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::string as_on_terminal(const std::string &text) {
  std::string shown;
  for (char c : text) shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return shown;
}

// Typed at a shell, a bare scanBinder shows what it can do; a web server's run, which
// sets a CGI variable, still gets its page, whatever its standard input is.
TEST_F(CommandLineTest, NoArgumentAtATerminalPrintsTheUsage) {
  Invocation by_hand;
  by_hand.cwd = install_.lithbin();
  by_hand.env = {{"PATH", "/usr/bin:/bin"}};
  TerminalRun typed = run_on_terminal(by_hand);
  EXPECT_EQ(typed.status, 2);
  EXPECT_EQ(typed.text, as_on_terminal(verb_help_text(Verb::none)));

  for (const char *variable : {"GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=GET", "QUERY_STRING=", "CONTENT_LENGTH=0"}) {
    Invocation served = by_hand;
    std::string assignment = variable;
    size_t equals = assignment.find('=');
    served.env[assignment.substr(0, equals)] = assignment.substr(equals + 1);
    TerminalRun page = run_on_terminal(served);
    EXPECT_EQ(page.status, 1) << variable;
    EXPECT_NE(page.text.find("Neither of the environment variables QUERY_STRING or CONTENT_LENGTH"), std::string::npos)
        << variable << "\n" << page.text;
  }
}

// Every verb (and the browser) that cannot write its answer says so on standard error,
// with status 1; the same runs on a pipe say nothing there.
TEST_F(CommandLineTest, AnUnwritableStandardOutputIsSaidOnStandardError) {
  ASSERT_EQ(run({"condense", "--quiet", config(), "data/run7"}).status, 0);
  const std::vector<std::vector<std::string>> runs = {
      {"--help"},
      {"--version"},
      {"expand", "--help"},
      {"condense", "--quiet", config(), "data/run7", "-o", "data/again.mzXML"},
      {"expand", "--quiet", "data/run7.mzXML", "-d", "data/out"},
      {"view", config(), "data/run7/run7.3.3.3.pkl"},
      {"check", "data/run7.mzXML"},
      {"browse", "data/old.mzXML"},
      {"data/old.mzXML"},
  };
  for (const std::vector<std::string> &args : runs) {
    RunResult good = run(args);
    EXPECT_EQ(good.status, 0) << args[0] << "\n" << good.err;
    EXPECT_EQ(good.err, "") << args[0];
    EXPECT_NE(good.out, "") << args[0];

    RunResult full = run(args, "/dev/full");
    EXPECT_EQ(full.status, 1) << args[0];
    EXPECT_EQ(full.err, kUnwritable) << args[0];
  }
}

}  // namespace
