// How a job tells whoever started it how far it has come: done of total units (spectra,
// scans). A job reports through the process-wide reporter and never asks who listens;
// the command line installs a terminal bar, the CGI setting and quiet runs the silent
// reporter, tests a recorder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

class ProgressReporter {
 public:
  virtual ~ProgressReporter() = default;
  // done of total units are complete; 0 <= done <= total. Called often (once per unit):
  // an implementation decides itself how much of it to show.
  virtual void report(int64_t done, int64_t total) = 0;
  // The job ended its counting (whether or not done reached total).
  virtual void finish() = 0;
  // Names what the next counting is of, for a job that counts more than once ("read",
  // "written"); the name must outlive the counting.
  virtual void phase(const char *) {}
};

// Says nothing.
class NullProgress : public ProgressReporter {
 public:
  void report(int64_t, int64_t) override {}
  void finish() override {}
};

// Keeps every call, for tests: (done, total) pairs and the number of finish calls.
class RecordingProgress : public ProgressReporter {
 public:
  void report(int64_t done, int64_t total) override { reports.emplace_back(done, total); }
  void finish() override { ++finishes; }
  void phase(const char *name) override { phases.emplace_back(name); }
  std::vector<std::pair<int64_t, int64_t>> reports;
  int finishes = 0;
  std::vector<std::string> phases;
};

// A one-line bar redrawn in place ("\r" ... ) on a terminal, one line per counting:
//   "[##########..............] 512/1024 spectra read  1234/s  0:03 left"
// At most one redraw per redraw interval, except that reaching total always draws; finish
// ends the line with a line feed when anything was drawn. The clock gives seconds since
// any fixed point; the default one is the steady clock.
class TerminalProgress : public ProgressReporter {
 public:
  using Clock = double (*)();
  static constexpr double kRedrawInterval = 0.2;

  // stream must stay open while the reporter is used; unit names the counted things.
  explicit TerminalProgress(FILE *stream, const char *unit = "spectra", Clock clock = nullptr);
  void report(int64_t done, int64_t total) override;
  void finish() override;
  void phase(const char *name) override;

 private:
  void draw(int64_t done, int64_t total, double now);

  FILE *stream_;
  std::string unit_;
  std::string phase_;
  Clock clock_;
  double start_ = -1;
  double last_draw_ = -1;
  int64_t last_done_ = -1;
  size_t last_width_ = 0;
  bool drawn_ = false;
};

// The line a bar shows for done of total after elapsed seconds, without the leading "\r";
// unit is the counted things and their phase ("spectra read"). Rate and time left show
// "-" until a rate can be measured.
std::string progress_line(int64_t done, int64_t total, double elapsed, const char *unit);

enum class ProgressMode {
  automatic,  // the bar only when the stream is a terminal
  forced,     // the bar whatever the stream is
  quiet,      // never
};

// Installs the reporter for mode on stream (standard error for the command line) as the
// process-wide one, and returns it; it lives until the process ends.
ProgressReporter *install_progress(ProgressMode mode, FILE *stream);

// The process-wide reporter: the silent one until another is installed. Never null.
ProgressReporter *get_progress();
// Null restores the silent one. The reporter must outlive its use.
void set_progress(ProgressReporter *reporter);
