#include "updater/publish.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "common/ascii.h"
#include "common/encoding.h"
#include "updater/blockmap.h"
#include "updater/curl_transport.h"
#include "updater/feed.h"
#include "updater/files.h"
#include "updater/mapped_file.h"
#include "updater/settings.h"
#include "updater/verify.h"
#include "updater/version.h"

namespace tamsel::publish {

namespace {

using nlohmann::ordered_json;

/// Why a command stopped: its exit status and the one line that says why.
struct Refusal {
  int status = refused;
  std::string line;
};

template <class T>
using Outcome = tavori::Expected<T, Refusal>;

Refusal refuse(std::string line) { return Refusal{refused, std::move(line)}; }
Refusal misuse(std::string line) { return Refusal{misused, std::move(line)}; }

std::string describe(int errnoValue) { return std::strerror(errnoValue); }

/// A private key is a few hundred bytes; the limit only keeps a wrong file from being read whole.
constexpr std::size_t keySizeLimit = 64 * 1024;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

/// The raw 32-byte public key of `key`, as the settings' `publicKey` holds it (in base64).
std::string rawPublicKey(EVP_PKEY* key) {
  std::string raw(publicKeyLength, '\0');
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &length) !=
          1 ||
      length != publicKeyLength)
    return {};
  return raw;
}

/// Never asks for a passphrase: the tool runs in scripts, and a key protected by one is refused.
int noPassphrase(char*, int, int, void*) { return -1; }

/// The Ed25519 private key in the PEM file at `path`. The file's bytes are wiped from memory
/// once read, and no message quotes them.
Outcome<Key> loadKey(const std::string& path) {
  std::string text;
  if (auto read = tavori::readFileInto(path, text, keySizeLimit); !read)
    return refuse(path + ": cannot read the private key: " + describe(read.error().code));
  std::unique_ptr<BIO, decltype(&BIO_free)> source(
      BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
  EVP_PKEY* loaded =
      source ? PEM_read_bio_PrivateKey(source.get(), nullptr, noPassphrase, nullptr) : nullptr;
  OPENSSL_cleanse(text.data(), text.size());
  ERR_clear_error();
  Key key(loaded, EVP_PKEY_free);
  if (!key) return refuse(path + ": not a PEM private key without a passphrase");
  if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
    return refuse(path + ": not an Ed25519 private key");
  return key;
}

std::string signEd25519(EVP_PKEY* key, std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  std::string signature(signatureLength, '\0');
  std::size_t length = signature.size();
  // Ed25519 signs the message itself, not a digest of it.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != signatureLength)
    return {};
  return signature;
}

/// Progress of one long step, shown on a terminal as "<what> 42%" rewritten in place and cleared
/// when the step ends; nothing at all when standard error is not a terminal.
class Progress {
 public:
  Progress(const Console& console, std::string what, std::uint64_t total)
      : console_(console), what_(std::move(what)), total_(total) {}
  ~Progress() {
    if (shown_ >= 0) console_.err("\r\033[K");
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void operator()(std::uint64_t done) {
    if (!console_.showsProgress || total_ == 0) return;
    const int percent = static_cast<int>(std::min<std::uint64_t>(done, total_) * 100 / total_);
    if (percent == shown_) return;
    shown_ = percent;
    console_.err("\r" + what_ + " " + std::to_string(percent) + "%\033[K");
  }

 private:
  const Console& console_;
  std::string what_;
  std::uint64_t total_;
  int shown_ = -1;
};

/// SHA-256 of `bytes`, a piece at a time so that `progress` can follow it.
std::string digestOf(std::string_view bytes, Progress& progress) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1) return {};
  constexpr std::size_t piece = 4 << 20;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    std::string_view part = bytes.substr(at, piece);
    EVP_DigestUpdate(hash.get(), part.data(), part.size());
    progress(at + part.size());
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(hash.get(), digest, &length) != 1) return {};
  return std::string(reinterpret_cast<const char*>(digest), length);
}

/// A command line after its subcommand: options with a value, flags, and the rest.
struct Arguments {
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  std::vector<std::string> positional;

  const std::string* value(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
  }
  bool has(const std::string& name) const { return flags.contains(name); }
};

Outcome<Arguments> parseArguments(const std::vector<std::string>& arguments,
                                  const std::set<std::string>& valued,
                                  const std::set<std::string>& flagged) {
  Arguments parsed;
  bool optionsEnded = false;
  for (std::size_t at = 1; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    if (optionsEnded || !argument.starts_with("-") || argument == "-") {
      parsed.positional.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (valued.contains(argument)) {
      if (at + 1 == arguments.size()) return misuse(argument + " needs a value");
      if (!parsed.values.emplace(argument, arguments[at + 1]).second)
        return misuse(argument + " is given twice");
      ++at;
    } else if (flagged.contains(argument)) {
      parsed.flags.insert(argument);
    } else {
      return misuse("unknown option " + argument);
    }
  }
  return parsed;
}

/// A percentage as `rolloutPercent` takes it: a whole number from 0 to 100, in plain digits.
std::optional<int> parsePercent(const std::string& text) {
  if (text.empty() || text.size() > 3 ||
      !std::all_of(text.begin(), text.end(), tavori::isAsciiDigit))
    return std::nullopt;
  int percent = std::stoi(text);
  if (percent > 100) return std::nullopt;
  return percent;
}

/// A feed file being edited: the document as written, and each item as an installation reads it.
struct FeedFile {
  std::string path;
  /// What the framework's rules read it as: a feed in a file, so its releases may name files.
  std::string url;
  bool exists = false;
  ordered_json document;
  std::vector<FeedItem> items;
};

/// The URL under which an installation would read the feed at `path`. Only its scheme counts
/// (a release may name a `file` URL only in a feed read from a file): it is never fetched.
std::string fileURLOf(const std::string& path) {
  std::error_code ignored;
  return "file://" + std::filesystem::absolute(path, ignored).string();
}

ordered_json newFeed() {
  return ordered_json{{"version", "https://jsonfeed.org/version/1.1"},
                      {"title", "Releases"},
                      {"items", ordered_json::array()}};
}

/// The feed at `path`, which installations must accept as it is: a tool that edited a feed they
/// refuse could not say whether its own change made things better or worse.
Outcome<FeedFile> openFeed(const std::string& path, bool mayBeMissing) {
  FeedFile feed;
  feed.path = path;
  feed.url = fileURLOf(path);
  std::string text;
  if (auto read = tavori::readFileInto(path, text, feedSizeLimit); !read) {
    if (read.error().missing() && mayBeMissing) {
      feed.document = newFeed();
      return feed;
    }
    if (read.error().code == EFBIG)
      return refuse(path + ": longer than the 8 MiB an installation reads of a feed");
    return refuse(path + ": cannot read the feed: " + describe(read.error().code));
  }
  auto items = readFeedItems(text, feed.url);
  if (!items)
    return refuse(path + ": not an update feed (" + items.error().description +
                  "); installations refuse it with 1002");
  for (const FeedItem& item : *items) {
    if (item.release && !*item.release)
      return refuse(path + ": " + item.release->error().description +
                    "; installations refuse the whole feed with 1002");
  }
  feed.exists = true;
  feed.items = std::move(*items);
  // The same parser as the framework's, which accepted this text just now.
  feed.document = ordered_json::parse(text, nullptr, false);
  return feed;
}

std::string feedText(const ordered_json& document) {
  return document.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

/// Refuses before anything is written when the feed could not be replaced: a feed file made
/// read-only is not silently renamed over. (Its folder is tried when the new file is made.)
Outcome<void> checkWritable(const FeedFile& feed) {
  if (feed.exists && ::faccessat(AT_FDCWD, feed.path.c_str(), W_OK, AT_EACCESS) != 0)
    return refuse(feed.path + ": the feed cannot be written: " + describe(errno));
  return {};
}

/// Replaces the feed with `text` in one step (a reader, or a crash, sees the old feed or the
/// new one), after the framework's own parser has read `text` as installations will.
Outcome<void> writeFeed(const FeedFile& feed, const std::string& text) {
  if (auto read = parseFeed(text, feed.url); !read)
    return refuse(feed.path + ": the edited feed would be refused (" + read.error().description +
                  "), so it was left as it was");
  std::optional<mode_t> mode;
  if (!feed.exists) mode = 0644;  // a feed is for everybody to read
  if (auto written = replaceAtomically(
          feed.path, mode, [&](int fd) { return writeAll(fd, text.data(), text.size()); });
      !written)
    return refuse(feed.path + ": cannot write the feed: " + describe(written.error().code));
  return {};
}

Outcome<void> keygen(const Arguments& arguments, const Console& console) {
  if (arguments.positional.size() != 1) return misuse("usage: tamsel-publish keygen KEY");
  const std::string& path = arguments.positional[0];
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  if (!key) return refuse("cannot generate an Ed25519 key");
  const std::string publicKey = rawPublicKey(key.get());
  // Secure memory where OpenSSL has it; either way the buffer is wiped when freed.
  std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_secmem()), BIO_free);
  if (!pem || publicKey.empty() ||
      PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return refuse("cannot encode the new key");
  char* data = nullptr;
  long length = BIO_get_mem_data(pem.get(), &data);
  // O_EXCL: a key already there (perhaps the one every installation trusts) is never replaced.
  // Made 0600 from the start, so no other user can open it even for a moment.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST)
      return refuse(path + ": a file is already there, and keygen never replaces a key");
    return refuse(path + ": cannot create the key file: " + describe(errno));
  }
  FileStatus written = writeAll(fd, data, static_cast<std::size_t>(length));
  if (written && ::fsync(fd) != 0) written = FileError{errno};
  if (::close(fd) != 0 && written) written = FileError{errno};
  if (!written) {
    // Half a key is no key: it goes, so that the next keygen can make a whole one.
    ::unlink(path.c_str());
    return refuse(path + ": cannot write the key: " + describe(written.error().code));
  }
  console.out(tavori::encodeBase64(publicKey) + "\n");
  return {};
}

Outcome<void> printPublicKey(const Arguments& arguments, const Console& console) {
  if (arguments.positional.size() != 1) return misuse("usage: tamsel-publish public-key KEY");
  auto key = loadKey(arguments.positional[0]);
  if (!key) return key.error();
  console.out(tavori::encodeBase64(rawPublicKey(key->get())) + "\n");
  return {};
}

/// The `_update` object of `release` as the feed lists it.
ordered_json updateObject(const Release& release, bool withDisplayVersion, bool withRollout) {
  ordered_json update{{"version", release.version}};
  if (withDisplayVersion) update["displayVersion"] = release.displayVersion;
  update["url"] = release.url;
  update["size"] = release.size;
  update["sha256"] = tavori::encodeHex(release.sha256);
  update["ed25519"] = tavori::encodeBase64(release.signature);
  if (release.blockMap) {
    update["blockmap"] = ordered_json{{"url", release.blockMap->url},
                                      {"size", release.blockMap->size},
                                      {"sha256", tavori::encodeHex(release.blockMap->sha256)}};
  }
  if (withRollout) update["rolloutPercent"] = release.rolloutPercent;
  return update;
}

/// The release's build version as a feed item lists it, when it is a release at all.
const Release* releaseOf(const FeedItem& item) {
  return item.release && *item.release ? &**item.release : nullptr;
}

Outcome<void> release(const Arguments& arguments, const Console& console) {
  const std::string usage =
      "usage: tamsel-publish release --key KEY --feed FEED --version VERSION --url URL "
      "[--display-version TEXT] [--title TEXT] [--blockmap-url URL] [--no-blockmap] "
      "[--rollout PERCENT] [--replace] ARCHIVE";
  const std::string* keyPath = arguments.value("--key");
  const std::string* feedPath = arguments.value("--feed");
  const std::string* version = arguments.value("--version");
  const std::string* url = arguments.value("--url");
  if (!keyPath || !feedPath || !version || !url || arguments.positional.size() != 1)
    return misuse(usage);
  const std::string& archivePath = arguments.positional[0];
  if (!isValidVersion(*version))
    return misuse("--version " + *version +
                  ": installations take only dot-separated decimal numbers, such as 0.1.7");
  if (!isSupportedURL(*url))
    return misuse("--url " + *url + ": not an absolute http, https or file URL");
  const bool withBlockMap = !arguments.has("--no-blockmap");
  const std::string* mapURLOption = arguments.value("--blockmap-url");
  if (!withBlockMap && mapURLOption)
    return misuse("--blockmap-url and --no-blockmap exclude each other");
  const std::string mapURL = mapURLOption ? *mapURLOption : *url + ".blockmap";
  if (withBlockMap && !isSupportedURL(mapURL))
    return misuse("--blockmap-url " + mapURL + ": not an absolute http, https or file URL");
  const std::string* displayVersion = arguments.value("--display-version");
  if (displayVersion && (displayVersion->empty() || !tavori::isUtf8(*displayVersion)))
    return misuse("--display-version must be a text of UTF-8 characters");
  const std::string* title = arguments.value("--title");
  if (title && !tavori::isUtf8(*title)) return misuse("--title must be a text of UTF-8 characters");
  std::optional<int> rollout;
  if (const std::string* percent = arguments.value("--rollout")) {
    rollout = parsePercent(*percent);
    if (!rollout) return misuse("--rollout " + *percent + ": a whole number from 0 to 100");
  }

  auto key = loadKey(*keyPath);
  if (!key) return key.error();
  auto feed = openFeed(*feedPath, true);
  if (!feed) return feed.error();
  const bool replacing = arguments.has("--replace");
  for (const FeedItem& item : feed->items) {
    const Release* listed = releaseOf(item);
    if (listed && compareVersions(listed->version, *version) == 0 && !replacing)
      return refuse(*feedPath + ": already lists " + listed->version + " (--replace replaces it)");
  }
  if (auto writable = checkWritable(*feed); !writable) return writable.error();

  MappedFile archive(archivePath);
  if (archive.error() != 0)
    return refuse(archivePath + ": cannot read the archive: " + describe(archive.error()));
  if (archive.bytes().empty()) return refuse(archivePath + ": a release archive is never empty");

  Release made;
  made.version = *version;
  made.displayVersion = displayVersion ? *displayVersion : *version;
  made.url = *url;
  made.size = archive.bytes().size();
  {
    Progress progress(console, "hashing " + archivePath, made.size);
    made.sha256 = digestOf(archive.bytes(), progress);
  }
  std::string map;
  if (withBlockMap) {
    Progress progress(console, "chunking " + archivePath, made.size);
    map = encodeBlockMap(makeBlockMap(archive.bytes(), std::ref(progress)));
    made.blockMap = BlockMapListing{mapURL, map.size(), sha256(map)};
  }
  if (rollout) made.rolloutPercent = *rollout;
  made.signature = signEd25519(key->get(), signedMessage(made));
  // The framework's own check, with the public key an installation would hold.
  if (!verifyReleaseSignature(made, rawPublicKey(key->get())))
    return refuse("cannot sign the release with " + *keyPath);

  const ordered_json update = updateObject(made, displayVersion != nullptr, rollout.has_value());
  ordered_json item{{"id", made.version}};
  if (title) item["title"] = *title;
  item["content_text"] = title ? *title : "Version " + made.displayVersion;
  item["_update"] = update;

  // Newest first: in the place of the release it replaces, else before the first release that
  // is older; every other item where it was.
  ordered_json items = ordered_json::array();
  bool placed = false;
  const ordered_json& old = feed->document["items"];
  for (const FeedItem& entry : feed->items) {
    const Release* listed = releaseOf(entry);
    if (listed && compareVersions(listed->version, made.version) == 0) {
      if (!placed) items.push_back(item);
      placed = true;
      continue;
    }
    if (!placed && listed && compareVersions(listed->version, made.version) < 0) {
      items.push_back(item);
      placed = true;
    }
    items.push_back(old[entry.index]);
  }
  if (!placed) items.push_back(item);
  feed->document["items"] = std::move(items);
  const std::string text = feedText(feed->document);

  // The block map goes first: a feed must never list a map that is not there. Should the feed
  // then fail, the map is put back as it was.
  const std::string mapPath = archivePath + ".blockmap";
  std::optional<std::string> oldMap;
  if (withBlockMap) {
    auto previous = tavori::readFile(mapPath, blockMapSizeLimit(made.size) + 1);
    if (previous) oldMap = std::move(*previous);
    if (auto written = tavori::replaceFile(mapPath, map, 0644); !written)
      return refuse(mapPath + ": cannot write the block map: " + describe(written.error().code));
  }
  if (auto written = writeFeed(*feed, text); !written) {
    if (withBlockMap) {
      if (oldMap) (void)tavori::replaceFile(mapPath, *oldMap);
      else ::unlink(mapPath.c_str());
    }
    return written.error();
  }
  console.out(update.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n");
  return {};
}

Outcome<void> rollout(const Arguments& arguments, const Console& console) {
  const std::string* feedPath = arguments.value("--feed");
  const std::string* version = arguments.value("--version");
  if (!feedPath || !version || arguments.positional.size() != 1)
    return misuse("usage: tamsel-publish rollout --feed FEED --version VERSION PERCENT");
  auto percent = parsePercent(arguments.positional[0]);
  if (!percent)
    return misuse("rollout " + arguments.positional[0] + ": a whole number from 0 to 100");
  if (!isValidVersion(*version))
    return misuse("--version " + *version + ": not a build version an installation takes");
  auto feed = openFeed(*feedPath, false);
  if (!feed) return feed.error();
  if (auto writable = checkWritable(*feed); !writable) return writable.error();
  std::string was;
  for (const FeedItem& entry : feed->items) {
    const Release* listed = releaseOf(entry);
    if (!listed || compareVersions(listed->version, *version) != 0) continue;
    if (!was.empty()) was += ", ";
    was += std::to_string(listed->rolloutPercent);
    feed->document["items"][entry.index]["_update"]["rolloutPercent"] = *percent;
  }
  if (was.empty()) return refuse(*feedPath + ": lists no release " + *version);
  if (auto written = writeFeed(*feed, feedText(feed->document)); !written) return written.error();
  console.out(*version + ": rolloutPercent " + std::to_string(*percent) + " (was " + was +
              "). The signature does not cover the percentage: the release needs no new "
              "signature.\n");
  return {};
}

/// The name verify gives an item in its findings: the release's version where it has one.
std::string nameOf(const nlohmann::json& document, std::size_t index) {
  const nlohmann::json& item = document["items"][index];
  if (item.is_object() && item.contains("_update") && item["_update"].is_object()) {
    const auto& version = item["_update"];
    if (version.contains("version") && version["version"].is_string())
      return "release " + version["version"].get<std::string>();
  }
  return "items[" + std::to_string(index) + "]";
}

std::string describe(const Error& error) {
  return error.description + " (" + error.domain + " " + std::to_string(error.code) + ")";
}

/// Fetches `url` as an installation would, at most `limits.bytes`, showing progress; `sink`
/// gets the bytes.
Expected<void> fetch(CurlTransport& transport, const Console& console, const std::string& what,
                     const std::string& url, const TransferLimits& limits,
                     const std::function<void(std::string_view)>& sink) {
  Progress progress(console, what, limits.bytes);
  std::uint64_t received = 0;
  return transport.transfer(url, limits, [&](std::string_view chunk) {
    sink(chunk);
    received += chunk.size();
    progress(received);
    return true;
  });
}

Outcome<void> verify(const Arguments& arguments, const Console& console) {
  const std::string* keyText = arguments.value("--public-key");
  if (!keyText || arguments.positional.size() != 1)
    return misuse("usage: tamsel-publish verify --public-key BASE64 [--fetch] FEED");
  auto publicKey = tavori::decodeBase64(*keyText);
  if (!publicKey || publicKey->size() != publicKeyLength)
    return misuse(
        "--public-key: not the base64 of a raw 32-byte Ed25519 public key, as the "
        "settings' publicKey holds it");
  const std::string& feedName = arguments.positional[0];
  const bool fetching = arguments.has("--fetch");
  const Settings defaults;  // the time limits an installation has when its settings set none

  CurlTransport transport;
  std::string text;
  std::string feedURL;
  const bool remote = feedName.find("://") != std::string::npos;
  if (remote) {
    if (!isSupportedURL(feedName))
      return misuse(feedName + ": not an absolute http, https or file URL");
    feedURL = feedName;
    auto fetched =
        transport.transfer(feedURL, TransferLimits{feedSizeLimit, defaults.feedTimeLimit},
                           [&](std::string_view chunk) {
                             text.append(chunk);
                             return true;
                           });
    if (!fetched) {
      console.out(feedName + ": cannot be fetched: " + describe(fetched.error()) + "\n");
      return Refusal{refused, {}};
    }
  } else {
    feedURL = fileURLOf(feedName);
    if (auto read = tavori::readFileInto(feedName, text, feedSizeLimit); !read) {
      console.out(feedName + ": cannot be read: " + describe(read.error().code) + "\n");
      return Refusal{refused, {}};
    }
  }

  auto items = readFeedItems(text, feedURL);
  if (!items) {
    console.out(feedName + ": " + items.error().description + "; installations refuse it (" +
                std::to_string(static_cast<int>(ErrorCode::invalidFeed)) + ")\n");
    return Refusal{refused, {}};
  }
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  std::vector<std::string> problems;
  std::vector<std::string> warnings;
  std::size_t releases = 0;
  bool invalidItem = false;
  for (const FeedItem& item : *items) {
    if (!item.release) continue;
    ++releases;
    const std::string name = nameOf(document, item.index);
    if (!*item.release) {
      problems.push_back(name + ": " + item.release->error().description);
      invalidItem = true;
      continue;
    }
    const Release& listed = **item.release;
    if (!verifyReleaseSignature(listed, *publicKey))
      problems.push_back(name +
                         ": the Ed25519 signature does not verify with this public key (it "
                         "was made for another version text, size, SHA-256 or block map, or "
                         "with another key); installations refuse it (3001)");
    if (!fetching) continue;

    std::uint64_t received = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr);
    auto fetched = fetch(transport, console, name + ": archive", listed.url,
                         TransferLimits{listed.size, archiveTimeLimit(defaults, listed.size)},
                         [&](std::string_view chunk) {
                           EVP_DigestUpdate(hash.get(), chunk.data(), chunk.size());
                           received += chunk.size();
                         });
    if (!fetched && fetched.error().domain == urlErrorDomain &&
        fetched.error().code == urlError::dataLengthExceedsMaximum) {
      problems.push_back(name + ": the archive is longer than the feed's size, " +
                         std::to_string(listed.size) + " bytes; installations refuse it (3000)");
    } else if (!fetched) {
      problems.push_back(name + ": the archive cannot be fetched: " + describe(fetched.error()));
    } else if (received != listed.size) {
      problems.push_back(name + ": the archive has " + std::to_string(received) +
                         " bytes, the feed says " + std::to_string(listed.size) +
                         "; installations refuse it (3000)");
    } else {
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      EVP_DigestFinal_ex(hash.get(), digest, &length);
      if (std::string_view(reinterpret_cast<const char*>(digest), length) != listed.sha256)
        problems.push_back(
            name + ": the archive's SHA-256 is " +
            tavori::encodeHex(std::string_view(reinterpret_cast<const char*>(digest), length)) +
            ", the feed says " + tavori::encodeHex(listed.sha256) +
            "; installations refuse it (3002)");
    }

    if (!listed.blockMap) continue;
    // A block map that cannot be used costs installations a whole download, never the
    // update: a warning, not a problem.
    const BlockMapListing& listing = *listed.blockMap;
    const std::string fallback = "; installations download the whole archive instead";
    if (listing.size > blockMapSizeLimit(listed.size)) {
      warnings.push_back(name +
                         ": warning: the block map's size is more than any map of the "
                         "archive takes" +
                         fallback);
      continue;
    }
    std::string map;
    auto mapFetched = fetch(transport, console, name + ": block map", listing.url,
                            TransferLimits{listing.size, archiveTimeLimit(defaults, listing.size)},
                            [&](std::string_view chunk) { map.append(chunk); });
    if (!mapFetched) {
      warnings.push_back(name + ": warning: the block map cannot be fetched: " +
                         describe(mapFetched.error()) + fallback);
    } else if (sha256(map) != listing.sha256) {
      warnings.push_back(name +
                         ": warning: the block map served is not the one listed and "
                         "signed (its SHA-256 is " +
                         tavori::encodeHex(sha256(map)) + ")" + fallback);
    } else if (auto layout = parseBlockMap(map, listed.size); !layout) {
      warnings.push_back(name + ": warning: " + layout.error().description + fallback);
    }
  }
  if (invalidItem)
    problems.push_back(feedName +
                       ": while an item is invalid, installations refuse the whole feed (1002)");
  for (const std::string& line : problems) console.out(line + "\n");
  for (const std::string& line : warnings) console.out(line + "\n");
  if (!problems.empty()) return Refusal{refused, {}};
  console.out(feedName + ": " + std::to_string(releases) +
              (releases == 1 ? " release, which" : " releases, each of which") +
              " installations accept" + (fetching ? ", archives fetched and checked" : "") + "\n");
  return {};
}

}  // namespace

int run(const std::vector<std::string>& arguments, const Console& console) {
  const std::string usage =
      "usage: tamsel-publish keygen KEY | public-key KEY | release ... ARCHIVE | rollout ... "
      "PERCENT | verify ... FEED (see docs/update-framework.md)";
  if (arguments.empty()) {
    console.err(usage + "\n");
    return misused;
  }
  const std::string& command = arguments[0];
  Outcome<void> outcome;
  if (command == "keygen" || command == "public-key") {
    auto parsed = parseArguments(arguments, {}, {});
    outcome = !parsed               ? Outcome<void>(parsed.error())
              : command == "keygen" ? keygen(*parsed, console)
                                    : printPublicKey(*parsed, console);
  } else if (command == "release") {
    auto parsed = parseArguments(arguments,
                                 {"--key", "--feed", "--version", "--url", "--display-version",
                                  "--title", "--blockmap-url", "--rollout"},
                                 {"--no-blockmap", "--replace"});
    outcome = parsed ? release(*parsed, console) : Outcome<void>(parsed.error());
  } else if (command == "rollout") {
    auto parsed = parseArguments(arguments, {"--feed", "--version"}, {});
    outcome = parsed ? rollout(*parsed, console) : Outcome<void>(parsed.error());
  } else if (command == "verify") {
    auto parsed = parseArguments(arguments, {"--public-key"}, {"--fetch"});
    outcome = parsed ? verify(*parsed, console) : Outcome<void>(parsed.error());
  } else {
    console.err(usage + "\n");
    return misused;
  }
  if (outcome) return succeeded;
  if (!outcome.error().line.empty()) console.err("tamsel-publish: " + outcome.error().line + "\n");
  return outcome.error().status;
}

}  // namespace tamsel::publish
