#include "native/linux/signin/anchor_window.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace tavori::linux_platform {

namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

std::optional<std::string> findOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view folders = path;
  while (true) {
    std::size_t end = folders.find(':');
    std::string_view folder = folders.substr(0, end);
    if (!folder.empty()) {
      std::string candidate = std::string(folder) + "/" + std::string(name);
      struct stat info;
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (end == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(end + 1);
  }
}

constexpr const char* anchorText =
    "Continue in your browser to sign in with Apple.\n\nClosing this window cancels the sign-in.";

}  // namespace

std::vector<std::string> anchorWindowCommand(const std::string& tool, const std::string& title) {
  if (std::string_view(tool).ends_with("kdialog"))
    return {tool, "--title", title, "--geometry", "420x180", "--msgbox", anchorText};
  return {tool,          "--info",       "--title=" + title, std::string("--text=") + anchorText,
          "--width=420", "--height=180", "--ok-label=Cancel"};
}

AnchorWindow::AnchorWindow(pid_t tool, std::function<void()> closed)
    : tool_(tool), closed_(std::move(closed)) {}

std::unique_ptr<AnchorWindow> AnchorWindow::show(const std::string& title,
                                                 std::function<void()> closed) {
  if (!isSet("WAYLAND_DISPLAY") && !isSet("DISPLAY")) return nullptr;
  std::optional<std::string> tool = findOnPath("zenity");
  if (!tool) tool = findOnPath("kdialog");
  if (!tool) return nullptr;
  std::vector<std::string> command = anchorWindowCommand(*tool, title);
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  // fork rather than posix_spawn: the window must not outlive the helper, which ends with
  // _Exit from wherever the reply is written, so the tool asks to be killed with this thread.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return nullptr;
  if (pid == 0) {
    // Only async-signal-safe calls from here: the helper has other threads.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    int none = ::open("/dev/null", O_RDWR);
    if (none < 0) ::_exit(127);
    // Nothing the tool prints may reach the host's pipes.
    for (int fd : {0, 1, 2}) ::dup2(none, fd);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  std::unique_ptr<AnchorWindow> window(new AnchorWindow(pid, std::move(closed)));
  window->watch_ = std::thread([raw = window.get()] {
    int status = 0;
    while (::waitpid(raw->tool_, &status, 0) < 0 && errno == EINTR) {
    }
    if (!raw->dismissed_) raw->closed_();
  });
  return window;
}

AnchorWindow::~AnchorWindow() {
  dismissed_ = true;
  ::kill(tool_, SIGKILL);
  watch_.join();
}

}  // namespace tavori::linux_platform
