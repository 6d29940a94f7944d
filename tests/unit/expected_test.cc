#include "common/expected.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

namespace tavori {
namespace {

enum class Code { invalid, denied };
struct Failure {
  std::string text;
};
using AnyError = std::variant<Code, Failure>;

struct Base {
  virtual ~Base() = default;
};
struct Derived : Base {};

// A JSON value can be made from an error code (as a number), so nothing may pick a side for it:
// only unexpected() makes it an error, and the code is never taken for a value.
static_assert(!std::is_convertible_v<Code, Expected<nlohmann::json, AnyError>>);
static_assert(std::is_convertible_v<Unexpected<Code>, Expected<nlohmann::json, AnyError>>);

TEST(Expected, TakesWhatOnlyOneSideCanBeMadeFromForThatSide) {
  Expected<std::string, AnyError> fromCase = Code::denied;
  ASSERT_FALSE(fromCase.ok());
  EXPECT_EQ(std::get<Code>(fromCase.error()), Code::denied);

  Expected<std::string, AnyError> fromOtherCase = Failure{"disk full"};
  ASSERT_FALSE(fromOtherCase.ok());
  EXPECT_EQ(std::get<Failure>(fromOtherCase.error()).text, "disk full");

  Expected<std::string, AnyError> text = "id-1";
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "id-1");

  Expected<std::unique_ptr<Base>, Failure> held = std::make_unique<Derived>();
  ASSERT_TRUE(held.ok());
  EXPECT_NE(dynamic_cast<Derived*>(held->get()), nullptr);
}

TEST(Expected, UnexpectedMakesAnErrorOfWhatAValueCouldHoldToo) {
  Expected<nlohmann::json, AnyError> failed = unexpected(Code::invalid);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(std::get<Code>(failed.error()), Code::invalid);

  Expected<nlohmann::json, AnyError> value = nlohmann::json::object();
  ASSERT_TRUE(value.ok());
  EXPECT_TRUE(value->is_object());
}

TEST(Expected, AStepWithoutAValueSucceedsUntilGivenAnError) {
  Expected<void, AnyError> done;
  EXPECT_TRUE(done.ok());
  Expected<void, AnyError> refused = Failure{"read-only"};
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(std::get<Failure>(refused.error()).text, "read-only");
  done = refused;
  EXPECT_FALSE(done.ok());
}

}  // namespace
}  // namespace tavori
