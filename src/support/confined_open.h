// Opening a path that comes from outside, beneath the data directory.
//
// When SCANBINDER_DATA_ROOT is set, anyone who can open the program's URL chooses the
// names it reads and writes, and anyone who can make a link in the data directory can
// change what a name leads to at any moment. A check of the name followed by an open of
// the same name could be raced; here the check is the open: the path is opened one
// component at a time beneath the data directory's own descriptor, every symbolic link
// read from the descriptor that holds it and followed only beneath the data directory,
// so the descriptor returned is of a file inside it, whatever the name leads to a moment
// later. Where the kernel has openat2, RESOLVE_BENEATH does that walk in one call; the
// walk of our own decides whatever it refuses (an absolute link, a "..") the same way.
//
// Paths are spelled as the jobs give them: relative to the working directory, or
// absolute. Without a data directory every function here is the plain open.
#pragma once

#include <fcntl.h>
#include <string>
#include <sys/types.h>

// The return of a path that leads outside the data directory (errno EXDEV).
constexpr int CONFINED_OUTSIDE = -3;

// The data directory opened once (O_PATH) with its resolved path, or fd AT_FDCWD and an
// empty path when none is set.
struct ConfinedRoot {
  int fd;
  std::string path;
};

// The process's data directory, opened at the first call. Fatal ("The data directory
// SCANBINDER_DATA_ROOT=NAME cannot be used") when the variable is set but empty or names
// no directory: a server set up that way must not fall back to an unconfined run.
const ConfinedRoot &confined_root();

// Opens path with flags (O_CLOEXEC is added) and mode beneath root: the descriptor; -1
// with errno when the open fails inside; CONFINED_OUTSIDE when the path or a link on
// its way leads outside. A last component that is a link is followed like the others
// (it is never opened as itself).
int confined_open_beneath(const ConfinedRoot &root, const char *path, int flags, mode_t mode);

// confined_open_beneath for the process's data directory.
int confined_open(const char *path, int flags, mode_t mode);

// The judgement without an open, for the refusal a job gives before its first line: 1
// when path would open inside root, else 0. A path that does not exist yet (an output)
// is judged by the deepest directory that exists and the names after it: a missing
// component followed by "..", or a link whose target cannot be told to stay inside, is
// outside.
int confined_path_inside(const ConfinedRoot &root, const char *path);

// Ends the run with the page "Path outside the data directory: NAME" (NAME the path as
// given, escaped; failure status 403).
[[noreturn]] void confined_refuse(const char *path);
