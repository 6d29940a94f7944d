// Replies as the host receives them, built from named parts so a row says which flag is set.
#pragma once

#include <string>
#include <string_view>

#include "native/core/command.h"
#include "native/core/json.h"
#include "native/core/reply.h"

namespace tavori::testing {

/// The flags of a permission state; each is false unless a test names it.
struct PermissionFlags {
  bool granted = false;
  bool limited = false;
  bool canAskAgain = false;
};

/// The state "contacts-permission" and "calendar" reply with; the service is always available.
inline Json permissionState(PermissionFlags flags) {
  return {{"available", true},
          {"canAskAgain", flags.canAskAgain},
          {"granted", flags.granted},
          {"limited", flags.limited}};
}

/// What the host receives for a command's result: the reply, or the error reply of its failure.
inline Json replyOf(const CommandResult& result) {
  return result ? *result : errorReply(result.error().message);
}

/// An output that keeps what is written, as the host reads it.
struct StringOutput : ReplyOutput {
  std::string text;
  int ends = 0;
  void write(std::string_view bytes) override { text += bytes; }
  void end() override { ++ends; }
};

/// The text the host receives from a read whose records go out as they come: `read` fills a
/// RecordsReply under `key` and gives its outcome, which ends the reply as the dispatcher ends it.
template <class Read>
std::string streamedReply(std::string_view key, Read read) {
  StringOutput out;
  RecordsReply records(out, key);
  records.end(read(records));
  return out.ends == 1 ? out.text : "(ended " + std::to_string(out.ends) + " times)";
}

/// The reply of a sign-in the user cancelled, or whose window they closed.
inline const Json cancelled = Json{{"cancelled", true}};

}  // namespace tavori::testing
