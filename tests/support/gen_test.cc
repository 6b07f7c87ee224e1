#include "support/gen.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>

#include "harness/fatal_capture.h"
#include "harness/program_runner.h"

namespace {

int calls_until_failure = 0;
void *failing_malloc(size_t size) {
  if (--calls_until_failure == 0) return nullptr;
  return malloc(size);
}
void *failing_realloc(void *block, size_t size) {
  if (--calls_until_failure == 0) return nullptr;
  return realloc(block, size);
}

class GenTest : public FatalTest {};

TEST_F(GenTest, ZeroSizedAllocationsReturnNullAndReportNothing) {
  StdoutCapture capture;
  EXPECT_EQ(gen_alloc(0, "ctx"), nullptr);
  EXPECT_EQ(gen_alloc_zeroed(0, "ctx"), nullptr);
  void *block = gen_alloc(16, "ctx");
  EXPECT_EQ(gen_realloc(block, 0, "ctx"), nullptr);
  EXPECT_EQ(gen_free(nullptr, "ctx"), 1);
  EXPECT_EQ(capture.finish(), "");
  EXPECT_EQ(captured_message(), "");
}

TEST_F(GenTest, ZeroedAllocationIsZero) {
  auto *bytes = static_cast<unsigned char *>(gen_alloc_zeroed(100, "ctx"));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(bytes[i], 0);
  gen_free(bytes, "ctx");
}

TEST_F(GenTest, AllocationFailureMessages) {
  gen_syscalls.malloc_fn = failing_malloc;
  calls_until_failure = 1;
  EXPECT_EQ(expect_fatal([] { gen_alloc(64, "Function: main"); }), 1);
  EXPECT_EQ(message_, "Memory allocation (malloc) failure (size = 64).\nFunction: main\n");

  calls_until_failure = 1;
  EXPECT_EQ(expect_fatal([] { gen_copy_string("abc", "Function: copy"); }), 1);
  EXPECT_EQ(message_, "Memory allocation (malloc) failure (size = 4).\nFunction: copy\n");

  gen_syscalls.realloc_fn = failing_realloc;
  calls_until_failure = 1;
  EXPECT_EQ(expect_fatal([] { gen_realloc(nullptr, 10, "Function: grow"); }), 1);
  EXPECT_EQ(message_, "Memory reallocation (realloc) failure (size = 10).\nFunction: grow\n");
}

TEST_F(GenTest, FileWrapperFailureMessages) {
  ScratchDir dir;
  std::string missing = dir.at("missing.txt");
  struct stat status;
  EXPECT_EQ(expect_fatal([&] { gen_file_status(&status, missing.c_str(), "Function: f"); }), 1);
  EXPECT_EQ(message_, "File status (stat) failure.\nFunction: f\nFilename: " + missing +
                          ".\n\nSystem error message: No such file or directory.\n");

  EXPECT_EQ(expect_fatal([&] { gen_file_size(missing.c_str()); }), 1);
  EXPECT_EQ(message_, "File status (stat) failure.\nFunction name: gen_file_size.\nFilename: " +
                          missing + ".\n\nSystem error message: No such file or directory.\n");

  EXPECT_EQ(expect_fatal([&] { gen_open_descriptor(missing.c_str(), O_RDONLY, "Function: g"); }), 1);
  EXPECT_EQ(message_, "File open (open) failure.\nFunction: g\nFilename: " + missing +
                          ".\n\nSystem error message: No such file or directory.\n");

  EXPECT_EQ(expect_fatal([&] { gen_open_binary_stream(missing.c_str(), "r", "Function: h"); }), 1);
  EXPECT_EQ(message_, "File open (fopen) failure.\nFunction: h\nFilename = " + missing +
                          ".\n\nSystem error message: No such file or directory.\n");
}

TEST_F(GenTest, MissingFileWithDefaultHandlerPrintsTheErrorBlock) {
  gen_set_error_handlers(nullptr, gen_print_error_message, nullptr);
  EXPECT_EQ(expect_fatal([] { gen_open_text_stream("/nonexistent/x.pkl", "r", "Function: main"); }), 1);
  EXPECT_EQ(out_,
            "\nERROR MESSAGE\n-------------\n\nFile open (fopen) failure.\nFunction: main\n"
            "Filename = /nonexistent/x.pkl.\n\nSystem error message: No such file or directory.\n");
}

TEST_F(GenTest, EnvironmentFailureHasNoSystemLine) {
  gen_syscalls.getenv_fn = [](const char *) -> char * { return nullptr; };
  // A stale error number from an unrelated earlier call must not reach the message.
  errno = ENOENT;
  EXPECT_EQ(expect_fatal([] { gen_environment_value("HOME", "Function: env"); }), 1);
  EXPECT_EQ(message_,
            "Get environment variable (getenv) failure.\nFunction: env\nEnvironment variable: HOME\n");
}

TEST_F(GenTest, FatalErrorAddsSystemLineOnlyWhenRecorded) {
  errno = EACCES;
  EXPECT_EQ(expect_fatal([] { gen_fatal_error("plain\n"); }), 1);
  EXPECT_EQ(message_, "plain\n");
  EXPECT_EQ(expect_fatal([] { gen_fatal_system_message(EACCES, "with %s\n", "errno"); }), 1);
  EXPECT_EQ(message_, "with errno\n\nSystem error message: Permission denied.\n");
}

TEST_F(GenTest, LongMessagesAreCutToTheBuffer) {
  std::string name(5000, 'n');
  EXPECT_EQ(expect_fatal([&] { gen_fatal_message("%s", name.c_str()); }), 1);
  EXPECT_EQ(message_.size(), GEN_MESSAGE_BUFFER_SIZE - 1);
  EXPECT_EQ(expect_fatal([&] { gen_fatal_system_message(ENOENT, "%s", name.c_str()); }), 1);
  EXPECT_EQ(message_.size(), GEN_MESSAGE_BUFFER_SIZE - 1);
}

int hook_calls = 0;
std::string handled;
void counting_hook() { ++hook_calls; }
void recording_handler(const char *text) { handled = text; }
void other_message_handler(const char *) {}

TEST_F(GenTest, HandlerSlots) {
  GenMessageHandler message_before = gen_get_message_handler();
  gen_set_error_handlers(nullptr, nullptr, nullptr);
  EXPECT_EQ(gen_get_error_handler(), capture_error_handler);
  EXPECT_EQ(gen_get_message_handler(), message_before);

  gen_set_error_handlers(counting_hook, recording_handler, other_message_handler);
  EXPECT_EQ(gen_get_message_handler(), other_message_handler);
  gen_report_error("reported");
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(handled, "reported");
  gen_set_error_handlers(nullptr, nullptr, message_before);
}

TEST_F(GenTest, CloseOfAStreamThatFailedToWriteIsFatal) {
  FILE *full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  fputs("data", full);
  EXPECT_EQ(expect_fatal([&] { gen_close_stream(full, "Function: writer"); }), 1);
  EXPECT_EQ(message_, "File close (fclose) failure.\nFunction: writer\n\nSystem error message: "
                      "No space left on device.\n");
}

TEST_F(GenTest, OutputFileAppearsOnlyWhenCommitted) {
  ScratchDir dir;
  std::string final_name = dir.write("out.txt", "earlier");
  GenOutputFile *output = gen_open_output_file(final_name.c_str(), "Function: t");
  fputs("new", output->stream);
  EXPECT_EQ(read_file(final_name), "earlier");
  EXPECT_EQ(list_files(dir.path()).size(), 2u);
  gen_commit_output(output, "Function: t");
  EXPECT_EQ(read_file(final_name), "new");
  EXPECT_EQ(list_files(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST_F(GenTest, OutputThatMustNotReplaceKeepsANameTakenMeanwhile) {
  ScratchDir dir;
  std::string final_name = dir.at("out.txt");
  GenOutputFile *output = gen_open_output_file(final_name.c_str(), "Function: t");
  fputs("new", output->stream);
  dir.write("out.txt", "another writer's");
  EXPECT_FALSE(gen_commit_output_unless_taken(output, "Function: t"));
  EXPECT_EQ(read_file(final_name), "another writer's");
  EXPECT_EQ(expect_fatal([] { gen_fatal_error("stop\n"); }), 1);
  EXPECT_EQ(list_files(dir.path()), std::vector<std::string>{"out.txt"});
  gen_discard_output(output);

  std::string free_name = dir.at("free.txt");
  output = gen_open_output_file(free_name.c_str(), "Function: t");
  fputs("new", output->stream);
  EXPECT_TRUE(gen_commit_output_unless_taken(output, "Function: t"));
  EXPECT_EQ(read_file(free_name), "new");
  EXPECT_EQ(list_files(dir.path()), (std::vector<std::string>{"free.txt", "out.txt"}));
}

TEST_F(GenTest, OutputFileNamedAtTheFileSystemLimit) {
  ScratchDir dir;
  std::string final_name = dir.at(std::string(255, 'n'));
  GenOutputFile *output = gen_open_output_file(final_name.c_str(), "Function: t");
  fputs("x", output->stream);
  gen_commit_output(output, "Function: t");
  EXPECT_EQ(read_file(final_name), "x");
}

TEST_F(GenTest, FatalExitRemovesUncommittedOutput) {
  ScratchDir dir;
  std::string final_name = dir.write("out.txt", "earlier");
  GenOutputFile *output = gen_open_output_file(final_name.c_str(), "Function: t");
  fputs("partial", output->stream);
  EXPECT_EQ(expect_fatal([] { gen_fatal_error("stop\n"); }), 1);
  EXPECT_EQ(list_files(dir.path()), std::vector<std::string>{"out.txt"});
  EXPECT_EQ(read_file(final_name), "earlier");
  gen_discard_output(output);
}

TEST(GenText, IsBlank) {
  struct Case {
    const char *text;
    int blank;
  } cases[] = {{"", 1}, {" ", 1}, {"\t", 1}, {"\r", 1}, {"\n", 1}, {" \t\r\n", 1}, {" a", 0}, {"x", 0}};
  for (const auto &c : cases) EXPECT_EQ(gen_is_blank(c.text), c.blank) << '"' << c.text << '"';
}

TEST(GenText, StripCommentLines) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"#a\nb\n#c\nd", "b\nd"},
      {" #a\nb", " #a\nb"},
      {"a#b\n#\n", "a#b\n"},
      {"#only", ""},
      {"", ""},
  };
  for (const auto &c : cases) {
    std::string text = c.in;
    int64_t length = 0;
    gen_strip_comment_lines(text.data(), static_cast<int64_t>(text.size()), &length);
    EXPECT_EQ(std::string(text.data(), static_cast<size_t>(length)), c.out) << c.in;
  }
}

TEST(GenText, CountChar) {
  const char text[] = "a\nb\n\nc";
  EXPECT_EQ(gen_count_char(text, 6, '\n'), 3);
  EXPECT_EQ(gen_count_char(text, 2, '\n'), 1);
  EXPECT_EQ(gen_count_char(text, 0, '\n'), 0);
  // Every length and alignment around the eight-byte steps, with the character beside
  // bytes that differ from it in one bit (the high one among them) and NUL bytes.
  const std::string bytes("\n\x8a\x0b\n\n\0\xff\n\x0a\x8a\n\x00\n\x09\n\n\n\x0e\n\n\x8a\n", 22);
  for (size_t start = 0; start < 8; ++start)
    for (size_t length = 0; start + length <= bytes.size(); ++length)
      EXPECT_EQ(gen_count_char(bytes.data() + start, static_cast<int64_t>(length), '\n'),
                std::count(bytes.begin() + start, bytes.begin() + start + length, '\n'))
          << start << " " << length;
  EXPECT_EQ(gen_count_char(bytes.data(), 22, '\x8a'), 3);
}

TEST(GenText, GetFileInfoCountsAndStrips) {
  ScratchDir dir;
  struct Case {
    std::string bytes;
    int divisor, strip;
    int64_t count;
    std::string text;
  } cases[] = {
      {"a\nb\nc\n", 1, 0, 3, "a\nb\nc\n"},
      {"a\nb\nc", 1, 0, 2, "a\nb\nc"},
      {"#c\n1\n2\n3\n4\n5\n6\n7\n8\n", 4, 1, 2, "1\n2\n3\n4\n5\n6\n7\n8\n"},
      {"#c\n1\n2\n3\n4\n5\n6\n7\n8", 4, 1, 1, "1\n2\n3\n4\n5\n6\n7\n8"},
      {"", 1, 0, 0, ""},
  };
  for (const auto &c : cases) {
    std::string path = dir.write("f.txt", c.bytes);
    int64_t count = -1, length = -1;
    char *text = get_file_info(path.c_str(), '\n', c.divisor, c.strip, &count, &length);
    EXPECT_EQ(count, c.count) << c.bytes;
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), c.text);
    EXPECT_EQ(text[length], '\0');
    gen_free(text, "test");
  }
}

// A name that opens but cannot be read is reported at the read, with its name and the
// system's reason; names pass through the message filter.
TEST_F(GenTest, GetFileInfoOfADirectoryIsAReadFailure) {
  ScratchDir dir;
  std::string path = dir.mkdir("list<1>.txt");
  int64_t count = -1, length = -1;
  EXPECT_EQ(expect_fatal([&] { get_file_info(path.c_str(), '\n', 1, 0, &count, &length); }), 1);
  EXPECT_EQ(message_, "File read (fread) failure.\nFunction name: get_file_info.\nFilename = " + path +
                          ".\n\nSystem error message: Is a directory.\n");
  EXPECT_EQ(out_, "");

  gen_set_value_filter([](const char *) { return "FILTERED"; });
  EXPECT_EQ(expect_fatal([&] { get_file_info(path.c_str(), '\n', 1, 1, &count, &length); }), 1);
  gen_set_value_filter(nullptr);
  EXPECT_EQ(message_, "File read (fread) failure.\nFunction name: get_file_info.\nFilename = FILTERED."
                      "\n\nSystem error message: Is a directory.\n");
}

TEST(GenFiles, ExistsAndSize) {
  ScratchDir dir;
  std::string path = dir.write("f.bin", std::string(1234, 'x'));
  EXPECT_EQ(gen_file_exists(path.c_str()), 1);
  EXPECT_EQ(gen_file_exists(dir.path().c_str()), 1);
  EXPECT_EQ(gen_file_exists(dir.at("none").c_str()), 0);
  EXPECT_EQ(gen_file_size(path.c_str()), 1234);
}

TEST(GenFiles, SizesBeyondTwoGibibytes) {
  ScratchDir dir;
  std::string path = dir.at("sparse.bin");
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 3LL * 1024 * 1024 * 1024), 0);
  close(fd);
  EXPECT_EQ(gen_file_size(path.c_str()), 3LL * 1024 * 1024 * 1024);
}

// A filter that itself disturbs errno, as an allocating one may.
const char *bracketing_filter(const char *value) {
  static std::string filtered;
  filtered = "[" + std::string(value) + "]";
  errno = 0;
  return filtered.c_str();
}

TEST_F(GenTest, OutsideValuesInMessagesPassTheFilter) {
  ScratchDir dir;
  std::string missing = dir.at("missing.txt");
  EXPECT_EQ(gen_message_value("x"), std::string("x"));
  gen_set_value_filter(bracketing_filter);
  EXPECT_EQ(gen_get_value_filter(), bracketing_filter);
  EXPECT_EQ(expect_fatal([&] { gen_open_stream(missing.c_str(), "r", "Function: f"); }), 1);
  EXPECT_EQ(message_, "File open (fopen) failure.\nFunction: f\nFilename = [" + missing +
                          "].\n\nSystem error message: No such file or directory.\n");
  EXPECT_EQ(expect_fatal([&] { gen_file_size(missing.c_str()); }), 1);
  EXPECT_EQ(message_, "File status (stat) failure.\nFunction name: gen_file_size.\nFilename: [" + missing +
                          "].\n\nSystem error message: No such file or directory.\n");
  EXPECT_EQ(expect_fatal([&] { gen_open_descriptor(missing.c_str(), O_RDONLY, "Function: g"); }), 1);
  EXPECT_EQ(message_, "File open (open) failure.\nFunction: g\nFilename: [" + missing +
                          "].\n\nSystem error message: No such file or directory.\n");
  gen_set_value_filter(nullptr);
  EXPECT_EQ(gen_message_value(nullptr), std::string(""));
}

TEST(GenFiles, ModeLetters) {
  ScratchDir dir;
  std::string path = dir.write("f.txt", "x\r\ny\n");
  FILE *text = gen_open_text_stream(path.c_str(), "r", "t");
  FILE *binary = gen_open_binary_stream(path.c_str(), "r", "t");
  char a[16] = {}, b[16] = {};
  // On this platform a line feed is stored as one byte, in either mode.
  EXPECT_EQ(fread(a, 1, sizeof a, text), 5u);
  EXPECT_EQ(fread(b, 1, sizeof b, binary), 5u);
  gen_close_stream(text, "t");
  gen_close_stream(binary, "t");
}

TEST(GenSort, SortsAndIgnoresEmpty) {
  int values[] = {3, 1, 2};
  auto compare = [](const void *a, const void *b) {
    return *static_cast<const int *>(a) - *static_cast<const int *>(b);
  };
  gen_sort(values, 3, sizeof(int), compare);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[2], 3);
  gen_sort(nullptr, 0, sizeof(int), compare);
}

}  // namespace

namespace {

std::string stopped_with;
void keep_stop_text(const char *text) { stopped_with = text; }

// A stop hands its text to the installed handler instead of standard output, and still
// ends the run with its status; without a handler the text goes to standard output.
TEST_F(GenTest, AStopGoesToItsHandlerWhenOneIsInstalled) {
  stopped_with.clear();
  gen_set_stop_handler(keep_stop_text);
  EXPECT_EQ(expect_fatal([] { gen_stop(1, "\n<BR>No file written peaksCount read %d", 0); }), 1);
  EXPECT_EQ(stopped_with, "\n<BR>No file written peaksCount read 0");
  EXPECT_EQ(out_, "");
  gen_set_stop_handler(nullptr);
  EXPECT_EQ(expect_fatal([] { gen_stop(1, "plain %s", "line"); }), 1);
  EXPECT_EQ(out_, "plain line");
}

}  // namespace
