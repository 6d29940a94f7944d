// Verification and installation on real files in a temporary folder.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "updater/install.h"
#include "updater/verify.h"
#include "updater_test_support.h"

namespace tamsel {
namespace {

using testing::failureOf;
using testing::readFile;
using testing::writeFile;

// Gives each test its own temporary folder, key pair and archive, since the framework builds a new
// fixture object for every test. Tests start from a listing that releaseOf signs correctly and
// then spoil one thing, in the listing, the file or the target.
class UpdaterVerifyInstall : public ::testing::Test {
 protected:
  // The listing a publisher would put in the feed for these bytes. The signature covers version,
  // size and digest, not the display version or the address, so a test that changes one of the
  // signed fields afterwards breaks the signature.
  Release releaseOf(const std::string& bytes) const {
    Release release;
    release.version = "0.1.7";
    release.displayVersion = "0.1.7";
    release.url = "https://updates.example.com/tavori-0.1.7.tar.gz";
    release.size = bytes.size();
    release.sha256 = sha256(bytes);
    release.signature = key.signRelease(release.version, bytes);
    return release;
  }

  /// The names in `folder`, so a test can tell that no temporary file is left behind.
  static std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename());
    // Directory iteration has no defined order, so the names are sorted to be comparable.
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempFolder folder;
  testing::SigningKey key;
  // The length of 16 counts the literal's own terminator after the 0xff byte, so the archive holds
  // two zero bytes and is 100016 bytes long. Code that took it for a C string would stop after 13.
  const std::string archive = std::string("Tavori! 0.1.7\0\xff", 16) + std::string(100000, 'x');
};

TEST_F(UpdaterVerifyInstall, AcceptsOnlyTheSignedArchiveTheFeedDescribes) {
  testing::SigningKey stranger;
  std::string tampered = archive;
  // Turns the "o" of the name into "O": the length stays the same, so the size check cannot catch
  // it.
  tampered[3] ^= 0x20;
  struct Row {
    std::string what;
    std::string bytes;  // the downloaded file
    // How the feed's entry differs from the signed one.
    std::function<void(Release&)> feedSays = [](Release&) {};
    std::int64_t code;  // 0: verifies
  };
  // The codes show the order of the checks. A file of the wrong length also has the wrong digest,
  // yet it reports 3000, so size comes first. The tampered file with an untouched listing has a
  // valid signature, since that covers the listing and not the file, and only the digest check
  // stops it with 3002. Once the listing's digest is made to match, the signature no longer does,
  // and the code is 3001.
  const Row rows[] = {
      {.what = "the signed archive", .bytes = archive, .code = 0},
      {.what = "one byte more than the feed says", .bytes = archive + "!", .code = 3000},
      {.what = "one byte less", .bytes = archive.substr(1), .code = 3000},
      {.what = "same length, other bytes", .bytes = tampered, .code = 3002},
      // A feed fetched over plain HTTP can carry any digest; only the signature binds the bytes.
      {.what = "other bytes with a digest to match",
       .bytes = tampered,
       .feedSays = [&](Release& r) { r.sha256 = sha256(tampered); },
       .code = 3001},
      {.what = "signed by another key",
       .bytes = archive,
       .feedSays = [&](Release& r) { r.signature = stranger.signRelease("0.1.7", archive); },
       .code = 3001},
      // An old release, rightly signed for its own version, relabelled as a newer one.
      {.what = "listed under a newer version",
       .bytes = archive,
       .feedSays = [&](Release& r) { r.signature = key.signRelease("0.1.5", archive); },
       .code = 3001},
      {.what = "listed as 0.1.7 where 0.01.7 was signed",
       .bytes = archive,
       .feedSays = [&](Release& r) { r.signature = key.signRelease("0.01.7", archive); },
       .code = 3001},
      {.what = "a signature of the archive's bytes alone",
       .bytes = archive,
       .feedSays = [&](Release& r) { r.signature = key.sign(archive); },
       .code = 3001},
      {.what = "a signature of zeros",
       .bytes = archive,
       .feedSays = [](Release& r) { r.signature = std::string(64, '\0'); },
       .code = 3001},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    writeFile(folder.at("staged"), row.bytes);
    // Always describes the genuine archive, whatever bytes the row put in the staged file; the
    // row's own change is applied on top.
    Release release = releaseOf(archive);
    row.feedSays(release);
    auto error = failureOf(verifyArchive(folder.at("staged"), release, key.publicKey()));
    if (row.code == 0) {
      EXPECT_FALSE(error) << error->description;
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->domain, errorDomain);
      EXPECT_EQ(error->code, row.code);
    }
  }
  // A file that cannot be opened is told apart from one that fails a check: 2000, not a code in
  // the 3000s.
  auto missing = failureOf(verifyArchive(folder.at("absent"), releaseOf(archive), key.publicKey()));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->code, 2000);
}

TEST_F(UpdaterVerifyInstall, TheSignedMessageIsTheDocumentedCanonicalForm) {
  // Publishers sign these bytes with their own tools; they must never change.
  Release release;
  // Only the three fields that enter the message are set; the rest stay empty and must not show up
  // in it.
  release.version = "0.1.7";
  release.size = 5;
  release.sha256 = sha256("hello");
  // Four lines, each ended by a line break, the last one too: format name, version, size in
  // decimal and digest in lower-case hex. The adjacent literals join into one string, so the
  // second line reads 0.1.7.
  EXPECT_EQ(signedMessage(release),
            "tamsel-release-1\n0.1."
            "7\n5\n2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824\n");
  // Listing a block map adds its digest and turns the first line to the second format.
  release.blockMap = BlockMapListing{"https://example.com/b", 40, sha256("map")};
  // Of the listing only the digest enters the message, as a fifth line; the address and the 40 do
  // not. The changed first line keeps a signature made for one format from fitting the other.
  EXPECT_EQ(signedMessage(release),
            "tamsel-release-2\n0.1.7\n5\n"
            "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824\n"
            "60be9861750facbfad8758254a2f76c0cfe78d54459a3bc187d49b1401fcd8e8\n");
}

TEST_F(UpdaterVerifyInstall, ReplacesTheTargetKeepingItsPermissions) {
  writeFile(folder.at("staged"), archive);
  // The old file gets mode 0750, unlike the 0644 of a first installation below, so the check can
  // tell a mode that was carried over from a default.
  writeFile(folder.at("app/Tavori.tar.gz"), "old release");
  ::chmod(folder.at("app/Tavori.tar.gz").c_str(), 0750);

  auto error = failureOf(
      installArchive(folder.at("staged"), folder.at("app/Tavori.tar.gz"), sha256(archive)));
  ASSERT_FALSE(error) << error->description;
  EXPECT_EQ(readFile(folder.at("app/Tavori.tar.gz")), archive);
  struct stat info {};
  ::stat(folder.at("app/Tavori.tar.gz").c_str(), &info);
  // The mask drops the file type and keeps the permission bits along with setuid, setgid and
  // sticky.
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  // Nothing but the target may remain in its folder, so a temporary file made there has to be gone
  // by the time the call returns.
  EXPECT_EQ(entries(folder.at("app")), std::vector<std::string>{"Tavori.tar.gz"});

  // A first installation creates the target.
  error =
      failureOf(installArchive(folder.at("staged"), folder.at("app/New.tar.gz"), sha256(archive)));
  ASSERT_FALSE(error) << error->description;
  ::stat(folder.at("app/New.tar.gz").c_str(), &info);
  // With no earlier file to take a mode from, the new one gets 0644. The staged file served twice
  // here, so an installation must leave it in place.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(UpdaterVerifyInstall, RefusesBeforeAnythingChanges) {
  writeFile(folder.at("staged"), archive);
  writeFile(folder.at("app/Tavori.tar.gz"), "old release");
  writeFile(folder.at("not-a-folder"), "a file");
  struct Row {
    std::string what;
    std::string target;
    std::string digest;
    std::int64_t code;
  };
  // The first three rows fail on the target and give 4005. In the last the staged file is fine and
  // the expected digest is not, which looks the same to installArchive: it hashes the file again
  // instead of relying on the earlier verification, and reports the same 3002.
  const Row rows[] = {
      {.what = "folder missing",
       .target = folder.at("gone/Tavori.tar.gz"),
       .digest = sha256(archive),
       .code = 4005},
      {.what = "folder is a file",
       .target = folder.at("not-a-folder/Tavori.tar.gz"),
       .digest = sha256(archive),
       .code = 4005},
      {.what = "target is a folder",
       .target = folder.at("app"),
       .digest = sha256(archive),
       .code = 4005},
      {.what = "staged file changed since it was verified",
       .target = folder.at("app/Tavori.tar.gz"),
       .digest = sha256("other"),
       .code = 3002},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto error = failureOf(installArchive(folder.at("staged"), row.target, row.digest));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, errorDomain);
    EXPECT_EQ(error->code, row.code);
    // Checked after every row, also those aimed elsewhere: a refusal must leave the old release
    // and its folder as they were.
    EXPECT_EQ(readFile(folder.at("app/Tavori.tar.gz")), "old release");
    EXPECT_EQ(entries(folder.at("app")), std::vector<std::string>{"Tavori.tar.gz"});
  }
  auto error = failureOf(
      installArchive(folder.at("absent"), folder.at("app/Tavori.tar.gz"), sha256(archive)));
  ASSERT_TRUE(error);
  // A missing staged file counts as a failed installation here, while verifyArchive reports 2000
  // for the same thing.
  EXPECT_EQ(error->code, 4005);
  EXPECT_EQ(readFile(folder.at("app/Tavori.tar.gz")), "old release");
}

TEST_F(UpdaterVerifyInstall, RecordsInstalledVersionsPerTarget) {
  const std::string record = folder.at("state/tamsel/installed.json");
  // No record exists yet. That is not an error: an empty version means that nothing is known.
  EXPECT_EQ(recordedVersion(record, "/opt/a"), "");
  ASSERT_TRUE(recordVersion(record, "/opt/a", "0.1.7"));
  ASSERT_TRUE(recordVersion(record, "/opt/b", "2.0"));
  // Replaces the entry for one target and has to keep the other, so the record is read and merged,
  // not written afresh.
  ASSERT_TRUE(recordVersion(record, "/opt/a", "0.1.8"));
  EXPECT_EQ(recordedVersion(record, "/opt/a"), "0.1.8");
  EXPECT_EQ(recordedVersion(record, "/opt/b"), "2.0");

  // A damaged record knows nothing, and the next installation writes a sound one.
  writeFile(record, "{\"/opt/a\": [[[");
  EXPECT_EQ(recordedVersion(record, "/opt/a"), "");
  // Valid JSON this time, with values of the wrong kind: an object, and text that is not a
  // version. Both read as unknown and must not throw.
  writeFile(record, R"({"/opt/a": {"deep": [1]}, "/opt/b": "not a version"})");
  EXPECT_EQ(recordedVersion(record, "/opt/a"), "");
  EXPECT_EQ(recordedVersion(record, "/opt/b"), "");
  ASSERT_TRUE(recordVersion(record, "/opt/a", "0.1.9"));
  EXPECT_EQ(recordedVersion(record, "/opt/a"), "0.1.9");
}

TEST(UpdaterInstallable, ATargetThisUserCannotReplaceIsToldBeforeAnyDownload) {
  // Only root can give files to another user and then become that user in the child.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to lay out folders of two users";
  // The user the check runs as; root owns what is not theirs, as on a system-wide install.
  constexpr uid_t user = 54321;
  // Opened to 0755 next, so that the other user can pass through it to the folders inside.
  testing::TempFolder folder;
  ::chmod(folder.path().c_str(), 0755);
  auto make = [&](const std::string& name, mode_t mode, uid_t owner) {
    const std::string path = folder.at(name);
    ::mkdir(path.c_str(), mode);
    ::chmod(path.c_str(), mode);  // past the umask
    ::chown(path.c_str(), owner, owner);
  };
  // Written by root first and handed over afterwards, since the file's owner is what the sticky
  // rows depend on.
  auto place = [&](const std::string& name, uid_t owner) {
    writeFile(folder.at(name), "Tavori! 0.1.6");
    ::chown(folder.at(name).c_str(), owner, owner);
  };
  make("mine", 0755, user);
  place("mine/Tavori.tar.gz", 0);  // a file of root's in the user's own folder can be renamed over
  make("system", 0755, 0);
  place("system/Tavori.tar.gz", 0);
  // In a sticky folder everyone may create files, but only the owner of a file, the owner of the
  // folder or root may rename over it. Hence the user's own file and a new name are installable,
  // and root's file is not.
  make("shared", 01777, 0);  // sticky, like /tmp
  place("shared/theirs.tar.gz", 0);
  place("shared/own.tar.gz", user);
  struct Row {
    const char* what;
    const char* target;
    bool installable;
  };
  const Row rows[] = {
      {.what = "the user's own folder", .target = "mine/Tavori.tar.gz", .installable = true},
      {.what = "a folder of root's", .target = "system/Tavori.tar.gz", .installable = false},
      {.what = "a missing folder", .target = "gone/Tavori.tar.gz", .installable = false},
      {.what = "a file of root's in a sticky folder",
       .target = "shared/theirs.tar.gz",
       .installable = false},
      {.what = "a file of the user's in a sticky folder",
       .target = "shared/own.tar.gz",
       .installable = true},
      {.what = "a new file in a sticky folder", .target = "shared/new.tar.gz", .installable = true},
  };
  // The check runs in a child that becomes the user; it names each row that came out wrong.
  EXPECT_EXIT(
      {
        if (::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(100);
        int wrong = 0;
        for (const Row& row : rows) {
          // By now the child has given up root, the group before the user, because after setuid it
          // could no longer change its group. As root it would pass the permission checks and the
          // test would prove nothing.
          auto outcome = checkInstallable(folder.at(row.target));
          const bool refusedAsDocumented = !outcome && outcome.error().code == 4008;
          // A success is wrong when the row expects a refusal. A failure is wrong when the row
          // expects success, or when its code is not 4008. The count becomes the exit status, so 0
          // means that all rows agreed; with six rows it cannot reach the 100 that marks a failed
          // change of user.
          if (outcome ? !row.installable : !refusedAsDocumented || row.installable) {
            std::fprintf(stderr, "wrong: %s\n", row.what);
            ++wrong;
          }
        }
        ::_exit(wrong);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(UpdaterInstallable, OnlyARegularFileOrALinkIsATargetToReplace) {
  testing::TempFolder folder;
  const std::string regular = folder.at("regular.tar.gz");
  writeFile(regular, "Tavori! 0.1.6");
  ::mkdir(folder.at("folder").c_str(), 0755);
  ASSERT_EQ(::mkfifo(folder.at("fifo").c_str(), 0644), 0);
  // A socket that nothing listens on any more is still a socket in the folder.
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = folder.at("socket");
  // The address has room for a short path only. A longer one would be cut off below, and the
  // socket would be made under another name than the row tests.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(listener);
  // A device node needs root; elsewhere the device itself stands in (its folder then refuses
  // first, with the same code).
  std::string device = folder.at("null");
  // On Linux these numbers are those of /dev/null. If the real device has to stand in, it is not
  // overwritten: its row is marked as not installable, and the loop installs only on rows that
  // are.
  if (::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) device = "/dev/null";
  std::filesystem::create_symlink(regular, folder.at("link-to-file"));
  std::filesystem::create_symlink(folder.at("folder"), folder.at("link-to-folder"));
  // Its target is never created, so following the link finds nothing.
  std::filesystem::create_symlink(folder.at("nowhere"), folder.at("dangling-link"));

  struct Row {
    const char* what;
    std::string target;
    bool installable;
  };
  const Row rows[] = {
      {.what = "a regular file", .target = regular, .installable = true},
      {.what = "nothing yet", .target = folder.at("new.tar.gz"), .installable = true},
      {.what = "a folder", .target = folder.at("folder"), .installable = false},
      {.what = "a FIFO", .target = folder.at("fifo"), .installable = false},
      {.what = "a socket", .target = socketPath, .installable = false},
      {.what = "a device", .target = device, .installable = false},
      // The installation renames over the link itself, so where it leads does not matter.
      {.what = "a link to a file", .target = folder.at("link-to-file"), .installable = true},
      {.what = "a link to a folder", .target = folder.at("link-to-folder"), .installable = true},
      {.what = "a link to nothing", .target = folder.at("dangling-link"), .installable = true},
  };
  // Written once and installed for each of the five installable rows, so this also relies on
  // installArchive leaving the staged file where it is.
  const std::string staged = folder.at("staged");
  const std::string release = "Tavori! 0.1.7";
  writeFile(staged, release);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto outcome = checkInstallable(row.target);
    EXPECT_EQ(outcome.ok(), row.installable);
    if (!outcome) {
      // The check made in advance has its own code: the same folder as a target gives 4005 when
      // installArchive itself refuses it.
      EXPECT_EQ(outcome.error().code, 4008);
    }
    // What the check lets through, the installation can replace.
    if (row.installable) {
      EXPECT_TRUE(installArchive(staged, row.target, sha256(release)));
      // For the link to a folder this read can succeed only if the link was replaced by a file.
      EXPECT_EQ(readFile(row.target), release);
    }
  }
  // The folder must survive both its own row and the link that led to it, which shows that the
  // rename did not follow the link.
  EXPECT_TRUE(std::filesystem::is_directory(folder.at("folder")));
}

}  // namespace
}  // namespace tamsel
