// The data directory that a web server confines the program's requests to.
//
// When SCANBINDER_DATA_ROOT is set, anyone who can open the program's URL chooses the
// names it reads and writes; the server names one directory in that variable, and every
// path a request gives or derives must lie in it, symbolic links followed. The check
// resolves a path through the file system, not by its spelling: "data/link/x" whose
// "link" points elsewhere is outside, "data/../data/x" is inside.
//
// A path that does not exist yet (an output, or an input that has gone) is judged by its
// deepest existing directory with the rest of its components appended; a missing
// component followed by "..", or a last component that is a dangling symbolic link, is
// outside, since neither can be told to stay inside. Paths are resolved against the
// working directory, as the jobs open them.
//
// These are the refusals a job gives before its first line; what protects the files is
// that the job then opens every one of them through support/confined_open, beneath the
// data directory's descriptor, where a link swapped in meanwhile cannot lead outside.
#pragma once

// The resolved data directory, or null when SCANBINDER_DATA_ROOT is not set. Resolved
// once per process. Fatal ("The data directory SCANBINDER_DATA_ROOT=NAME cannot be used")
// when the variable is set but empty or names no directory that resolves: a server set
// up that way must not fall back to an unconfined run.
const char *data_root();

// 1 when path resolves to root or below it, else 0. root must be resolved (no symbolic
// links, no trailing '/'), as data_root() returns it.
int data_root_path_inside(const char *root, const char *path);

// 1 when no data directory is set or path lies inside it (judged beneath the data
// directory's own descriptor), else 0: for what a job offers rather than opens (a link
// to a parent, a USI), where a path outside is left out without a refusal.
int data_root_allows(const char *path);

// Ends the run with the page "Path outside the data directory: NAME" (NAME the path as
// given, escaped; failure status 403) unless no data directory is set or path lies
// inside it.
void data_root_require(const char *path);

// data_root_require for directory followed directly by name, the way the jobs compose
// their input and output names; the page names the composed path.
void data_root_require_joined(const char *directory, const char *name);
