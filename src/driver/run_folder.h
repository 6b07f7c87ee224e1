// What the command line and the web request share about a run's folder: the peak-list
// files it holds, or those a list file names.
#pragma once

#include "support/name_list.h"

// The names of every peak-list regular file of directory (*.pkl, *.dta, *.mic, *.mgf),
// in natural order of their names (run7.2.2.2.pkl before run7.10.10.2.pkl). A directory
// that cannot be read, or holds none of them, ends the run through the fatal path naming
// it.
NameList peak_list_names_of_directory(const char *directory, const char *context);

// The file names a list file gives, one a line (read as the request's queryFilesListFile
// is, with its checks and failures).
NameList names_of_list_file(const char *file);
