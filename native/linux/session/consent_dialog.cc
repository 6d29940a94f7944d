#include "native/linux/session/consent_dialog.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "native/linux/session/dialog_tool.h"

extern char** environ;

namespace tavori::linux_platform {

namespace {

/// zenity reads its text as Pango markup, in which these three characters are syntax.
std::string escapeMarkup(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

/// Runs `command` with its input and error output on /dev/null and its output into a pipe that
/// is read and dropped. Its exit status; -1 when it was ended by a signal or outlived `patience`
/// (then it is killed); nothing when it could not start.
std::optional<int> runDialog(const std::vector<std::string>& command,
                             std::chrono::milliseconds patience) {
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int started = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  if (started != 0) {
    ::close(output[0]);
    return std::nullopt;
  }

  const auto deadline = std::chrono::steady_clock::now() + patience;
  auto remaining = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
  };
  // The output only tells when the tool is done: it closes the pipe as it exits.
  bool open = true;
  while (open && remaining() > 0) {
    pollfd ready{output[0], POLLIN, 0};
    int polled = ::poll(&ready, 1, remaining());
    if (polled < 0 && errno != EINTR) break;
    if (polled <= 0) continue;
    char buffer[512];
    ssize_t count = ::read(output[0], buffer, sizeof buffer);
    if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) open = false;
  }
  ::close(output[0]);

  int status = 0;
  while (true) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return -1;
    if (remaining() == 0) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return -1;
    }
    ::usleep(10'000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::vector<std::string> consentCommand(const std::string& tool, const ConsentQuestion& question) {
  if (std::string_view(tool).ends_with("kdialog")) {
    return {tool,          "--title", question.title,
            "--yes-label", "Allow",   "--no-label",
            "Don't Allow", "--yesno", question.question + "\n\n" + question.description};
  }
  return {tool,
          "--question",
          "--modal",
          "--no-wrap",
          "--title=" + question.title,
          "--text=<b>" + escapeMarkup(question.question) + "</b>\n\n" +
              escapeMarkup(question.description),
          "--ok-label=Allow",
          "--cancel-label=Don't Allow"};
}

ConsentAnswer askConsent(const ConsentQuestion& question, std::chrono::milliseconds patience) {
  std::optional<std::string> tool = findDialogTool();
  if (!tool) return ConsentAnswer::notShown;
  std::optional<int> status = runDialog(consentCommand(*tool, question), patience);
  if (!status) return ConsentAnswer::notShown;
  return *status == 0 ? ConsentAnswer::allow : ConsentAnswer::deny;
}

}  // namespace tavori::linux_platform
