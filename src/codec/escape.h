// Escaping of outside text (file names, request values, names from the configuration)
// where it is placed into the program's output: HTML text of pages and messages, and
// attribute values and index ids of written mzXML.
//
// Both escapers return text itself when nothing in it needs escaping, otherwise one of a
// ring of eight buffers owned by this module, shared by both: a result stays valid until
// eight more escaped results are asked for, which is enough for every value of one line,
// message or element. A null text gives "". The buffers grow through gen_realloc, so a
// failed allocation ends the run through the fatal path; they are kept for the whole run.
#pragma once

// HTML text: & < > " become &amp; &lt; &gt; &quot;; every other byte (the apostrophe
// too) stays as it is. Shaped as the value filter of support/gen.h.
const char *html_text_escaped(const char *text);

// XML attribute values: & < > " ' become &amp; &lt; &gt; &quot; &apos;; every other byte
// stays as it is.
const char *xml_attribute_escaped(const char *text);
