/*
 * Checks how an update error, or the lack of one, turns into the event of kind, detail, domain
 * label and code. A cycle's outcome first goes through cycleEnd, which picks the kind and the
 * error worth reporting; makeEvent then flattens that error, using the same labels domainLabel is
 * tested for. The tables compare whole events, so a field that should have been cleared fails a
 * row just as a wrong kind does.
 */
#include "bridge/event.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavori::bridge {
namespace {

using tamsel::Error;

// An empty error stands for the null pointer that domainLabel accepts.
struct LabelCase {
  std::optional<Error> error;
  std::string label;
};

TEST(DomainLabel, NamesTheKnownDomainsAndNothingElse) {
  const std::vector<LabelCase> cases = {
      {.error = std::nullopt, .label = ""},
      {.error = Error{"TamselErrorDomain", 1001, ""}, .label = "Tamsel"},
      {.error = Error{"NSURLErrorDomain", -1009, ""}, .label = "URL"},
      {.error = Error{"NSCocoaErrorDomain", 4, ""}, .label = "Cocoa"},
      {.error = Error{"NSPOSIXErrorDomain", 2, ""}, .label = "POSIX"},
      {.error = Error{"com.example.Feed", 7, ""}, .label = "Other"},
      // Equality, not prefix or case: near misses are someone else's domain.
      {.error = Error{"", 0, ""}, .label = "Other"},
      {.error = Error{"Tamsel", 1, ""}, .label = "Other"},
      {.error = Error{"tamselerrordomain", 1, ""}, .label = "Other"},
      {.error = Error{"NSURLErrorDomain ", 1, ""}, .label = "Other"},
      {.error = Error{"NSURLErrorDomainX", 1, ""}, .label = "Other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error ? "domain \"" + c.error->domain + "\"" : "no error");
    // The optional becomes a pointer into the table row, or null when the row has no error.
    EXPECT_EQ(domainLabel(c.error ? &*c.error : nullptr), c.label);
  }
}

TEST(MakeEvent, CarriesTheLabelAndCodeButNeverTheDescription) {
  // The description is filled in here so that the comparison below would fail if its text turned
  // up in detail.
  const Error error{"NSPOSIXErrorDomain", -28, "No space left on device"};
  EXPECT_EQ(makeEvent("error", "", &error),
            (Event{.kind = "error", .detail = "", .domain = "POSIX", .code = -28}));
  EXPECT_EQ(makeEvent("ready", "0.1.7 β", nullptr),
            (Event{.kind = "ready", .detail = "0.1.7 β", .domain = "", .code = 0}));
}

struct ClosingCase {
  std::optional<Error> error;
  Event event;
};

TEST(CycleEnd, ClosesEveryCycleWithOneEvent) {
  // Within TamselErrorDomain, 1001 closes as current and 4007 as idle, both with domain and code
  // cleared, while 1002 and even 0 stay errors. The last row is the smallest 64-bit code, written
  // as a subtraction because 9223372036854775808 does not fit a signed literal.
  const std::vector<ClosingCase> cases = {
      {.error = std::nullopt, .event = {.kind = "idle", .detail = "", .domain = "", .code = 0}},
      {.error = Error{"TamselErrorDomain", 1001, "no update"},
       .event = {.kind = "current", .detail = "", .domain = "", .code = 0}},
      {.error = Error{"TamselErrorDomain", 4007, "cancelled"},
       .event = {.kind = "idle", .detail = "", .domain = "", .code = 0}},
      {.error = Error{"TamselErrorDomain", 1002, ""},
       .event = {.kind = "error", .detail = "", .domain = "Tamsel", .code = 1002}},
      {.error = Error{"TamselErrorDomain", 0, ""},
       .event = {.kind = "error", .detail = "", .domain = "Tamsel", .code = 0}},
      // The framework's codes mean nothing in another domain.
      {.error = Error{"NSURLErrorDomain", 1001, ""},
       .event = {.kind = "error", .detail = "", .domain = "URL", .code = 1001}},
      {.error = Error{"NSCocoaErrorDomain", 4007, ""},
       .event = {.kind = "error", .detail = "", .domain = "Cocoa", .code = 4007}},
      {.error = Error{"NSURLErrorDomain", -1009, ""},
       .event = {.kind = "error", .detail = "", .domain = "URL", .code = -1009}},
      {.error = Error{"NSPOSIXErrorDomain", 13, ""},
       .event = {.kind = "error", .detail = "", .domain = "POSIX", .code = 13}},
      {.error = Error{"org.example", -9223372036854775807 - 1, ""},
       .event =
           {.kind = "error", .detail = "", .domain = "Other", .code = -9223372036854775807 - 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error ? c.error->domain + " " + std::to_string(c.error->code) : "no error");
    const CycleEnd end = cycleEnd(c.error ? &*c.error : nullptr);
    // For NSURLErrorDomain 1001, end carries kind error and the error itself, giving URL and 1001;
    // for 4007 of the framework the event has neither label nor code.
    EXPECT_EQ(makeEvent(end.kind, "", end.error), c.event);
  }
}

}  // namespace
}  // namespace tavori::bridge
