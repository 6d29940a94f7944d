// TavoriNative: one command word, one JSON request on standard input, one JSON reply on standard
// output, exit status 0.
#include <csignal>
#include <string>
#include <unistd.h>

#include "native/core/helper.h"
#include "native/core/reply.h"
#include "native/core/platform.h"

namespace {

std::string readStandardInput() {
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count > 0) text.append(buffer, static_cast<std::size_t>(count));
    else if (count == 0 || errno != EINTR) return text;
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavori;
  // A host that stops reading must not kill us with a signal: the write fails, and we still exit 0.
  std::signal(SIGPIPE, SIG_IGN);

  Helper helper;
  helper.operation = argc >= 2 ? argv[1] : "";
  helper.input = parseRequest(readStandardInput());

  std::unique_ptr<Platform> platform = makePlatform();
  Application& application = *platform->application;
  application.becomeAccessory();

  helper.application = &application;
  helper.privacy = platform->privacy.get();
  helper.opener = platform->opener.get();
  helper.contacts = platform->contacts.get();
  helper.calendar = platform->calendar.get();
  helper.openCalendarStore = platform->openCalendarStore;
  helper.signIn = platform->signIn.get();
  helper.names = platform->names.get();
  helper.finish = [](const Json& reply) { finish(reply); };

  application.post([&helper] { dispatch(helper); });
  application.run();
}
