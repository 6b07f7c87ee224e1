// Runs one fuzz input through the program's own code as the program would run it, with
// its stops caught: the readers end the run on bad input by design, so a stop through
// the fatal path or gen_stop is an ordinary outcome here, and only a memory error,
// undefined behaviour, a wrong oracle result or a hang is a finding.
//
// While an input runs, the system-call table's exit entry throws FuzzStop back to the
// target, the error handler keeps the final text instead of printing it, and every block
// allocated through the table is recorded; after the input the target's reset empties
// the process-wide state and whatever the stop left allocated is released, so one
// process can run millions of inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct FuzzStop {
  int status;
};

// The scratch directory (on /dev/shm when it exists) that the targets write their input
// files into, with msparams_lith/ inside; made the current directory (again by every
// guarded run). Idempotent.
const std::string &fuzz_scratch_directory();

// Writes bytes into the scratch directory under relative and returns the full path.
std::string fuzz_write_file(const std::string &relative, const uint8_t *data, size_t size);
std::string fuzz_write_file(const std::string &relative, const std::string &text);

using FuzzBody = void (*)(void *context);
using FuzzReset = void (*)();

// Runs body(context) guarded as described above, then reset (which may be null).
// Returns the stop's status, or -1 when the body returned normally. A set-up that builds
// state for many inputs passes release_leftovers false, keeping what it allocated.
int fuzz_guarded(FuzzBody body, void *context, FuzzReset reset, bool release_leftovers = true);

template <typename Body>
int fuzz_guarded(Body &body, FuzzReset reset) {
  return fuzz_guarded([](void *context) { (*static_cast<Body *>(context))(); }, &body, reset);
}

// The final text the error handler received during the last guarded run ("" for none).
const std::string &fuzz_last_message();

// Aborts (a finding) with the text on standard error when the condition fails: an
// oracle's verdict.
void fuzz_check(bool condition, const char *what);

// The reset shared by the targets that read the request and the configuration: run
// parameters, search defaults, chemistry, label detection, the value filter.
void fuzz_reset_program_state();
