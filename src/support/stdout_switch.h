// Standard output turned away for a while: the command line runs the CGI jobs, whose
// progress lines (HTML fragments for a web page) it does not show, and then writes its
// own lines.
#pragma once

// Flushes standard output and points descriptor 1 at the null device; returns what
// gen_restore_stdout needs (-1 when nothing was switched: output then goes on as before).
int gen_silence_stdout();
// Flushes what was written meanwhile (to the null device) and points descriptor 1 back.
void gen_restore_stdout(int saved);
