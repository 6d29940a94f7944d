// Fakes of the core's platform ports. Each records what it was asked, so a test can check what
// the logic did (prompted? opened which pane?) and not only what it replied.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "native/core/helper.h"
#include "native/core/ports.h"
#include "unit/fake_contacts_store.h"

namespace tavori::testing {

class FakePrivacyAuthority : public PrivacyAuthority {
 public:
  std::map<PrivacyService, long long> statuses;
  /// The status a prompt records when answered; none leaves the status as it was.
  std::map<PrivacyService, long long> answers;
  std::vector<PrivacyService> requests;
  /// Completions not yet delivered; `answerPrompts` delivers them.
  std::vector<std::function<void()>> pending;

  long long status(PrivacyService service) override {
    auto found = statuses.find(service);
    return found == statuses.end() ? 0 : found->second;
  }

  void requestAccess(PrivacyService service, std::function<void()> completion) override {
    requests.push_back(service);
    pending.push_back(std::move(completion));
  }

  /// Records the prepared answers and runs the waiting completions, as the platform would on
  /// its own queue once the user has decided.
  void answerPrompts() {
    for (const auto& [service, answer] : answers)
      if (status(service) == 0) statuses[service] = answer;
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

/// A Helper wired to fakes whose writer records replies instead of ending the process.
struct RecordingHelper {
  FakePrivacyAuthority privacy;
  FakeUrlOpener opener;
  FakeContactsStore contacts;
  std::vector<Json> replies;
  Helper helper;

  RecordingHelper() {
    helper.privacy = &privacy;
    helper.opener = &opener;
    helper.contacts = &contacts;
    helper.finish = [this](const Json& reply) { replies.push_back(reply); };
  }
};

}  // namespace tavori::testing
