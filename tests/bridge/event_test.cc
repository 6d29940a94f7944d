#include "bridge/event.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavori::bridge {
namespace {

using tamsel::Error;

struct LabelCase {
  std::optional<Error> error;
  std::string label;
};

TEST(DomainLabel, NamesTheKnownDomainsAndNothingElse) {
  const std::vector<LabelCase> cases = {
      {std::nullopt, ""},
      {Error{"TamselErrorDomain", 1001, ""}, "Tamsel"},
      {Error{"NSURLErrorDomain", -1009, ""}, "URL"},
      {Error{"NSCocoaErrorDomain", 4, ""}, "Cocoa"},
      {Error{"NSPOSIXErrorDomain", 2, ""}, "POSIX"},
      {Error{"com.example.Feed", 7, ""}, "Other"},
      // Equality, not prefix or case: near misses are someone else's domain.
      {Error{"", 0, ""}, "Other"},
      {Error{"Tamsel", 1, ""}, "Other"},
      {Error{"tamselerrordomain", 1, ""}, "Other"},
      {Error{"NSURLErrorDomain ", 1, ""}, "Other"},
      {Error{"NSURLErrorDomainX", 1, ""}, "Other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error ? "domain \"" + c.error->domain + "\"" : "no error");
    EXPECT_EQ(domainLabel(c.error ? &*c.error : nullptr), c.label);
  }
}

TEST(MakeEvent, CarriesTheLabelAndCodeButNeverTheDescription) {
  const Error error{"NSPOSIXErrorDomain", -28, "No space left on device"};
  EXPECT_EQ(makeEvent("error", "", &error), (Event{"error", "", "POSIX", -28}));
  EXPECT_EQ(makeEvent("ready", "0.1.7 β", nullptr), (Event{"ready", "0.1.7 β", "", 0}));
}

struct ClosingCase {
  std::optional<Error> error;
  Event event;
};

TEST(CycleEnd, ClosesEveryCycleWithOneEvent) {
  const std::vector<ClosingCase> cases = {
      {std::nullopt, {"idle", "", "", 0}},
      {Error{"TamselErrorDomain", 1001, "no update"}, {"current", "", "", 0}},
      {Error{"TamselErrorDomain", 4007, "cancelled"}, {"idle", "", "", 0}},
      {Error{"TamselErrorDomain", 1002, ""}, {"error", "", "Tamsel", 1002}},
      {Error{"TamselErrorDomain", 0, ""}, {"error", "", "Tamsel", 0}},
      // The framework's codes mean nothing in another domain.
      {Error{"NSURLErrorDomain", 1001, ""}, {"error", "", "URL", 1001}},
      {Error{"NSCocoaErrorDomain", 4007, ""}, {"error", "", "Cocoa", 4007}},
      {Error{"NSURLErrorDomain", -1009, ""}, {"error", "", "URL", -1009}},
      {Error{"NSPOSIXErrorDomain", 13, ""}, {"error", "", "POSIX", 13}},
      {Error{"org.example", -9223372036854775807 - 1, ""},
       {"error", "", "Other", -9223372036854775807 - 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error ? c.error->domain + " " + std::to_string(c.error->code) : "no error");
    const CycleEnd end = cycleEnd(c.error ? &*c.error : nullptr);
    EXPECT_EQ(makeEvent(end.kind, "", end.error), c.event);
  }
}

}  // namespace
}  // namespace tavori::bridge
