// Small text helpers shared by the tests that check written files from the outside.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// printf into a std::string (at most 511 characters).
std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));

// Runs a shell command, appending its standard output and error to *out; its exit
// status, or -1.
int run_command(const std::string &command, std::string *out);

// run_command for a command that runs another program, bounded: ProteoWizard's msconvert
// now and then deadlocks among its own spectrum threads and would wait forever. A run
// that has not ended after 120 s is killed and run again, up to three times in all; its
// exit status, 124 when every run was killed.
int run_peer_command(const std::string &command, std::string *out);

// The SHA-1 of a file as `sha1sum` computes it, in upper case; a text naming the
// failure when sha1sum does not run.
std::string sha1sum(const std::string &path);

// The offsets listed in the index whose start tag holds index_tag, in their order.
std::vector<int64_t> offsets_listed(const std::string &bytes, const std::string &index_tag);

// The number after the last occurrence of line_start; -1 when there is none.
int64_t index_offset(const std::string &bytes, const std::string &line_start);

// A PKL file read without the program: the parent line and the peaks ascending by m/z
// (peaks of equal m/z in file order).
struct PklSource {
  double mz = 0, intensity = 0;
  int charge = 0;
  std::vector<std::pair<double, double>> peaks;
};
PklSource parse_pkl(const std::string &text);
