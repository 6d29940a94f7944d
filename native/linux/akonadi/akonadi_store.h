// KDE's shared store, Akonadi: what KOrganizer, KAddressBook, Kontact and Merkuro show, and every
// account added in the desktop's settings, reached through the module libtavori_akonadi.so
// (akonadi/module/). Its calendars and books are the desktop stores' own (desktop/); what is
// Akonadi's is here: when it is there, the prefix of its identifiers, and what its resources are
// to the platform (docs/stores.md).
#pragma once

#include <filesystem>
#include <string_view>

#include "common/xdg.h"
#include "native/linux/desktop/desktop_connection.h"

namespace tavori::linux_platform {

/// What every identifier of Akonadi's items starts with.
inline constexpr std::string_view akonadiPrefix = "akonadi:";

/// The file Akonadi's server writes for its clients to find it: its being there says that the
/// user runs Akonadi, without loading Qt to ask. ($XDG_CONFIG_HOME/akonadi/, in the folder of the
/// instance $AKONADI_INSTANCE names when it names one.)
std::filesystem::path akonadiConnectionFile(const Environment& getenv = processEnvironment);

/// The process's connection to Akonadi, opened on first use; null when the session has no bus,
/// the user has never run Akonadi, the module is not beside the helper, or Akonadi's server is
/// not running (it is never started).
DesktopConnection* akonadiConnection();

/// The source type the platform would report for a calendar's resource in Akonadi.
SourceType akonadiSourceType(const DesktopCalendar& calendar);

}  // namespace tavori::linux_platform
