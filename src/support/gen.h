// Checked memory, file and environment operations, and the replaceable fatal-error path.
//
// None of the checked operations returns an error: when the underlying call fails, the
// wrapper formats a fixed message naming the caller's context text, hands it to the
// installed error handler and ends the process with status 1. Results that allocate
// belong to the caller, who releases them with gen_free.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "support/output_dir.h"
#include "support/syscalls.h"

// Both buffers hold this many bytes, terminator included; a longer text is cut.
constexpr size_t GEN_MESSAGE_BUFFER_SIZE = 2000;

// Process-wide buffer into which fatal messages are formatted before gen_fatal_error.
extern char gen_message_buffer[GEN_MESSAGE_BUFFER_SIZE];

using GenPreReportHook = void (*)();
using GenErrorHandler = void (*)(const char *final_text);
using GenMessageHandler = void (*)(const char *text);

// ---- Reporting -------------------------------------------------------------------

// A null argument leaves its slot unchanged.
void gen_set_error_handlers(GenPreReportHook hook, GenErrorHandler error_handler,
                            GenMessageHandler message_handler);
GenErrorHandler gen_get_error_handler();
GenMessageHandler gen_get_message_handler();

// Records the system error number of the operation that just failed, so that the next
// report adds its "System error message" line. Only a wrapper that saw its own call fail
// records one; a report with nothing recorded carries no system line. 0 clears it.
void gen_note_system_error(int error_number);

// Composes the final text (message, plus the recorded system error line) into the report
// buffer, clears the recorded error and passes the text to the error handler.
void gen_report_error(const char *message);

// gen_report_error, then status 1. Never returns (a test exit entry may throw).
[[noreturn]] void gen_fatal_error(const char *message);

// Formats into gen_message_buffer (cut to its size) and calls gen_fatal_error.
[[noreturn]] void gen_fatal_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// As gen_fatal_message, recording error_number first (0 records none).
[[noreturn]] void gen_fatal_system_message(int error_number, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// The one stop of a run that ends with its own line rather than the error handler: the
// formatted text goes to standard output (the readers' format stops, the expansion's
// refusals, the peak encoder's allocation failures, the digest failure), then the
// process ends with status through gen_exit (1 in place of 0 when the answer could not
// be written).
[[noreturn]] void gen_stop(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Where a stop's text goes instead of standard output: the command line, which keeps
// standard output for its results, shows it as its one error line. Null restores
// standard output. The handler must return; the stop then ends the run as before.
using GenStopHandler = void (*)(const char *text);
void gen_set_stop_handler(GenStopHandler handler);

// ---- The status of a failure ------------------------------------------------------
// A web server sends an HTTP status with each answer; a run that fails before any byte
// of its answer is written tells it which (see support/cgi_header.h).

// The HTTP status of the failure reported next, set right before it by the code that
// knows its kind: 400 for a request without what it needs, 403 for a path outside the
// data directory, 404 for a file that is not there. Unset, a report whose recorded
// system error is ENOENT carries 404, any other 500.
void gen_set_failure_status(int status);

// Marks that what is written from now on reports a failure. The fatal path and gen_stop
// mark their own reports; a job that writes its own failure lines calls this first.
void gen_begin_failure_report();

// 0 while no failure is being reported; else that failure's HTTP status.
int gen_failure_status();

// Appends the formatted text, whatever its length, to text (lines composed on a worker
// thread and written later in order).
void gen_append_formatted(std::string *text, const char *format, va_list args);

// Default handlers.
void gen_print_error_message(const char *final_text);
void gen_print_message(const char *text);

// Texts from outside the program (file names from the request or from files, request
// values) pass through this filter wherever they are placed into a fatal message, so an
// error handler that writes markup (the HTML error page) can show the message as it
// stands and still never pass outside markup on. No filter is installed at start: the
// console shows values plain. A filter's result must stay valid while one message is
// formatted (several values may be filtered for the same message).
using GenValueFilter = const char *(*)(const char *value);
// Null removes the filter.
void gen_set_value_filter(GenValueFilter filter);
GenValueFilter gen_get_value_filter();
// The filtered value, or the value itself when no filter is installed. Every outside
// value in a fatal message goes through here.
const char *gen_message_value(const char *value);

// ---- Failures on worker threads ---------------------------------------------------

// The fatal path and the stops are process-wide: one message buffer, one report, one exit.
// A worker thread must not take them, or two failures would interleave and a later file's
// error could be the one reported. On a thread with a trap installed, every way out
// (gen_fatal_*, gen_stop, gen_exit) instead records what would have been reported in a
// GenFailure, formatted exactly as it would have been, and hands it to the trap, which
// must not return (it parks the thread or unwinds it). The thread that owns the run then
// replays the failure with gen_replay_failure, in the order the single thread would have
// met it, and the page, the status and the cleanup are those of the single thread.
enum GenFailureKind { GEN_FAILURE_NONE = 0, GEN_FAILURE_REPORT = 1, GEN_FAILURE_STOP = 2 };
struct GenFailure {
  int kind = GEN_FAILURE_NONE;
  int status = 0;        // GEN_FAILURE_STOP: the exit status
  int systemError = 0;   // GEN_FAILURE_REPORT: the recorded system error number, 0 for none
  std::string text;      // the message as formatted, or the stop's own line
};
using GenFailureTrap = void (*)(void *context, GenFailure *failure);
// For the calling thread only; a null trap removes it.
void gen_set_thread_failure_trap(GenFailureTrap trap, void *context);
// Ends the run as the failure would have on the thread that owns it.
[[noreturn]] void gen_replay_failure(const GenFailure *failure);

// Called first by gen_exit on a thread without a trap, before any output file is removed:
// the pipeline uses it to bring its workers to rest before the process ends under them.
// Null removes it.
using GenExitHook = void (*)(void *context);
void gen_set_exit_hook(GenExitHook hook, void *context);

// ---- Memory ----------------------------------------------------------------------

// Null for a count of 0 (nothing allocated, nothing reported).
void *gen_alloc(size_t count, const char *context);
void *gen_alloc_zeroed(size_t count, const char *context);
char *gen_copy_string(const char *text, const char *context);
// Count 0 releases the block and returns null; a null block allocates.
void *gen_realloc(void *block, size_t count, const char *context);
// Ignores null; always 1.
int gen_free(void *block, const char *context);
void gen_zero_memory(void *block, size_t count);

// ---- Files and environment ------------------------------------------------------

// 0 when there is no such file (stat fails with ENOENT or ENOTDIR), else 1 (a directory
// counts, and so does a name whose status cannot be read for another reason).
int gen_file_exists(const char *name);
struct stat *gen_file_status(struct stat *status, const char *name, const char *context);
int64_t gen_file_size(const char *name);
int gen_open_descriptor(const char *name, int flags, const char *context);
// Opens name for reading without ever waiting in the open: a FIFO, terminal or other
// device named where a file is meant would hold the run forever. Returns the descriptor
// of a regular file; -1 with the open's errno when it fails, and with errno EISDIR for a
// directory (so the caller keeps its message with the system's reason); and
// GEN_NOT_REGULAR_FILE, with nothing left open, for anything else. *status is the status
// of the opened descriptor itself (fstat), so a size taken from it is that of the file
// actually read, even when the name is replaced meanwhile.
constexpr int GEN_NOT_REGULAR_FILE = -2;
int gen_open_regular_file(const char *name, struct stat *status);
// As gen_open_regular_file, as a stream for reading (mode "r" or "rb") opened with the
// table's fopen after the name's status shows a regular file, and checked again on the
// opened descriptor; null with errno set where that fails, and errno 0 for anything that
// is not a regular file or a directory.
FILE *gen_open_regular_stream(const char *name, const char *mode, struct stat *status);
// As gen_open_regular_stream, for a file whose name comes from outside: opened beneath
// the data directory when one is set (support/confined_open), a name that leads outside
// ending the run with the refusal page.
FILE *gen_open_input_stream(const char *name, const char *mode, struct stat *status);
// As gen_open_regular_file, for a file whose name comes from outside.
int gen_open_input_file(const char *name, struct stat *status);
// As gen_open_stream with mode "w" or "a" (a text mode letter may follow), for a file
// whose name comes from outside: opened beneath the data directory when one is set.
FILE *gen_open_output_stream(const char *name, const char *mode, const char *context);
// The stop for GEN_NOT_REGULAR_FILE: "File open failure: not a regular file." with the
// context and the name.
[[noreturn]] void gen_fatal_not_regular_file(const char *name, const char *context);
// access, read and close as the system gives them (0, a byte count or -1 with errno set);
// never fatal, for callers that report their own message.
int gen_access(const char *name, int how);
int64_t gen_read_descriptor(int fd, void *buffer, size_t count);
int gen_close_descriptor(int fd);
FILE *gen_open_stream(const char *name, const char *mode, const char *context);
// The mode text followed by "t" / "b"; at most 10 characters of the mode are used.
FILE *gen_open_text_stream(const char *name, const char *mode, const char *context);
FILE *gen_open_binary_stream(const char *name, const char *mode, const char *context);
// Fails (fatally) when the stream saw a write error or the close itself fails, so a full
// disk is never reported as success.
int gen_close_stream(FILE *stream, const char *context);
// Flushes and checks the stream's error state; fatal on failure.
int gen_flush_stream(FILE *stream, const char *context);
// The same, naming the file the stream writes in its message.
int gen_flush_named_stream(FILE *stream, const char *name, const char *context);
// Reads through the table. A read that fails (not the end of the file, nor a directory
// read as a file) ends the run: "File read (fread) failure." with the stream's name
// (gen_stream_name) and the system's reason, so a failing disk never passes for the end
// of a file.
size_t gen_read_stream(void *buffer, size_t item_size, size_t item_count, FILE *stream);
// Gives stream the name its failed reads report, until gen_close_stream (or a call with
// name null, before a stream is closed another way); returns stream.
FILE *gen_name_stream(FILE *stream, const char *name);
// The name of a stream opened for reading by name (gen_open_stream,
// gen_open_regular_stream, gen_open_input_stream, gen_open_scratch_stream) or given one
// by gen_name_stream; "standard input" for stdin. False for any other stream.
bool gen_stream_name(FILE *stream, std::string *name);
void gen_unbuffer_stdout();
// A missing variable is a failure.
const char *gen_environment_value(const char *name, const char *context);
// The variable's value or null; never fails.
const char *gen_environment_lookup(const char *name);
void gen_sort(void *array, size_t count, size_t item_size, int (*compare)(const void *, const void *));

// Output files that appear only when complete, and the directories they are written
// into, are support/output_dir's.

// ---- Text ------------------------------------------------------------------------

int gen_is_blank(const char *text);
int64_t gen_count_char(const char *bytes, int64_t length, int character);
// Drops lines that start with '#', in place; reports the new length.
char *gen_strip_comment_lines(char *text, int64_t length, int64_t *new_length);
// The whole file as text in a new buffer (terminated). out_count is the number of
// occurrences of character divided by divisor; out_length the text length. A file that
// cannot be opened or read (a directory) ends the run through the fatal path, with the
// system's reason and the file name.
char *get_file_info(const char *name, int character, int divisor, int strip_comments,
                    int64_t *out_count, int64_t *out_length);
// As get_file_info, for a file whose name comes from outside (gen_open_input_stream).
char *get_input_file_info(const char *name, int character, int divisor, int strip_comments, int64_t *out_count,
                          int64_t *out_length);
