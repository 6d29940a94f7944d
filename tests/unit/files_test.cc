// The shared file module on real files: what a read makes of everything that can stand where a
// file is expected, whole-file replacement, the lock, and where the base directories are when
// the environment is bare.
#include "common/files.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>

#include "common/xdg.h"
#include "unit/temp_folder.h"
#include "unit/test_files.h"

namespace tavori {
namespace {

namespace fs = std::filesystem;

// Lays out one entry of each kind in a fresh folder, then reads them by name through one table. A
// row's error is the errno expected from the read, so the cases differ only in name and size
// limit.
TEST(ReadFile, TellsMissingFromUnreadableAndOpensOnlyRegularFiles) {
  testing::TemporaryFolder folder;
  const fs::path root = folder.path();
  // The text is exactly 12 bytes long, which puts the limits 12 and 11 on either side of the
  // boundary: a file as large as its limit is read whole, and one byte over it is EFBIG rather
  // than a shortened text.
  std::ofstream(root / "text") << "twelve bytes";
  fs::create_directory(root / "folder");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
  fs::create_symlink("nowhere", root / "dangling");
  // A link whose target is its own name, so following it never ends and the system gives up with
  // ELOOP.
  fs::create_symlink("loop", root / "loop");
  fs::create_symlink("text", root / "link");
  struct Row {
    const char* name;
    std::size_t limit;
    int error;  // 0: read
  };
  const Row rows[] = {
      {.name = "text", .limit = noSizeLimit, .error = 0},
      {.name = "link", .limit = noSizeLimit, .error = 0},
      {.name = "text", .limit = 12, .error = 0},
      {.name = "text", .limit = 11, .error = EFBIG},
      {.name = "absent", .limit = noSizeLimit, .error = ENOENT},
      {.name = "dangling", .limit = noSizeLimit, .error = ENOENT},
      {.name = "folder", .limit = noSizeLimit, .error = EISDIR},
      {.name = "fifo", .limit = noSizeLimit, .error = EINVAL},  // no writer: would wait forever
      {.name = "loop", .limit = noSizeLimit, .error = ELOOP},
      {.name = "/dev/zero", .limit = noSizeLimit, .error = EINVAL},  // would never end
      {.name = "/dev/null", .limit = noSizeLimit, .error = EINVAL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " limit " + std::to_string(row.limit));
    // Joining an absolute name to root yields the absolute name alone, so the two /dev rows reach
    // the real devices and not something inside the folder.
    auto text = readFile(root / row.name, row.limit);
    if (row.error == 0) {
      ASSERT_TRUE(text);
      EXPECT_EQ(*text, "twelve bytes");
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error().code, row.error);
      // Being missing is narrower than failing: a link to nowhere counts as missing, while a
      // folder, a fifo or a link loop is there but cannot be read.
      EXPECT_EQ(text.error().missing(), row.error == ENOENT);
    }
  }
}

TEST(ListFolder, NamesOfOneKindInByteOrderLinksFollowedAndWhatCannotBeTold) {
  testing::TemporaryFolder folder;
  const fs::path root = folder.path();
  for (const char* file : {"b.ics", "a.ics", "B.ics", ".hidden.ics", "notes.txt"})
    std::ofstream(root / file) << "x";
  for (const char* sub : {"z", "y", ".cache"}) fs::create_directory(root / sub);
  // Neither a regular file nor a folder, so its name appears in neither expected list although the
  // filter lets it through.
  ASSERT_EQ(::mkfifo((root / "fifo.ics").c_str(), 0644), 0);
  fs::create_symlink("a.ics", root / "link.ics");
  fs::create_symlink("z", root / "linked-folder");
  fs::create_symlink("nowhere", root / "dangling.ics");
  auto visible = [](std::string_view name) { return !name.starts_with('.'); };

  auto files = listFolder(root, EntryKind::file, visible);
  ASSERT_TRUE(files);
  // Byte order puts capitals first: 'B' is 0x42 and 'a' is 0x61, so B.ics precedes a.ics. A link
  // is listed under its own name, with the kind of its target.
  EXPECT_EQ(files->names,
            (std::vector<std::string>{"B.ics", "a.ics", "b.ics", "link.ics", "notes.txt"}));
  EXPECT_FALSE(files->complete) << "the dangling link's kind cannot be told";

  auto folders = listFolder(root, EntryKind::folder, visible);
  ASSERT_TRUE(folders);
  EXPECT_EQ(folders->names, (std::vector<std::string>{"linked-folder", "y", "z"}));

  // A name the caller does not want is never looked at, so it cannot spoil the listing.
  auto hidden = listFolder(root, EntryKind::file,
                           [](std::string_view name) { return name.starts_with('.'); });
  ASSERT_TRUE(hidden);
  // Two names pass this filter, .hidden.ics and .cache. The second is plainly a folder, so leaving
  // it out does not make the listing incomplete.
  EXPECT_TRUE(hidden->complete);
  EXPECT_EQ(hidden->names, std::vector<std::string>{".hidden.ics"});

  auto missing = listFolder(root / "none", EntryKind::file, visible);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().missing());
  auto notAFolder = listFolder(root / "a.ics", EntryKind::file, visible);
  ASSERT_FALSE(notAFolder);
  EXPECT_EQ(notAFolder.error().code, ENOTDIR);
}

TEST(ReplaceFile, ReplacesWholeFilesAndLeavesNoTemporaries) {
  testing::TemporaryFolder folder;
  fs::path file = folder.path() / "deep" / "er" / "file.txt";
  ASSERT_TRUE(makeFolders(file.parent_path()));
  ASSERT_TRUE(replaceFile(file, "first"));
  ASSERT_TRUE(replaceFile(file, "second"));
  EXPECT_EQ(testing::fileText(file), "second");
  // Counts the entries beside the target. A temporary file left by either replacement would make
  // this 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
  // A folder that cannot be made: nothing is written and nothing is left behind.
  std::ofstream(folder.path() / "plain") << "x";
  EXPECT_FALSE(replaceFile(folder.path() / "plain" / "file.txt", "x"));
}

TEST(FileLock, ReportsWhatKeptItFromBeingTaken) {
  testing::TemporaryFolder folder;
  auto held = FileLock::acquire(folder.path() / "lock");
  EXPECT_TRUE(held);
  // The lock's parent folder does not exist; taking a lock reports that instead of making the
  // folder.
  auto nowhere = FileLock::acquire(folder.path() / "missing" / "lock");
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().missing());
}

TEST(BaseDirectories, FallBackOnTheHomeOfThePasswordDatabase) {
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_TRUE(user && user->pw_dir);
  // Copied into a path at once, because getpwuid may return static storage that a later lookup
  // overwrites.
  const fs::path home = user->pw_dir;
  struct Row {
    const char* what;
    std::map<std::string, std::string> environment;
    fs::path data, state;
  };
  // In the last row "/d" is absolute and taken as it is, while "s" is relative and ignored, so the
  // state folder falls back on the home as if the variable were unset.
  const Row rows[] = {
      {.what = "nothing set",
       .environment = {},
       .data = home / ".local/share",
       .state = home / ".local/state"},
      {.what = "relative HOME",
       .environment = {{"HOME", "here"}},
       .data = home / ".local/share",
       .state = home / ".local/state"},
      {.what = "empty HOME",
       .environment = {{"HOME", ""}},
       .data = home / ".local/share",
       .state = home / ".local/state"},
      {.what = "HOME",
       .environment = {{"HOME", "/home/ada"}},
       .data = "/home/ada/.local/share",
       .state = "/home/ada/.local/state"},
      {.what = "XDG",
       .environment = {{"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "s"}},
       .data = "/d",
       .state = home / ".local/state"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Answers like getenv: null for a name that is not set, an empty string for one set to
    // nothing. The two HOME rows depend on that difference. The pointers stay valid because the
    // rows outlive the calls.
    Environment environment = [&](const char* name) -> const char* {
      auto it = row.environment.find(name);
      return it == row.environment.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(dataHome(environment), row.data);
    EXPECT_EQ(stateHome(environment), row.state);
  }
}

TEST(BaseDirectories, AUserWithoutAHomeHasNoneRatherThanTheRootFolder) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to become a user the password database lacks";
  // The statement runs in a child process, so giving up root does not affect later tests. The
  // group is changed first, since the process may no longer change it once the user is not root.
  // Exit code 2 means the switch failed, 1 that some folder was not empty.
  EXPECT_EXIT(
      {
        if (::setgid(54321) != 0 || ::setuid(54321) != 0) ::_exit(2);
        Environment bare = [](const char*) -> const char* { return nullptr; };
        ::_exit(homeFolder(bare).empty() && dataHome(bare).empty() && stateHome(bare).empty() ? 0
                                                                                              : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavori
