// tamsel-publish run in process: each subcommand's paths and refusals on real files, and what it
// writes read back by the framework's own feed parser and signature check.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>

#include "common/encoding.h"
#include "updater/blockmap.h"
#include "updater/feed.h"
#include "updater/publish.h"
#include "updater/verify.h"
#include "updater_test_support.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::readFile;
using testing::writeFile;

/// What one run of the tool said.
struct Said {
  int status = -1;
  std::string out;
  std::string err;
};

Said runTool(const std::vector<std::string>& arguments, bool terminal = false) {
  Said said;
  publish::Console console{
      .out = [&](std::string_view text) { said.out += text; },
      .err = [&](std::string_view text) { said.err += text; },
      .showsProgress = terminal,
  };
  said.status = publish::run(arguments, console);
  return said;
}

/// Every file under `folder` with its bytes and permission bits, to show a refused step
/// changed nothing.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    std::string state = std::to_string(info.st_mode) + ":";
    if (S_ISREG(info.st_mode)) state += readFile(entry.path().string());
    files[entry.path().string()] = state;
  }
  return files;
}

/// Random bytes, as a compressed archive's look.
std::string archiveBytes(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

/// A publisher's folder: a key made by the tool, an archive, and a feed that lists 0.1.9 and
/// 0.1.6 around an item that is no release.
class UpdaterPublish : public ::testing::Test {
 protected:
  void SetUp() override {
    Said made = runTool({"keygen", key()});
    ASSERT_EQ(made.status, 0) << made.err;
    publicKey = made.out.substr(0, made.out.size() - 1);
    archive = archiveBytes(200000, 1);
    writeFile(at("Tavori-0.1.7.tar.gz"), archive);
    writeFile(at("feed.json"), feedText());
  }

  std::string at(const std::string& name) const { return folder.at(name); }
  std::string key() const { return at("key.pem"); }
  std::string feed() const { return at("feed.json"); }

  /// The existing feed: releases made with the tool's own key, so they verify too.
  std::string feedText() {
    json items = json::array();
    items.push_back(listed("0.1.9", "https://updates.example.com/Tavori-0.1.9.tar.gz"));
    items.push_back({{"id", "note"}, {"content_html", "<p>News</p>"}, {"tags", {"news"}}});
    items.push_back(listed("0.1.6", "https://updates.example.com/Tavori-0.1.6.tar.gz"));
    return json{{"version", "https://jsonfeed.org/version/1.1"},
                {"title", "Tavori!"},
                {"home_page_url", "https://example.com/"},
                {"items", items}}
        .dump(2);
  }

  /// An item for a release published with --no-blockmap by the tool's key: signed by the tool
  /// itself through `release` into a scratch feed.
  json listed(const std::string& version, const std::string& url) {
    const std::string scratch = at("scratch-" + version + ".json");
    const std::string file = at("scratch-" + version + ".tar.gz");
    writeFile(file, "Tavori! " + version);
    Said said = runTool({"release", "--key", key(), "--feed", scratch, "--version", version,
                         "--url", url, "--no-blockmap", file});
    EXPECT_EQ(said.status, 0) << said.err;
    json item = json::parse(readFile(scratch))["items"][0];
    fs::remove(scratch);
    fs::remove(file);
    return item;
  }

  /// The releases an installation reads from the feed file, each checked against the key.
  std::vector<Release> releasesRead() {
    auto releases = parseFeed(readFile(feed()), "file://" + feed());
    EXPECT_TRUE(releases.ok()) << (releases ? "" : releases.error().description);
    if (!releases) return {};
    auto raw = tavori::decodeBase64(publicKey);
    for (const Release& release : *releases)
      EXPECT_TRUE(verifyReleaseSignature(release, *raw)) << release.version;
    return *releases;
  }

  testing::TempFolder folder;
  std::string publicKey;
  std::string archive;
};

TEST_F(UpdaterPublish, KeygenWritesTheKeyOnlyToItsFileAndPrintsThePublicKey) {
  struct stat info {};
  ASSERT_EQ(::stat(key().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string pem = readFile(key());
  EXPECT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----\n")) << "PKCS#8, unencrypted";
  // The settings' publicKey: standard base64 of the raw 32 bytes.
  auto raw = tavori::decodeBase64(publicKey);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->size(), 32u);
  // Read back by OpenSSL on its own, the file is the private half of that public key.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* read = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(EVP_PKEY_get_id(read), EVP_PKEY_ED25519);
  std::string rawRead(32, '\0');
  std::size_t length = rawRead.size();
  EVP_PKEY_get_raw_public_key(read, reinterpret_cast<unsigned char*>(rawRead.data()), &length);
  EVP_PKEY_free(read);
  EXPECT_EQ(rawRead, *raw);

  Said again = runTool({"public-key", key()});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, publicKey + "\n");
  EXPECT_EQ(again.err, "");
  // Nothing of the private key reaches any output of any command.
  const std::string body = pem.substr(28, 40);
  for (const Said& said : {again, runTool({"keygen", key()}), runTool({"public-key", feed()})}) {
    EXPECT_EQ(said.out.find(body), std::string::npos);
    EXPECT_EQ(said.err.find(body), std::string::npos);
  }
}

TEST_F(UpdaterPublish, ARefusedStepSaysWhyInOneLineAndChangesNoFile) {
  // Keys that are not the tool's kind: an EC key, and a file that holds no key at all.
  EVP_PKEY* ec = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  ASSERT_NE(ec, nullptr);
  FILE* file = std::fopen(at("ec.pem").c_str(), "w");
  PEM_write_PrivateKey(file, ec, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(file);
  EVP_PKEY_free(ec);
  writeFile(at("not-a-key.pem"), "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  writeFile(at("stray-comma.json"),
            R"({"version": "https://jsonfeed.org/version/1.1", "items": [],})");
  json wrongType = json::parse(readFile(feed()));
  wrongType["items"][2]["_update"]["size"] = "13";
  writeFile(at("wrong-type.json"), wrongType.dump());
  writeFile(at("empty.tar.gz"), "");
  fs::create_directory(at("folder.json"));

  const std::string archivePath = at("Tavori-0.1.7.tar.gz");
  auto release = [&](std::vector<std::string> changes) {
    std::map<std::string, std::string> options = {{"--key", key()},
                                                  {"--feed", feed()},
                                                  {"--version", "0.1.7"},
                                                  {"--url", "https://u.example.com/a.tar.gz"}};
    std::vector<std::string> arguments = {"release"};
    std::vector<std::string> rest = {archivePath};
    for (std::size_t i = 0; i + 1 < changes.size(); i += 2) {
      if (changes[i] == "ARCHIVE") rest = {changes[i + 1]};
      else options[changes[i]] = changes[i + 1];
    }
    for (const auto& [option, value] : options) {
      arguments.push_back(option);
      if (!value.empty()) arguments.push_back(value);
    }
    arguments.insert(arguments.end(), rest.begin(), rest.end());
    return arguments;
  };
  struct Row {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    const char* says;
  };
  const Row rows[] = {
      {.what = "an existing key",
       .arguments = {"keygen", key()},
       .status = 1,
       .says = "never replaces a key"},
      {.what = "a key in a missing folder",
       .arguments = {"keygen", at("gone/key.pem")},
       .status = 1,
       .says = "cannot create"},
      {.what = "an EC key",
       .arguments = {"public-key", at("ec.pem")},
       .status = 1,
       .says = "not an Ed25519 private key"},
      {.what = "a file that holds no key",
       .arguments = {"public-key", at("not-a-key.pem")},
       .status = 1,
       .says = "not a PEM private key"},
      {.what = "a missing key",
       .arguments = {"public-key", at("gone.pem")},
       .status = 1,
       .says = "cannot read the private key"},
      {.what = "a release signed with an EC key",
       .arguments = release({"--key", at("ec.pem")}),
       .status = 1,
       .says = "not an Ed25519 private key"},
      {.what = "a version with a suffix",
       .arguments = release({"--version", "0.1.7-beta"}),
       .status = 2,
       .says = "dot-separated decimal numbers"},
      {.what = "a version with an empty part",
       .arguments = release({"--version", "0..7"}),
       .status = 2,
       .says = "dot-separated decimal numbers"},
      {.what = "a feed with a stray comma",
       .arguments = release({"--feed", at("stray-comma.json")}),
       .status = 1,
       .says = "not an update feed"},
      {.what = "a feed with a member of the wrong type",
       .arguments = release({"--feed", at("wrong-type.json")}),
       .status = 1,
       .says = "items[2]._update.size is not a positive whole number"},
      {.what = "a feed that is a folder",
       .arguments = release({"--feed", at("folder.json")}),
       .status = 1,
       .says = "cannot read the feed"},
      {.what = "a version already listed",
       .arguments = release({"--version", "0.1.9"}),
       .status = 1,
       .says = "already lists 0.1.9"},
      {.what = "a version equal to one listed",
       .arguments = release({"--version", "0.1.09"}),
       .status = 1,
       .says = "already lists 0.1.9"},
      {.what = "a percentage above 100",
       .arguments = release({"--rollout", "101"}),
       .status = 2,
       .says = "a whole number from 0 to 100"},
      {.what = "a negative percentage",
       .arguments = release({"--rollout", "-1"}),
       .status = 2,
       .says = "a whole number from 0 to 100"},
      {.what = "a fractional percentage",
       .arguments = release({"--rollout", "2.5"}),
       .status = 2,
       .says = "a whole number from 0 to 100"},
      {.what = "a URL of another scheme",
       .arguments = release({"--url", "ftp://u.example.com/a.tar.gz"}),
       .status = 2,
       .says = "not an absolute http, https or file URL"},
      {.what = "a block map URL without a block map",
       .arguments = release({"--blockmap-url", "https://u.example.com/m", "--no-blockmap", ""}),
       .status = 2,
       .says = "exclude each other"},
      {.what = "an empty archive",
       .arguments = release({"ARCHIVE", at("empty.tar.gz")}),
       .status = 1,
       .says = "never empty"},
      {.what = "a missing archive",
       .arguments = release({"ARCHIVE", at("gone.tar.gz")}),
       .status = 1,
       .says = "cannot read the archive"},
      {.what = "a rollout above 100",
       .arguments = {"rollout", "--feed", feed(), "--version", "0.1.9", "101"},
       .status = 2,
       .says = "a whole number from 0 to 100"},
      {.what = "a rollout of a release not listed",
       .arguments = {"rollout", "--feed", feed(), "--version", "0.1.8", "50"},
       .status = 1,
       .says = "lists no release 0.1.8"},
      {.what = "a rollout in a malformed feed",
       .arguments = {"rollout", "--feed", at("stray-comma.json"), "--version", "0.1.9", "50"},
       .status = 1,
       .says = "not an update feed"},
      {.what = "a rollout in a missing feed",
       .arguments = {"rollout", "--feed", at("gone.json"), "--version", "0.1.9", "50"},
       .status = 1,
       .says = "cannot read the feed"},
      {.what = "a public key in base64url",
       .arguments = {"verify", "--public-key", "-_-_", feed()},
       .status = 2,
       .says = "not the base64 of a raw 32-byte Ed25519 public key"},
      {.what = "an unknown option",
       .arguments = {"rollout", "--percent", "5", "--feed", feed(), "--version", "0.1.9"},
       .status = 2,
       .says = "unknown option --percent"},
      {.what = "an unknown command", .arguments = {"sign", feed()}, .status = 2, .says = "usage"},
  };
  const auto before = snapshot(folder.path());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Said said = runTool(row.arguments);
    EXPECT_EQ(said.status, row.status);
    EXPECT_EQ(said.out, "");
    EXPECT_NE(said.err.find(row.says), std::string::npos) << said.err;
    EXPECT_EQ(std::count(said.err.begin(), said.err.end(), '\n'), 1) << said.err;
    EXPECT_TRUE(said.err.ends_with("\n"));
    EXPECT_EQ(snapshot(folder.path()), before);
  }
}

TEST_F(UpdaterPublish, AFeedThatCannotBeWrittenIsLeftAsItWasAndSoIsTheBlockMap) {
  // Root may write any file; the run then takes another user's IDs, as a release engineer's
  // account without rights to the published feed.
  constexpr uid_t user = 54321;
  ::chmod(folder.path().c_str(), 0755);
  ::chmod(feed().c_str(), 0444);
  ::chown(key().c_str(), user, user);
  ::chmod(at("Tavori-0.1.7.tar.gz").c_str(), 0644);
  const auto before = snapshot(folder.path());
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"release", "--key", key(), "--feed", feed(), "--version", "0.1.7",
                                 "--url", "https://u.example.com/a.tar.gz",
                                 at("Tavori-0.1.7.tar.gz")},
        std::vector<std::string>{"rollout", "--feed", feed(), "--version", "0.1.9", "50"}}) {
    SCOPED_TRACE(arguments[0]);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::geteuid() == 0 && (::setgid(user) != 0 || ::setuid(user) != 0)) ::_exit(100);
      Said said = runTool(arguments);
      const bool saidWhy = said.err.find("the feed cannot be written") != std::string::npos;
      ::_exit(said.status == 1 && saidWhy && said.out.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(snapshot(folder.path()), before);
  }
}

TEST_F(UpdaterPublish, AReleaseIsAddedNewestFirstSignedAsTheFrameworkChecksIt) {
  const json itemsBefore = json::parse(readFile(feed()))["items"];
  const std::string archivePath = at("Tavori-0.1.7.tar.gz");
  Said said = runTool({"release", "--key", key(), "--feed", feed(), "--version", "0.1.7", "--url",
                       "https://updates.example.com/Tavori-0.1.7.tar.gz", "--display-version",
                       "0.1.7 (spring)", "--title", "Tavori! 0.1.7", archivePath});
  ASSERT_EQ(said.status, 0) << said.err;
  EXPECT_EQ(said.err, "") << "quiet when standard error is no terminal";

  // The block map beside the archive is the one the framework makes of it.
  const std::string map = readFile(archivePath + ".blockmap");
  EXPECT_EQ(map, encodeBlockMap(makeBlockMap(archive)));

  const json written = json::parse(readFile(feed()));
  const json& items = written["items"];
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], itemsBefore[0]);
  EXPECT_EQ(items[1], itemsBefore[1]);
  EXPECT_EQ(items[3], itemsBefore[2]);
  EXPECT_EQ(written["home_page_url"], "https://example.com/");
  const json& update = items[2]["_update"];
  EXPECT_EQ(json::parse(said.out), update) << "prints the _update object it wrote";
  EXPECT_EQ(items[2]["id"], "0.1.7");
  EXPECT_EQ(items[2]["title"], "Tavori! 0.1.7");
  EXPECT_EQ(update["displayVersion"], "0.1.7 (spring)");
  EXPECT_EQ(update["size"], archive.size());
  EXPECT_EQ(update["sha256"], tavori::encodeHex(sha256(archive)));
  EXPECT_EQ(update["blockmap"],
            json({{"url", "https://updates.example.com/Tavori-0.1.7.tar.gz.blockmap"},
                  {"size", map.size()},
                  {"sha256", tavori::encodeHex(sha256(map))}}));
  EXPECT_FALSE(update.contains("rolloutPercent"));

  const std::vector<Release> releases = releasesRead();
  ASSERT_EQ(releases.size(), 3u);
  EXPECT_EQ(releases[1].version, "0.1.7");
  EXPECT_TRUE(signedMessage(releases[1]).starts_with("tamsel-release-2\n0.1.7\n"));
  EXPECT_EQ(newestRelease(releases, "0.1.6")->version, "0.1.9");
}

TEST_F(UpdaterPublish, ReleaseOptionsEachShowInTheFeed) {
  const std::string archivePath = at("Tavori-0.1.7.tar.gz");
  struct Row {
    const char* what;
    std::vector<std::string> options;
    bool newFeed = false;
    std::function<void(const json& items, std::size_t at)> check;
  };
  const Row rows[] = {
      {.what = "a feed made where there was none",
       .options = {},
       .newFeed = true,
       .check =
           [](const json& items, std::size_t at) {
             EXPECT_EQ(items.size(), 1u);
             EXPECT_EQ(at, 0u);
           }},
      {.what = "no block map",
       .options = {"--no-blockmap"},
       .check =
           [&](const json& items, std::size_t at) {
             EXPECT_FALSE(items[at]["_update"].contains("blockmap"));
             EXPECT_FALSE(fs::exists(archivePath + ".blockmap"));
           }},
      {.what = "a block map elsewhere",
       .options = {"--blockmap-url", "https://maps.example.com/0.1.7"},
       .check =
           [](const json& items, std::size_t at) {
             EXPECT_EQ(items[at]["_update"]["blockmap"]["url"], "https://maps.example.com/0.1.7");
           }},
      {.what = "staged at 0%",
       .options = {"--rollout", "0"},
       .check = [](const json& items,
                   std::size_t at) { EXPECT_EQ(items[at]["_update"]["rolloutPercent"], 0); }},
      {.what = "the oldest of all",
       .options = {"--version", "0.1.5"},
       .check = [](const json& items, std::size_t at) { EXPECT_EQ(at, items.size() - 1); }},
      {.what = "the newest of all",
       .options = {"--version", "0.2"},
       .check = [](const json&, std::size_t at) { EXPECT_EQ(at, 0u); }},
      {.what = "a release replaced",
       .options = {"--version", "0.1.9", "--replace"},
       .check =
           [&](const json& items, std::size_t at) {
             EXPECT_EQ(items.size(), 3u);
             EXPECT_EQ(at, 0u);
             EXPECT_EQ(items[at]["_update"]["sha256"], tavori::encodeHex(sha256(archive)));
           }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(archivePath + ".blockmap");
    if (row.newFeed) fs::remove(feed());
    else writeFile(feed(), feedText());
    std::vector<std::string> arguments = {"release",
                                          "--key",
                                          key(),
                                          "--feed",
                                          feed(),
                                          "--url",
                                          "https://updates.example.com/Tavori.tar.gz"};
    if (std::find(row.options.begin(), row.options.end(), "--version") == row.options.end())
      arguments.insert(arguments.end(), {"--version", "0.1.7"});
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    arguments.push_back(archivePath);
    Said said = runTool(arguments);
    ASSERT_EQ(said.status, 0) << said.err;
    const json items = json::parse(readFile(feed()))["items"];
    const json printed = json::parse(said.out);
    std::size_t at = 0;
    while (at < items.size() && items[at].value("_update", json()) != printed) ++at;
    ASSERT_LT(at, items.size());
    row.check(items, at);
    releasesRead();
  }
}

TEST_F(UpdaterPublish, ProgressShowsOnATerminalOnly) {
  writeFile(at("big.tar.gz"), archiveBytes(3 << 20, 2));
  auto publishBig = [&](bool terminal) {
    writeFile(feed(), feedText());
    return runTool({"release", "--key", key(), "--feed", feed(), "--version", "0.1.7", "--url",
                    "https://u.example.com/big.tar.gz", at("big.tar.gz")},
                   terminal);
  };
  Said quiet = publishBig(false);
  ASSERT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  Said shown = publishBig(true);
  ASSERT_EQ(shown.status, 0);
  EXPECT_NE(shown.err.find("hashing "), std::string::npos);
  EXPECT_NE(shown.err.find("chunking "), std::string::npos);
  EXPECT_NE(shown.err.find(" 100%"), std::string::npos);
  EXPECT_TRUE(shown.err.ends_with("\r\033[K")) << "the line is cleared at the end";
  // Ed25519 signatures are deterministic: the same release, whoever watches.
  EXPECT_EQ(shown.out, quiet.out);
}

TEST_F(UpdaterPublish, RolloutChangesThePercentageAloneAndTheSignatureStillHolds) {
  ASSERT_EQ(runTool({"release", "--key", key(), "--feed", feed(), "--version", "0.1.7", "--url",
                     "https://u.example.com/a.tar.gz", "--rollout", "0", at("Tavori-0.1.7.tar.gz")})
                .status,
            0);
  json before = json::parse(readFile(feed()));
  for (const char* percent : {"20", "100"}) {
    SCOPED_TRACE(percent);
    Said said = runTool({"rollout", "--feed", feed(), "--version", "0.1.7", percent});
    ASSERT_EQ(said.status, 0) << said.err;
    EXPECT_NE(said.out.find("no new signature"), std::string::npos);
    json after = json::parse(readFile(feed()));
    // Newest first: after 0.1.9 and the item that is no release.
    EXPECT_EQ(after["items"][2]["_update"]["rolloutPercent"], std::stoi(percent));
    before["items"][2]["_update"]["rolloutPercent"] = std::stoi(percent);
    EXPECT_EQ(after, before) << "nothing else changed";
    EXPECT_EQ(releasesRead()[1].rolloutPercent, std::stoi(percent));
  }
}

TEST_F(UpdaterPublish, VerifyNamesEveryReleaseAnInstallationWouldRefuse) {
  const std::string archivePath = at("Tavori-0.1.7.tar.gz");
  const std::string url = "file://" + archivePath;
  // A feed of this one release, whose archive and block map are files that --fetch can read.
  fs::remove(feed());
  ASSERT_EQ(runTool({"release", "--key", key(), "--feed", feed(), "--version", "0.1.7", "--url",
                     url, archivePath})
                .status,
            0);
  const json good = json::parse(readFile(feed()));
  const std::string otherMap = encodeBlockMap(makeBlockMap(archive.substr(1)));
  writeFile(at("other.blockmap"), otherMap);
  struct Row {
    const char* what;
    std::function<void(json& update, json& item)> spoil;
    bool fetch;
    int status;
    const char* says;
  };
  const Row rows[] = {
      {.what = "a good feed",
       .spoil = [](json&, json&) {},
       .fetch = true,
       .status = 0,
       .says = "1 release, which installations accept"},
      {.what = "a signature over another version",
       .spoil = [](json& update, json&) { update["version"] = "0.1.07"; },
       .fetch = false,
       .status = 1,
       .says = "release 0.1.07: the Ed25519 signature does not verify"},
      {.what = "a size the signature does not cover",
       .spoil = [](json& update, json&) { update["size"] = 199999; },
       .fetch = false,
       .status = 1,
       .says = "(3001)"},
      {.what = "a block map listing swapped for another",
       .spoil =
           [&](json& update, json&) {
             update["blockmap"]["sha256"] = tavori::encodeHex(sha256(otherMap));
             update["blockmap"]["size"] = otherMap.size();
           },
       .fetch = false,
       .status = 1,
       .says = "(3001)"},
      {.what = "a served block map swapped for another",
       .spoil = [&](json& update,
                    json&) { update["blockmap"]["url"] = "file://" + at("other.blockmap"); },
       .fetch = true,
       .status = 0,
       .says = "warning: the block map served is not the one listed"},
      {.what = "an archive that is not there",
       .spoil = [&](json& update, json&) { update["url"] = url + ".gone"; },
       .fetch = true,
       .status = 1,
       .says = "the archive cannot be fetched"},
      {.what = "a stray member the framework does not read",
       .spoil =
           [](json& update, json& item) {
             item["id"] = 17;
             update["notes"] = json::array();
           },
       .fetch = true,
       .status = 0,
       .says = "1 release"},
      {.what = "a member of the wrong type",
       .spoil = [](json& update, json&) { update["rolloutPercent"] = "50"; },
       .fetch = false,
       .status = 1,
       .says = "release 0.1.7: items[0]._update.rolloutPercent is not a whole number"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    json spoiled = good;
    row.spoil(spoiled["items"][0]["_update"], spoiled["items"][0]);
    writeFile(at("verify.json"), spoiled.dump());
    std::vector<std::string> arguments = {"verify", "--public-key", publicKey, at("verify.json")};
    if (row.fetch) arguments.insert(arguments.begin() + 3, "--fetch");
    Said said = runTool(arguments);
    EXPECT_EQ(said.status, row.status) << said.out;
    EXPECT_NE(said.out.find(row.says), std::string::npos) << said.out;
    EXPECT_EQ(said.err, "");
    // The framework agrees: the feed as installations read it, and the signature they check.
    auto releases = parseFeed(spoiled.dump(), "file://" + at("verify.json"));
    const bool frameworkAccepts =
        releases && verifyReleaseSignature((*releases)[0], *tavori::decodeBase64(publicKey)) &&
        (!row.fetch || verifyArchive((*releases)[0].url.substr(std::string("file://").size()),
                                     (*releases)[0], *tavori::decodeBase64(publicKey)));
    EXPECT_EQ(frameworkAccepts, row.status == 0);
  }
  // Another key: the release is named.
  Said other = runTool(
      {"verify", "--public-key", testing::base64(testing::SigningKey().publicKey()), feed()});
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.out.find("release 0.1.7: the Ed25519 signature does not verify"), 0u)
      << other.out;
  EXPECT_EQ(std::count(other.out.begin(), other.out.end(), '\n'), 1) << other.out;
}

}  // namespace
}  // namespace tamsel
