// Memory the C++ library cannot have (operator new, behind every std::string, vector and
// function of the jobs) ends the run through the fatal path, as a failed gen_alloc does:
// the error page or the one line, status 1, no temporary file left; never an uncaught
// std::bad_alloc, which would abort the process (status 134) and leave its temporaries.
//
// gen_install_out_of_memory_handler sets the handler std::set_new_handler calls and puts
// aside a small reserve, given back when the handler first runs, so the report itself
// (its texts, a worker's recorded failure) finds memory to be composed in. On a worker of
// the pipeline the failure is recorded and replayed in order like any other. A report
// that finds no memory even so ends the run with status 1 and no message.
#pragma once

// Once, at the start of main; later calls change nothing.
void gen_install_out_of_memory_handler();
