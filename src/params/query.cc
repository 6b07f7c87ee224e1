#include "params/query.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "codec/number_text.h"
#include "support/gen.h"

namespace {

constexpr int kEntryStep = 128;
constexpr int kLineStep = 50;
// A request body is read in blocks that double up to its announced length, so a large
// CONTENT_LENGTH costs memory only for the bytes that actually arrive.
constexpr size_t kFirstBlockSize = 64 * 1024;

// Bytes are taken as unsigned, so every byte value gives the same digit everywhere.
int escape_digit(unsigned char c) { return c < 'A' ? c - '0' : (c & ~0x20) - 55; }

char *copy_bytes(const char *start, size_t length, const char *context) {
  auto *copy = static_cast<char *>(gen_alloc(length + 1, context));
  memcpy(copy, start, length);
  copy[length] = '\0';
  return copy;
}

[[noreturn]] void missing_input() {
  gen_set_failure_status(400);
  gen_fatal_error(
      "Neither of the environment variables QUERY_STRING or CONTENT_LENGTH has been "
      "defined.\nFunction: query.\n");
}

}  // namespace

QueryEntry *query(int *count) {
  const char *query_string = gen_environment_lookup("QUERY_STRING");
  char *text;
  if (query_string != nullptr && query_string[0] != '\0') {
    // The environment's own text is left as it is; the entries are cut from a copy.
    text = gen_copy_string(query_string, "Function: query");
  } else {
    const char *content_length = gen_environment_lookup("CONTENT_LENGTH");
    if (content_length == nullptr || content_length[0] == '\0') missing_input();
    text = read_query_string(read_integer_text(content_length), stdin);
  }
  QueryEntry *entries = parse_query_entry(text, count);
  gen_free(text, "Function: query");
  // A bare URL would otherwise run the empty mode, which creates result tables; an entry
  // without a name (what separators alone give) sets nothing either.
  bool any = false;
  for (int i = 0; i < *count && !any; ++i) any = entries[i].name[0] != '\0';
  if (!any) missing_input();
  return entries;
}

char *read_query_string(long long length, FILE *stream) {
  const char *context = "Function: read_query_string";
  size_t wanted = 0;
  if (length > 0)
    wanted = static_cast<unsigned long long>(length) >= SIZE_MAX ? SIZE_MAX - 1
                                                                  : static_cast<size_t>(length);
  size_t capacity = std::min(wanted, kFirstBlockSize);
  auto *text = static_cast<char *>(gen_alloc(capacity + 1, context));
  size_t filled = 0;
  while (filled < wanted) {
    if (filled == capacity) {
      capacity = capacity > wanted / 2 ? wanted : capacity * 2;
      text = static_cast<char *>(gen_realloc(text, capacity + 1, context));
    }
    size_t asked = capacity - filled;
    size_t got = gen_read_stream(text + filled, 1, asked, stream);
    filled += got;
    // A short block means the stream has ended (or failed): what arrived is the request.
    if (got < asked) break;
  }
  text[filled] = '\0';
  return text;
}

QueryEntry *parse_query_entry(char *text, int *count) {
  size_t before_ampersand = strcspn(text, "&");
  size_t before_semicolon = strcspn(text, ";");
  char separator = before_semicolon < before_ampersand ? ';' : '&';

  QueryEntry *entries = nullptr;
  int entry_count = 0;
  // Entries are copied off a moving cursor rather than shifted off the front of text one
  // by one, so a request of many entries costs time in proportion to its length.
  const char *cursor = text;
  while (*cursor != '\0') {
    const char *stop = strchr(cursor, separator);
    size_t length = stop != nullptr ? static_cast<size_t>(stop - cursor) : strlen(cursor);
    char *entry = copy_bytes(cursor, length, "Function: makeword");
    cursor = stop != nullptr ? stop + 1 : cursor + length;

    decode_plus_signs(entry);
    decode_hex_escapes(entry);
    char *name = makeword(entry, '=');

    if (entry_count % kEntryStep == 0)
      entries = static_cast<QueryEntry *>(
          gen_realloc(entries, (static_cast<size_t>(entry_count) + kEntryStep) * sizeof(QueryEntry),
                      "Function: parse_query_entry"));
    entries[entry_count].name = name;
    entries[entry_count].value = entry;
    ++entry_count;
  }
  text[0] = '\0';
  *count = entry_count;
  return entries;
}

char *makeword(char *text, char stop) {
  size_t length = 0;
  while (text[length] != '\0' && text[length] != stop) ++length;
  char *word = copy_bytes(text, length, "Function: makeword");
  if (text[length] == '\0') {
    text[0] = '\0';
  } else {
    char *rest = text + length + 1;
    memmove(text, rest, strlen(rest) + 1);
  }
  return word;
}

void decode_plus_signs(char *text) {
  for (char *p = text; *p != '\0'; ++p)
    if (*p == '+') *p = ' ';
}

void decode_hex_escapes(char *text) {
  char *write = text;
  const char *read = text;
  while (*read != '\0') {
    if (read[0] == '%' && read[1] != '\0' && read[2] != '\0') {
      int value = 16 * escape_digit(static_cast<unsigned char>(read[1])) +
                  escape_digit(static_cast<unsigned char>(read[2]));
      *write++ = static_cast<char>(static_cast<unsigned char>(value & 0xFF));
      read += 3;
    } else {
      *write++ = *read++;
    }
  }
  *write = '\0';
}

QueryEntry *load_parameters(const char *file, int *count) {
  const char *context = "load_parameters";
  int64_t line_count = 0;
  int64_t length = 0;
  char *text = get_file_info(file, '\n', 1, 0, &line_count, &length);
  int entry_count = static_cast<int>(std::min<int64_t>(line_count, INT_MAX));

  auto *entries = static_cast<QueryEntry *>(
      gen_alloc(static_cast<size_t>(entry_count) * sizeof(QueryEntry), context));
  // Lines are found by their line feeds over the whole text, so a byte 0 inside the file
  // only shortens the entry it stands in.
  const char *cursor = text;
  const char *end = text + length;
  for (int i = 0; i < entry_count; ++i) {
    const char *line_end =
        static_cast<const char *>(memchr(cursor, '\n', static_cast<size_t>(end - cursor)));
    const char *p = cursor;
    while (p < line_end && (*p == ' ' || *p == '\t')) ++p;
    const char *name_start = p;
    while (p < line_end && *p != ' ' && *p != '\t') ++p;
    entries[i].name = copy_bytes(name_start, static_cast<size_t>(p - name_start), context);
    const char *value_start = p < line_end ? p + 1 : line_end;
    char *value = copy_bytes(value_start, static_cast<size_t>(line_end - value_start), context);
    decode_hex_escapes(value);
    if (strcmp(value, "(null)") == 0) {
      gen_free(value, context);
      value = nullptr;
    }
    entries[i].value = value;
    cursor = line_end + 1;
  }
  gen_free(text, context);
  *count = entry_count;
  return entries;
}

char **get_post_query_string_array(char *text, int *count) {
  char **lines = nullptr;
  int line_count = 0;
  char *piece = text;
  while (*piece != '\0') {
    char *end = strchr(piece, '\n');
    char *next;
    if (end != nullptr) {
      *end = '\0';
      next = end + 1;
    } else {
      end = piece + strlen(piece);
      next = end;
    }
    if (end > piece && end[-1] == '\r') end[-1] = '\0';
    if (gen_is_blank(piece) == 0) {
      if (line_count % kLineStep == 0)
        lines = static_cast<char **>(
            gen_realloc(lines, (static_cast<size_t>(line_count) + kLineStep) * sizeof(char *),
                        "Function: get_post_query_string_array"));
      lines[line_count++] = piece;
    }
    piece = next;
  }
  *count = line_count;
  return lines;
}
