// The progress reporters: the bar's line, how often it redraws, and when it is drawn at
// all (a terminal, a pipe, forced, quiet).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <unistd.h>

#include "support/progress.h"

namespace {

TEST(ProgressLine, ShowsCountRateAndTimeLeft) {
  struct Case {
    int64_t done, total;
    double elapsed;
    const char *expected;
  } cases[] = {
      {0, 100, 0.0, "[........................] 0/100 spectra  -/s  - left"},
      {50, 100, 10.0, "[############............] 50/100 spectra  5/s  0:10 left"},
      {100, 100, 20.0, "[########################] 100/100 spectra  5/s  0:20 total"},
      {1, 100000, 1.0, "[........................] 1/100000 spectra  1/s  27:46:39 left"},
      {99, 100, 0.01, "[#######################.] 99/100 spectra  -/s  - left"},
      {0, 0, 0.0, "[########################] 0/0 spectra  -/s  - left"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(progress_line(c.done, c.total, c.elapsed, "spectra"), c.expected)
        << c.done << "/" << c.total;
}

double fake_now = 0;
double fake_clock() { return fake_now; }

// A stream into memory, for a bar to draw on.
class MemoryStream {
 public:
  MemoryStream() : stream_(open_memstream(&buffer_, &size_)) {}
  ~MemoryStream() {
    if (stream_ != nullptr) fclose(stream_);
    free(buffer_);
  }
  MemoryStream(const MemoryStream &) = delete;
  MemoryStream &operator=(const MemoryStream &) = delete;
  FILE *stream() const { return stream_; }
  std::string text() {
    fflush(stream_);
    return buffer_ != nullptr ? std::string(buffer_, size_) : "";
  }

 private:
  char *buffer_ = nullptr;
  size_t size_ = 0;
  FILE *stream_;
};

TEST(TerminalProgress, RedrawsAFewTimesASecondAndAlwaysAtTheEnd) {
  MemoryStream memory;
  ASSERT_NE(memory.stream(), nullptr);
  fake_now = 100;
  TerminalProgress bar(memory.stream(), "spectra", fake_clock);
  // 10,000 units over 2 seconds: at most one draw per 0.2 s, plus the first and the last.
  for (int64_t done = 0; done <= 10000; ++done) {
    bar.report(done, 10000);
    fake_now += 0.0002;
  }
  bar.finish();
  std::string out = memory.text();
  int draws = 0;
  for (char c : out) draws += c == '\r';
  EXPECT_GE(draws, 10);
  EXPECT_LE(draws, 12);
  size_t last = out.rfind('\r');
  EXPECT_EQ(out.substr(last), "\r[########################] 10000/10000 spectra  5000/s  0:02 total\n");
}

TEST(TerminalProgress, TheFirstAndTheLastReportDrawAndNothingDrawnWritesNothing) {
  MemoryStream memory;
  ASSERT_NE(memory.stream(), nullptr);
  fake_now = 0;
  TerminalProgress bar(memory.stream(), "scans", fake_clock);
  bar.finish();
  EXPECT_EQ(memory.text(), "");
  fake_now = 1;
  bar.report(5, 10);   // first call: drawn, no rate yet
  fake_now = 2;
  bar.report(10, 10);  // rate 5/s, total 0:01
  bar.finish();
  EXPECT_EQ(memory.text(),
            "\r[############............] 5/10 scans  -/s  - left"
            "\r[########################] 10/10 scans  10/s  0:01 total\n");
}

TEST(TerminalProgress, EachCountingHasItsLineNamedByItsPhase) {
  MemoryStream memory;
  ASSERT_NE(memory.stream(), nullptr);
  fake_now = 0;
  TerminalProgress bar(memory.stream(), "spectra", fake_clock);
  for (const char *name : {"read", "written"}) {
    bar.phase(name);
    bar.report(0, 2);
    fake_now += 1;
    bar.report(2, 2);
    bar.finish();
  }
  EXPECT_EQ(memory.text(),
            "\r[........................] 0/2 spectra read  -/s  - left"
            "\r[########################] 2/2 spectra read  2/s  0:01 total\n"
            "\r[........................] 0/2 spectra written  -/s  - left"
            "\r[########################] 2/2 spectra written  2/s  0:01 total\n");
}

// What the bar chosen for a stream writes when one job of three units runs.
void draw_on(ProgressMode mode, FILE *stream) {
  ProgressReporter *reporter = install_progress(mode, stream);
  EXPECT_EQ(reporter, get_progress());
  for (int64_t done = 0; done <= 3; ++done) get_progress()->report(done, 3);
  get_progress()->finish();
  fflush(stream);
  set_progress(nullptr);
}

std::string drain(int fd) {
  std::string text;
  char chunk[4096];
  pollfd waiting{fd, POLLIN, 0};
  while (poll(&waiting, 1, 100) > 0) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  return text;
}

TEST(InstallProgress, TheBarAppearsOnATerminalOnlyUnlessForcedOrQuiet) {
  struct Case {
    const char *name;
    bool terminal;
    ProgressMode mode;
    bool drawn;
  } cases[] = {
      {"terminal", true, ProgressMode::automatic, true},
      {"pipe", false, ProgressMode::automatic, false},
      {"pipe --progress", false, ProgressMode::forced, true},
      {"terminal --quiet", true, ProgressMode::quiet, false},
  };
  for (const Case &c : cases) {
    int read_end = -1;
    int write_end = -1;
    if (c.terminal) {
      ASSERT_EQ(openpty(&read_end, &write_end, nullptr, nullptr, nullptr), 0);
    } else {
      int ends[2];
      ASSERT_EQ(pipe(ends), 0);
      read_end = ends[0];
      write_end = ends[1];
    }
    FILE *stream = fdopen(write_end, "w");
    ASSERT_NE(stream, nullptr);
    draw_on(c.mode, stream);
    std::string out = drain(read_end);
    fclose(stream);
    close(read_end);
    if (c.drawn) {
      // A terminal turns the final line feed into a carriage return and line feed.
      EXPECT_NE(out.find("] 3/3 spectra"), std::string::npos) << c.name << ": " << out;
      EXPECT_EQ(out.substr(0, 1), "\r") << c.name;
    } else {
      EXPECT_EQ(out, "") << c.name;
    }
  }
}

TEST(InstallProgress, TheSilentReporterIsTheDefault) {
  ProgressReporter *before = get_progress();
  ASSERT_NE(before, nullptr);
  RecordingProgress recorder;
  set_progress(&recorder);
  get_progress()->report(1, 2);
  get_progress()->finish();
  set_progress(nullptr);
  EXPECT_EQ(get_progress(), before);
  ASSERT_EQ(recorder.reports.size(), 1u);
  EXPECT_EQ(recorder.reports[0], std::make_pair(int64_t{1}, int64_t{2}));
  EXPECT_EQ(recorder.finishes, 1);
}

}  // namespace
