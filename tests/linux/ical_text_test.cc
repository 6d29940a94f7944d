// Titles, locations and notes read back as they were written: texts of every length from 0 to
// 300 characters, of every kind of character, are written into event files as the store writes
// them, then read back by the store's reader and by python's icalendar (another program reading
// the same files).
#include "native/linux/ical/ical_event.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "unit/temp_folder.h"
#include "unit/test_files.h"
#include "unit/test_time.h"

namespace tavori::linux_platform {
namespace {

using testing::at;
using testing::berlin;

/// A kind of text: the first `length` characters of `units` repeated, each unit one character
/// (or, for line ends and combining marks, what a writer must keep together).
struct Kind {
  const char* name;
  std::function<std::string(int length)> text;
  /// Whether python's icalendar reads it as written (see the rows that say why not).
  bool python = true;
};

std::function<std::string(int)> cycling(std::vector<std::string> units) {
  return [units](int length) {
    std::string text;
    for (int i = 0; i < length; ++i) text += units[static_cast<std::size_t>(i) % units.size()];
    return text;
  };
}

std::vector<std::string> controls() {
  std::vector<std::string> units;
  for (int c = 0; c < 0x20; ++c) {
    units.emplace_back("a");
    units.emplace_back(1, static_cast<char>(c));
  }
  units.emplace_back("\x7F");
  return units;
}

const Kind kinds[] = {
    {.name = "letters", .text = cycling({"y"})},
    {.name = "C0 controls, NUL and DEL", .text = cycling(controls())},
    {.name = "blanks at both ends",
     .text =
         [](int length) {
           std::string text;
           for (int i = 0; i < length; ++i)
             text += i < 3 || i >= length - 3 ? (i % 2 ? '\t' : ' ') : 'y';
           return text;
         }},
    {.name = "blanks only", .text = cycling({"\t", " "})},
    {.name = "blanks everywhere, after folds too", .text = cycling({"y", " ", "\t", " "})},
    {.name = "combining marks", .text = cycling({"e", "\u0301", "\u0308", "o"})},
    {.name = "astral characters", .text = cycling({"\U0001F600", "a", "\U0001D11E"})},
    {.name = "CR, LF and CRLF", .text = cycling({"a", "\r", "b", "\n", "c", "\r\n", "\n", "\r"})},
    {.name = "comma, semicolon, colon, quote", .text = cycling({",", ";", ":", "\"", "a"})},
    {.name = "everything at once",
     .text = cycling({"y", " ", "\t", "\x01", "\x7F", "e\u0301", "\U0001F600", "\r\n", "\n", "\r",
                      ",", ";", "\xC3\xA9", "\b", "\f", "\v"})},
    // python's icalendar 4 resolves escapes one kind at a time ("\n", then "\,", "\;", "\\"),
    // not from left to right, and a second time when it reads the value: it reads no backslash
    // as written.
    {.name = "backslashes",
     .text = cycling({"\\", "a", "\\", "\\", "b", "\\", "n", "\\", ",", "\\", ";", "\\", "N"}),
     .python = false},
    // python's icalendar cuts a file into lines wherever python's own splitlines does: at
    // U+0085, U+2028 and U+2029 too, which the format keeps as text.
    {.name = "line and paragraph separators",
     .text = cycling({"a", "\u0085", "\u2028", "\u2029"}),
     .python = false},
};

constexpr int longest = 300;

/// What python's icalendar reads from each file of `folder`: its name, then the event's
/// SUMMARY, LOCATION and DESCRIPTION as "x" and their UTF-8 in hexadecimal, or "-" where there is
/// none.
constexpr const char* pythonReader = R"(
import os, sys, icalendar
folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    with open(os.path.join(folder, name), 'rb') as f:
        calendar = icalendar.Calendar.from_ical(f.read())
    event = calendar.walk('VEVENT')[0]
    fields = [name]
    for key in ('SUMMARY', 'LOCATION', 'DESCRIPTION'):
        value = event.get(key)
        fields.append('-' if value is None else 'x' + str(value).encode('utf-8').hex())
    print(' '.join(fields))
)";

std::string fromHex(const std::string& hex) {
  std::string text;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return text;
}

using Texts = std::array<std::optional<std::string>, 3>;

/// The texts python's icalendar reads from each file of `folder`, by file name.
std::map<std::string, Texts> readByPython(const std::filesystem::path& folder) {
  std::ofstream(folder.parent_path() / "read.py") << pythonReader;
  // The system's python, which the Debian package of icalendar is for.
  std::string command = "/usr/bin/python3 '" + (folder.parent_path() / "read.py").string() + "' '" +
                        folder.string() + "'";
  std::map<std::string, Texts> read;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return read;
  std::string output;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << "python3 with icalendar (scripts/setup installs it)";
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string name, field;
    fields >> name;
    Texts texts;
    for (std::optional<std::string>& text : texts)
      if (fields >> field && field != "-") text = fromHex(field.substr(1));
    read[name] = texts;
  }
  return read;
}

/// Every line of `text` holds at most 75 bytes and ends with CRLF; no line holds a CR, an LF or
/// a control character but a tab.
void expectWellFormed(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "a line without CRLF at " << start;
    std::string_view line(text.data() + start, end - start);
    EXPECT_LE(line.size(), 75u) << line;
    for (char c : line)
      EXPECT_TRUE(c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && c != '\x7F'))
          << "control " << int(c) << " in " << line;
    start = end + 2;
  }
}

TEST(IcalText, EveryTextReadsBackAsStoredByUsAndByPython) {
  testing::TemporaryFolder folder{"tavori-ical-text"};
  const std::filesystem::path files = folder.path() / "files";
  std::filesystem::create_directories(files);
  std::map<std::string, Texts> expected;
  std::set<std::string> notForPython;
  int number = 0;
  for (const Kind& kind : kinds) {
    for (int length = 0; length <= longest; ++length) {
      SCOPED_TRACE(std::string(kind.name) + ", length " + std::to_string(length));
      const std::string text = kind.text(length);
      Event event;
      event.startDate = at("2025-03-04T08:30:00Z");
      event.endDate = at("2025-03-04T09:30:00Z");
      // Each field starts its line at another column, so its folds fall elsewhere.
      event.title = text;
      event.location = text;
      event.notes = text;
      CalendarObject file = CalendarObject::create("text-" + std::to_string(number), berlin());
      file.write(event, at("2025-03-01T00:00:00Z"));
      const std::string written = file.text();
      expectWellFormed(written);

      const std::string stored = storedText(text);
      std::optional<CalendarObject> read = CalendarObject::parse(written, berlin());
      ASSERT_TRUE(read) << written;
      Event back = read->event(Event{});
      EXPECT_EQ(back.title, stored) << written;
      EXPECT_EQ(back.location, stored) << written;
      EXPECT_EQ(back.notes, stored) << written;

      const std::string name = std::to_string(number++) + ".ics";
      std::ofstream(files / name, std::ios::binary) << written;
      expected[name] = {stored, stored, stored};
      if (!kind.python) notForPython.insert(name);
    }
  }

  std::map<std::string, Texts> python = readByPython(files);
  ASSERT_EQ(python.size(), expected.size());
  for (const auto& [name, texts] : expected) {
    if (notForPython.contains(name)) continue;
    EXPECT_EQ(python[name], texts) << name << ":\n" << testing::fileText(files / name).value_or("");
  }
}

// What the store keeps of a text, character by character: the format holds every character but
// the control characters; those become U+FFFD, except NUL (left out), CR (a line break) and tab.
TEST(IcalText, StoredTextReplacesOnlyWhatTheFormatCannotHold) {
  struct Row {
    const char* intent;
    std::string given;
    std::string stored;
  };
  const Row rows[] = {
      {.intent = "backspace, form feed, vertical tab",
       .given = "a\bb\fc\vd",
       .stored = "a\uFFFDb\uFFFDc\uFFFDd"},
      {.intent = "other C0 controls and DEL",
       .given = "\x01\x1B\x1F\x7F",
       .stored = "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {.intent = "NUL is left out", .given = std::string("a\0b", 3), .stored = "ab"},
      {.intent = "CR, CRLF and LF are line breaks",
       .given = "a\rb\r\nc\nd\r",
       .stored = "a\nb\nc\nd\n"},
      {.intent = "tabs, blanks, C1 controls and astral characters are kept",
       .given = "\t a\u0085\U0001F600 \t",
       .stored = "\t a\u0085\U0001F600 \t"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.intent);
    EXPECT_EQ(storedText(row.given), row.stored);
  }
}

}  // namespace
}  // namespace tavori::linux_platform
