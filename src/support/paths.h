// Taking file names and paths apart. Both '/' and '\' count as separators everywhere.
#pragma once

// The text after the last separator (a position inside path; empty when path ends with a
// separator, the whole path when it has none).
const char *gen_filename_from_path(const char *path);
// The text after the last '.', searched over the whole argument (a position inside name;
// the whole name when it has no '.').
const char *gen_extension_from_filename(const char *name);
// New copy of the path up to and including its last separator; the whole path unchanged
// when it has none. Released with gen_free.
char *gen_path_from_filename(const char *path);
// New copy of the name up to its first '.'. Released with gen_free.
char *gen_file_prefix_from_filename(const char *name);
// New copy of the path up to and including its second-to-last separator (its only one
// when it has one; unchanged when none). Released with gen_free.
char *gen_remove_last_directory_from_path(const char *path);
