// Directories: what a directory holds, making and removing one, and where the running
// program lies. The checked ones end the run through the fatal path with the name and
// the system's reason.
#pragma once

#include <string>
#include <vector>

class NameList;

// 1 when name is a directory (symbolic links followed), else 0; never fails.
int gen_is_directory(const char *name);

// The names (not paths) of the regular files in directory whose names end with suffix,
// symbolic links followed, in the order the system lists them. Fatal, with the name
// and the reason, when the directory cannot be read.
std::vector<std::string> gen_list_directory(const char *directory, const char *suffix,
                                            const char *context);
// The same for every name ending with one of suffixes (a null-terminated array), added to
// *names in the order the system lists them: one pass over a directory of a million
// files, each name kept once.
void gen_list_directory_names(const char *directory, const char *const *suffixes, NameList *names,
                              const char *context);

// Makes the directory (not its parents) when it does not exist; 1 when this call made
// it, 0 when it was there. Fatal when it cannot be made or a file holds the name.
int gen_make_directory(const char *name, const char *context);

// gen_make_directory for path, a new directory whose parent is opened beneath the data
// directory, so a link swapped into the path cannot make it elsewhere: 1 when this call
// made it, 0 when a directory was there. The last component must be a plain name (not
// empty, "." or ".."): else failure status 400. Fatal with the refusal page (403) when the
// parent leads outside, and with the system's reason (404 when the parent is not there)
// when the directory cannot be made or a file holds the name.
int gen_make_confined_directory(const char *path, const char *context);

// Removes the directory when it is empty; says nothing either way.
void gen_remove_empty_directory(const char *name);

// The absolute path of name with symbolic links, "." and ".." resolved; name itself when
// the system cannot resolve it.
std::string gen_resolved_path(const char *name);

// The directory of the running program's file, with a final '/'; "" when the system
// does not tell.
std::string gen_program_directory();
