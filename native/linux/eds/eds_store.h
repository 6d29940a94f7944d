// The desktop's shared store of GNOME, Evolution Data Server: what GNOME Calendar, GNOME Contacts
// and Evolution show, reached through the module libtavori_eds.so (eds/module/). Its calendars and
// books are the desktop stores' own (desktop/); what is EDS's is here: when it is there, the
// prefix of its identifiers, and what its accounts are to the platform (docs/stores.md).
#pragma once

#include <string_view>

#include "native/linux/desktop/desktop_connection.h"

namespace tavori::linux_platform {

/// What every identifier of EDS's items starts with.
inline constexpr std::string_view edsPrefix = "eds:";

/// The process's connection to EDS, opened on first use; null when the session has no bus, the
/// module is not beside the helper, or the source registry does not answer within a second.
DesktopConnection* edsConnection();

/// The source type the platform would report for a calendar's account in EDS.
SourceType edsSourceType(const DesktopCalendar& calendar);

}  // namespace tavori::linux_platform
