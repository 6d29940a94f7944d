// Staging files and the clean-up of abandoned ones, on real files in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>

#include "updater/staging.h"
#include "updater_test_support.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename());
  std::sort(found.begin(), found.end());
  return found;
}

TEST(UpdaterStaging, AStagingFileIsMadeInItsFolderAndGoesWithItsOwner) {
  testing::TempFolder folder;
  const std::string staging = folder.at("cache/tamsel/staging");
  std::string path;
  {
    auto file = StagingFile::create(staging);
    ASSERT_TRUE(file) << file.error().description;
    path = file->path();
    EXPECT_EQ(fs::path(path).parent_path(), staging);
    EXPECT_TRUE(fs::path(path).filename().string().starts_with("update-"));
    EXPECT_EQ(::write(file->fd(), "abc", 3), 3);
    EXPECT_EQ(testing::readFile(path), "abc");
    StagingFile moved = std::move(*file);  // one owner at a time
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
  struct stat info {};
  ASSERT_EQ(::stat(staging.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  testing::writeFile(folder.at("a-file"), "");
  auto refused = StagingFile::create(folder.at("a-file/staging"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, 2000);
}

TEST(UpdaterStaging, CleanUpRemovesOnlyAbandonedDownloads) {
  testing::TempFolder folder;
  const std::string staging = folder.at("staging");
  // Left by a run that was killed: nobody holds them.
  testing::writeFile(staging + "/update-k1ll3d", "half an archive");
  testing::writeFile(staging + "/update-", "");
  // A download in progress in another process, which holds its lock until it ends.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    ::close(release[1]);
    ::close(ready[0]);
    auto file = StagingFile::create(staging);
    char byte = 0;
    (void)!::write(ready[1], file ? file->path().c_str() : "", file ? file->path().size() : 0);
    ::close(ready[1]);
    (void)!::read(release[0], &byte, 1);  // until the parent is done, or gone
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char otherPath[4096] = {};
  ASSERT_GT(::read(ready[0], otherPath, sizeof otherPath - 1), 0);
  ::close(ready[0]);
  // One of this process's own.
  auto mine = StagingFile::create(staging);
  ASSERT_TRUE(mine);
  // Not ours to touch.
  testing::writeFile(staging + "/notes.txt", "kept");
  testing::writeFile(staging + "/Update-capital", "kept");
  testing::writeFile(folder.at("elsewhere/update-abc123"), "kept");
  fs::create_directories(staging + "/update-folder/inside");
  testing::writeFile(staging + "/update-folder/update-nested", "kept");
  testing::writeFile(folder.at("precious"), "kept");
  fs::create_symlink(folder.at("precious"), staging + "/update-link");
  ASSERT_EQ(::mkfifo((staging + "/update-fifo").c_str(), 0600), 0);

  EXPECT_TRUE(removeAbandonedStagingFiles(staging));

  std::vector<std::string> expected = {"Update-capital",
                                       "notes.txt",
                                       fs::path(otherPath).filename(),
                                       fs::path(mine->path()).filename(),
                                       "update-fifo",
                                       "update-folder",
                                       "update-link"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(staging), expected);
  EXPECT_EQ(testing::readFile(folder.at("precious")), "kept");
  EXPECT_TRUE(fs::exists(folder.at("elsewhere/update-abc123")));
  EXPECT_TRUE(fs::exists(staging + "/update-folder/update-nested"));

  // Once the other process is gone, its file is a leftover like any other.
  ::close(release[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_TRUE(removeAbandonedStagingFiles(staging));
  EXPECT_FALSE(fs::exists(otherPath));
  EXPECT_TRUE(fs::exists(mine->path()));

  EXPECT_TRUE(removeAbandonedStagingFiles(folder.at("absent")));
}

TEST(UpdaterStaging, AFolderLockHeldForGoodCostsAMomentNotAHang) {
  testing::TempFolder folder;
  const std::string staging = folder.at("staging");
  testing::writeFile(staging + "/update-k1ll3d", "half an archive");
  // Another process that locked the folder and never lets go.
  int holder = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  auto cleaned =
      std::async(std::launch::async, [&] { return removeAbandonedStagingFiles(staging); });
  auto created = std::async(std::launch::async, [&] { return StagingFile::create(staging).ok(); });
  bool waited = cleaned.wait_for(std::chrono::seconds(20)) == std::future_status::ready &&
                created.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  ::close(holder);  // lets go of anything still waiting, so the test ends either way
  ASSERT_TRUE(waited) << "a staging call waited on the lock";
  FileStatus cleanedUp = cleaned.get();
  ASSERT_FALSE(cleanedUp);
  EXPECT_EQ(cleanedUp.error().code, EWOULDBLOCK);
  EXPECT_FALSE(created.get());
  EXPECT_TRUE(fs::exists(staging + "/update-k1ll3d"));
}

}  // namespace
}  // namespace tamsel
