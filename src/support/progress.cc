#include "support/progress.h"

#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kBarWidth = 24;

double steady_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// "m:ss", or "h:mm:ss" from an hour on.
std::string duration_text(double seconds) {
  auto whole = static_cast<long long>(seconds + 0.5);
  char text[48];
  if (whole >= 3600)
    snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  else
    snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  return text;
}

NullProgress null_progress;
ProgressReporter *current_progress = &null_progress;

}  // namespace

std::string progress_line(int64_t done, int64_t total, double elapsed, const char *unit) {
  int filled = total > 0 ? static_cast<int>(done * kBarWidth / total) : kBarWidth;
  if (filled > kBarWidth) filled = kBarWidth;
  if (filled < 0) filled = 0;
  std::string line = "[";
  line.append(static_cast<size_t>(filled), '#');
  line.append(static_cast<size_t>(kBarWidth - filled), '.');
  char text[160];
  snprintf(text, sizeof text, "] %lld/%lld %s", static_cast<long long>(done),
           static_cast<long long>(total), unit);
  line += text;
  // A rate from a few milliseconds of work says nothing yet.
  if (elapsed >= 0.05 && done > 0) {
    double rate = static_cast<double>(done) / elapsed;
    snprintf(text, sizeof text, "  %.0f/s  ", rate);
    line += text;
    line += done >= total ? duration_text(elapsed) + " total"
                          : duration_text(static_cast<double>(total - done) / rate) + " left";
  } else {
    line += "  -/s  - left";
  }
  return line;
}

TerminalProgress::TerminalProgress(FILE *stream, const char *unit, Clock clock)
    : stream_(stream), unit_(unit), clock_(clock != nullptr ? clock : steady_seconds) {}

void TerminalProgress::report(int64_t done, int64_t total) {
  double now = clock_();
  if (start_ < 0) start_ = now;
  bool complete = done >= total;
  if (done == last_done_) return;
  if (!complete && drawn_ && now - last_draw_ < kRedrawInterval) return;
  draw(done, total, now);
}

void TerminalProgress::draw(int64_t done, int64_t total, double now) {
  std::string unit = phase_.empty() ? unit_ : unit_ + " " + phase_;
  std::string line = progress_line(done, total, now - start_, unit.c_str());
  // A shorter line than the last leaves no characters of it behind.
  size_t pad = last_width_ > line.size() ? last_width_ - line.size() : 0;
  fprintf(stream_, "\r%s%*s", line.c_str(), static_cast<int>(pad), "");
  fflush(stream_);
  last_width_ = line.size();
  last_draw_ = now;
  last_done_ = done;
  drawn_ = true;
}

void TerminalProgress::finish() {
  if (drawn_) {
    fprintf(stream_, "\n");
    fflush(stream_);
  }
  drawn_ = false;
  start_ = -1;
  last_done_ = -1;
  last_width_ = 0;
}

void TerminalProgress::phase(const char *name) { phase_ = name; }

ProgressReporter *install_progress(ProgressMode mode, FILE *stream) {
  bool bar = mode == ProgressMode::forced ||
             (mode == ProgressMode::automatic && isatty(fileno(stream)) == 1);
  if (!bar) {
    set_progress(nullptr);
    return get_progress();
  }
  // Kept for the whole run, like the other process-wide reporters.
  static TerminalProgress terminal(stream);
  terminal = TerminalProgress(stream);
  set_progress(&terminal);
  return &terminal;
}

ProgressReporter *get_progress() { return current_progress; }

void set_progress(ProgressReporter *reporter) {
  current_progress = reporter != nullptr ? reporter : &null_progress;
}
