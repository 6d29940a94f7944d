/*
 * Checks that an array serialized element by element is written with the same bytes as the
 * ordinary JSON array of those elements. Elements go in through push_back, and take() hands the
 * result over as a value that can sit inside a reply and leaves the array ready for new ones. An
 * element that cannot be written is reported later, when the reply is serialized.
 */
#include <gtest/gtest.h>

#include "native/core/reply.h"

namespace tavori {
namespace {

TEST(SerializedArray, IsWrittenExactlyAsTheArrayItHolds) {
  Json rows[] = {
      Json::array(),
      Json::array({1}),
      Json::array({"a/b", "Ünïcödé", "line\nbreak", Json::object(), Json::array()}),
      Json::array({Json{{"z", 1}, {"a", {{"y", true}, {"b", nullptr}}}}, 2.5, -3}),
  };
  for (const Json& elements : rows) {
    SCOPED_TRACE(elements.dump());
    SerializedArray array;
    for (const Json& element : elements) array.push_back(element);
    Json reply{{"list", array.take()}, {"after", "x"}, {"before", "y"}};
    Json tree{{"list", elements}, {"after", "x"}, {"before", "y"}};
    EXPECT_EQ(serializeReply(reply), serializeReply(tree));
  }
}

// The lengths cycle from 0 to 49 characters, while one string of 716,800 and one of 307,200 stand
// near the start and at the end, so large elements have small neighbours.
TEST(SerializedArray, ManyPiecesAndElementsLargerThanAPiece) {
  Json elements = Json::array();
  for (int i = 0; i < 20000; ++i)
    elements.push_back({{"n", i}, {"text", std::string(i % 50, 'x')}});
  elements.insert(elements.begin() + 7, std::string(700 * 1024, 'y'));
  elements.push_back(std::string(300 * 1024, 'z'));
  SerializedArray array;
  for (const Json& element : elements) array.push_back(element);
  EXPECT_EQ(serializeReply(Json{{"list", array.take()}}), serializeReply(Json{{"list", elements}}));
}

TEST(SerializedArray, TakeLeavesItEmpty) {
  SerializedArray array;
  array.push_back("spent");
  array.take();
  array.push_back(7);
  EXPECT_EQ(serializeReply(array.take()), "[7]");
  EXPECT_EQ(serializeReply(array.take()), "[]");
}

// The good element after the bad one must not bring the array back.
TEST(SerializedArray, OneElementThatCannotBeWrittenSpoilsTheArray) {
  SerializedArray array;
  array.push_back("fine");
  array.push_back("\xFF");
  array.push_back("fine again");
  EXPECT_EQ(serializeReply(Json{{"list", array.take()}}), std::nullopt);
  // ...and only that array.
  array.push_back("next");
  EXPECT_EQ(serializeReply(array.take()), R"(["next"])");
}

// The bytes spell "[]", yet a plain binary value must not be mistaken for a serialized array, with
// or without a subtype.
TEST(SerializedArray, OtherBinaryValuesStillHaveNoJsonForm) {
  EXPECT_EQ(serializeReply(Json::binary({'[', ']'})), std::nullopt);
  EXPECT_EQ(serializeReply(Json::binary({'[', ']'}, 42)), std::nullopt);
}

}  // namespace
}  // namespace tavori
