// The listener that takes Apple's answer for one run: HTTP on 127.0.0.1 only, on a port the
// system picks, served by libmicrohttpd, which the helper loads only when a sign-in starts (every
// other command would pay for binding it and its TLS libraries at each start otherwise).
//
// Any local program can reach a loopback port, so every request is treated as hostile: only a
// form POST on `listenerPath` is read, within the bounds of ListenerLimits, and only the first
// post that carries this run's state is delivered. Everything else is refused with an HTTP
// status and the run goes on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "native/linux/signin/relayed_post.h"

namespace tavori::linux_platform {

/// The path the return page posts to: http://127.0.0.1:<port>/apple-signin.
inline constexpr const char* listenerPath = "/apple-signin";

struct ListenerLimits {
  /// Apple's post is an identity token, a code and a small JSON object: a few kilobytes.
  std::size_t bodyBytes = 64 * 1024;
  /// Request line and headers together (the library's memory for one connection).
  std::size_t headerBytes = 32 * 1024;
  /// From accepting a connection to closing it, however slowly it sends.
  std::chrono::seconds perConnection{10};
  /// Connections served at once; further ones are closed as they arrive.
  unsigned connections = 16;
};

class LoopbackListener {
 public:
  /// Called once, on the listener's thread, with this run's answer (never NotThisRun), after
  /// the browser has been sent the page saying it may go back to the application.
  using Deliver = std::function<void(const RelayedOutcome&)>;

  /// Listens until destroyed; none when the library cannot be loaded or no port can be had.
  static std::unique_ptr<LoopbackListener> start(Deliver deliver, ListenerLimits limits = {});
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const;

  struct Running;

 private:
  explicit LoopbackListener(std::unique_ptr<Running> running);
  std::unique_ptr<Running> running_;
};

}  // namespace tavori::linux_platform
