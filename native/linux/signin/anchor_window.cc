#include "native/linux/signin/anchor_window.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "native/linux/session/dialog_tool.h"

namespace tavori::linux_platform {

namespace {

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
  std::optional<std::string> tool = findDialogTool();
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
