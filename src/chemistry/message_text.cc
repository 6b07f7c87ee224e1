/*
 * Escapes text for HTML in one pass, so an ampersand written by a replacement is never escaped
 * again.
 */
#include "chemistry/message_text.h"

std::string html_escaped(const char *text) {
  std::string escaped;
  if (text == nullptr) return escaped;
  for (const char *p = text; *p != '\0'; ++p) {
    switch (*p) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += *p; break;
    }
  }
  return escaped;
}

std::string html_escaped_char(char character) {
  // A null character yields an empty string here.
  char text[2] = {character, '\0'};
  return html_escaped(text);
}
