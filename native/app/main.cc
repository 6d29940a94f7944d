// TavoriNative: one command word, one JSON request on standard input, one JSON reply on standard
// output, exit status 0.
#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#include <cstdint>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "native/app/dispatch.h"
#include "native/app/platform.h"
#include "native/core/reply.h"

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

/// Points standard error at /dev/null. We write nothing there, but libraries do: libical prints
/// its complaints about broken files with a bare fprintf to stderr, which no setting of its own
/// turns off. Children we start inherit the silence.
void silenceStandardError() {
#if defined(__SANITIZE_ADDRESS__)
  // A sanitizer build still reports its findings where they were going.
  if (int original = ::dup(STDERR_FILENO); original >= 0)
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(original)));
#endif
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;  // better a stray line than a closed descriptor 2 that a file could take
  ::dup2(null, STDERR_FILENO);
  if (null != STDERR_FILENO) ::close(null);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavori;
  // A host that stops reading must not kill us with a signal: the write fails, and we still exit 0.
  std::signal(SIGPIPE, SIG_IGN);
  silenceStandardError();

  // The command word and the request come first, before any platform service is made.
  std::string operation = argc >= 2 ? argv[1] : "";
  Json input = parseRequest(readStandardInput());
  std::unique_ptr<Platform> platform = makePlatform();
  RunState run{.operation = std::move(operation),
               .input = std::move(input),
               .platform = *platform,
               .output = standardOutput()};
  Application& application = *platform->application;
  application.becomeAccessory();
  application.post([&run] { dispatch(run); });
  application.run();
}
