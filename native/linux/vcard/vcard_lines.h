// The lexical side of the vCard reader: a file cut into physical lines, the lines joined where
// they fold (a leading blank, or an older export's quoted-printable soft break), and one content
// line split into its group, name, parameters and value. Nothing here knows what a property
// means; the card is built from these pieces in vcard.cc.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/ascii.h"
#include "native/linux/ical/content_line.h"

namespace tavori::linux_platform {

/// One content line: [group "."] name *(";" parameter) ":" value.
struct ContentLine {
  std::string_view group;
  std::string_view name;
  std::string_view parameters;  // between the name and the colon, without the first ";"
  std::string_view value;
};

/// The physical lines of a file, without their line ends. A line ends in LF, with any CRs before
/// it (CR LF, and CR CR LF from a CR LF file that went through a text-mode copy once more); a file
/// without a single LF, as classic Mac programs wrote them, ends its lines in a bare CR. A CR
/// inside a line of a file with LFs stays in the line, as the calendars read it too.
class Lines {
 public:
  explicit Lines(std::string_view text)
      : text_(text), end_(text.find('\n') == std::string_view::npos ? '\r' : '\n') {}

  bool atEnd() const { return position_ >= text_.size(); }

  std::string_view next() {
    std::size_t end = text_.find(end_, position_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view line = text_.substr(position_, end - position_);
    position_ = end + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  /// Whether the next physical line folds into the current one.
  bool continues() const { return !atEnd() && isBlank(text_[position_]); }

 private:
  std::string_view text_;
  char end_;
  std::size_t position_ = 0;
};

/// The next logical line of `lines`: the physical lines that fold into it joined, and an older
/// export's quoted-printable soft breaks undone. `buffer` holds the line when it is more than one
/// physical line; the view is valid until the next call.
std::string_view unfoldedLine(Lines& lines, std::string& buffer);

inline bool isNameChar(char c) { return isAsciiLetterOrDigit(c) || c == '-' || c == '_'; }

/// Splits `line` into `out`; false when it is no content line.
bool parseContentLine(std::string_view line, ContentLine& out);

/// Calls `each(name, value)` for every value of every parameter. Values lists are split at their
/// commas and unquoted. A parameter without a name (TEL;HOME;VOICE: in older exports) is a type,
/// or the encoding when it names one.
template <typename Each>
void forEachParameter(std::string_view parameters, Each each) {
  for (std::size_t start = 0; start <= parameters.size();) {
    std::size_t end = findUnquoted(parameters, start, ';');
    std::string_view parameter = parameters.substr(start, end - start);
    start = end + 1;
    std::string_view name, values;
    if (std::size_t equals = parameter.find('='); equals != std::string_view::npos) {
      name = parameter.substr(0, equals);
      values = parameter.substr(equals + 1);
    } else {
      values = parameter;
      bool encoding = equalsIgnoringAsciiCase(values, "QUOTED-PRINTABLE") ||
                      equalsIgnoringAsciiCase(values, "BASE64") ||
                      equalsIgnoringAsciiCase(values, "8BIT");
      name = encoding ? "ENCODING" : "TYPE";
    }
    for (std::size_t from = 0; from <= values.size();) {
      std::size_t to = findUnquoted(values, from, ',');
      std::string_view value = values.substr(from, to - from);
      from = to + 1;
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      if (!value.empty()) each(name, value);
    }
  }
}

}  // namespace tavori::linux_platform
