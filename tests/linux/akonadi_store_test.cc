// What the helper decides about Akonadi before and after its module speaks: whether the user runs
// Akonadi at all (looked at without loading Qt), and what each resource is to the platform. The
// store itself, against a running Akonadi, is tested in Akonadi's own test runner
// (tests/akonadi/).
#include "native/linux/akonadi/akonadi_store.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace tavori::linux_platform {
namespace {

TEST(AkonadiStore, LooksForTheFileTheServerWritesForItsClients) {
  struct Row {
    const char* why;
    std::map<std::string, std::string> environment;
    std::string file;
  };
  const Row rows[] = {
      {.why = "in the configuration folder the session names",
       .environment = {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "/cfg"}},
       .file = "/cfg/akonadi/akonadiconnectionrc"},
      {.why = "else in the home's",
       .environment = {{"HOME", "/home/ann"}},
       .file = "/home/ann/.config/akonadi/akonadiconnectionrc"},
      {.why = "an instance's server writes it in the instance's folder",
       .environment = {{"HOME", "/home/ann"}, {"AKONADI_INSTANCE", "testrunner-42"}},
       .file = "/home/ann/.config/akonadi/instance/testrunner-42/akonadiconnectionrc"},
      {.why = "an empty instance name names none",
       .environment = {{"HOME", "/home/ann"}, {"AKONADI_INSTANCE", ""}},
       .file = "/home/ann/.config/akonadi/akonadiconnectionrc"},
      {.why = "an instance name that leads to another folder is no instance's",
       .environment = {{"HOME", "/home/ann"}, {"AKONADI_INSTANCE", "../../.ssh"}},
       .file = ""},
      {.why = "nor is the instance folder itself",
       .environment = {{"HOME", "/home/ann"}, {"AKONADI_INSTANCE", ".."}},
       .file = ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    Environment getenv = [&](const char* name) -> const char* {
      auto found = row.environment.find(name);
      return found == row.environment.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(akonadiConnectionFile(getenv).string(), row.file);
  }
}

TEST(AkonadiStore, ReportsEachResourceAsThePlatformWould) {
  struct Row {
    const char* resource;
    const char* kind;
    SourceType type;
  };
  const Row rows[] = {
      {.resource = "akonadi_ical_resource", .kind = "", .type = SourceType::local},
      {.resource = "akonadi_icaldir_resource", .kind = "", .type = SourceType::local},
      // A calendar file read from a web address is a subscription, which takes no changes.
      {.resource = "akonadi_ical_resource", .kind = "subscription", .type = SourceType::subscribed},
      {.resource = "akonadi_birthdays_resource", .kind = "", .type = SourceType::birthdays},
      {.resource = "akonadi_ews_resource", .kind = "", .type = SourceType::exchange},
      {.resource = "akonadi_davgroupware_resource", .kind = "", .type = SourceType::calDAV},
      {.resource = "akonadi_google_resource", .kind = "", .type = SourceType::calDAV},
      {.resource = "akonadi_kolab_resource", .kind = "", .type = SourceType::calDAV},
      // A resource whose agent is gone has no type: it is an account all the same.
      {.resource = "", .kind = "", .type = SourceType::calDAV},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.resource) + " " + row.kind);
    DesktopCalendar calendar;
    calendar.backend = row.resource;
    calendar.accountKind = row.kind;
    EXPECT_EQ(akonadiSourceType(calendar), row.type);
  }
}

}  // namespace
}  // namespace tavori::linux_platform
