// The start-up sequence of a CGI run: output and error reporting, the installation
// directory, the request, the defaults, the chemistry configuration, the amino-acid
// weights, the peak-picking settings and the files of the selected mode.
//
// initaliseSifter runs the whole sequence as the CGI setting needs it. Its steps are also
// callable one by one, so a run that does not come from a web server (a command-line
// verb) can take what it needs, for instance the chemistry configuration of a given
// directory without reading a request. Every failure ends the run through the fatal path
// (the HTML error page once startup_report_as_html has run) with status 1.
#pragma once

#include <string>

struct QueryEntry;
struct RunParameters;

// Makes standard output unbuffered, so progress lines, the answer and an error page leave
// in the order written, and installs the HTML error page and message writers.
void startup_report_as_html();

// The suite is installed as one tree; its CGI programs run from somewhere below
// "lithbin", and everything they open relative (msparams_lith/, result tables) is found
// from the part of the current path before it. A path without a component "lithbin"
// stays as it is.
void startup_move_to_installation_directory();

// The installation directory of a working directory: everything before its last path
// component named exactly "lithbin", ending with '/' ("/srv/lithbin-2024/inst/lithbin/cgi"
// gives "/srv/lithbin-2024/inst/"); "" when no component has that name.
std::string installation_directory_of(const std::string &path);

// The request's entries: from the parameter file argv[1] when argc is 2, else from the
// CGI environment. The result lives for the run.
QueryEntry *startup_read_request(int argc, char **argv, int *count);

// Sets every parameter default, then applies the entries.
void startup_apply_request(QueryEntry *entries, int count);

// Loads vrconfig.xml of configuration_directory (null: "msparams_lith/" under the current
// directory, as the CGI setting has it; another text must end with '/' and live for the
// run) with the parameters' modification lists, sets the terminal and cysteine names they
// imply and, unless sifterMode is "convertSpectra", builds the amino-acid weights. Only
// the first call in a process loads anything.
void startup_load_chemistry(const char *configuration_directory, const RunParameters *params);

// Stores the peak-picking settings the parameters give, then opens the result files of
// the suite's other modes (the picker page, the sifter tables); Scan-Binder and
// convertSpectra open none.
void startup_open_mode_files(const RunParameters *params);

// The whole sequence of the CGI setting, in order. Returns 1.
int initaliseSifter(const char *program_name, int argc, char **argv);
