// A scripted update framework for tests: an implementation of the framework's interface whose
// behaviour each test chooses through the feed URL, built as a library with the real framework's
// soname so that it can stand in for it next to the plug-in under test.
//
// The feed is "script:" followed by one JSON object:
//   {"start": true,          whether the updater agrees to start (default true)
//    "automatic": false,     the automatic-check setting (default false)
//    "background": [steps],  what a background check does
//    "check": [steps],       what each user-initiated check does
//    "install": [steps],     what each run of the immediate-installation handler does
//    "log": "/path"}         a file that records, one line each, what the framework was asked:
//                            "start", "background", "check", "install", and "stop" when the
//                            controller is destroyed
// A step is {"call": name, "version": "0.1.7", "domain": "...", "code": 0, "repeat": 1} with name
//   "found"          the valid-update callback with an item of display version `version`
//   "notFound"       the no-update callback (its error from `domain` and `code`)
//   "download"       the will-download callback with `version`
//   "installOnQuit"  the will-install-on-quit callback with `version` and an installation handler
//   "finish"         the cycle-finished callback; an error only when `domain` is given
// and runs `repeat` times. Each check, and each run of the handler, runs all of its steps in order
// on one later turn of the main loop, as the real framework reports through the main thread (a
// check posts them from a thread of its own, the handler from the main thread);
// so every event of one cycle is queued before JavaScript hears the first. A cycle without a
// "finish" step stays open, and its installation handler with it. Any other feed, an unknown key,
// call or value type makes the updater refuse to start.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tamsel/tamsel.h"
#include "updater/main_thread.h"

namespace tamsel {
namespace {

enum class Call { found, notFound, download, installOnQuit, finish };

struct Step {
  Call call = Call::finish;
  std::string version;
  std::optional<Error> error;
  int repeat = 1;
};

struct Script {
  bool start = true;
  bool automatic = false;
  std::vector<Step> background;
  std::vector<Step> check;
  std::vector<Step> install;
  std::string log;
};

std::optional<Call> callNamed(const std::string& name) {
  if (name == "found") return Call::found;
  if (name == "notFound") return Call::notFound;
  if (name == "download") return Call::download;
  if (name == "installOnQuit") return Call::installOnQuit;
  if (name == "finish") return Call::finish;
  return std::nullopt;
}

std::optional<Step> parseStep(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  Step step;
  for (const auto& [key, field] : value.items()) {
    if (key == "call" && field.is_string()) {
      const auto call = callNamed(field.get<std::string>());
      if (!call) return std::nullopt;
      step.call = *call;
    } else if (key == "version" && field.is_string()) {
      step.version = field.get<std::string>();
    } else if (key == "domain" && field.is_string()) {
      if (!step.error) step.error.emplace();
      step.error->domain = field.get<std::string>();
    } else if (key == "code" && field.is_number_integer()) {
      if (!step.error) step.error.emplace();
      step.error->code = field.get<std::int64_t>();
    } else if (key == "repeat" && field.is_number_unsigned() &&
               field.get<std::uint64_t>() <= 100000) {
      step.repeat = field.get<int>();
    } else {
      return std::nullopt;
    }
  }
  if (!value.contains("call")) return std::nullopt;
  // A code alone is not an error: the domain says whose code it is.
  if (step.error && !value.contains("domain")) return std::nullopt;
  return step;
}

bool parseSteps(const nlohmann::json& value, std::vector<Step>& steps) {
  if (!value.is_array()) return false;
  for (const auto& item : value) {
    auto step = parseStep(item);
    if (!step) return false;
    steps.push_back(std::move(*step));
  }
  return true;
}

std::optional<Script> parseScript(std::string_view feed) {
  constexpr std::string_view scheme = "script:";
  if (!feed.starts_with(scheme)) return std::nullopt;
  const auto value = nlohmann::json::parse(feed.substr(scheme.size()), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  Script script;
  for (const auto& [key, field] : value.items()) {
    bool ok = true;
    if (key == "start" && field.is_boolean()) {
      script.start = field.get<bool>();
    } else if (key == "automatic" && field.is_boolean()) {
      script.automatic = field.get<bool>();
    } else if (key == "background") {
      ok = parseSteps(field, script.background);
    } else if (key == "check") {
      ok = parseSteps(field, script.check);
    } else if (key == "install") {
      ok = parseSteps(field, script.install);
    } else if (key == "log" && field.is_string()) {
      script.log = field.get<std::string>();
    } else if (key != "pad") {  // "pad" lets a test make a feed of an exact length
      ok = false;
    }
    if (!ok) return std::nullopt;
  }
  return script;
}

void appendLine(const std::string& path, std::string_view line) {
  if (path.empty()) return;
  const int file = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (file < 0) return;
  std::string text(line);
  text += '\n';
  (void)!write(file, text.data(), text.size());
  close(file);
}

// Main thread only, like the real updater. Delegate calls are posted to the main thread and hold
// the updater weakly: once the controller is gone, nothing it queued reaches the delegate.
class ScriptedUpdater final : public Updater, public std::enable_shared_from_this<ScriptedUpdater> {
 public:
  explicit ScriptedUpdater(std::shared_ptr<UpdaterDelegate> delegate)
      : delegate_(std::move(delegate)) {}

  bool startUpdater(Error* error) override {
    auto script = parseScript(delegate_->feedURLString(*this));
    if (script) {
      log_ = script->log;
      appendLine(log_, "start");
    }
    if (!script || !script->start) {
      if (error != nullptr) *error = Error{errorDomain, 1, "The updater refused to start."};
      return false;
    }
    script_ = std::move(*script);
    return true;
  }

  bool automaticallyChecksForUpdates() const override { return script_.automatic; }

  void checkForUpdatesInBackground() override {
    appendLine(log_, "background");
    runFromOwnThread(script_.background, UpdateCheck::updatesInBackground);
  }

  void checkForUpdates() {
    appendLine(log_, "check");
    runFromOwnThread(script_.check, UpdateCheck::updates);
  }

  void stop() { appendLine(log_, "stop"); }

 private:
  void run(const std::vector<Step>& steps, UpdateCheck check) {
    postToMainThread([self = weak_from_this(), steps, check] {
      if (auto updater = self.lock()) updater->perform(steps, check);
    });
  }

  // A check reports from a thread of its own, as a real one does after its transfers. Joined at
  // once, so the report is queued before the check returns and runs in a predictable order.
  void runFromOwnThread(const std::vector<Step>& steps, UpdateCheck check) {
    std::thread([&] { run(steps, check); }).join();
  }

  void perform(const std::vector<Step>& steps, UpdateCheck check) {
    for (const Step& step : steps) {
      for (int i = 0; i < step.repeat; ++i) perform(step, check);
    }
  }

  void perform(const Step& step, UpdateCheck check) {
    const UpdateItem item{step.version, step.version};
    const Error* error = step.error ? &*step.error : nullptr;
    switch (step.call) {
      case Call::found: delegate_->didFindValidUpdate(*this, item); break;
      case Call::notFound:
        delegate_->didNotFindUpdate(*this,
                                    step.error.value_or(Error{errorDomain, noUpdateError, ""}));
        break;
      case Call::download:
        delegate_->willDownloadUpdate(*this, item, DownloadRequest{"file:///dev/null"});
        break;
      case Call::installOnQuit:
        delegate_->willInstallUpdateOnQuit(*this, item, [self = weak_from_this()] {
          if (auto updater = self.lock()) updater->installImmediately();
        });
        break;
      case Call::finish: delegate_->didFinishUpdateCycle(*this, check, error); break;
    }
  }

  void installImmediately() {
    appendLine(log_, "install");
    run(script_.install, UpdateCheck::updates);
  }

  std::shared_ptr<UpdaterDelegate> delegate_;
  Script script_;
  std::string log_;
};

class ScriptedController final : public StandardUpdaterController {
 public:
  explicit ScriptedController(std::shared_ptr<UpdaterDelegate> delegate)
      : updater_(std::make_shared<ScriptedUpdater>(std::move(delegate))) {}

  ~ScriptedController() override {
    updater_->stop();
    updater_.reset();
  }

  Updater& updater() override { return *updater_; }
  void checkForUpdates(void*) override { updater_->checkForUpdates(); }

 private:
  MainThreadLease lease_;  // declared first: it goes after the updater
  std::shared_ptr<ScriptedUpdater> updater_;
};

}  // namespace

std::unique_ptr<StandardUpdaterController> makeStandardUpdaterController(
    bool startingUpdater, std::shared_ptr<UpdaterDelegate> updaterDelegate, void*) {
  auto controller = std::make_unique<ScriptedController>(std::move(updaterDelegate));
  if (startingUpdater) controller->updater().startUpdater(nullptr);
  return controller;
}

}  // namespace tamsel
