// The one way out to standard output: every byte of a run's answer (progress lines, pages,
// the viewer's answer, the browser's lines, the stops' own lines, the error page) passes
// through here, and the run's exit status reflects whether it arrived.
//
// answer_output_open replaces the process's `stdout` stream with one whose writes go to
// descriptor 1 through the system-call table (write_fn), so every FILE* user of stdout
// (printf, fprintf(stdout, ...), the log and page streams while they are stdout) is
// routed without change. The bytes and their order are those the writers give; the
// stream keeps the buffering of the stream it replaces until gen_unbuffer_stdout makes
// it unbuffered.
//
// The answer's header hook. A setting that must put a header block in front of the
// answer (a web server's CGI header) installs a hook. The seam calls it exactly once:
// just before the first byte of the answer goes out, or, when the run ends without
// writing a byte, at that end (with empty set). Whatever text the hook returns is
// written to descriptor 1 first, as it stands, and is not part of the answer. Writers
// declare what they are about to write (answer_declare) before their first byte; the
// declaration in force when the answer starts is the one the hook sees, so a fatal error
// before any byte can declare its own kind and code and still win, while one after the
// start changes nothing (the header has gone).
#pragma once

#include <cstddef>

enum AnswerKind {
  ANSWER_UNDECLARED = 0,
  ANSWER_HTML_PAGE,    // progress lines and pages
  ANSWER_PLAIN_TEXT,   // the viewer's answer
  ANSWER_ERROR_PAGE,   // the fatal path's page; code holds the status it stands for
  ANSWER_JSON,         // the read-only answers of the web pages (listing, scan table, upload)
};

// What the hook is told about the answer it heads.
struct AnswerStart {
  AnswerKind kind = ANSWER_UNDECLARED;  // the declaration in force
  int code = 0;                         // the declaration's code (0: none)
  int empty = 0;                        // 1: the run ends with no byte of answer written
  int exit_status = 0;                  // with empty: the status the run is ending with
};

// Returns the header block to write before the answer, or null for none. Runs inside a
// write to standard output: it must not write to stdout itself, nor end the run. The
// returned text must stay valid until the hook returns to the seam.
using AnswerHeaderHook = const char *(*)(const AnswerStart *start);

// Routes stdout through the seam and ignores SIGPIPE, so an answer to a reader that went
// away shows as a write error (EPIPE) rather than ending the process silently. Once per
// run, before anything is written; a call while the seam is open does nothing. (After
// answer_output_close a new call starts a new answer: tests only.)
void answer_output_open();
// 1 while the seam owns stdout.
int answer_output_is_open();

// Null removes the hook. Install it before the answer starts.
void answer_set_header_hook(AnswerHeaderHook hook);
// Declares the kind (and code) of what the caller is about to write.
void answer_declare(AnswerKind kind, int code);
// 1 once any byte of the answer has been handed to descriptor 1 (header bytes excluded).
int answer_started();
// 1 once a write to descriptor 1 has failed; every later write is dropped, so a page
// that reports the failure cannot loop on it.
int answer_failed();

// Told once, by answer_output_close, when the answer could not be written (the first
// failed write's error number): a setting whose errors go elsewhere than standard
// output says so there. It must not write to stdout nor end the run. Null: nothing.
using AnswerFailureNote = void (*)(int error_number);
void answer_set_failure_note(AnswerFailureNote note);

// Ends the answer: flushes stdout, gives the hook its one call for an empty answer, and
// hands stdout back to the C library's own stream. Returns the status the run must end
// with: exit_status as given, or 1 in place of 0 when any part of the answer (header
// included) could not be written. Never fatal. gen_exit calls it; a second call (or one
// without answer_output_open) returns exit_status unchanged.
int answer_output_close(int exit_status);
