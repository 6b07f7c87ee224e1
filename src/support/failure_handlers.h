// The C++ library's own ways of ending a run, led into the fatal path: the error page or
// the one line, status 1, no temporary file left; never an abort (status 134) that leaves
// its temporaries and says nothing.
//
// - Memory operator new cannot have (behind every std::string, vector and function of
//   the jobs) ends the run as a failed gen_alloc does, "Memory allocation (new)
//   failure.", instead of an uncaught std::bad_alloc. A small reserve, put aside at
//   installation and given back when the handler first runs, leaves the report itself
//   (its texts, a worker's recorded failure) memory to be composed in. A report that
//   finds no memory even so ends the run with status 1 and no message.
// - An exception nothing caught (std::terminate) ends the run with "Internal failure:
//   uncaught exception." and the exception's own text.
//
// On a worker of the pipeline either failure is recorded and replayed in order like any
// other.
#pragma once

// At the start of main. The reserve is put aside once; a later call installs the
// handlers again (in-process tests).
void gen_install_failure_handlers();
