/*
 * Looks at the store's folders and interprets the names and short texts found there. Nothing is
 * remembered between calls, so each answer holds only for the moment it was asked. Failures come
 * back as ordinary values, such as false or an empty list, and callers get no reason with them.
 */
#include "native/linux/vdir/vdir_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/ascii.h"
#include "common/encoding.h"
#include "common/random_uuid.h"

namespace tavori::linux_platform::vdir {

namespace fs = std::filesystem;

bool isFolder(const fs::path& path) {
  struct stat info;
  // stat follows links, so a link to a folder counts as a folder.
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isPresent(const fs::path& path) {
  struct stat info;
  // lstat looks at a link itself, not its target. Only ENOENT means absent; being refused access
  // to the parent folder, for example, counts as present.
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

bool isWritable(const fs::path& path) { return ::access(path.c_str(), W_OK) == 0; }

std::vector<std::string> entries(const fs::path& folder, EntryKind kind) {
  auto listing = listFolder(folder, kind, isStoreName);
  return listing ? std::move(listing->names) : std::vector<std::string>();
}

std::vector<std::string> eventNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (std::string& file : entries(folder, EntryKind::file)) {
    if (!file.ends_with(eventSuffix)) continue;
    file.resize(file.size() - eventSuffix.size());
    // Checked again without the suffix, since the shortened name is what callers get.
    if (isStoreName(file)) names.push_back(std::move(file));
  }
  return names;
}

std::string firstLine(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return wellFormedUtf8(line);
}

std::string newName() {
  std::optional<std::string> uuid = randomUuid();
  return uuid ? asciiLowercase(*uuid) : "";
}

bool isCalendarInTheMaking(std::string_view name) {
  // The dot, the 36 characters of a UUID's text and ".new" make 41; the middle is not checked to
  // be a UUID.
  return name.size() == 1 + 36 + 4 && name.starts_with('.') && name.ends_with(".new");
}

SourceType sourceType(std::string_view type) {
  if (type == "caldav") return SourceType::calDAV;
  if (type == "exchange") return SourceType::exchange;
  if (type == "subscribed") return SourceType::subscribed;
  if (type == "birthdays") return SourceType::birthdays;
  // Unknown types end up here, and so does "CalDAV", as the comparisons are case-sensitive.
  return SourceType::local;
}

void moveLegacySourceFile(const fs::path& sourcePath) {
  // RENAME_NOREPLACE makes the check and the move one step, so a new file appearing in between is
  // not overwritten.
  if (::renameat2(AT_FDCWD, (sourcePath / legacySourceFile).c_str(), AT_FDCWD,
                  (sourcePath / sourceFile).c_str(), RENAME_NOREPLACE) == 0)
    (void)syncFolder(sourcePath);
}

Instant now() {
  return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

}  // namespace tavori::linux_platform::vdir
