// The temporary files a run is writing, so that no way out of it leaves one behind.
//
// Every output is written under a temporary name and renamed when complete (see
// support/output_dir). Until then its name is held here, with its directory's
// descriptor: the fatal path removes what is left at the exit, and the handler of every
// catchable signal that ends the process removes it before the process ends. Entries are
// taken and given back on any thread, without a lock, and read by a signal handler that
// may run on any thread at any moment; the table grows past any number of entries.
#pragma once

#include <cstddef>

// Names are at most this long, terminator included (ours are ".scanBinder-PID-XXXXXX").
constexpr size_t PENDING_NAME_SIZE = 64;

struct PendingTemporary;

// Holds name in directory (a descriptor that stays open until the entry is forgotten).
// Registered before the file is made, so a signal at any point finds it. Installs the
// signal handlers at the first call. Fatal only when memory for a larger table cannot be
// had.
PendingTemporary *pending_remember(int directory, const char *name);

// The entry is given back (the file was renamed or removed). Null is ignored.
void pending_forget(PendingTemporary *entry);

// Removes every file still held; for the exit.
void pending_remove_all();

// True once a signal has begun ending the process. A thread that has just made a
// temporary file checks this: when set, the handler may have looked before the file
// existed, so the thread removes its own file (see pending_settle).
bool pending_ending();

// Brackets the creation of a held temporary file: begin right before the call that makes
// it, settle right after (whether or not it was made; entry null when it was not). When
// the process is being ended by a signal, begin waits for the end, which is near, and
// settle removes the file first.
void pending_begin_creation();
void pending_settle(PendingTemporary *entry);
