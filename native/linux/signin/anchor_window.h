// The sign-in's anchor window on a Linux desktop: a small window of the desktop's dialog tool,
// zenity (GTK) or else kdialog (KDE), as the consent prompt uses, telling the user to go on in
// the browser. The user closing it (its one button, the title bar, Escape) cancels the sign-in.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tavori::linux_platform {

/// The command line that shows the anchor window titled `title` with `tool` ("zenity" or
/// "kdialog"), 420×180, its one button "Cancel".
std::vector<std::string> anchorWindowCommand(const std::string& tool, const std::string& title);

class AnchorWindow {
 public:
  /// Shows the window when a desktop session is there (WAYLAND_DISPLAY or DISPLAY) and a dialog
  /// tool is on PATH; none otherwise. `closed` runs once, on a thread of the window's own, when
  /// the user closes it. Must be called on the main thread: the window ends with that thread
  /// (and so with the process), whatever way the process ends.
  static std::unique_ptr<AnchorWindow> show(const std::string& title, std::function<void()> closed);
  /// Takes the window away without calling `closed`.
  ~AnchorWindow();
  AnchorWindow(const AnchorWindow&) = delete;
  AnchorWindow& operator=(const AnchorWindow&) = delete;

 private:
  AnchorWindow(pid_t tool, std::function<void()> closed);

  pid_t tool_;
  std::function<void()> closed_;
  std::atomic<bool> dismissed_{false};
  std::thread watch_;
};

}  // namespace tavori::linux_platform
