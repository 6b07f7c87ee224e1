#include "harness/text_helpers.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <sstream>
#include <sys/wait.h>

std::string format(const char *pattern, ...) {
  char buffer[512];
  va_list args;
  va_start(args, pattern);
  vsnprintf(buffer, sizeof buffer, pattern, args);
  va_end(args);
  return buffer;
}

int run_command(const std::string &command, std::string *out) {
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out->append(buffer, n);
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_peer_command(const std::string &command, std::string *out) {
  std::string quoted;
  for (char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  // 124: timeout ended it; 137: it ignored that and was killed 5 s later.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string attempt_out;
    int status = run_command("timeout -k 5 120 /bin/sh -c '" + quoted + "'", &attempt_out);
    if (status != 124 && status != 137) {
      *out += attempt_out;
      return status;
    }
    fprintf(stderr, "killed after 120 s, run again: %s\n", command.c_str());
  }
  return 124;
}

std::string sha1sum(const std::string &path) {
  std::string out;
  if (run_command("sha1sum '" + path + "'", &out) != 0) return "sha1sum failed: " + out;
  out.resize(std::min<size_t>(out.size(), 40));
  for (char &c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return out;
}

std::vector<int64_t> offsets_listed(const std::string &bytes, const std::string &index_tag) {
  std::vector<int64_t> offsets;
  size_t at = bytes.find(index_tag);
  size_t end = bytes.find("</index>", at);
  while ((at = bytes.find("\">", bytes.find("<offset id=", at))) < end) {
    offsets.push_back(std::stoll(bytes.substr(at + 2)));
    ++at;
  }
  return offsets;
}

int64_t index_offset(const std::string &bytes, const std::string &line_start) {
  size_t at = bytes.rfind(line_start);
  return at == std::string::npos ? -1 : std::stoll(bytes.substr(at + line_start.size()));
}

PklSource parse_pkl(const std::string &text) {
  PklSource source;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  sscanf(line.c_str(), "%lf %lf %d", &source.mz, &source.intensity, &source.charge);
  while (std::getline(lines, line)) {
    double mz, intensity;
    if (sscanf(line.c_str(), "%lf %lf", &mz, &intensity) == 2) source.peaks.emplace_back(mz, intensity);
  }
  std::stable_sort(source.peaks.begin(), source.peaks.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  return source;
}
