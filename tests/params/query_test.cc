#include "params/query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "harness/fatal_capture.h"
#include "harness/program_runner.h"
#include "params/html.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

std::map<std::string, std::string> fake_environment;
char *fake_getenv(const char *name) {
  auto found = fake_environment.find(name);
  return found == fake_environment.end() ? nullptr : found->second.data();
}

Entries to_pairs(const QueryEntry *entries, int count) {
  Entries pairs;
  for (int i = 0; i < count; ++i)
    pairs.emplace_back(entries[i].name, entries[i].value != nullptr ? entries[i].value : "<absent>");
  return pairs;
}

Entries parse(const std::string &request) {
  char *text = gen_copy_string(request.c_str(), "test");
  int count = -1;
  QueryEntry *entries = parse_query_entry(text, &count);
  EXPECT_STREQ(text, "") << "the request text is consumed";
  Entries pairs = to_pairs(entries, count);
  gen_free(text, "test");
  return pairs;
}

std::vector<std::string> split_lines(const std::string &input) {
  std::vector<char> text(input.begin(), input.end());
  text.push_back('\0');
  int count = -1;
  char **lines = get_post_query_string_array(text.data(), &count);
  std::vector<std::string> result;
  for (int i = 0; i < count; ++i) {
    // The lines are pieces of the text itself, not copies.
    EXPECT_TRUE(lines[i] >= text.data() && lines[i] < text.data() + text.size());
    result.emplace_back(lines[i]);
  }
  if (count == 0) {
    EXPECT_EQ(lines, nullptr);
  }
  gen_free(lines, "test");
  return result;
}

std::string decoded(const std::string &input, void (*decode)(char *)) {
  std::vector<char> text(input.begin(), input.end());
  text.push_back('\0');
  decode(text.data());
  return std::string(text.data());
}

class QueryTest : public FatalTest {
 protected:
  void SetUp() override {
    FatalTest::SetUp();
    fake_environment.clear();
    gen_syscalls.getenv_fn = fake_getenv;
  }
  void TearDown() override {
    gen_set_value_filter(nullptr);
    FatalTest::TearDown();
  }

  // Standard input reads body from here on.
  void set_body(const std::string &body) {
    std::string path = scratch_.write("body", body);
    ASSERT_NE(freopen(path.c_str(), "r", stdin), nullptr);
  }

  Entries run_query() {
    int count = -1;
    QueryEntry *entries = query(&count);
    return to_pairs(entries, count);
  }

  ScratchDir scratch_;
};

TEST_F(QueryTest, RequestsSplitIntoEntries) {
  struct Case {
    std::string request;
    Entries expected;
  };
  const Case cases[] = {
      {"lowCharge=2&highCharge=3", {{"lowCharge", "2"}, {"highCharge", "3"}}},
      {"a=1;b=2", {{"a", "1"}, {"b", "2"}}},
      // One separator for the whole request: whichever comes first.
      {"a=1;b=2&c=3", {{"a", "1"}, {"b", "2&c=3"}}},
      {"a=1&b=2;c=3", {{"a", "1"}, {"b", "2;c=3"}}},
      {"x=a+b%2Bc", {{"x", "a b+c"}}},
      {"x=%41%4a%4A", {{"x", "AJJ"}}},
      // Decoding comes before the split at '=', cutting after it.
      {"na%3Dme=v", {{"na", "me=v"}}},
      {"a%26b=1%3Bc", {{"a&b", "1;c"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"x", {{"x", ""}}},
      {"=v", {{"", "v"}}},
      {"a=1&&b=2", {{"a", "1"}, {"", ""}, {"b", "2"}}},
      {"a=1&", {{"a", "1"}}},
      {"&", {{"", ""}}},
      {"", {}},
      {"fixedMods=A&fixedMods=B", {{"fixedMods", "A"}, {"fixedMods", "B"}}},
      // A '%' without two characters after it stays as it is.
      {"x=5%", {{"x", "5%"}}},
      {"x=5%4", {{"x", "5%4"}}},
      {"x=%4&y=%", {{"x", "%4"}, {"y", "%"}}},
      {"x=%%41", {{"x", "T1"}}},  // 16 x ('%' - '0') + 4, modulo 256
      // A decoded byte 0 ends the entry's text.
      {"x%00=1&y=2", {{"x", ""}, {"y", "2"}}},
  };
  for (const Case &c : cases) EXPECT_EQ(parse(c.request), c.expected) << c.request;
}

TEST_F(QueryTest, EscapesDecodeByTheirFormulaWhateverTheCharacters) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"%41%62%7e", "Ab~"},
      {"%zz", "S"},          // 16 x 35 + 35 = 595, modulo 256
      {"%1g", " "},          // 'g' counts as 16
      {"a%", "a%"},
      {"a%4", "a%4"},
      {"%%", "%%"},
      {"100%25", "100%"},
      {"+%2B+", "+++"},      // '+' is not this decoder's business
  };
  for (const Case &c : cases) EXPECT_EQ(decoded(c.input, decode_hex_escapes), c.expected) << c.input;
  EXPECT_EQ(decoded("a+b++c", decode_plus_signs), "a b  c");
}

TEST_F(QueryTest, MakewordCutsTheWordOffTheFront) {
  char text[] = "name=value=more";
  char *word = makeword(text, '=');
  EXPECT_STREQ(word, "name");
  EXPECT_STREQ(text, "value=more");
  gen_free(word, "test");

  char none[] = "no stop here";
  word = makeword(none, '=');
  EXPECT_STREQ(word, "no stop here");
  EXPECT_STREQ(none, "");
  gen_free(word, "test");

  char leading[] = "=v";
  word = makeword(leading, '=');
  EXPECT_STREQ(word, "");
  EXPECT_STREQ(leading, "v");
  gen_free(word, "test");
}

TEST_F(QueryTest, LineSplitting) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"f1\r\nf2\r\n", {"f1", "f2"}},
      {"\r\n\r\nf1", {"f1"}},
      {" \nf1\n \nf2", {"f1", "f2"}},
      {" f1 ", {" f1 "}},
      {"a\n\n\nb\n", {"a", "b"}},
      {"a\r\r\nb", {"a\r", "b"}},  // only one final carriage return goes
      {"\t\r\n \t \n", {}},
      {"", {}},
      {"last line without a line feed", {"last line without a line feed"}},
  };
  for (const Case &c : cases) EXPECT_EQ(split_lines(c.text), c.expected) << c.text;
}

TEST_F(QueryTest, LineListsGrowPastTheirFirstBlocks) {
  std::string text;
  for (int i = 0; i < 1234; ++i) text += "file" + std::to_string(i) + ".pkl\r\n";
  std::vector<std::string> lines = split_lines(text);
  ASSERT_EQ(lines.size(), 1234u);
  EXPECT_EQ(lines[0], "file0.pkl");
  EXPECT_EQ(lines[49], "file49.pkl");
  EXPECT_EQ(lines[50], "file50.pkl");
  EXPECT_EQ(lines[1233], "file1233.pkl");
}

TEST_F(QueryTest, ThousandsOfEntriesKeepTheirOrder) {
  std::string request;
  for (int i = 0; i < 20000; ++i) request += "k" + std::to_string(i) + "=v" + std::to_string(i) + ";";
  Entries entries = parse(request);
  ASSERT_EQ(entries.size(), 20000u);
  for (int i : {0, 127, 128, 129, 255, 256, 19999}) {
    EXPECT_EQ(entries[i].first, "k" + std::to_string(i));
    EXPECT_EQ(entries[i].second, "v" + std::to_string(i));
  }
}

// The request read the simple way: every step on whole strings.
Entries reference_parse(std::string text) {
  text = text.substr(0, text.find('\0'));
  char separator = text.find(';') < text.find('&') ? ';' : '&';
  Entries entries;
  size_t position = 0;
  while (position < text.size()) {
    size_t stop = text.find(separator, position);
    std::string piece = text.substr(position, stop == std::string::npos ? std::string::npos : stop - position);
    position = stop == std::string::npos ? text.size() : stop + 1;
    std::string decoded_piece;
    for (size_t i = 0; i < piece.size(); ++i) {
      char c = piece[i] == '+' ? ' ' : piece[i];
      if (c == '%' && i + 2 < piece.size()) {
        auto digit = [](unsigned char x) { return x < 'A' ? x - '0' : (x & ~0x20) - 55; };
        char first = piece[i + 1] == '+' ? ' ' : piece[i + 1];
        char second = piece[i + 2] == '+' ? ' ' : piece[i + 2];
        decoded_piece += static_cast<char>((16 * digit(first) + digit(second)) & 0xFF);
        i += 2;
      } else {
        decoded_piece += c;
      }
    }
    decoded_piece = decoded_piece.substr(0, decoded_piece.find('\0'));
    size_t equals = decoded_piece.find('=');
    if (equals == std::string::npos)
      entries.emplace_back(decoded_piece, "");
    else
      entries.emplace_back(decoded_piece.substr(0, equals), decoded_piece.substr(equals + 1));
  }
  return entries;
}

TEST_F(QueryTest, RandomRequestsMatchTheStraightforwardReading) {
  std::mt19937 random(20240611);
  const std::string alphabet = "ab=&;%+2D3F0\xff\x80 \r\n";
  for (int round = 0; round < 3000; ++round) {
    std::string request;
    int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) request += alphabet[random() % alphabet.size()];
    ASSERT_EQ(parse(request), reference_parse(request)) << request;
  }
  // Any byte at all.
  for (int round = 0; round < 500; ++round) {
    std::string request;
    int length = static_cast<int>(random() % 300);
    for (int i = 0; i < length; ++i) request += static_cast<char>(random() % 255 + 1);
    ASSERT_EQ(parse(request), reference_parse(request));
  }
}

TEST_F(QueryTest, RandomListsMatchTheStraightforwardReading) {
  std::mt19937 random(7);
  const std::string alphabet = "a \t\r\n";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    int length = static_cast<int>(random() % 30);
    for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    std::vector<std::string> expected;
    size_t position = 0;
    while (position < text.size()) {
      size_t stop = text.find('\n', position);
      std::string piece = text.substr(position, stop == std::string::npos ? std::string::npos : stop - position);
      position = stop == std::string::npos ? text.size() : stop + 1;
      if (!piece.empty() && piece.back() == '\r') piece.pop_back();
      if (piece.find_first_not_of(" \t\r\n") != std::string::npos) expected.push_back(piece);
    }
    ASSERT_EQ(split_lines(text), expected) << text;
  }
}

TEST_F(QueryTest, GetRequestComesFromQueryString) {
  fake_environment["QUERY_STRING"] = "sifterMode=Scan-Binder&LCMode=0";
  fake_environment["CONTENT_LENGTH"] = "5";
  set_body("a=1&b");
  Entries expected = {{"sifterMode", "Scan-Binder"}, {"LCMode", "0"}};
  EXPECT_EQ(run_query(), expected);
  // The environment's own text is not cut up.
  EXPECT_STREQ(fake_getenv("QUERY_STRING"), "sifterMode=Scan-Binder&LCMode=0");
}

TEST_F(QueryTest, PostBodyIsReadForItsContentLength) {
  struct Case {
    const char *content_length;
    std::string body;
    Entries expected;
  };
  const Case cases[] = {
      {"7", "a=1&b=2&c=3", {{"a", "1"}, {"b", "2"}}},
      {" +11xyz", "a=1&b=2&c=3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"100", "a=1&b=2", {{"a", "1"}, {"b", "2"}}},  // shorter body: what arrived
      {"99999999999999999999", "a=1", {{"a", "1"}}},
  };
  for (const Case &c : cases) {
    fake_environment.clear();
    fake_environment["QUERY_STRING"] = "";
    fake_environment["CONTENT_LENGTH"] = c.content_length;
    set_body(c.body);
    EXPECT_EQ(run_query(), c.expected) << c.content_length;
  }
}

TEST_F(QueryTest, ReadQueryStringReadsLargeBodiesWhole) {
  std::string body(5 * 1024 * 1024 + 17, 'x');
  for (size_t i = 0; i < body.size(); i += 4099) body[i] = static_cast<char>('a' + i % 26);
  FILE *stream = fmemopen(body.data(), body.size(), "r");
  char *text = read_query_string(static_cast<long long>(body.size()), stream);
  EXPECT_EQ(std::string(text), body);
  gen_free(text, "test");
  rewind(stream);
  text = read_query_string(1000, stream);
  EXPECT_EQ(std::string(text), body.substr(0, 1000));
  gen_free(text, "test");
  fclose(stream);
}

TEST_F(QueryTest, NoRequestVariablesEndWithTheErrorPage) {
  html_set_error_handlers();
  const std::string page =
      "\n<html>\n<head>\n<title>Error Message - Korvane Verolith</title>"
      "\n<link rel=\"stylesheet\" href=\"/lithhtml/kvlforms.css\" type=\"text/css\"  />"
      "\n<link rel=\"stylesheet\" href=\"/lithhtml/kvlsumprint.css\" type=\"text/css\"  media=\"print\" />"
      "\n</head>\n<body Id=\"ResRev\" >\n<h2 align=\"center\" >Error Message</h2><hr />"
      "Neither of the environment variables QUERY_STRING or CONTENT_LENGTH has been defined.\n<BR>"
      "Function: query.\n<BR></BODY>";
  for (auto environment : {std::map<std::string, std::string>{},
                           std::map<std::string, std::string>{{"QUERY_STRING", ""}, {"CONTENT_LENGTH", ""}}}) {
    fake_environment = environment;
    EXPECT_EQ(expect_fatal([&] { run_query(); }), 1);
    EXPECT_EQ(out_, page);
    EXPECT_EQ(gen_failure_status(), 400);
  }
  // A request that holds no entry with a name is answered the same way, before anything
  // else is read: a bare URL must not run the empty mode.
  struct Body {
    const char *content_length;
    std::string body;
  };
  for (const Body &b : {Body{"0", "a=1"}, Body{"abc", "a=1"}, Body{"-5", "a=1"}, Body{"4", "&&&&"},
                        Body{"2", "=x"}, Body{"0", ""}}) {
    fake_environment.clear();
    fake_environment["QUERY_STRING"] = "";
    fake_environment["CONTENT_LENGTH"] = b.content_length;
    set_body(b.body);
    EXPECT_EQ(expect_fatal([&] { run_query(); }), 1) << b.content_length << " " << b.body;
    EXPECT_EQ(out_, page) << b.content_length << " " << b.body;
  }
}

TEST_F(QueryTest, ParameterFileForm) {
  std::string file = scratch_.write(
      "params.txt",
      "lowCharge\t2\n"
      "instrument_name (null)\n"
      "name  v\n"
      "  \tindented\tvalue with\ttabs\n"
      "path C%3A%5Cdata+set\n"
      "bare\n"
      "\n"
      "empty\t\n"
      "last without line feed");
  int count = -1;
  QueryEntry *entries = load_parameters(file.c_str(), &count);
  Entries expected = {{"lowCharge", "2"},
                      {"instrument_name", "<absent>"},
                      {"name", " v"},
                      {"indented", "value with\ttabs"},
                      {"path", "C:\\data+set"},
                      {"bare", ""},
                      {"", ""},
                      {"empty", ""}};
  EXPECT_EQ(to_pairs(entries, count), expected);
  EXPECT_EQ(entries[1].value, nullptr);
}

TEST_F(QueryTest, ParameterFilesOfAnyBytesAreReadSafely) {
  std::mt19937 random(99);
  for (int round = 0; round < 200; ++round) {
    std::string bytes;
    int length = static_cast<int>(random() % 200);
    for (int i = 0; i < length; ++i) bytes += static_cast<char>(random() % 256);
    std::string file = scratch_.write("garbage.txt", bytes);
    int count = -1;
    QueryEntry *entries = load_parameters(file.c_str(), &count);
    ASSERT_EQ(count, static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n')));
    for (int i = 0; i < count; ++i) ASSERT_NE(entries[i].name, nullptr);
  }
}

TEST_F(QueryTest, MissingParameterFileIsFatal) {
  std::string missing = scratch_.at("none.txt");
  int count = 0;
  EXPECT_EQ(expect_fatal([&] { load_parameters(missing.c_str(), &count); }), 1);
  EXPECT_EQ(message_, "File open (fopen) failure.\nFunction name: get_file_info.\nFilename = " + missing +
                          ".\n\nSystem error message: No such file or directory.\n");
}

}  // namespace
