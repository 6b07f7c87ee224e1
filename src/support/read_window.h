// A read-only stream over an open file that keeps a large window of the file in memory.
//
// The mzXML readers find each value by reading a short piece of a line, searching it and
// positioning the stream back to the line's end, so one scan costs dozens of small reads
// and seeks. On a plain file stream each of those reaches the system; through the window
// they are copies from memory, and the file is read in large blocks only when a read
// falls outside the block held.
//
// Positions on the window stream are the file's own byte offsets, and every read yields
// exactly the bytes a read of the file at that position would yield (a read reaching past
// the block held goes on in the file), so a reader cannot tell the two apart.
#pragma once

#include <cstddef>
#include <cstdio>

// A stream reading file through a window of window_bytes bytes (at least 1). The stream
// neither owns nor closes file, which must stay open, and must not be read or positioned
// by anyone else, while the window stream is used. A read error ends the run as
// gen_open_named_read_window says, with file's own name (gen_stream_name); a file
// without one keeps the error in its error state. Close the window stream with
// gen_close_stream before closing file. Failure to create the stream (memory) ends the
// run through the fatal path with context.
FILE *gen_open_read_window(FILE *file, size_t window_bytes, const char *context);

// As gen_open_read_window. A file with a descriptor is read at offsets (pread) without
// moving its position, so several windows may read one file at once, on several threads,
// and the file may be read meanwhile. A read that fails ends the run through the fatal
// path ("File read (fread) failure." with context, name (which must stay valid) and the
// system's reason), so a failing disk never passes for the end of the file.
FILE *gen_open_named_read_window(FILE *file, size_t window_bytes, const char *name, const char *context);
