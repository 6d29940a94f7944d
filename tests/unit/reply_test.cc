/*
 * Checks the exact bytes of a serialized reply and how the process ends after writing one.
 * serializeReply is tested directly, with a value that has no JSON text giving nullopt. failure
 * and finish end the process, so they run in a forked child through childOutput, which hands back
 * the text and the wait status for the tests to compare.
 */
#include "native/core/reply.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavori {
namespace {

TEST(SerializeReply, WritesWhatThePlatformWriterWrites) {
  struct Row {
    const char* name;
    Json value;
    std::string bytes;
  };
  const Row rows[] = {
      {.name = "error reply", .value = errorReply("x"), .bytes = R"({"error":"x"})"},
      {.name = "keys sorted by byte order",
       .value = Json{{"limited", false}, {"contacts", Json::array()}},
       .bytes = R"({"contacts":[],"limited":false})"},
      {.name = "sorted at every depth",
       .value = Json{{"b", Json::array({Json{{"z", 1}, {"a", true}}})},
                     {"B", nullptr},
                     {"a", Json::object()}},
       .bytes = R"({"B":null,"a":{},"b":[{"a":true,"z":1}]})"},
      {.name = "solidus escaped", .value = Json{{"path", "a/b"}}, .bytes = R"({"path":"a\/b"})"},
      {.name = "quotes and backslashes",
       .value = Json{{"s", "say \"hi\" \\o/"}},
       .bytes = R"({"s":"say \"hi\" \\o\/"})"},
      {.name = "short control escapes",
       .value = Json{{"s", "\b\f\n\r\t"}},
       .bytes = R"({"s":"\b\f\n\r\t"})"},
      {.name = "other control characters",
       .value = Json{{"s", std::string("\x01\x1f\x7f", 3)}},
       .bytes = "{\"s\":\"\\u0001\\u001f\x7f\"}"},
      {.name = "NUL inside a string",
       .value = Json{{"s", std::string("a\0b", 3)}},
       .bytes = R"({"s":"a\u0000b"})"},
      {.name = "UTF-8 text as it is",
       .value = Json{{"name", "Åström 東京 🙂’"}},
       .bytes = R"({"name":"Åström 東京 🙂’"})"},
      {.name = "non-ASCII keys sort by bytes",
       .value = Json{{"é", 1}, {"z", 2}},
       .bytes = R"({"z":2,"é":1})"},
      {.name = "integers",
       .value = Json{{"n", -42}, {"u", 18446744073709551615ull}},
       .bytes = R"({"n":-42,"u":18446744073709551615})"},
      {.name = "whole doubles without fraction",
       .value = Json{{"d", 2.0}, {"f", 1.5}},
       .bytes = R"({"d":2,"f":1.5})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(serializeReply(row.value), row.bytes);
  }
}

// One bad part refuses the whole value, however deep it lies and even when it is a key. The bytes
// C0 AF, for example, are a two-byte spelling of "/", which UTF-8 forbids.
TEST(SerializeReply, RefusesWhatHasNoJsonText) {
  struct Row {
    const char* name;
    Json value;
  };
  const Row rows[] = {
      {"invalid UTF-8 byte", Json{{"s", "\xff"}}},
      {"truncated sequence", Json{{"s", "ok \xe6\x9d"}}},
      {"overlong encoding", Json{{"s", "\xc0\xaf"}}},
      {"encoded surrogate", Json{{"s", "\xed\xa0\x80"}}},
      {"beyond U+10FFFF", Json{{"s", "\xf4\x90\x80\x80"}}},
      {"invalid key deep inside", Json{{"a", Json::array({Json{{"\xfe", 1}}})}}},
      {"not a number", Json{{"n", std::nan("")}}},
      {"infinity", Json{{"n", HUGE_VAL}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(serializeReply(row.value), std::nullopt);
  }
}

/// Runs `write` in a child process with standard output on a pipe and returns what it wrote and
/// how it ended, since the writer ends the process.
std::pair<std::string, int> childOutput(const std::function<void()>& write) {
  int pipeFds[2];
  EXPECT_EQ(::pipe(pipeFds), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::close(pipeFds[0]);
    // If this returned, the child would exit with 99, which the callers see as a wrong exit code.
    write();
    ::_exit(99);  // not reached: the writer exits
  }
  ::close(pipeFds[1]);
  std::string output;
  char buffer[256];
  // The read returns 0 once no write end is open, which is why the parent closes its own copy
  // first; otherwise it would wait forever. Reading comes before waiting for the child, because a
  // child that fills the pipe blocks until someone reads.
  for (ssize_t count; (count = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, count);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // This is the raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS.
  return {output, status};
}

TEST(Finish, WritesTheReplyAloneAndExitsWithZero) {
  auto [output, status] = childOutput([] { failure("x"); });
  EXPECT_EQ(output, R"({"error":"x"})");
  // The exit code has a meaning just for a normal exit, so this check has to come first and stop
  // the test.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The byte E9 opens a three-byte sequence that never follows. The valid member "ok" is dropped
// too: the fallback replaces the whole reply.
TEST(Finish, WritesTheFallbackForAValueWithoutJsonText) {
  auto [output, status] = childOutput([] { finish(Json{{"contacts", "Zo\xe9"}, {"ok", true}}); });
  EXPECT_EQ(output, R"({"error":"Invalid system response"})");
  // The 35 bytes are the JSON text alone, with no line break after it.
  EXPECT_EQ(output.size(), 35u);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tavori
