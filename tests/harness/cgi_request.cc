#include "harness/cgi_request.h"

#include <cctype>
#include <cstdio>

const std::string kErrorPageHead =
    "\n<html>\n<head>\n<title>Error Message - Korvane Verolith</title>"
    "\n<link rel=\"stylesheet\" href=\"/lithhtml/kvlforms.css\" type=\"text/css\"  />"
    "\n<link rel=\"stylesheet\" href=\"/lithhtml/kvlsumprint.css\" type=\"text/css\"  media=\"print\" />"
    "\n</head>\n<body Id=\"ResRev\" >\n<h2 align=\"center\" >Error Message</h2><hr />";

std::string error_page(const std::string &lines) { return kErrorPageHead + lines + "</BODY>"; }

std::string url_encoded(const std::string &text) {
  std::string out;
  for (unsigned char c : text) {
    if (isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      char buffer[4];
      snprintf(buffer, sizeof buffer, "%%%02X", c);
      out += buffer;
    }
  }
  return out;
}

CgiRequest &CgiRequest::add(const std::string &name, const std::string &value) {
  if (!query.empty()) query += '&';
  query += name + "=" + value;
  return *this;
}

CgiRequest condense_request(const std::string &files, const std::string &query_dir,
                            const std::string &log_dir, const std::string &output_name,
                            const std::string &data_file) {
  CgiRequest request("sifterMode=Scan-Binder&" + files);
  request.add("queryDir", query_dir)
      .add("logFileDir", log_dir)
      .add("output_filename", output_name)
      .add("sifterDataFilename", data_file);
  return request;
}

CgiRequest expand_request(const std::string &run, const std::string &log_dir) {
  CgiRequest request("sifterMode=Scan-Binder");
  request.add("sifterDataFilename", run).add("logFileDir", log_dir);
  return request;
}

CgiRequest viewer_request(const std::string &name, const std::string &lcmode) {
  CgiRequest request("sifterMode=Scan-Binder");
  request.add("sifterDataFilename", url_encoded(name)).add("LCMode", lcmode);
  return request;
}

Invocation cgi_invocation(const ScratchInstall &install, const CgiRequest &request) {
  Invocation invocation = request.post ? install.cgi_post(request.query) : install.cgi_get(request.query);
  invocation.file_size_limit = request.file_size_limit;
  return invocation;
}

RunResult run_cgi_request(const ScratchInstall &install, const CgiRequest &request) {
  return run_program(cgi_invocation(install, request));
}
