// The desktop's dialog tool, which both the consent prompt and the sign-in's anchor window show
// their windows with.
#pragma once

#include <optional>
#include <string>

namespace tavori::linux_platform {

/// The full path of zenity (GTK), or else kdialog (KDE), as PATH finds it; nothing when there is
/// no desktop session (neither WAYLAND_DISPLAY nor DISPLAY set) or neither tool is on PATH.
std::optional<std::string> findDialogTool();

}  // namespace tavori::linux_platform
