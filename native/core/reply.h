// The reply writer: the only code that decides the bytes the host reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "native/core/command.h"
#include "native/core/json.h"

namespace tavori {

/// Written instead of a reply that cannot be serialized: the error reply of this message.
inline constexpr std::string_view fallbackMessage = "Invalid system response";
inline constexpr std::string_view fallbackReply = R"({"error":"Invalid system response"})";

/// `value` as the platform's JSON writer writes it with sorted keys: compact, the members of
/// every object in byte order of their keys, "/" escaped as "\/", control characters escaped,
/// other text as UTF-8, no trailing newline. nullopt when a string is not valid UTF-8 or a
/// number is not finite.
std::optional<std::string> serializeReply(const Json& value);

/// Where a run's one reply goes: standard output in the program, a string in tests.
class ReplyOutput {
 public:
  virtual ~ReplyOutput() = default;
  /// The next bytes of the reply.
  virtual void write(std::string_view bytes) = 0;
  /// The reply is complete. The program's output ends the process here, with status 0, and never
  /// returns; a test's returns, and callers return right after it.
  virtual void end() = 0;
};

/// The program's output: standard output through a small buffer, from any thread (one at a
/// time). A closed standard output loses the reply but still ends the process.
ReplyOutput& standardOutput();

/// Writes `value` (or the fallback reply) to `out` as the whole reply, and ends it.
void finish(ReplyOutput& out, const Json& value);

/// One record of a large reply, written as serializeReply writes objects, member by member, for
/// records made by the hundred thousand. The members must come in byte order of their keys.
class RecordText {
 public:
  /// Opens the record at the end of `out`.
  explicit RecordText(std::string& out);
  RecordText& text(std::string_view key, std::string_view value);
  RecordText& flag(std::string_view key, bool value);
  /// Closes the record; false when a value had no JSON form (a text that is not UTF-8).
  bool close();

 private:
  void key(std::string_view key);

  std::string& out_;
  bool first_ = true;
  bool writable_ = true;
};

/// A reply {"<key>":[record,...],<members after it>} that goes out as its records come, so that
/// a read of hundreds of thousands of records is never held whole. Nothing is written before the
/// first record: a failure found before then still replies the error object alone.
///
/// A helper killed halfway through such a reply leaves the host a truncated object, as one killed
/// halfway through writing any reply would; the host takes nothing from text that does not parse.
class RecordsReply {
 public:
  RecordsReply(ReplyOutput& out, std::string_view key) : out_(out), key_(key) {}

  /// Appends records written by RecordText: one, or several joined by commas.
  void add(std::string_view records);
  /// A record had no JSON form: fails as below, with the fallback reply's message.
  void unwritable();
  /// Ends the reply with the outcome of the command that gave the records: the members after the
  /// array (keys that sort after the array's), or its failure. A failure is the error reply alone
  /// while no record has gone out, else the reply is cut short where it stands, so that the host
  /// never takes part of it for the whole.
  void end(const CommandResult& outcome);

 private:
  void begin();
  void finish(const Json& after);
  void fail(std::string_view message);
  void close();

  ReplyOutput& out_;
  std::string key_;
  bool started_ = false;
  bool ended_ = false;
};

/// {"error": message}.
Json errorReply(std::string_view message);

/// Writes `value` (or the fallback reply) to standard output and exits with status 0, from any
/// thread.
[[noreturn]] void finish(const Json& value);

/// finish({"error": message}).
[[noreturn]] void failure(std::string_view message);

}  // namespace tavori
