// The command-line verbs end to end through the built program: each verb on a generated
// run with its exact output, the same bytes as the CGI job it stands for, help and usage
// errors, one plain line for every kind of bad input, and the progress bar on a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "driver/verbs.h"
#include "harness/cgi_request.h"
#include "harness/program_runner.h"
#include "harness/text_helpers.h"

namespace {

namespace fs = std::filesystem;

// A generated run in an installation: gen/run5/ holds the PKL files, among them two whose
// natural order differs from their byte order, and gen/run.raw the raw data file.
class VerbsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string out;
    ASSERT_EQ(run_command("python3 '" + source_path("scripts/generate_pkl_run.py") + "' '" + install_.at("gen") +
                              "' --run run5 --spectra 6 --peaks 12 --seed 5",
                          &out),
              0)
        << out;
    install_.write("gen/run5/run5.2.2.2.pkl", "612.5\t300\t2\n100.004\t0.25\n200.5\t3\n");
    install_.write("gen/run5/run5.10.10.2.pkl", "700.25\t400\t3\n150.5\t1.5\n");
    install_.write("gen/run.raw", "raw data of run 5");
    // Natural order, as the directory form takes them.
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(install_.at("gen/run5"))) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
      return natural_less(a, b);
    });
    for (const std::string &name : names) natural_list_ += name + "\n";
    install_.write("gen/natural.list", natural_list_);
    names_ = names;
  }

  static bool natural_less(const std::string &a, const std::string &b) {
    // run5.N.N.2.pkl and run5.NNNN.NNNN.c.pkl: compare the first number, then the rest.
    auto number = [](const std::string &s) { return std::stol(s.substr(5)); };
    if (number(a) != number(b)) return number(a) < number(b);
    return a < b;
  }

  // A verb run from the installation's root with its configuration given.
  RunResult verb(std::vector<std::string> args) const {
    Invocation invocation;
    invocation.args = std::move(args);
    invocation.cwd = install_.path();
    return run_program(invocation);
  }

  RunResult cgi(const CgiRequest &request) const { return run_cgi_request(install_, request); }

  std::string config() const { return "--config=" + install_.config_dir(); }

  ScratchInstall install_;
  std::string natural_list_;
  std::vector<std::string> names_;
};

TEST_F(VerbsTest, CondenseWritesTheBytesOfTheCgiJobForEachForm) {
  ASSERT_EQ(names_.size(), 8u);
  EXPECT_EQ(names_[0], "run5.2.2.2.pkl");
  EXPECT_EQ(names_[1], "run5.10.10.2.pkl");
  RunResult job =
      cgi(condense_request("queryFilesListFile=gen/natural.list", "gen/run5/", "gen/", "cgi.mzXML", "gen/run.raw"));
  ASSERT_EQ(job.status, 0) << job.out.substr(0, 1000);
  std::string expected = read_file(install_.at("gen/cgi.mzXML"));

  std::string pkl_args;
  std::vector<std::string> files;
  for (const std::string &name : names_) files.push_back("gen/run5/" + name);
  struct Case {
    const char *form;
    std::vector<std::string> args;
  } cases[] = {
      {"directory", {"condense", config(), "--data", "gen/run.raw", "-o", "gen/verb.mzXML", "gen/run5"}},
      {"directory/", {"condense", config(), "--data", "gen/run.raw", "-o", "gen/verb.mzXML", "gen/run5/"}},
      {"list", {"condense", config(), "--data=gen/run.raw", "--list", "gen/natural.list", "-o", "gen/verb.mzXML"}},
      {"files", {"condense", config(), "--data", "gen/run.raw", "-o", "gen/verb.mzXML"}},
  };
  cases[3].args.insert(cases[3].args.end(), files.begin(), files.end());
  // The list form reads its names beside the list: gen/, so the list names gen/run5's
  // files through a list kept in gen/run5.
  install_.write("gen/run5/natural.list", natural_list_);
  cases[2].args[4] = "gen/run5/natural.list";
  for (const Case &c : cases) {
    fs::remove(install_.at("gen/verb.mzXML"));
    RunResult r = verb(c.args);
    EXPECT_EQ(r.status, 0) << c.form << ": " << r.err;
    EXPECT_EQ(r.out, "gen/verb.mzXML: 8 scans\n") << c.form;
    EXPECT_EQ(r.err, "") << c.form;
    EXPECT_TRUE(read_file(install_.at("gen/verb.mzXML")) == expected) << c.form;
  }
}

// Without -o the run goes beside its directory under the directory's name; without
// --data the first PKL file is the run's parent file.
TEST_F(VerbsTest, CondenseDefaultsToTheViewersPlaceAndTheFirstFile) {
  RunResult job = cgi(condense_request("queryFilesListFile=gen/natural.list", "gen/run5/", "gen/", "cgi.mzXML",
                                       "gen/run5/run5.2.2.2.pkl"));
  ASSERT_EQ(job.status, 0);
  RunResult r = verb({"condense", config(), "gen/run5"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "gen/run5.mzXML: 8 scans\n");
  EXPECT_TRUE(read_file(install_.at("gen/run5.mzXML")) == read_file(install_.at("gen/cgi.mzXML")));
  EXPECT_NE(read_file(install_.at("gen/run5.mzXML")).find("fileName=\"gen/run5/run5.2.2.2.pkl\""), std::string::npos);
  // A PKL file as the parent file keeps the run valid for other readers: the program's
  // own check, the independent reader of the tests and ProteoWizard's msconvert.
  RunResult check = verb({"check", "gen/run5.mzXML"});
  EXPECT_EQ(check.status, 0) << check.out;
  std::string out;
  EXPECT_EQ(run_command("python3 '" + source_path("tests/tools/check_mzxml.py") + "' '" +
                            install_.at("gen/run5.mzXML") + "'",
                        &out),
            0)
      << out;
  out.clear();
  ASSERT_EQ(run_peer_command("cd '" + install_.path() + "' && msconvert gen/run5.mzXML --mgf -o mgf", &out), 0) << out;
  std::string mgf = read_file(install_.at("mgf/run5.mgf"));
  size_t spectra = 0;
  for (size_t at = 0; (at = mgf.find("BEGIN IONS", at)) != std::string::npos; ++at) ++spectra;
  EXPECT_EQ(spectra, 8u);
}

TEST_F(VerbsTest, ExpandViewAndBrowseAnswerAsTheirCgiTwins) {
  ASSERT_EQ(verb({"condense", config(), "gen/run5", "--data", "gen/run.raw"}).status, 0);
  install_.mkdir("cgi");
  ASSERT_EQ(cgi(expand_request("gen/run5.mzXML", "cgi/")).status, 0);
  install_.mkdir("exact");
  ASSERT_EQ(cgi(expand_request("gen/run5.mzXML", "exact/").add("exactPeaks", "1")).status, 0);

  struct Case {
    std::vector<std::string> args;
    const char *out;
    const char *written;
    const char *cgi_dir;
  } cases[] = {
      {{"expand", "gen/run5.mzXML", "-d", "out"}, "out/: 8 PKL files\n", "out", "cgi"},
      {{"expand", "gen/run5.mzXML", "-d", "made/", "--exact"}, "made/: 8 PKL files\n", "made", "exact"},
  };
  for (const Case &c : cases) {
    RunResult r = verb(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_files(install_.at(c.written)), list_files(install_.at(c.cgi_dir) + "/"));
    for (const std::string &name : names_)
      EXPECT_EQ(read_file(install_.at(std::string(c.written) + "/" + name)),
                read_file(install_.at(std::string(c.cgi_dir) + "/" + name)))
          << name;
  }
  // The default directory is RUN.expanded/ beside the run: the PKL files the run came
  // from stay as they were, byte for byte.
  std::map<std::string, std::string> originals;
  for (const std::string &name : list_files(install_.at("gen/run5")))
    originals[name] = read_file(install_.at("gen/run5/" + name));
  RunResult restored = verb({"expand", "gen/run5.mzXML"});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(restored.out, "gen/run5.expanded/: 8 PKL files\n");
  EXPECT_EQ(list_files(install_.at("gen/run5.expanded")), list_files(install_.at("cgi")));
  for (const auto &[name, bytes] : originals) EXPECT_EQ(read_file(install_.at("gen/run5/" + name)), bytes) << name;

  // The viewer's answer, from the file and, once it is gone, from the run.
  const std::string pkl = "gen/run5/run5.2.2.2.pkl";
  std::string http = "HTTP/1.0 200 OK\nContent-type: text/plain\n\n";
  for (int source : {3, 2}) {
    RunResult job = cgi(viewer_request(pkl));
    RunResult r = verb({"view", config(), pkl});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The PKL layout's decimals hide the 32-bit floats of the run: both answers read alike.
    EXPECT_EQ(r.out, "filenameFontColor\t" + std::to_string(source) + "\n612.5000\t300\t2\n100.00\t0.2\n200.50\t3.0");
    ASSERT_GE(job.out.size(), http.size());
    EXPECT_EQ(job.out.substr(job.out.find("filenameFontColor")), r.out);
    fs::remove(install_.at(pkl));
  }

  Invocation browse;
  browse.cwd = install_.path();
  browse.stdin_text = "1\n\nq\n";
  browse.args = {"gen/run5.mzXML"};
  RunResult one_argument = run_program(browse);
  browse.args = {"browse", "gen/run5.mzXML"};
  RunResult browsed = run_program(browse);
  EXPECT_EQ(browsed.status, 0);
  EXPECT_EQ(browsed.out, one_argument.out);
  EXPECT_NE(browsed.out.find("precursorMz\t612.500000"), std::string::npos) << browsed.out;
}

TEST_F(VerbsTest, ExpandOfARunWithoutItsIndexFindsItsScansByReading) {
  ASSERT_EQ(verb({"condense", config(), "gen/run5", "-o", "gen/whole.mzXML"}).status, 0);
  install_.mkdir("whole");
  ASSERT_EQ(verb({"expand", "gen/whole.mzXML", "-d", "whole"}).status, 0);
  // The run cut just before its index: the scans are all there, the index is not.
  std::string run = read_file(install_.at("gen/whole.mzXML"));
  size_t index = run.find("<index name=\"scan\">");
  ASSERT_NE(index, std::string::npos);
  install_.write("gen/cut.mzXML", run.substr(0, index));

  RunResult r = verb({"expand", "gen/cut.mzXML", "-d", "cut"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "cut/: 8 PKL files\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(list_files(install_.at("cut")), list_files(install_.at("whole")));
  for (const std::string &name : names_)
    EXPECT_EQ(read_file(install_.at("cut/" + name)), read_file(install_.at("whole/" + name))) << name;
}

TEST_F(VerbsTest, HelpVersionAndUsageErrors) {
  RunResult help = verb({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, verb_help_text(Verb::none));
  EXPECT_EQ(help.err, "");
  RunResult own = verb({"expand", "--help"});
  EXPECT_EQ(own.status, 0);
  EXPECT_EQ(own.out, verb_help_text(Verb::expand));
  RunResult version = verb({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "scanBinder 1.0\n");

  struct Case {
    std::vector<std::string> args;
    const char *err;
  } cases[] = {
      {{"condense"}, "scanBinder: condense needs a directory, --list FILE or PKL files (see scanBinder condense --help)\n"},
      {{"expand", "gen/run5.mzXML", "--frob"},
       "scanBinder: unknown option --frob for expand (see scanBinder expand --help)\n"},
      {{"--quiet"}, "scanBinder: no verb given (see scanBinder --help)\n"},
  };
  for (const Case &c : cases) {
    RunResult r = verb(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// Every kind of bad input: one line naming the file and the reason, status 1, and
// nothing written (no output file, no temporary file, no directory made).
TEST_F(VerbsTest, BadInputGivesOneLineAndNoOutput) {
  ASSERT_EQ(verb({"condense", config(), "gen/run5"}).status, 0);
  install_.write("gen/notes.mzXML", "these are notes, not a run\n");
  install_.write("gen/empty/readme.txt", "no peak lists here");
  install_.write("gen/run5/a.list", "run5.2.2.2.pkl\nmissing.pkl\n");
  install_.mkdir("gen/run5/dir.pkl");
  install_.write("blocker", "a file where a directory should be");
  std::string damaged = read_file(install_.at("gen/run5.mzXML"));
  int64_t first_scan = offsets_listed(damaged, "<index name=\"scan\"").at(0);
  size_t peaks = damaged.find('>', damaged.find("<peaks", static_cast<size_t>(first_scan))) + 5;
  damaged[peaks] = damaged[peaks] == 'A' ? 'B' : 'A';
  install_.write("gen/damaged.mzXML", damaged);
  const std::string damaged_line = "scanBinder: Can not parse mzXML: peaks data of scan at offset " +
                                   std::to_string(first_scan) + " is damaged or incomplete.\n";
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"missing DIR", {"condense", config(), "gen/nothere"},
       "scanBinder: Cannot read the run directory gen/nothere. System error message: No such file or directory.\n"},
      {"a file of no dialect is read as PKL", {"condense", config(), "gen/run.raw"},
       "scanBinder: No precursor m/z above 0 in the parent line of the peak-list file. readInSpectra Filename = "
       "gen/run.raw.\n"},
      {"DIR without PKL files", {"condense", config(), "gen/empty"}, "scanBinder: No *.pkl files in gen/empty.\n"},
      {"missing list", {"condense", config(), "--list", "gen/none.list"},
       "scanBinder: Cannot access list file: gen/none.list - Error#: 2 System error message: No such file or "
       "directory.\n"},
      {"list naming a missing PKL", {"condense", config(), "--list", "gen/run5/a.list", "-o", "gen/x.mzXML"},
       "scanBinder: File open (fopen) failure. Function name: get_file_info. Filename = gen/run5/missing.pkl. System "
       "error message: No such file or directory.\n"},
      {"missing PKL", {"condense", config(), "gen/run5/run5.2.2.2.pkl", "gen/run5/gone.pkl", "-o", "gen/x.mzXML"},
       "scanBinder: Cannot read the PKL file gen/run5/gone.pkl. System error message: No such file or directory.\n"},
      {"PKL that is a directory",
       {"condense", config(), "gen/run5/run5.2.2.2.pkl", "gen/run5/dir.pkl", "-o", "gen/x.mzXML"},
       "scanBinder: gen/run5/dir.pkl is a directory, not a PKL file.\n"},
      {"unwritable output", {"condense", config(), "gen/run5", "-o", "blocker/x.mzXML"},
       "scanBinder: File open (fopen) failure. Function: openMZXMLfileForWriting Filename = blocker/x.mzXML. "
       "System error message: Not a directory.\n"},
      {"expand of a missing run", {"expand", "gen/none.mzXML", "-d", "out"},
       "scanBinder: Cannot read the run gen/none.mzXML. System error message: No such file or directory.\n"},
      {"expand of a directory", {"expand", "gen/run5", "-d", "out"},
       "scanBinder: Cannot read the run gen/run5. System error message: Is a directory.\n"},
      {"expand of a file that is not mzXML", {"expand", "gen/notes.mzXML", "-d", "out"},
       "scanBinder: gen/notes.mzXML is not an mzXML run: it holds no scan.\n"},
      {"expand of a damaged run", {"expand", "gen/damaged.mzXML", "-d", "out"},
       damaged_line.substr(0, damaged_line.size() - 1) + " Filename = gen/damaged.mzXML.\n"},
      {"view of a name neither a file nor a run holds", {"view", config(), "gen/other/other.1.1.2.pkl"},
       "scanBinder: Niether of the files exist: gen/other/other.1.1.2.pkl gen/other.mzXML\n"},
      {"view of a name its run does not hold", {"view", config(), "gen/run5/run5.99.99.2.pkl"},
       "scanBinder: No spectrum for gen/run5/run5.99.99.2.pkl: neither its file nor its run gives one with "
       "peaks.\n"},
      {"expand into a file", {"expand", "gen/run5.mzXML", "-d", "blocker"},
       "scanBinder: Cannot make the directory blocker/. Function: run_verbs System error message: File exists.\n"},
      {"check of a missing run", {"check", "gen/none.mzXML"},
       "scanBinder: File open (fopen) failure. Function: run_check_job Filename = gen/none.mzXML. System error "
       "message: No such file or directory.\n"},
      {"check of a directory", {"check", "gen/run5"},
       "scanBinder: Cannot check gen/run5. System error message: Is a directory.\n"},
  };
  std::vector<std::string> before = list_files(install_.path());
  for (const Case &c : cases) {
    RunResult r = verb(c.args);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.rfind("scanBinder: ", 0), 0u) << c.name << ": " << r.err;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << c.name;
    }
    EXPECT_EQ(r.err.find('<'), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(list_files(install_.path()), before) << c.name;
    EXPECT_FALSE(file_exists(install_.at("out"))) << c.name;
  }
}

// check: a good run holds; each fault is named in its line, and the summary counts them.
TEST_F(VerbsTest, CheckNamesEachFault) {
  ASSERT_EQ(verb({"condense", config(), "gen/run5", "--data", "gen/run.raw"}).status, 0);
  const std::string good = read_file(install_.at("gen/run5.mzXML"));
  std::vector<int64_t> offsets = offsets_listed(good, "<index name=\"scan\"");
  ASSERT_EQ(offsets.size(), 8u);

  std::string flipped = good;
  size_t peaks = flipped.find('>', flipped.find("<peaks", offsets[2])) + 5;
  flipped[peaks] = flipped[peaks] == 'A' ? 'B' : 'A';
  // Both indexes list the same offsets; the parentFileName index comes first.
  std::string entry = ">" + std::to_string(offsets[1]) + "</offset>";
  std::string shifted = good;
  shifted.replace(shifted.find(entry, shifted.find("<index name=\"scan\"")), entry.size(),
                  ">" + std::to_string(offsets[1] + 3) + "</offset>");
  std::string shifted_parent = good;
  shifted_parent.replace(shifted_parent.find(entry), entry.size(), ">" + std::to_string(offsets[2]) + "</offset>");
  std::string truncated = good.substr(0, good.size() - 200);

  struct Case {
    const char *name;
    std::string bytes;
    bool change_pkl;
    int status;
    std::vector<std::string> lines;  // each as a prefix of its line, then the summary
  } cases[] = {
      {"good run", good, false, 0, {"gen/run5.mzXML: ok (sha1, 8 scans, 8 + 8 index entries, 8 PKL files compared)"}},
      {"flipped byte in a peaks element", flipped, false, 1,
       {"gen/run5.mzXML: sha1: the file's digest is ",
        "gen/run5.mzXML: scan 3: Can not parse mzXML: peaks data of scan at offset " + std::to_string(offsets[2]) +
            " is damaged or incomplete",
        "gen/run5.mzXML: 2 problems (8 scans read, 8 PKL files compared)"}},
      {"wrong index offset", shifted, false, 1,
       {"gen/run5.mzXML: sha1: the file's digest is ",
        "gen/run5.mzXML: scan index: entry 2 (id 2) at offset " + std::to_string(offsets[1] + 3) +
            " does not start a scan",
        "gen/run5.mzXML: 2 problems (7 scans read, 7 PKL files compared)"}},
      {"wrong parentFileName index offset", shifted_parent, false, 1,
       {"gen/run5.mzXML: sha1: the file's digest is ",
        "gen/run5.mzXML: parentFileName index: run5.10.10.2.pkl at offset " + std::to_string(offsets[2]) +
            " is the scan of run5.1000.1000.2.pkl",
        "gen/run5.mzXML: 2 problems (8 scans read, 8 PKL files compared)"}},
      {"changed PKL file", good, true, 1,
       {"gen/run5.mzXML: scan 2: gen/run5/run5.10.10.2.pkl has SHA-1 ",
        "gen/run5.mzXML: 1 problem (8 scans read, 8 PKL files compared)"}},
      {"truncated tail", truncated, false, 1,
       {"gen/run5.mzXML: sha1: no sha1 element in the last 4096 bytes",
        "gen/run5.mzXML: index: no indexOffset in the last 512 bytes (the file is cut, or not indexed)",
        "gen/run5.mzXML: 2 problems (0 scans read, 0 PKL files compared)"}},
  };
  const std::string pkl = install_.at("gen/run5/run5.10.10.2.pkl");
  const std::string pkl_text = read_file(pkl);
  for (const Case &c : cases) {
    install_.write("gen/run5.mzXML", c.bytes);
    install_.write("gen/run5/run5.10.10.2.pkl", c.change_pkl ? pkl_text + "\n300.5\t1.0" : pkl_text);
    RunResult r = verb({"check", "gen/run5.mzXML"});
    EXPECT_EQ(r.status, c.status) << c.name << ":\n" << r.out;
    EXPECT_EQ(r.err, "") << c.name;
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(r.out.substr(start, end - start));
    ASSERT_EQ(lines.size(), c.lines.size()) << c.name << ":\n" << r.out;
    for (size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].substr(0, c.lines[i].size()), c.lines[i]) << c.name << ": " << lines[i];
    // A whole summary line is exact.
    EXPECT_EQ(lines.back(), c.lines.back()) << c.name;
  }
}

// ---- The progress bar on a terminal ---------------------------------------------------

struct TerminalRun {
  std::string text;  // everything the terminal showed
  int status = -1;
};

// Runs the program with all three standard streams on one pseudo-terminal.
TerminalRun run_on_terminal(const std::string &cwd, const std::vector<std::string> &args) {
  TerminalRun run;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<std::string> words{"scanBinder"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(SCANBINDER_EXE, argv.data());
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

TEST_F(VerbsTest, TheBarIsDrawnOnATerminalOnly) {
  TerminalRun shown = run_on_terminal(install_.path(), {"condense", config(), "gen/run5"});
  EXPECT_EQ(shown.status, 0) << shown.text;
  EXPECT_NE(shown.text.find("\r[########################] 8/8 spectra read  "), std::string::npos) << shown.text;
  EXPECT_NE(shown.text.find("\r[########################] 8/8 spectra written  "), std::string::npos) << shown.text;
  EXPECT_NE(shown.text.find("gen/run5.mzXML: 8 scans\r\n"), std::string::npos) << shown.text;

  TerminalRun quiet = run_on_terminal(install_.path(), {"expand", "--quiet", "gen/run5.mzXML", "-d", "out"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.text, "out/: 8 PKL files\r\n");

  // Standard error on a pipe: no bar, unless asked for.
  RunResult piped = verb({"expand", "gen/run5.mzXML", "-d", "out"});
  EXPECT_EQ(piped.err, "");
  RunResult forced = verb({"expand", "gen/run5.mzXML", "-d", "out", "--progress"});
  EXPECT_NE(forced.err.find("\r[########################] 8/8 spectra written  "), std::string::npos) << forced.err;
}

// Installed as PREFIX/lithbin/scanBinder, the program finds PREFIX/msparams_lith itself.
TEST_F(VerbsTest, TheConfigurationIsFoundBesideTheInstalledProgram) {
  fs::copy_file(SCANBINDER_EXE, install_.at("lithbin/scanBinder"));
  std::string out;
  EXPECT_EQ(run_command("cd '" + install_.path() + "' && lithbin/scanBinder condense gen/run5", &out), 0) << out;
  EXPECT_EQ(out, "gen/run5.mzXML: 8 scans\n");
  out.clear();
  fs::remove_all(install_.at("msparams_lith"));
  EXPECT_EQ(run_command("cd '" + install_.path() + "' && lithbin/scanBinder condense gen/run5 -o gen/again.mzXML", &out),
            1);
  EXPECT_EQ(out.rfind("scanBinder: ERROR: Failed to open " + install_.path() + "/lithbin/../msparams_lith//vrconfig.xml.", 0),
            0u)
      << out;
  EXPECT_FALSE(file_exists(install_.at("gen/again.mzXML")));
}

}  // namespace

// Over files already in the directory: the same bytes are left as they are (the very
// file, not a copy) and counted; other bytes stop the job before it writes anything,
// unless --replace is given.
// A run that names a file twice gives it once, the second time found there with the same
// bytes, whether the directory was empty (no name is looked up before its file is linked
// in) or held files, on every thread count.
TEST_F(VerbsTest, ExpandOfARunNamingAFileTwiceFindsItThereTheSecondTime) {
  ASSERT_EQ(verb({"condense", config(), "-o", "gen/twice.mzXML", "gen/run5/run5.2.2.2.pkl", "gen/run5/run5.10.10.2.pkl",
                  "gen/run5/run5.2.2.2.pkl"})
                .status,
            0);
  for (bool empty : {true, false}) {
    fs::remove_all(install_.at("out"));
    if (!empty) install_.write("out/notes.txt", "the user's notes\n");
    RunResult r = verb({"expand", "gen/twice.mzXML", "-d", "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "out/: 3 PKL files, 1 of them there already with the same bytes\n") << empty;
    std::vector<std::string> expected{"run5.10.10.2.pkl", "run5.2.2.2.pkl"};
    if (!empty) expected.insert(expected.begin(), "notes.txt");
    EXPECT_EQ(list_files(install_.at("out")), expected);
    EXPECT_EQ(read_file(install_.at("out/run5.2.2.2.pkl")), "612.5000\t300\t2\n100.00\t0.2\n200.50\t3.0");
  }
}

TEST_F(VerbsTest, ExpandNeverWritesOverOtherBytesWithoutReplace) {
  ASSERT_EQ(verb({"condense", config(), "gen/run5"}).status, 0);
  ASSERT_EQ(verb({"expand", "gen/run5.mzXML", "-d", "out"}).status, 0);
  std::map<std::string, std::string> clean;
  for (const std::string &name : list_files(install_.at("out"))) clean[name] = read_file(install_.at("out/" + name));
  ASSERT_EQ(clean.size(), 8u);
  auto inode = [&](const std::string &name) {
    struct stat status {};
    stat(install_.at("out/" + name).c_str(), &status);
    return status.st_ino;
  };
  const std::string kept = "run5.1000.1000.2.pkl";
  ino_t kept_inode = inode(kept);

  install_.write("out/run5.2.2.2.pkl", "the user's own edit\n");
  install_.write("out/run5.10.10.2.pkl", "another edit\n");
  fs::remove(install_.at("out/run5.1001.1001.1.pkl"));
  RunResult refused = verb({"expand", "gen/run5.mzXML", "-d", "out"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "scanBinder: out/run5.2.2.2.pkl holds other bytes than the run gives it: 2 of the files in out/ differ. "
            "Nothing was written (--replace writes over them).\n");
  EXPECT_EQ(read_file(install_.at("out/run5.2.2.2.pkl")), "the user's own edit\n");
  EXPECT_EQ(read_file(install_.at("out/run5.10.10.2.pkl")), "another edit\n");
  EXPECT_FALSE(file_exists(install_.at("out/run5.1001.1001.1.pkl")));
  EXPECT_EQ(list_files(install_.at("out")).size(), 7u) << "no temporary file, nothing new";

  RunResult replaced = verb({"expand", "gen/run5.mzXML", "-d", "out", "--replace"});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(replaced.out, "out/: 8 PKL files, 5 of them there already with the same bytes\n");
  for (const auto &[name, bytes] : clean) EXPECT_EQ(read_file(install_.at("out/" + name)), bytes) << name;
  EXPECT_EQ(inode(kept), kept_inode);

  RunResult again = verb({"expand", "gen/run5.mzXML", "-d", "out"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "out/: 8 PKL files, 8 of them there already with the same bytes\n");
  EXPECT_EQ(inode(kept), kept_inode);
}
