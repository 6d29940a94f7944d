// The simulated platform's records on real files: the privacy authority and the state file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "native/linux/session/platform_state.h"
#include "native/linux/session/state_privacy_authority.h"
#include "temp_home.h"
#include "unit/test_files.h"

namespace tavori::linux_platform {
namespace {

namespace fs = std::filesystem;
using testing::fileText;
using testing::TempHome;

// The path is asked for on each call, so create the test's TempHome first; otherwise the text is
// not written to the home under test.
void writeState(const std::string& text) { testing::writeFile(platformStateFile(), text); }

/// The number the state file holds for a status.
long long raw(AuthorizationStatus status) { return static_cast<long long>(status); }

// A whole number is passed through as it stands, even 7, and 3.0 counts as 3. A missing file,
// missing member, wrong type, fraction or unparsable file reads as 0, the same as never having
// been asked.
TEST(StatePrivacyAuthority, ReadsTheRecordedStatus) {
  struct Row {
    const char* state;  // null: no file at all
    long long contacts;
    long long calendar;
  };
  const Row rows[] = {
      {.state = nullptr, .contacts = 0, .calendar = 0},
      {.state = "{}", .contacts = 0, .calendar = 0},
      {.state = R"({"privacy":{"contacts":{"status":3},"calendar":{"status":4}}})",
       .contacts = 3,
       .calendar = 4},
      {.state = R"({"privacy":{"calendar":{"status":7}}})", .contacts = 0, .calendar = 7},
      {.state = R"({"privacy":{"calendar":{"status":3.0}}})", .contacts = 0, .calendar = 3},
      // Anything that is not a whole number is no decision at all.
      {.state = R"({"privacy":{"calendar":{"status":"3"},"contacts":{"status":true}}})",
       .contacts = 0,
       .calendar = 0},
      {.state = R"({"privacy":{"calendar":{"status":2.5}}})", .contacts = 0, .calendar = 0},
      {.state = R"({"privacy":{"calendar":3}})", .contacts = 0, .calendar = 0},
      {.state = R"({"privacy":{"calendar":{"status":3}})",
       .contacts = 0,
       .calendar = 0},  // truncated file
      {.state = "[1,2,3]", .contacts = 0, .calendar = 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.state ? row.state : "no file");
    // A new home for each row, made before the file is written and before the authority exists, so
    // the "no file" row really finds none and no row sees another's state.
    TempHome home;
    if (row.state) writeState(row.state);
    StatePrivacyAuthority privacy;
    EXPECT_EQ(raw(privacy.status(PrivacyService::contacts)), row.contacts);
    EXPECT_EQ(raw(privacy.status(PrivacyService::calendar)), row.calendar);
  }
}

/// Requests access and waits for the completion; returns whether it ran off the calling thread.
bool requestAndWait(StatePrivacyAuthority& privacy, PrivacyService service) {
  // The completion refers to these locals from another thread, so this function must not return
  // before it has run. The wait below ensures that; a completion that never comes hangs the test
  // rather than failing it.
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::thread::id> completedOn;
  privacy.requestAccess(service, [&] {
    std::lock_guard lock(mutex);
    completedOn = std::this_thread::get_id();
    // Notified with the mutex still held: the waiter can't wake, return and destroy the condition
    // variable while this call is using it.
    done.notify_one();
  });
  std::unique_lock lock(mutex);
  // The predicate also covers a completion that ran before the wait began, whose notification
  // nobody was waiting for.
  done.wait(lock, [&] { return completedOn.has_value(); });
  return *completedOn != std::this_thread::get_id();
}

// The "prompt" member stands in for the user's answer: "allow" records 3, "deny" records 2, and
// another word or no answer leaves 0. A status already recorded wins over it, so 2 with "allow"
// stays 2.
TEST(StatePrivacyAuthority, APromptRecordsTheAnswerOnlyWhenNeverAsked) {
  struct Row {
    const char* before;
    long long after;
  };
  const Row rows[] = {
      {R"({"privacy":{"calendar":{"prompt":"allow"}}})", 3},
      {R"({"privacy":{"calendar":{"prompt":"deny"}}})", 2},
      {R"({"privacy":{"calendar":{"prompt":"maybe"}}})", 0},
      {R"({"privacy":{"calendar":{}}})", 0},
      {R"({"privacy":{"calendar":{"status":2,"prompt":"allow"}}})", 2},
      {R"({"privacy":{"calendar":{"status":4,"prompt":"allow"}}})", 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.before);
    TempHome home;
    writeState(row.before);
    StatePrivacyAuthority privacy(std::chrono::milliseconds(0));
    // The answer has to be in the file by the time the completion runs, because the status is read
    // right after this returns.
    EXPECT_TRUE(requestAndWait(privacy, PrivacyService::calendar));
    EXPECT_EQ(raw(privacy.status(PrivacyService::calendar)), row.after);
  }
}

// Recording one answer must rewrite the file without dropping the "signin" member, the calendar's
// status or the contacts' own "prompt", which stays beside the new status.
TEST(StatePrivacyAuthority, KeepsEverythingElseInTheStateFile) {
  TempHome home;
  writeState(
      R"({"signin":{"closeWindow":true},"privacy":{"contacts":{"prompt":"allow"},"calendar":{"status":3}}})");
  StatePrivacyAuthority privacy(std::chrono::milliseconds(0));
  requestAndWait(privacy, PrivacyService::contacts);
  // Compared as parsed values, so the spacing the writer chooses doesn't matter.
  Json state = readPlatformState();
  EXPECT_EQ(state, Json::parse(R"({"signin":{"closeWindow":true},"privacy":{
      "contacts":{"prompt":"allow","status":3},"calendar":{"status":3}}})"));
}

// The text lacks its last brace. Its "allow" is plain to see but must not be acted on, and the
// file must keep the same bytes rather than be replaced by a fresh state holding only the new
// status.
TEST(StatePrivacyAuthority, AMalformedFileIsNeitherGrantedNorOverwritten) {
  TempHome home;
  const std::string broken = R"({"privacy":{"contacts":{"prompt":"allow"}})";
  writeState(broken);
  StatePrivacyAuthority privacy(std::chrono::milliseconds(0));
  requestAndWait(privacy, PrivacyService::contacts);
  EXPECT_EQ(raw(privacy.status(PrivacyService::contacts)), 0);
  EXPECT_EQ(fileText(platformStateFile()), broken);
}

TEST(StatePrivacyAuthority, AStateFileThatCannotBeReadIsLeftUntouched) {
  // Each fails for root too; a FIFO would also keep a blocking open waiting forever.
  struct Row {
    const char* what;
    // Puts something other than a regular file at the given path. The link loop is a link to its
    // own name, so following it never reaches a file.
    std::function<void(const fs::path&)> make;
  };
  const Row rows[] = {
      {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }},
      {"a link loop", [](const fs::path& file) { fs::create_symlink(file.filename(), file); }},
      {"a folder", [](const fs::path& file) { fs::create_directory(file); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempHome home;
    fs::path file = platformStateFile();
    // The makers create only the last path element, so its folder must exist first.
    fs::create_directories(file.parent_path());
    row.make(file);
    // symlink_status looks at the link itself; fs::status would follow the loop and fail.
    fs::file_status before = fs::symlink_status(file);
    StatePrivacyAuthority privacy(std::chrono::milliseconds(0));
    EXPECT_EQ(raw(privacy.status(PrivacyService::contacts)), 0);
    requestAndWait(privacy, PrivacyService::contacts);
    // The caller must be told that the change was not stored.
    EXPECT_FALSE(updatePlatformState([](Json& state) { state["x"] = 1; }));
    // An update that put a new file in place of the old one would show here as a regular file.
    EXPECT_EQ(fs::symlink_status(file).type(), before.type());
  }
}

TEST(StatePrivacyAuthority, AStateFileWeMayNotReadKeepsItsOtherMembers) {
  if (::getuid() == 0) GTEST_SKIP() << "root reads every file";
  TempHome home;
  const std::string state =
      R"({"privacy":{"contacts":{"prompt":"allow"}},"signin":{"closeWindow":true}})";
  writeState(state);
  // This takes away rights to the file, not to its folder, so replacing the file could still
  // succeed and would lose "signin". That is why the whole content is compared below.
  fs::permissions(platformStateFile(), fs::perms::none);
  StatePrivacyAuthority privacy(std::chrono::milliseconds(0));
  requestAndWait(privacy, PrivacyService::contacts);
  // Given back only so that the test itself can read the file.
  fs::permissions(platformStateFile(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fileText(platformStateFile()), state);
}

// Eight threads each write their own member, w0 to w7, ten times into one file. Reading, changing
// and writing back must be one step: if two threads started from the same content, the later write
// would put the other's member back to its older value.
TEST(PlatformState, ConcurrentUpdatesLoseNothing) {
  TempHome home;
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([i] {
      // A thread's updates follow one another, so 9 is the last value each member gets.
      for (int k = 0; k < 10; ++k)
        EXPECT_TRUE(updatePlatformState([&](Json& state) { state["w" + std::to_string(i)] = k; }));
    });
  for (auto& writer : writers) writer.join();
  Json state = readPlatformState();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(state["w" + std::to_string(i)], 9);
}

}  // namespace
}  // namespace tavori::linux_platform
