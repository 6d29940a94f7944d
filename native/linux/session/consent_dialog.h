// The consent prompt on a Linux desktop: a modal question shown with the desktop's standard
// dialog tool, zenity (GTK) or else kdialog (KDE), as the platform shows its own consent dialog.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tavori::linux_platform {

/// What the dialog shows: its title, the question, and the usage description below it.
struct ConsentQuestion {
  std::string title;
  std::string question;
  std::string description;
};

enum class ConsentAnswer {
  allow,
  /// "Don't Allow", the window closed, or no answer in time.
  deny,
  /// No desktop session or no dialog tool: nobody was asked.
  notShown,
};

/// The command line that shows `question` with `tool` ("zenity" or "kdialog"): the button that
/// allows is "Allow", the other "Don't Allow", and the tool exits 0 only for "Allow".
std::vector<std::string> consentCommand(const std::string& tool, const ConsentQuestion& question);

/// Asks the user when a desktop session is there (WAYLAND_DISPLAY or DISPLAY set) and a dialog
/// tool is on PATH. The tool is started directly (no shell) with its standard streams away from
/// ours, so nothing it prints reaches the helper's reply or standard error; a dialog still open
/// after `patience` is closed and counts as denied. Blocks the calling thread until answered.
ConsentAnswer askConsent(const ConsentQuestion& question,
                         std::chrono::milliseconds patience = std::chrono::minutes(5));

}  // namespace tavori::linux_platform
