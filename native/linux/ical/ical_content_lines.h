// The content lines of an iCalendar text, unfolded, cut where libical cuts them: at each LF, less
// one CR before it; a line that starts with a space or a tab continues the one before, less that
// blank.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/ascii.h"

namespace tavori::linux_platform {

class IcalContentLines {
 public:
  explicit IcalContentLines(std::string_view text) : text_(text), rest_(text) {}

  /// The next line, unfolded; false at the end of the text. `line` stays valid until the next
  /// call.
  bool next(std::string_view& line) {
    if (rest_.empty()) return false;
    start_ = offset();
    std::string_view physical = take();
    if (rest_.empty() || !isBlank(rest_.front())) {
      line = physical;
      return true;
    }
    // libical folds onto a line that held a CR, but not onto one that was empty.
    if (physical.empty()) ambiguous_ = true;
    joined_.assign(physical);
    while (!rest_.empty() && isBlank(rest_.front())) joined_ += take().substr(1);
    line = joined_;
    return true;
  }

  /// Where the line last read starts in the text, and where the next one starts.
  std::size_t lineStart() const { return start_; }
  std::size_t offset() const { return text_.size() - rest_.size(); }

  /// Whether the lines so far may be cut into lines differently from how libical cuts them.
  bool ambiguous() const { return ambiguous_; }

 private:
  std::string_view take() {
    std::size_t end = rest_.find('\n');
    std::string_view line = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  std::string_view text_, rest_;
  std::size_t start_ = 0;
  std::string joined_;
  bool ambiguous_ = false;
};

}  // namespace tavori::linux_platform
