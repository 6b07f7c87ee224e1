// The directory a job writes into, held by its descriptor, and the files that appear in
// it only when complete.
//
// A job opens each directory it writes into once (beneath the data directory when one is
// set, see support/confined_open); every temporary file, rename, link and removal of the
// job is then relative to that descriptor, so a link swapped into the directory's path
// meanwhile changes nothing of where the files go.
//
// A file is written under a temporary name ".scanBinder-PID-XXXXXX" beside its final name
// and renamed over it once complete; a failed run removes it (support/pending_temporaries).
// The writer holds an open-file-description lock (F_OFD_SETLK) on its temporary file from
// its creation to its rename: a later run that finds such a file and can take the lock
// knows its writer is gone, whichever host or container it ran in, and removes it; one
// that cannot take it leaves it.
#pragma once

#include <cstddef>
#include <cstdio>

struct PendingTemporary;

struct OutputDir {
  int fd;            // the directory, or -1 when it could not be opened
  int open_error;    // the errno of that open (EXDEV: outside the data directory)
  char *name;        // owned: the directory as the job names it, put before each file name
  bool swept;        // the stale temporary files are gone
  // Set by a job that found the directory empty: each name is free unless the job took
  // it itself (a run may name a file twice) or another writer took it meanwhile, which
  // the link that names a staged file finds anyway; so no lookup of the name goes first.
  // The lookup of a name that is not there is one more change of the directory's entries
  // for every file, the costliest of them on many threads.
  bool names_free;
};

// Opens directory ("" for the working directory; "dir/" as the jobs join names) beneath
// the data directory. Never fatal: a directory that cannot be opened fails the first file
// opened in it, with that file's name, as an open of the file would have. Release with
// output_dir_close.
OutputDir *output_dir_open(const char *directory, const char *context);
void output_dir_close(OutputDir *directory);

// Removes the temporary files in directory that no writer holds (once per directory and
// process; output_dir_open_file and output_dir_stage do it before their first file).
void output_dir_sweep(OutputDir *directory);

// Flushes everything written to the file system that holds directory (syncfs), for a
// job that writes many files and makes them durable once at its end. Fatal on failure.
void output_dir_sync(OutputDir *directory, const char *context);

// Whether directory holds no entry at all (nor can be listed: then 0).
bool output_dir_empty(OutputDir *directory);

// Whether anything (a file, a directory, a link of any kind) holds name in directory; a
// directory that could not be opened holds nothing.
bool output_dir_holds(OutputDir *directory, const char *name);

// 1 when name in directory is a regular file holding exactly bytes, 0 when something
// else holds the name, -1 when nothing does. A file that cannot be read counts as
// other bytes.
int output_dir_compare(OutputDir *directory, const char *name, const char *bytes, size_t length);

// A stream writing to a temporary file beside final_name; gen_commit_output renames it
// over final_name once complete, gen_discard_output removes it. While one is open a
// fatal error or an ending signal removes its temporary file before the process ends.
// Outputs may be opened, committed and discarded on several threads at once (each output
// on one thread).
//
// Durability: with sync_to_disk set, the commit flushes the file to the disk (fsync)
// before the rename and the directory after it, so that after a power loss the final
// name holds either the earlier file or the whole new one. Without it the rename is still
// atomic for every running process; after a power loss soon after, ext4 and btrfs (which
// write a file renamed over another out before the rename) keep the earlier file or the
// whole new one, while XFS and others may leave the name with an empty or partial file.
struct GenOutputFile {
  FILE *stream;
  char *temporary_name;  // owned: the directory's name followed by the temporary's
  char *final_name;      // owned: the directory's name followed by the file's, for messages
  bool sync_to_disk;     // false from gen_open_output_file
  OutputDir *directory;  // where both names are; owned when opened by gen_open_output_file
  bool owns_directory;
  char *entry_name;      // owned: the file's own name in directory
  char *temporary_entry; // owned: the temporary's own name in directory
  PendingTemporary *pending;
  int lock_fd;           // holds the writer's lock while the stream is closed, or -1
};
// name is a name in directory (may hold '/': a directory below it). Fatal ("File open
// (fopen) failure" naming the directory's name followed by name) when the temporary file
// cannot be made, and with the refusal page when the directory lies outside the data
// directory.
GenOutputFile *output_dir_open_file(OutputDir *directory, const char *name, const char *context);
// The same for final_name (a path), in its own directory opened for this file alone.
GenOutputFile *gen_open_output_file(const char *final_name, const char *context);
// Flushes, checks and closes the stream, then renames. Fatal on any failure (the
// temporary file is removed first).
void gen_commit_output(GenOutputFile *output, const char *context);
// The same, except that a name taken meanwhile is kept: then nothing is named, the
// temporary file stays pending (the fatal path removes it) and false is returned.
bool gen_commit_output_unless_taken(GenOutputFile *output, const char *context);
void gen_discard_output(GenOutputFile *output);

// For a job that writes many small files into one directory, from several threads: a
// file is written whole before it gets its name (output_dir_stage, on any thread), named
// later (gen_name_staged_output, in the job's order) and released last
// (gen_release_staged_output, on any thread). Naming keeps gen_commit_output's guarantee:
// the final name holds its earlier file or the whole new one, never a part.
//
// The kernel takes one directory's entries one change at a time, so whatever can leave
// the naming step does: a name not yet taken gets a nameless file (O_TMPFILE) linked in,
// one directory change instead of a create and a rename; over a taken name, the file's
// write to the disk (which the file system makes a rename over a file wait for) is started
// when it is written, and the earlier file is held open until the release, so that its
// removal happens there, not in the rename.
// A file system without nameless files, or a system without /proc to link them through,
// gets a temporary file renamed, as above.
struct GenStagedOutput {
  int nameless_fd;        // the nameless file, or -1
  GenOutputFile *named;   // else a closed temporary file (owned), or null once named
  int earlier_fd;         // the earlier file of the final name (O_PATH), or -1
  char *final_name;       // owned: the directory's name followed by the file's
  OutputDir *directory;   // owned when staged by gen_stage_output
  bool owns_directory;
  char *entry_name;       // owned: the file's own name in directory
};
// write_out_early starts the write to the disk of a file under a free name too: worth it
// when other threads go on meanwhile (less is left for a flush at the job's end), a cost
// when the caller's thread is the only one. Fatal on failure ("File open (fopen)
// failure", "File write (fwrite) failure", "File close (fclose) failure"), nothing left
// behind. directory must stay open until the release.
GenStagedOutput *output_dir_stage(OutputDir *directory, const char *name, const char *bytes, size_t length,
                                  bool write_out_early, const char *context);
// The same for final_name (a path), in its own directory opened for this file alone.
GenStagedOutput *gen_stage_output(const char *final_name, const char *bytes, size_t length, bool write_out_early,
                                  const char *context);
// Fatal on failure ("File rename failure"); the earlier file stays as it was.
void gen_name_staged_output(GenStagedOutput *staged, const char *context);
// The same when the name is free: false, with nothing done, when something holds it (the
// caller may compare it, then name the file over it with gen_name_staged_output).
bool gen_name_staged_output_if_free(GenStagedOutput *staged, const char *context);
// Frees the record; a file not yet named is removed.
void gen_release_staged_output(GenStagedOutput *staged);

// output_dir_sync for a directory named by path.
void gen_sync_file_system(const char *directory, const char *context);

// A stream for writing and reading back scratch text that needs no name: an unlinked
// file in directory (ending in '/', or empty for the working directory), gone once the
// stream is closed or the process ends. Null when none can be made; never fatal. A read
// that fails names "a nameless scratch file in DIRECTORY" (gen_read_stream).
FILE *gen_open_scratch_stream(const char *directory);
