// Replies whose records go out as they come: the same bytes as the reply held whole.
#include <gtest/gtest.h>

#include "native/core/reply.h"
#include "unit/test_replies.h"

namespace tavori {
namespace {

using testing::StringOutput;

// The record is appended to text that is already in the string, hence the prefix. The keys are
// given in byte order, a, b/c, d, because serializeReply sorts them; the slash in the second key
// checks that keys are escaped like values.
TEST(RecordText, IsWrittenAsTheWriterWritesTheSameObject) {
  // The text with a NUL needs its length of 8, since a plain literal would end at the NUL.
  const std::string texts[] = {"",
                               "a/b",
                               "Ünïcödé 😀",
                               "line\nbreak\ttab",
                               "\"quoted\" \\",
                               std::string("nul\0byte", 8),
                               "\x01\x1f\x7f"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    for (bool flag : {false, true}) {
      std::string out = "prefix";
      EXPECT_TRUE(RecordText(out).flag("a", flag).text("b/c", text).text("d", "x").close());
      EXPECT_EQ(out, "prefix" + *serializeReply(Json{{"a", flag}, {"b/c", text}, {"d", "x"}}));
    }
  }
}

// The bad text stands between two good ones, so a later good member must not hide the failure that
// close() reports.
TEST(RecordText, TextThatIsNotUtf8HasNoForm) {
  for (std::string bad : {"\xFF", "\xC3\x28", "ok\xE2\x82"}) {
    std::string out;
    EXPECT_FALSE(RecordText(out).text("a", "fine").text("b", bad).text("c", "fine").close());
  }
}

// The list is written before the members of "after" are known. The bytes can equal the sorted
// whole reply because "m", "more" and "z" all sort after "list"; a row with a smaller key would
// not match.
TEST(RecordsReply, IsTheReplyHeldWholeWrittenInPieces) {
  struct Row {
    const char* name;
    std::vector<Json> records;
    Json after;
  } rows[] = {
      {.name = "no records, nothing after", .records = {}, .after = Json::object()},
      {.name = "no records, a member after", .records = {}, .after = {{"more", true}}},
      {.name = "records and members after",
       .records = {{{"n", 1}}, {{"n", 2}, {"s", "a/b"}}, Json::object()},
       .after = {{"m", false}, {"z", "end"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StringOutput out;
    RecordsReply reply(out, "list");
    for (const Json& record : row.records) reply.add(*serializeReply(record));
    reply.end(row.after);
    Json whole = row.after;
    whole["list"] = row.records;
    EXPECT_EQ(out.text, *serializeReply(whole));
    EXPECT_EQ(out.ends, 1);
  }
}

// A piece may hold several records already joined, and an empty piece adds neither a record nor a
// comma.
TEST(RecordsReply, RecordsJoinedByCommasCountAsSeveral) {
  StringOutput out;
  RecordsReply reply(out, "n");
  reply.add("1,2");
  reply.add("");
  reply.add("3");
  reply.end(Json::object());
  EXPECT_EQ(out.text, R"({"n":[1,2,3]})");
}

TEST(RecordsReply, AFailureBeforeAnyRecordIsTheErrorReplyAlone) {
  StringOutput out;
  RecordsReply reply(out, "events");
  reply.end(CommandFailure{"No."});
  reply.add("1");  // too late: the reply has ended
  reply.end(Json::object());
  EXPECT_EQ(out.text, R"({"error":"No."})");
  EXPECT_EQ(out.ends, 1);
}

// Bytes already sent cannot be taken back, so the array is left open and the result does not parse
// as JSON. A later end() adds nothing and does not end the output twice.
TEST(RecordsReply, AFailureAfterRecordsCutsTheReplyShort) {
  for (bool unwritable : {false, true}) {
    SCOPED_TRACE(unwritable);
    StringOutput out;
    RecordsReply reply(out, "events");
    reply.add("1");
    if (unwritable) reply.unwritable();
    else reply.end(CommandFailure{"No."});
    reply.end(Json::object());
    EXPECT_EQ(out.text, R"({"events":[1)");
    EXPECT_EQ(out.ends, 1);
  }
}

// With nothing sent yet, a complete reply is still possible.
TEST(RecordsReply, AnUnwritableRecordBeforeAnyOtherIsTheFallbackReply) {
  StringOutput out;
  RecordsReply reply(out, "events");
  reply.unwritable();
  EXPECT_EQ(out.text, fallbackReply);
}

}  // namespace
}  // namespace tavori
