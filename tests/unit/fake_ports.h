// Fakes of the core's platform ports. Each records what it was asked, so a test can check what
// the logic did (prompted? opened which pane?) and not only what it replied.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "native/app/platform.h"
#include "native/app/run.h"
#include "native/core/ports.h"
#include "unit/fake_contacts_store.h"

namespace tavori::testing {

class FakePrivacyAuthority : public PrivacyAuthority {
 public:
  std::map<PrivacyService, AuthorizationStatus> statuses;
  /// The status a prompt records when answered; none leaves the status as it was.
  std::map<PrivacyService, AuthorizationStatus> answers;
  std::vector<PrivacyService> requests;
  /// Completions not yet delivered; `answerPrompts` delivers them.
  std::vector<std::function<void()>> pending;

  AuthorizationStatus status(PrivacyService service) override {
    auto found = statuses.find(service);
    return found == statuses.end() ? AuthorizationStatus::notDetermined : found->second;
  }

  void requestAccess(PrivacyService service, std::function<void()> completion) override {
    requests.push_back(service);
    pending.push_back(std::move(completion));
  }

  /// Records the prepared answers and runs the waiting completions, as the platform would on
  /// its own queue once the user has decided.
  void answerPrompts() {
    for (const auto& [service, answer] : answers)
      if (status(service) == AuthorizationStatus::notDetermined) statuses[service] = answer;
    auto completions = std::move(pending);
    pending.clear();
    for (auto& completion : completions) completion();
  }
};

class FakeUrlOpener : public UrlOpener {
 public:
  std::vector<std::string> opened;
  void open(const std::string& url) override { opened.push_back(url); }
};

/// Puts a new `Fake` into `slot` of a platform and gives it back for the test to arrange.
template <class Fake, class Port>
Fake& install(std::unique_ptr<Port>& slot) {
  auto fake = std::make_unique<Fake>();
  Fake& installed = *fake;
  slot = std::move(fake);
  return installed;
}

/// A run on a platform of fakes, whose writer records replies instead of ending the process.
struct RecordingRun {
  Platform platform;
  FakePrivacyAuthority& privacy = install<FakePrivacyAuthority>(platform.privacy);
  FakeUrlOpener& opener = install<FakeUrlOpener>(platform.opener);
  FakeContactsStore& contacts = install<FakeContactsStore>(platform.contacts);
  /// Each reply as the host reads it back: its text parsed, or the text as a string when it does
  /// not parse.
  std::vector<Json> replies;

  struct Recorder : ReplyOutput {
    RecordingRun& run;
    std::string text;
    explicit Recorder(RecordingRun& run) : run(run) {}
    void write(std::string_view bytes) override { text += bytes; }
    void end() override {
      Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
      run.replies.push_back(parsed.is_discarded() ? Json(text) : std::move(parsed));
      text.clear();
    }
  } recorder{*this};
  RunState state{.platform = platform, .output = recorder};
};

}  // namespace tavori::testing
