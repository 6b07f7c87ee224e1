// Texts from the configuration files and the request that go into the program's HTML
// messages are escaped there, so that a name or formula cannot add markup to the page.
#pragma once

#include <string>

// text with & < > " replaced by their character references; null gives "".
std::string html_escaped(const char *text);
// The same for a single character.
std::string html_escaped_char(char character);
