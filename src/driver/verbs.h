// The command-line verbs: condense, expand, view, check and browse, each running the same
// job as its CGI twin with parameters taken from the command line, plain one-line errors
// on standard error and a progress bar.
//
// Exit status: 0 done; 1 a job failed ("scanBinder: <what failed>" on standard error,
// one line, no markup); 2 a usage error (one line, the same form).
#pragma once

#include <string>
#include <vector>

#include "codec/deflate.h"
#include "support/progress.h"

enum class Verb { none, condense, expand, view, check, browse };

// One command line, as parsed. Texts point into argv.
struct VerbCommand {
  Verb verb = Verb::none;
  bool help = false;     // --help: of the verb when one is given, else of the program
  bool version = false;  // --version
  const char *config_dir = nullptr;  // --config DIR; null: beside the installed program
  ProgressMode progress = ProgressMode::automatic;
  int threads = 0;                   // --threads N; 0 when not given
  const char *output = nullptr;      // condense -o
  const char *data_file = nullptr;   // condense --data
  const char *format = nullptr;      // condense --format: "mzXML" or "mzML"
  const char *list_file = nullptr;   // condense --list
  DeflateSettings deflate;           // condense --deflate ENGINE, --deflate-level N
  const char *directory = nullptr;   // expand -d
  bool exact = false;                // expand --exact
  const char *to = nullptr;          // expand --to: "mgf" for one MGF file
  bool archive = false;              // condense --archive
  bool replace = false;              // expand --replace
  const char *peptide = nullptr;     // view --peptide PROFORMA
  const char *tolerance = nullptr;   // view --tolerance 0.02Da|10ppm
  const char *ions = nullptr;        // view --ions abcxyz
  bool losses = false;               // view --losses
  bool show_usi = false;             // view --usi
  bool fragments = false;            // view --fragments
  const char *collections = nullptr; // view --collections DIR
  std::vector<const char *> inputs;  // DIR or PKL files; the one run or path otherwise
  const char *unknown_verb = nullptr;  // the word that stood where a verb's name should
};

// Whether a command line is for the verbs: argv[1] is a verb's name, an option ("-"
// first) that is not an mzXML file's name, or a word that could only have been meant as
// a verb (no '.', no separator, not the bare names "mzXML" and "mzML", which the browser
// takes as file names). Everything else keeps its old meaning: no argument is the CGI
// setting, any other argument the console browser (or its usage).
bool is_verb_command_line(int argc, char **argv);

// Whether a run without arguments was started by hand rather than by a web server:
// standard input is a terminal and no CGI variable (GATEWAY_INTERFACE, REQUEST_METHOD,
// QUERY_STRING, CONTENT_LENGTH) is set.
bool is_started_by_hand(int argc);
// What such a run does: the program's help on standard error. Returns 2.
int run_verbs_usage();

// For the verbs and the console: an answer that could not be written to standard output
// is said on standard error, one line naming it and the system's reason (installed with
// answer_set_failure_note).
void plain_stdout_failure(int error_number);

// Parses argv[1..]. Returns "" when the command line is complete, else the usage error
// (one line, without "scanBinder: "). Options may stand before or after the verb; "--"
// ends the options; "--name=value" is read as "--name value".
std::string parse_verb_command_line(int argc, char **argv, VerbCommand *command);

// The program's help (Verb::none) or one verb's, for standard output.
std::string verb_help_text(Verb verb);
// "scanBinder <version>\n".
std::string version_text();

// Runs the command line; returns the exit status. A job that fails ends the process
// through the fatal path with status 1 after its one line.
int run_verbs(int argc, char **argv);

// The one plain line for a fatal message as the jobs compose it for a page: tags
// dropped, the entities &amp; &lt; &gt; &quot; &#39; &nbsp; read back, line breaks and
// runs of blanks turned into one blank, no blank at either end.
std::string plain_message_line(const char *text);
