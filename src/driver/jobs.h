// The program's jobs, one per run: the console scan browser and the three CGI jobs.
#pragma once

// The console setting: argv[1] names an mzXML file. Returns the exit status.
int run_console(int argc, char **argv);

// The CGI setting: no argument. Returns the exit status.
int run_cgi(int argc, char **argv);
