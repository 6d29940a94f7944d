#include "native/linux/ical/ical_limits.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/ascii.h"

namespace tavori::linux_platform {

namespace {

/// The text libical reads of `text`: it takes text as a C string.
std::string_view beforeNul(std::string_view text) { return text.substr(0, text.find('\0')); }

/// Hands libical the lines of a text, at most `size - 1` bytes a time, each piece ending at
/// the latest with its line. libical's own string reader looks for the end of the line in the
/// whole rest of the text for every piece, which is quadratic in the length of a line.
struct LinePieces {
  const char* next;
  const char* end;

  static char* read(char* out, std::size_t size, void* data) {
    LinePieces& pieces = *static_cast<LinePieces*>(data);
    if (pieces.next == pieces.end || size < 2) return nullptr;
    std::size_t room =
        std::min<std::size_t>(size - 1, static_cast<std::size_t>(pieces.end - pieces.next));
    const void* newline = std::memchr(pieces.next, '\n', room);
    std::size_t length =
        newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - pieces.next) + 1
                : room;
    std::memcpy(out, pieces.next, length);
    out[length] = '\0';
    pieces.next += length;
    return out;
  }
};

}  // namespace

bool withinLimits(std::string_view text) {
  text = beforeNul(text);
  if (text.size() > IcalLimits::maxBytes) return false;
  std::size_t lines = 0, components = 0;
  int depth = 0;
  // The first letters of the current line with its folded parts joined, enough for "BEGIN".
  std::string head;
  auto opens = [&] {
    if (!startsWithIgnoringAsciiCase(head, "BEGIN")) return true;
    return ++components <= IcalLimits::maxComponents && ++depth <= IcalLimits::maxDepth;
  };
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (++lines > IcalLimits::maxLines) return false;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && isBlank(line.front())) {
      // A folded part continues the name when that is still short ("BEG" + " IN:X").
      if (head.size() < 5) head.append(line.substr(1, 5 - head.size()));
      continue;
    }
    if (!opens()) return false;
    head.assign(line.substr(0, 5));
    // libical closes the innermost component at any END, whatever it names.
    if (startsWithIgnoringAsciiCase(line, "END:") && depth > 0) --depth;
  }
  return opens();
}

void settleLibicalErrors() {
  static const bool settled = [] {
    // libical can be built to abort on errors; a broken file must never end the run.
    icalerror_set_errors_are_fatal(0);
    // Malformed data is no error worth stopping for. icalparser_parse itself saves this state,
    // sets it to the same value and puts it back, in every parse on every thread; set here before
    // any of them, it is never anything else, so those writes can only write what is there.
    icalerror_set_error_state(ICAL_MALFORMEDDATA_ERROR, ICAL_ERROR_NONFATAL);
    // Made on first use, without a lock.
    (void)icaltimezone_get_utc_timezone();
    return true;
  }();
  (void)settled;
}

icalcomponent* parseWithinLimits(std::string_view text) {
  settleLibicalErrors();
  text = beforeNul(text);
  if (!withinLimits(text)) return nullptr;
  icalparser* parser = icalparser_new();
  if (!parser) return nullptr;
  LinePieces pieces{text.data(), text.data() + text.size()};
  icalparser_set_gen_data(parser, &pieces);
  icalcomponent* root = icalparser_parse(parser, LinePieces::read);
  icalparser_free(parser);
  return root;
}

}  // namespace tavori::linux_platform
