// Runs the built scanBinder as a subprocess and collects what it did: its standard
// output, its exit status, and the files it left behind.
#pragma once

#include <map>
#include <string>
#include <vector>

struct Invocation {
  std::vector<std::string> args;             // after argv[0]
  std::map<std::string, std::string> env;    // the whole environment; nothing is inherited
                                             // but the sanitizer settings of the test run
  std::string cwd;                           // empty: the test's own directory
  std::string stdin_text;
  std::string argv0 = "scanBinder";
  int file_size_limit = -1;                  // RLIMIT_FSIZE in bytes; SIGXFSZ is ignored
  int timeout_ms = -1;                       // killed (SIGKILL) once this has passed; -1 never
  long long address_space_limit = -1;        // RLIMIT_AS in bytes (ulimit -v); -1 none
  std::string stdout_path;                   // non-empty: standard output is this file
                                             // (e.g. /dev/full), opened for writing
  std::string exe;                           // empty: the built scanBinder
  bool cgi = false;                          // a CGI run: its header block is split off
};

struct RunResult {
  std::string raw;        // standard output, all of it
  std::string header;     // a CGI run's header block, through its blank line; else empty
  std::string out;        // standard output after the header block
  std::string err;        // standard error
  int status = -1;        // exit status, or 128 + signal number when killed by a signal
  bool signaled = false;
  bool timed_out = false; // killed at the invocation's timeout
};

RunResult run_program(const Invocation &invocation);

// The whole environment run_program gives the program ("NAME=value" texts): the
// invocation's own, then the sanitizer settings (with the suite's leak suppressions) and
// the thread count of the test run, for tests that start the program themselves.
std::vector<std::string> program_environment(const Invocation &invocation);

// What execve takes for an invocation (its argv0 and args, program_environment), made
// before a fork; the pointers lead into the texts, so the object neither copies nor moves.
struct ProgramVectors {
  explicit ProgramVectors(const Invocation &invocation);
  ProgramVectors(const ProgramVectors &) = delete;
  ProgramVectors &operator=(const ProgramVectors &) = delete;
  std::vector<std::string> argv_text, env_text;
  std::vector<char *> argv, envp;
};

// A scratch directory removed when the object goes away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const std::string &path() const { return path_; }
  // path()/relative
  std::string at(const std::string &relative) const;
  // Writes bytes to path()/relative, creating parent directories.
  std::string write(const std::string &relative, const std::string &bytes) const;
  std::string mkdir(const std::string &relative) const;

 private:
  std::string path_;
};

// A scratch installation as a web server would run it: ROOT/lithbin holds the program's
// working directory and ROOT/msparams_lith the shipped configuration.
class ScratchInstall : public ScratchDir {
 public:
  ScratchInstall();
  std::string lithbin() const { return at("lithbin"); }
  std::string config_dir() const { return at("msparams_lith"); }
  // A CGI run: no arguments, cwd lithbin, QUERY_STRING set to query.
  Invocation cgi_get(const std::string &query) const;
  // A CGI run with the request as a body of CONTENT_LENGTH bytes.
  Invocation cgi_post(const std::string &body) const;
};

std::string read_file(const std::string &path);
bool file_exists(const std::string &path);
// Names of the regular files below dir, relative to it, sorted.
std::vector<std::string> list_files(const std::string &dir);

// The repository's source tree, and the test data kept in it (tests/data: samples/ holds
// runs and peak lists written by other programs, schema/ the mzXML schemas).
std::string source_path(const std::string &relative);
std::string data_path(const std::string &relative);

// Compares actual with the golden file tests/golden/<name>; with SCANBINDER_REGENERATE=1
// in the environment, rewrites the golden file instead. Returns "" when they match, else
// a description of the first difference.
std::string compare_golden(const std::string &name, const std::string &actual);
