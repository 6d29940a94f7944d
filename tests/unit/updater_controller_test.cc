// The update cycle end to end against a fake main thread and a fake transport, with real files
// in a temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <thread>
#include <variant>

#include "common/encoding.h"
#include "updater/blockmap.h"
#include "updater/controller.h"
#include "updater/install.h"
#include "updater/verify.h"
#include "updater_test_support.h"

namespace tamsel {
namespace {

using nlohmann::json;
using testing::readFile;
using testing::writeFile;

/// The host's main thread: the test's own thread runs what the framework posts to it.
class FakeMainThread {
 public:
  // The returned function may be called from another thread. It only queues the task and never
  // runs it, so a callback cannot arrive inside the call that caused it. It holds `this`, so this
  // object must outlive whatever keeps the function.
  std::function<void(std::function<void()>)> poster() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      posted_.notify_all();
    };
  }

  /// Runs posted tasks, waiting for more, until `done` holds. False if nothing more came for
  /// long enough that the framework has evidently stopped.
  bool runUntil(const std::function<bool()>& done) {
    // `done` is asked before each task, so the loop stops as soon as it holds and leaves later
    // tasks queued. Tests call runPending() afterwards when they want to see that nothing more was
    // reported.
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        // The 20 seconds apply to each wait, not to the whole run. The predicate covers a task
        // posted before the wait began and a wake-up without a task.
        if (!posted_.wait_for(lock, std::chrono::seconds(20), [&] { return !tasks_.empty(); }))
          return false;
        // The task is taken out under the lock but run after its release: a task may post another,
        // and locking this mutex twice on one thread would deadlock.
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    return true;
  }

  /// Runs whatever is queued now.
  void runPending() {
    // Tasks posted by the tasks it runs are run too. It never waits, so work still going on in
    // another thread may post after it returns.
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

/// Serves prepared bodies or errors by URL and records what it was asked for. A URL can be held
/// back until the test lets it go (or the transport is interrupted).
class FakeTransport final : public Transport {
 public:
  // Not guarded by `mutex_`: tests fill it before they start a check, and the transfers then only
  // read it.
  std::map<std::string, std::variant<std::string, Error>> responses;

  Expected<void> transfer(const std::string& url, const TransferLimits& limits,
                          const std::function<bool(std::string_view)>& sink) override {
    const std::uint64_t limit = limits.bytes;
    {
      // The lock covers the bookkeeping and the wait, and is given up before the sink is called,
      // so the code under test never runs while it is held.
      std::unique_lock lock(mutex_);
      // Recorded before the wait, so awaitRequest() can see a transfer that is being held back.
      requested_.push_back(url);
      timeLimits_[url] = limits.time;
      changed_.notify_all();
      changed_.wait(lock, [&] { return interrupted_ || held_ != url; });
      // An interruption wins over a release, and the flag is never cleared. A transport
      // interrupted once therefore refuses later transfers, and tests that build several
      // controllers give each a new one.
      if (interrupted_) return urlFailure(urlError::cancelled, "interrupted");
    }
    auto it = responses.find(url);
    if (it == responses.end()) return urlFailure(urlError::fileDoesNotExist, "no such file");
    if (auto* error = std::get_if<Error>(&it->second)) return *error;
    std::string_view body = std::get<std::string>(it->second);
    // Checked before the first piece goes out, so the sink gets nothing of a body above the limit.
    if (body.size() > limit) return urlFailure(urlError::dataLengthExceedsMaximum, "too long");
    // Pieces of 4096 bytes make the receiver put the body together: the fixture's 20014-byte
    // archive comes in five, the last of 3630 bytes. An empty body succeeds without a call of the
    // sink.
    for (std::size_t at = 0; at < body.size(); at += 4096) {
      if (!sink(body.substr(at, 4096))) return urlFailure(urlError::cancelled, "refused");
    }
    return {};
  }

  /// Serves the range from the prepared body as a server that honours ranges does, recorded as
  /// "URL bytes=FIRST-LAST".
  Expected<void> transferRange(const std::string& url, std::uint64_t offset, std::uint64_t length,
                               std::uint64_t total, const TransferLimits& limits,
                               const std::function<bool(std::string_view)>& sink) override {
    {
      std::lock_guard lock(mutex_);
      // The last position is inclusive, as in an HTTP Range header: offset 100 and length 50 give
      // "bytes=100-149". Ranges take no part in hold() and leave no time limit behind.
      requested_.push_back(url + " bytes=" + std::to_string(offset) + "-" +
                           std::to_string(offset + length - 1));
      if (interrupted_) return urlFailure(urlError::cancelled, "interrupted");
    }
    auto it = responses.find(url);
    if (it == responses.end()) return urlFailure(urlError::fileDoesNotExist, "no such file");
    if (auto* error = std::get_if<Error>(&it->second)) return *error;
    std::string_view body = std::get<std::string>(it->second);
    // `total` must be the size of the whole body, so a caller that has another archive in mind
    // gets an error and not a piece of the wrong one.
    if (body.size() != total || length > limits.bytes)
      return urlFailure(urlError::badServerResponse, "another range");
    if (!sink(body.substr(offset, length))) return urlFailure(urlError::cancelled, "refused");
    return {};
  }

  // Wakes a held transfer as well, so a controller being destroyed need not wait for letGo().
  void interrupt() override {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
  }

  // One URL can be held at a time, and a later call replaces it. Call it before the check starts,
  // because a transfer already past its wait is not stopped.
  void hold(const std::string& url) {
    std::lock_guard lock(mutex_);
    held_ = url;
  }
  void letGo() {
    std::lock_guard lock(mutex_);
    held_.clear();
    changed_.notify_all();
  }
  /// Waits until a transfer of `url` has begun.
  void awaitRequest(const std::string& url) {
    // Returns at once if the URL was requested earlier. There is no time limit, so call it only
    // after a check that will reach this URL.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return std::find(requested_.begin(), requested_.end(), url) != requested_.end();
    });
  }
  // Returns a copy made under the lock, since a transfer may be adding to the list in another
  // thread.
  std::vector<std::string> requested() {
    std::lock_guard lock(mutex_);
    return requested_;
  }
  /// The time limit of the last transfer of `url`.
  std::chrono::milliseconds timeLimit(const std::string& url) {
    std::lock_guard lock(mutex_);
    // A URL that was never transferred gives zero.
    return timeLimits_[url];
  }

 private:
  // Guards the members below it.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> requested_;
  std::map<std::string, std::chrono::milliseconds> timeLimits_;
  // Empty while nothing is held, which matches no requested URL.
  std::string held_;
  bool interrupted_ = false;
};

// Gives text such as "TamselErrorDomain 1001", the form the expected calls are written in.
std::string describe(const Error& error) { return error.domain + " " + std::to_string(error.code); }

std::string describe(UpdateCheck check) {
  // There is no default case, so a compiler can warn when a new kind of check is added. The "?" is
  // reached only by a value outside the enumeration.
  switch (check) {
    case UpdateCheck::updates: return "updates";
    case UpdateCheck::updatesInBackground: return "background";
    case UpdateCheck::updateInformation: return "information";
  }
  return "?";
}

/// Records every callback as a line of text, and that it came on the main thread.
class RecordingDelegate final : public UpdaterDelegate {
 public:
  // Read afresh whenever the updater asks, so a test can change the feed after the start.
  std::string feedURL;
  // The answer given when an update is ready. True leaves the cycle open until the handler runs.
  // False lets the cycle finish at once, with the installation left until the controller goes.
  bool handlesInstallation = true;
  std::vector<std::string> calls;
  // Empty until an update is ready, which is what runUntilReady() waits for. It is kept after use
  // so that tests can call it again once it should have no effect.
  std::function<void()> installNow;
  // Taken when the delegate is built, which the tests do on the thread that later runs the posted
  // tasks.
  std::thread::id mainThread = std::this_thread::get_id();

  std::string feedURLString(Updater&) override { return feedURL; }
  void didFindValidUpdate(Updater&, const UpdateItem& item) override {
    record("found " + item.versionString + " " + item.displayVersionString);
  }
  void didNotFindUpdate(Updater&, const Error& error) override {
    record("none " + describe(error));
  }
  void willDownloadUpdate(Updater&, const UpdateItem& item,
                          const DownloadRequest& request) override {
    record("download " + item.displayVersionString + " " + request.url);
  }
  bool willInstallUpdateOnQuit(Updater&, const UpdateItem& item,
                               std::function<void()> handler) override {
    record("ready " + item.displayVersionString);
    installNow = std::move(handler);
    return handlesInstallation;
  }
  void didFinishUpdateCycle(Updater&, UpdateCheck check, const Error* error) override {
    record("finish " + describe(check) + (error ? " " + describe(*error) : " ok"));
  }

  // Counts the cycles over the delegate's whole life, so a second cycle is awaited with a count of
  // 2.
  std::size_t finished() const {
    return std::count_if(calls.begin(), calls.end(),
                         [](const std::string& c) { return c.starts_with("finish"); });
  }

 private:
  void record(std::string call) {
    // The added words make any comparison with the expected calls fail, so those comparisons check
    // the thread as well.
    if (std::this_thread::get_id() != mainThread) call += " (off the main thread)";
    calls.push_back(std::move(call));
  }
};

// Joins the fakes to a real controller on real files. A test publishes a feed, starts the
// controller, asks for a check and then runs the main thread until the update is ready or the
// cycle has finished. Each test has its own folder, key and fakes. Tests with several rows replace
// the transport and the delegate themselves, before start() hands them to a controller.
class UpdaterController : public ::testing::Test {
 protected:
  const std::string feedURL = "https://updates.example.com/feed.json";
  const std::string archiveURL = "https://updates.example.com/tavori-0.1.7.tar.gz";
  // 20014 bytes, more than one piece of the fake transport.
  const std::string archive = "Tavori! 0.1.7 " + std::string(20000, 'z');
  const std::string oldRelease = "Tavori! 0.1.6";

  // Each test starts with release 0.1.6 at the target and in the settings, and with no record of
  // an installed version.
  void SetUp() override {
    delegate->feedURL = feedURL;
    writeSettings(json::object());
    writeFile(target(), oldRelease);
    paths.settingsFile = folder.at("config/tamsel/settings.json");
    paths.stagingFolder = folder.at("cache/tamsel/staging");
    paths.installedFile = folder.at("state/tamsel/installed.json");
    paths.rolloutFile = folder.at("state/tamsel/rollout.json");
  }

  std::string target() const { return folder.at("app/Tavori.tar.gz"); }
  bool newReleaseInstalled() const { return readFile(target()) == archive; }

  // Begins from the same three settings on each call, so changes from an earlier call are lost. It
  // must come before start() to count for that controller.
  void writeSettings(const json& changes) {
    json settings = {{"version", "0.1.6"},
                     {"installationTarget", target()},
                     {"publicKey", testing::base64(key.publicKey())}};
    // update() replaces whole top-level values and keeps a null as a value, so a key given as null
    // stays in the file without a usable setting.
    settings.update(changes);
    writeFile(folder.at("config/tamsel/settings.json"), settings.dump());
  }

  /// The `_update` object of the signed archive at `archiveURL`.
  json update(const std::string& version) const {
    return {{"version", version},
            {"url", archiveURL},
            {"size", archive.size()},
            {"sha256", tavori::encodeHex(sha256(archive))},
            {"ed25519", testing::base64(key.signRelease(version, archive))}};
  }

  // Items keep the order given, so a test can put an older release first. An empty `body` stands
  // for the right archive. The archive's response is set here too, so a row that wants an error
  // there must set it after this call.
  void publish(const std::vector<json>& updates, std::string body = "") {
    json items = json::array();
    for (const json& u : updates) items.push_back({{"id", u["version"]}, {"_update", u}});
    transport->responses[feedURL] =
        json{{"version", "https://jsonfeed.org/version/1.1"}, {"items", items}}.dump();
    transport->responses[archiveURL] = body.empty() ? archive : body;
  }

  bool start() {
    // Takes the transport and delegate of this moment; replacing the members later does not reach
    // a running controller. The new controller is built before the assignment destroys the one
    // before it.
    controller =
        std::make_unique<UpdateController>(delegate, Environment{main.poster(), transport, paths});
    Error error;
    return controller->updater().startUpdater(&error);
  }

  /// Runs the main thread until `count` cycles have finished in all.
  void runUntilFinished(std::size_t count = 1) {
    // A failed ASSERT leaves only this helper, and the test goes on after it. `count` is the total
    // since the delegate was made, not the number still to come.
    ASSERT_TRUE(main.runUntil([&] { return delegate->finished() >= count; }))
        << "the cycle never finished";
  }
  void runUntilReady() {
    // Returns right after the callback that hands over the handler, before later tasks have run.
    ASSERT_TRUE(main.runUntil([&] { return static_cast<bool>(delegate->installNow); }))
        << "never ready";
  }

  std::vector<std::string> stagedFiles() const {
    std::vector<std::string> names;
    // The staging folder may not exist yet, and the iterator would throw on it.
    if (!std::filesystem::exists(paths.stagingFolder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(paths.stagingFolder))
      names.push_back(entry.path());
    return names;
  }

  std::vector<std::string> readyCalls() const {
    // The calls of a successful cycle up to the point where the update waits for its handler.
    return {"found 0.1.7 0.1.7", "download 0.1.7 " + archiveURL, "ready 0.1.7"};
  }

  testing::TempFolder folder;
  testing::SigningKey key;
  Paths paths;
  FakeMainThread main;
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::unique_ptr<UpdateController> controller;  // last, so it goes first
};

TEST_F(UpdaterController, DownloadsVerifiesOffersAndInstallsTheNewestRelease) {
  // The older release comes first, so taking the first item of the feed would fail the test.
  publish({update("0.1.5"), update("0.1.7")});
  ASSERT_TRUE(start());
  controller->checkForUpdates(nullptr);
  runUntilReady();
  main.runPending();
  EXPECT_EQ(delegate->calls, readyCalls());
  // Forty bytes are enough to tell the two apart: the old release is 13 bytes long, and a failure
  // does not print the 20014 bytes of the new one.
  EXPECT_EQ(readFile(target()).substr(0, 40),
            oldRelease);  // nothing changes before the handler runs
  EXPECT_EQ(stagedFiles().size(), 1u);

  delegate->installNow();
  delegate->installNow();  // runs any number of times until the cycle ends
  runUntilFinished();
  main.runPending();
  auto expected = readyCalls();
  expected.push_back("finish updates ok");
  EXPECT_EQ(delegate->calls, expected);
  EXPECT_TRUE(newReleaseInstalled());
  EXPECT_TRUE(stagedFiles().empty());

  // The installed release counts from now on; the old handler does nothing any more.
  delegate->installNow();
  // The settings still say 0.1.6, so finding nothing newer shows that the version recorded by the
  // installation is the one compared.
  controller->updater().checkForUpdatesInBackground();
  runUntilFinished(2);
  expected.insert(expected.end(),
                  {"none TamselErrorDomain 1001", "finish background TamselErrorDomain 1001"});
  EXPECT_EQ(delegate->calls, expected);
  // The second check asks for the feed only; the archive is not fetched again.
  EXPECT_EQ(transport->requested(), (std::vector<std::string>{feedURL, archiveURL, feedURL}));
}

// The newest item equals the running version, so equal does not count as newer. The error comes
// once as the result and once more with the end of the cycle, and the archive is never requested.
TEST_F(UpdaterController, NoNewerReleaseIsReportedTwice) {
  publish({update("0.1.6"), update("0.1.5")});
  ASSERT_TRUE(start());
  controller->updater().checkForUpdatesInBackground();
  runUntilFinished();
  EXPECT_EQ(delegate->calls,
            (std::vector<std::string>{"none TamselErrorDomain 1001",
                                      "finish background TamselErrorDomain 1001"}));
  EXPECT_EQ(transport->requested(), std::vector<std::string>{feedURL});
}

// Each row breaks one step, from the feed to the target, and expects the exact calls up to that
// step. The old release must stay in place and the staging folder empty.
TEST_F(UpdaterController, FailuresEndTheCycleWithNothingStagedOrInstalled) {
  std::string tampered = archive;
  // One byte changes and the length stays, so the size check passes and the digest has to catch
  // it.
  tampered[0] = 't';
  struct Row {
    std::string what;
    // Run after the row's new transport and delegate are in place. The lambdas reach them through
    // the fixture, so they fill the current ones.
    std::function<void()> arrange;
    std::vector<std::string> calls;
    /// What was fetched, where it matters.
    std::optional<std::vector<std::string>> requested = std::nullopt;
  };
  const std::vector<std::string> downloading = {"found 0.1.7 0.1.7",
                                                "download 0.1.7 " + archiveURL};
  // Takes the list by value, so adding the last call leaves `downloading` unchanged for the other
  // rows.
  auto after = [&](std::vector<std::string> calls, const std::string& last) {
    calls.push_back(last);
    return calls;
  };
  const Row rows[] = {
      {.what = "feed host refuses",
       .arrange =
           [&] {
             transport->responses[feedURL] = urlFailure(urlError::cannotConnectToHost, "refused");
           },
       .calls = {"finish updates NSURLErrorDomain -1004"}},
      {.what = "feed not JSON",
       .arrange = [&] { transport->responses[feedURL] = std::string("<rss/>"); },
       .calls = {"finish updates TamselErrorDomain 1002"}},
      {.what = "archive missing on the server",
       .arrange =
           [&] {
             publish({update("0.1.7")});
             // Set after publish(), which would otherwise put the good archive back.
             transport->responses[archiveURL] = urlFailure(urlError::badServerResponse, "HTTP 404");
           },
       .calls = after(downloading, "finish updates NSURLErrorDomain -1011")},
      {.what = "archive longer than the feed says",
       .arrange = [&] { publish({update("0.1.7")}, archive + "more"); },
       .calls = after(downloading, "finish updates TamselErrorDomain 3000")},
      {.what = "archive shorter than the feed says",
       .arrange = [&] { publish({update("0.1.7")}, archive.substr(1)); },
       .calls = after(downloading, "finish updates TamselErrorDomain 3000")},
      {.what = "archive differs from its digest",
       .arrange = [&] { publish({update("0.1.7")}, tampered); },
       .calls = after(downloading, "finish updates TamselErrorDomain 3002")},
      {.what = "archive signed by another key",
       .arrange =
           [&] {
             json unsigned_ = update("0.1.7");
             // A new key signs the same version and the same bytes, so size and digest match and
             // the signature alone is wrong.
             unsigned_["ed25519"] =
                 testing::base64(testing::SigningKey().signRelease("0.1.7", archive));
             publish({unsigned_});
           },
       .calls = after(downloading, "finish updates TamselErrorDomain 3001")},
      {.what = "a block map the signature does not cover",
       .arrange =
           [&] {
             json listed = update("0.1.7");
             // Added after signing, so the signature speaks for a release without a block map. The
             // size is a plausible one: 40 bytes of header and one 44-byte entry.
             listed["blockmap"] = {
                 {"url", archiveURL + ".blockmap"}, {"size", 84}, {"sha256", std::string(64, 'a')}};
             publish({listed});
           },
       .calls = after(downloading, "finish updates TamselErrorDomain 3001"),
       // Refused on the feed's word alone, so nothing else is fetched.
       .requested = std::vector<std::string>{feedURL}},
      // Last: the settings stay changed.
      {.what = "the target's folder is missing",
       .arrange =
           [&] {
             // Nothing creates the folder "gone", so the check of the target ends the cycle before
             // a download is announced.
             writeSettings({{"installationTarget", folder.at("gone/Tavori.tar.gz")}});
             publish({update("0.1.7")});
           },
       .calls = {"found 0.1.7 0.1.7", "finish updates TamselErrorDomain 4008"},
       .requested = std::vector<std::string>{feedURL}},
      // A folder at the target's own name would fail the installation only after the download.
      {.what = "the target is a folder",
       .arrange =
           [&] {
             ::mkdir(folder.at("app/Tavori.tar.gz.d").c_str(), 0755);
             writeSettings({{"installationTarget", folder.at("app/Tavori.tar.gz.d")}});
             publish({update("0.1.7")});
           },
       .calls = {"found 0.1.7 0.1.7", "finish updates TamselErrorDomain 4008"},
       .requested = std::vector<std::string>{feedURL}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Destroying a controller interrupts its transport for good, so the next row cannot use the
    // same one.
    transport = std::make_shared<FakeTransport>();
    delegate = std::make_shared<RecordingDelegate>();
    delegate->feedURL = feedURL;
    row.arrange();
    ASSERT_TRUE(start());
    controller->checkForUpdates(nullptr);
    runUntilFinished();
    main.runPending();
    EXPECT_EQ(delegate->calls, row.calls);
    if (row.requested) {
      EXPECT_EQ(transport->requested(), *row.requested);
    }
    // target() is still the fixture's own path, even in the rows whose settings name another.
    EXPECT_EQ(readFile(target()).substr(0, 40), oldRelease);
    EXPECT_TRUE(stagedFiles().empty());
    controller.reset();
    // Looked at again because a controller installs a staged update when it is destroyed; after a
    // failure there must be none.
    EXPECT_EQ(readFile(target()).substr(0, 40), oldRelease);
  }
}

// Runs one update three times with different block maps. A map that can be used leads to a range
// request for the missing part, and one that cannot leads to the whole archive, with the same
// installed file in the end.
TEST_F(UpdaterController, AReleaseWithABlockMapFetchesOnlyWhatTheTargetLacksOrElseTheWhole) {
  // Bytes without structure, as a compressed archive's are.
  std::mt19937_64 random(7);
  std::string installed(600000, '\0');
  for (char& byte : installed) byte = static_cast<char>(random());
  // Fifteen bytes go in at the middle, so the chunks before the insertion keep their place and
  // those well after it only move.
  const std::string release =
      installed.substr(0, 300000) + "a few new bytes" + installed.substr(300000);
  const std::string mapURL = archiveURL + ".blockmap";
  const std::string map = encodeBlockMap(makeBlockMap(release));
  std::string otherMap = map;
  // The last byte belongs to the last chunk's digest. The map keeps its size and layout, so only
  // its own signed digest gives it away.
  otherMap.back() ^= 1;
  auto listing = [&](std::uint64_t listedSize) {
    Release signedRelease;
    signedRelease.version = "0.1.7";
    signedRelease.size = release.size();
    signedRelease.sha256 = sha256(release);
    // The listed size goes into the signed message, so the signature holds even when that size is
    // too large. The second row is thus turned down for the size and not for the signature.
    signedRelease.blockMap = BlockMapListing{mapURL, listedSize, sha256(map)};
    return json{
        {"version", "0.1.7"},
        {"url", archiveURL},
        {"size", release.size()},
        {"sha256", tavori::encodeHex(sha256(release))},
        {"ed25519", testing::base64(key.sign(signedMessage(signedRelease)))},
        {"blockmap",
         {{"url", mapURL}, {"size", listedSize}, {"sha256", tavori::encodeHex(sha256(map))}}}};
  };
  struct Row {
    const char* what;
    std::uint64_t listedSize;
    std::string served;
    std::vector<std::string> wholeRequests;  ///< requests other than ranges of the archive
  };
  // The oversized listing is never fetched, so its row has no request for the map. The altered map
  // is fetched first and then given up for the whole archive.
  const Row rows[] = {
      {.what = "the signed block map",
       .listedSize = map.size(),
       .served = map,
       .wholeRequests = {feedURL, mapURL}},
      {.what = "a block map listed larger than any of its archive",
       .listedSize = blockMapSizeLimit(release.size()) + 1,
       .served = map,
       .wholeRequests = {feedURL, archiveURL}},
      {.what = "another block map than the signed one",
       .listedSize = map.size(),
       .served = otherMap,
       .wholeRequests = {feedURL, mapURL, archiveURL}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    transport = std::make_shared<FakeTransport>();
    delegate = std::make_shared<RecordingDelegate>();
    delegate->feedURL = feedURL;
    // The row before installed the new release, so the old bytes must be put back for the ranges
    // to have something to build on.
    writeFile(target(), installed);
    // Without this, the version recorded by the row before would make 0.1.7 count as already
    // installed.
    std::filesystem::remove(paths.installedFile);
    publish({listing(row.listedSize)}, release);
    transport->responses[mapURL] = row.served;
    ASSERT_TRUE(start());
    controller->checkForUpdates(nullptr);
    runUntilReady();
    delegate->installNow();
    runUntilFinished();
    EXPECT_EQ(delegate->calls.back(), "finish updates ok");
    // Compared inside EXPECT_TRUE so that a failure does not print two files of 600 KB.
    EXPECT_TRUE(readFile(target()) == release);
    std::vector<std::string> whole, ranges;
    // The space before "bytes=" belongs to the fake's record of a range, so a request for the
    // block map, whose URL starts the same way, goes to `whole`.
    for (const std::string& request : transport->requested())
      (request.starts_with(archiveURL + " bytes=") ? ranges : whole).push_back(request);
    EXPECT_EQ(whole, row.wholeRequests);
    // The insertion spoils one chunk, or two when it moves a cut: one request either way.
    EXPECT_EQ(ranges.size(), row.wholeRequests.back() == mapURL ? 1u : 0u);
    controller.reset();
  }
}

TEST_F(UpdaterController, EachTransferHasTheTimeLimitTheSettingsGive) {
  using std::chrono::milliseconds;
  writeSettings({{"feedTimeLimit", 5}, {"minimumDownloadRate", 1000}});
  publish({update("0.1.7")});
  ASSERT_TRUE(start());
  controller->checkForUpdates(nullptr);
  runUntilReady();
  EXPECT_EQ(transport->timeLimit(feedURL), milliseconds(5000));
  // The archive's allowance grows with the size the feed declares.
  EXPECT_EQ(transport->timeLimit(archiveURL), milliseconds(5000 + archive.size()));
}

TEST_F(UpdaterController, StartingRemovesWhatAKilledRunLeftInStaging) {
  writeFile(paths.stagingFolder + "/update-k1ll3d", "half an archive");
  writeFile(paths.stagingFolder + "/notes.txt", "not ours");
  // The feed offers nothing newer, so this cycle stages nothing of its own and the folder shows
  // only what the cleaning left.
  publish({update("0.1.6")});
  ASSERT_TRUE(start());
  controller->checkForUpdates(nullptr);
  runUntilFinished();
  EXPECT_EQ(stagedFiles(), std::vector<std::string>{paths.stagingFolder + "/notes.txt"});
}

// Asks again at two points of one cycle, while the feed is being fetched and while the update
// waits for its handler. Neither may cause a request, a callback or a second cycle later on.
TEST_F(UpdaterController, ChecksDuringACycleAreIgnored) {
  publish({update("0.1.7")});
  ASSERT_TRUE(start());
  transport->hold(feedURL);
  controller->checkForUpdates(nullptr);
  // Makes sure the first cycle is under way before the next checks; otherwise the test would
  // depend on how fast the worker starts.
  transport->awaitRequest(feedURL);
  controller->checkForUpdates(nullptr);
  controller->updater().checkForUpdatesInBackground();
  transport->letGo();
  runUntilReady();
  controller->checkForUpdates(nullptr);  // still ignored while the update waits for installation
  delegate->installNow();
  runUntilFinished();
  main.runPending();
  // A check that was queued instead of ignored would show up here as a second finish or another
  // request for the feed.
  EXPECT_EQ(delegate->finished(), 1u);
  EXPECT_EQ(transport->requested(), (std::vector<std::string>{feedURL, archiveURL}));

  controller->checkForUpdates(nullptr);  // the cycle is over: this one runs
  runUntilFinished(2);
  EXPECT_EQ(transport->requested(), (std::vector<std::string>{feedURL, archiveURL, feedURL}));
}

TEST_F(UpdaterController, DestroyingTheControllerStopsATransferAndSilencesIt) {
  publish({update("0.1.7")});
  ASSERT_TRUE(start());
  transport->hold(archiveURL);
  controller->checkForUpdates(nullptr);
  // The worker gets this far although the main thread has run nothing, so the callbacks for the
  // found update are still queued when the controller goes.
  transport->awaitRequest(archiveURL);
  controller.reset();  // returns only once the worker has stopped
  main.runPending();
  EXPECT_TRUE(delegate->calls.empty());  // even the callbacks posted before it are dropped
  EXPECT_EQ(readFile(target()).substr(0, 40), oldRelease);
  EXPECT_TRUE(stagedFiles().empty());
}

TEST_F(UpdaterController, AStagedUpdateIsInstalledWhenTheControllerGoes) {
  // Both answers of the delegate must lead to the same installation at the end; they differ only
  // in when the cycle finishes.
  for (bool handlesInstallation : {true, false}) {
    SCOPED_TRACE(handlesInstallation ? "the delegate keeps the handler"
                                     : "the delegate leaves it to quit");
    writeFile(target(), oldRelease);
    std::filesystem::remove(paths.installedFile);
    transport = std::make_shared<FakeTransport>();  // the last controller interrupted its own
    delegate = std::make_shared<RecordingDelegate>();
    delegate->feedURL = feedURL;
    delegate->handlesInstallation = handlesInstallation;
    publish({update("0.1.7")});
    ASSERT_TRUE(start());
    controller->checkForUpdates(nullptr);
    runUntilReady();
    main.runPending();
    auto expected = readyCalls();
    // With false the cycle reports success while the old release is still in place, as the next
    // check shows.
    if (!handlesInstallation) expected.push_back("finish updates ok");
    EXPECT_EQ(delegate->calls, expected);
    EXPECT_EQ(readFile(target()).substr(0, 40), oldRelease);

    // The handler was never called, so the installation seen below is the work of the destructor.
    controller.reset();
    EXPECT_TRUE(newReleaseInstalled());
    EXPECT_TRUE(stagedFiles().empty());
    delegate->installNow();  // the controller is gone: nothing happens
    main.runPending();
    EXPECT_EQ(delegate->calls, expected);
  }
}

// Something changes between the offer and the installation. The handler must then end the cycle
// with an error and drop the staged file.
TEST_F(UpdaterController, InstallationEndsWithAnErrorOrACancellation) {
  struct Row {
    std::string what;
    std::function<void()> beforeInstalling;
    std::string finish;
  };
  const Row rows[] = {
      {.what = "another instance installed it meanwhile",
       .beforeInstalling =
           [&] { ASSERT_TRUE(recordVersion(paths.installedFile, target(), "0.1.7")); },
       .finish = "finish updates TamselErrorDomain 4007"},
      {.what = "the target's folder is gone",
       .beforeInstalling = [&] { std::filesystem::remove_all(folder.at("app")); },
       .finish = "finish updates TamselErrorDomain 4005"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    writeFile(target(), oldRelease);
    std::filesystem::remove(paths.installedFile);
    transport = std::make_shared<FakeTransport>();  // the last controller interrupted its own
    delegate = std::make_shared<RecordingDelegate>();
    delegate->feedURL = feedURL;
    publish({update("0.1.7")});
    ASSERT_TRUE(start());
    controller->checkForUpdates(nullptr);
    runUntilReady();
    // Comes after the update is ready, so the earlier checks have passed and only the installation
    // can notice the change.
    row.beforeInstalling();
    delegate->installNow();
    runUntilFinished();
    EXPECT_EQ(delegate->calls.back(), row.finish);
    EXPECT_TRUE(stagedFiles().empty());
    controller.reset();  // nothing is left to install at quit
    EXPECT_FALSE(newReleaseInstalled());
  }
}

// A refused start must give its reason at once through `error`. After it the controller stays
// idle: no callback, no request, and no installation to come.
TEST_F(UpdaterController, StartingIsRefusedWithoutAUsableFeedOrSettings) {
  struct Row {
    std::string what;
    std::string feed;
    // Does nothing by default, for rows in which only the feed URL is wrong.
    std::function<void()> arrange = [] {};
    std::int64_t code;
  };
  auto without = [this](const char* setting) {
    // Captures by value, because the returned function runs after `without` has returned. The
    // setting is written as null and not left out.
    return [this, setting] { writeSettings({{setting, nullptr}}); };
  };
  const Row rows[] = {
      {.what = "relative feed URL", .feed = "feed.json", .code = 6001},
      {.what = "feed URL of another scheme",
       .feed = "ftp://updates.example.com/feed.json",
       .code = 6001},
      {.what = "no settings file",
       .feed = feedURL,
       .arrange = [&] { std::filesystem::remove(paths.settingsFile); },
       .code = 6000},
      {.what = "no version", .feed = feedURL, .arrange = without("version"), .code = 6000},
      {.what = "no public key", .feed = feedURL, .arrange = without("publicKey"), .code = 6000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The file asks for automatic checks in the rows with a bad feed URL, so the false expected
    // further down shows that a refused start does not take the setting over.
    writeSettings({{"automaticallyChecksForUpdates", true}});
    row.arrange();
    delegate->feedURL = row.feed;
    // Built here and not by start(), which keeps its error to itself.
    controller =
        std::make_unique<UpdateController>(delegate, Environment{main.poster(), transport, paths});
    Error error;
    EXPECT_FALSE(controller->updater().startUpdater(&error));
    EXPECT_EQ(error.domain, errorDomain);
    EXPECT_EQ(error.code, row.code);
    EXPECT_FALSE(controller->updater().automaticallyChecksForUpdates());
    controller->checkForUpdates(nullptr);  // not running: ignored
    controller.reset();
    // Run after the controller is gone, so a callback posted by mistake would still reach the
    // delegate's list.
    main.runPending();
    EXPECT_TRUE(delegate->calls.empty());
    EXPECT_TRUE(transport->requested().empty());
  }
}

TEST_F(UpdaterController, TheAutomaticCheckSettingComesFromTheSettings) {
  for (bool automatic : {true, false}) {
    writeSettings({{"automaticallyChecksForUpdates", automatic}});
    // Each turn builds a new controller, which reads the settings just written.
    ASSERT_TRUE(start());
    EXPECT_EQ(controller->updater().automaticallyChecksForUpdates(), automatic);
    EXPECT_TRUE(controller->updater().startUpdater(nullptr));  // starting twice is harmless
  }
}

TEST_F(UpdaterController, AFeedURLThatTurnsInvalidEndsTheCycle) {
  publish({update("0.1.7")});
  ASSERT_TRUE(start());
  // The URL was good at the start, so this shows that it is asked for and checked again at each
  // cycle.
  delegate->feedURL = "not a url";
  controller->checkForUpdates(nullptr);
  EXPECT_TRUE(delegate->calls.empty());  // callbacks come on a later turn
  runUntilFinished();
  EXPECT_EQ(delegate->calls, std::vector<std::string>{"finish updates TamselErrorDomain 6001"});
  // The bad URL is caught before the transport is used.
  EXPECT_TRUE(transport->requested().empty());
}

}  // namespace
}  // namespace tamsel
