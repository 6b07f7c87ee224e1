// One request of the program as the web server makes it, run in a scratch installation:
// the condensing, expansion, viewer and start-up tests build a request, run it and compare
// what the program answered. The request's text is sent exactly as built, so a test
// controls every byte of it (encoding included).
#pragma once

#include <string>
#include <utility>

#include "harness/program_runner.h"

// The head of every error page the program writes on standard output.
extern const std::string kErrorPageHead;
// A whole error page: the head, lines, then "</BODY>".
std::string error_page(const std::string &lines);

// text %XX-encoded as a browser sends a value: letters, digits and "/.-_" stay as they are.
std::string url_encoded(const std::string &text);

struct CgiRequest {
  // A request of the given text; implicit, so a test may pass the text itself.
  CgiRequest(std::string text = "", bool as_body = false) : query(std::move(text)), post(as_body) {}
  CgiRequest(const char *text) : query(text) {}

  // Appends the entry name=value ('&' first unless the request is empty); value is sent
  // as given, so it must already be encoded.
  CgiRequest &add(const std::string &name, const std::string &value);

  std::string query;         // name=value entries joined by '&', as sent
  bool post = false;         // sent as a body of CONTENT_LENGTH bytes instead of QUERY_STRING
  int file_size_limit = -1;  // as Invocation::file_size_limit
};

// The three jobs of the Scan-Binder mode. files is the entry that names the PKL files
// (queryFiles=... or queryFilesListFile=...), given encoded; the other values are sent as
// given. Entries follow in the order a browser's form sends them.
CgiRequest condense_request(const std::string &files, const std::string &query_dir,
                            const std::string &log_dir, const std::string &output_name,
                            const std::string &data_file);
CgiRequest expand_request(const std::string &run, const std::string &log_dir);
// The viewer's request for one PKL file name (url_encoded here) with its LCMode.
CgiRequest viewer_request(const std::string &name, const std::string &lcmode = "0");

// The invocation of the request in install: no arguments, working directory lithbin,
// the shipped configuration beside it. Tests that change the environment or the working
// directory start from this.
Invocation cgi_invocation(const ScratchInstall &install, const CgiRequest &request);
// Runs the request in install and returns what the program did.
RunResult run_cgi_request(const ScratchInstall &install, const CgiRequest &request);
