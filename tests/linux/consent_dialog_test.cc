// The consent dialog: the command lines it starts, and what it makes of the dialog tool's exit,
// against stand-in tools on PATH (the real tools on a real display are run end to end).
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native/linux/session/consent_dialog.h"
#include "unit/temp_folder.h"
#include "unit/test_files.h"

namespace tavori::linux_platform {
namespace {

using ::testing::ElementsAre;

// Holds <, > and & so that the two command lines differ: the text for zenity has them escaped, the
// text for kdialog does not.
const ConsentQuestion question{
    .title = "Tavori!",
    .question = "\u201CTavori!\u201D would like to access your contacts.",
    .description = "Choose <people> & places",
};

TEST(ConsentDialog, CommandLines) {
  EXPECT_THAT(
      consentCommand("/usr/bin/zenity", question),
      ElementsAre("/usr/bin/zenity", "--question", "--modal", "--no-wrap", "--title=Tavori!",
                  "--text=<b>\u201CTavori!\u201D would like to access your contacts.</b>"
                  "\n\nChoose &lt;people&gt; &amp; places",
                  "--ok-label=Allow", "--cancel-label=Don't Allow"));
  // The title, question and description are the same as above, but here they are plain text: no
  // bold tags, and "<people> & places" arrives as written.
  EXPECT_THAT(consentCommand("/usr/bin/kdialog", question),
              ElementsAre("/usr/bin/kdialog", "--title", "Tavori!", "--yes-label", "Allow",
                          "--no-label", "Don't Allow", "--yesno",
                          "\u201CTavori!\u201D would like to access your contacts.\n\n"
                          "Choose <people> & places"));
}

/// Sets an environment variable for one scope, and puts back what was there.
class ScopedVariable {
 public:
  // Only the pointer to the name is kept, so the name must outlive the object; the callers pass
  // literals.
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before set() runs, because setenv may invalidate what getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedVariable() { set(old_); }

 private:
  void set(const std::optional<std::string>& value) {
    // No value and an empty value are different states: nullopt unsets the variable, "" sets it to
    // nothing. The cases for no session and for an empty DISPLAY need both.
    if (value) ::setenv(name_, value->c_str(), 1);
    else ::unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

void writeTool(const testing::TemporaryFolder& bin, const std::string& name,
               const std::string& body) {
  const std::string path = bin.at(name);
  // The interpreter is given by its full path, so the script starts even while PATH holds nothing
  // but the test's folder.
  testing::writeFile(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}

// A row states only what differs from the defaults: no display of either kind, a zenity on PATH,
// and nobody asked.
struct ToolCase {
  const char* intent = "";
  std::optional<std::string> display = std::nullopt;
  std::optional<std::string> wayland = std::nullopt;
  const char* tool = "zenity";  // none: no dialog tool on PATH
  std::string script = {};
  ConsentAnswer expected = ConsentAnswer::notShown;
};

TEST(ConsentDialog, AnswersFromTheToolsExit) {
  using enum ConsentAnswer;
  const ToolCase cases[] = {
      {.intent = "Allow", .display = ":9", .script = "exit 0", .expected = allow},
      {.intent = "Don't Allow", .display = ":9", .script = "exit 1", .expected = deny},
      {.intent = "closed by a signal", .display = ":9", .script = "kill -9 $$", .expected = deny},
      {.intent = "no answer in time counts as closed",
       .display = ":9",
       .script = "exec sleep 30",
       .expected = deny},
      {.intent = "a tool that prints and then allows",
       .display = ":9",
       .script = "echo out; echo err >&2; yes | head -c 200000; exit 0",
       .expected = allow},
      {.intent = "kdialog when zenity is not there",
       .wayland = "wayland-0",
       .tool = "kdialog",
       .script = "exit 0",
       .expected = allow},
      {.intent = "no desktop session: nobody is asked", .script = "exit 0", .expected = notShown},
      {.intent = "an empty DISPLAY is no session",
       .display = "",
       .script = "exit 0",
       .expected = notShown},
      {.intent = "no dialog tool", .display = ":9", .tool = nullptr, .expected = notShown},
  };
  for (const ToolCase& row : cases) {
    SCOPED_TRACE(row.intent);
    // Declared before the variables, so it is destroyed after them: PATH is put back before the
    // folder it points to goes.
    testing::TemporaryFolder bin;
    if (row.tool) writeTool(bin, row.tool, row.script);
    ScopedVariable path("PATH", bin.path().string());
    // Both variables are set or unset for each row, whatever session the tests run in. The kdialog
    // row sets WAYLAND_DISPLAY alone, so either one has to count as a session.
    ScopedVariable display("DISPLAY", row.display);
    ScopedVariable wayland("WAYLAND_DISPLAY", row.wayland);
    EXPECT_EQ(askConsent(question, std::chrono::milliseconds(1500)), row.expected);
  }
}

}  // namespace
}  // namespace tavori::linux_platform
