#include "native/linux/signin/loopback_listener.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "native/linux/session/bundle_strings.h"

namespace tavori::linux_platform {

namespace {

/// The library's calls, looked up once when the first sign-in starts. Its soname is the
/// interface version these declarations were compiled against.
struct Mhd {
  // Each pointer takes its type from the header's declaration, so a call through this table is
  // type-checked like a direct one.
  decltype(&MHD_start_daemon) startDaemon;
  decltype(&MHD_stop_daemon) stopDaemon;
  decltype(&MHD_get_daemon_info) daemonInfo;
  decltype(&MHD_get_connection_info) connectionInfo;
  decltype(&MHD_lookup_connection_value) lookupValue;
  decltype(&MHD_create_post_processor) createPostProcessor;
  decltype(&MHD_post_process) postProcess;
  decltype(&MHD_destroy_post_processor) destroyPostProcessor;
  decltype(&MHD_create_response_from_buffer) createResponse;
  decltype(&MHD_add_response_header) addHeader;
  decltype(&MHD_queue_response) queueResponse;
  decltype(&MHD_destroy_response) destroyResponse;
};

const Mhd* loadMhd() {
  // A function-local static is initialized once even with several threads calling, and a failure
  // is kept too: after one failed load, later calls return null without trying again. The library
  // is not unloaded after success, because the pointers must stay valid.
  static const std::optional<Mhd> loaded = []() -> std::optional<Mhd> {
    void* library = ::dlopen("libmicrohttpd.so.12", RTLD_NOW | RTLD_LOCAL);
    if (!library) return std::nullopt;
    bool complete = true;
    // The pointer type is deduced from the field passed in. `complete` stays false after the first
    // missing symbol, whatever the later lookups find.
    auto find = [&]<typename Call>(Call& call, const char* name) {
      call = reinterpret_cast<Call>(::dlsym(library, name));
      complete = complete && call != nullptr;
    };
    Mhd mhd{};
    find(mhd.startDaemon, "MHD_start_daemon");
    find(mhd.stopDaemon, "MHD_stop_daemon");
    find(mhd.daemonInfo, "MHD_get_daemon_info");
    find(mhd.connectionInfo, "MHD_get_connection_info");
    find(mhd.lookupValue, "MHD_lookup_connection_value");
    find(mhd.createPostProcessor, "MHD_create_post_processor");
    find(mhd.postProcess, "MHD_post_process");
    find(mhd.destroyPostProcessor, "MHD_destroy_post_processor");
    find(mhd.createResponse, "MHD_create_response_from_buffer");
    find(mhd.addHeader, "MHD_add_response_header");
    find(mhd.queueResponse, "MHD_queue_response");
    find(mhd.destroyResponse, "MHD_destroy_response");
    // A partly filled table is rejected as a whole, so the callers need no null check on single
    // calls.
    if (!complete) return std::nullopt;
    return mhd;
  }();
  return loaded ? &*loaded : nullptr;
}

std::string goBackPage() {
  std::string name(bundle::name);
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + name +
         "</title></head>\n<body><p>You can go back to " + name +
         " now and close this page.</p></body></html>\n";
}

/// One request on one connection, from its first call to its completion.
struct Request {
  // Why a request gets no page. `none` covers both a request still being read and an accepted one.
  enum class Refusal { none, method, path, tooLarge, notThisRun, answered };
  bool started = false;
  Refusal refusal = Refusal::none;
  std::size_t bodyBytes = 0;
  // Owned by the request: handle() destroys it at the end of the body, or completed() does when
  // the connection ends before that.
  MHD_PostProcessor* processor = nullptr;
  RelayedForm form;
  /// The last field the processor reported, which its next piece may continue.
  std::string lastField;
  // Set only on the one request that won `answered`; its presence is what makes completed()
  // deliver.
  std::optional<RelayedOutcome> answer;
};

// There is no default case, so a new refusal that is not listed here would be answered with 200.
unsigned statusOf(Request::Refusal refusal) {
  switch (refusal) {
    case Request::Refusal::method: return MHD_HTTP_METHOD_NOT_ALLOWED;
    case Request::Refusal::path: return MHD_HTTP_NOT_FOUND;
    case Request::Refusal::tooLarge: return MHD_HTTP_CONTENT_TOO_LARGE;
    case Request::Refusal::notThisRun: return MHD_HTTP_BAD_REQUEST;
    case Request::Refusal::answered: return MHD_HTTP_CONFLICT;
    case Request::Refusal::none: break;
  }
  return MHD_HTTP_OK;
}

}  // namespace

struct LoopbackListener::Running {
  // Points into the static table of loadMhd and is not owned.
  const Mhd* mhd = nullptr;
  Deliver deliver;
  ListenerLimits limits;
  MHD_Daemon* daemon = nullptr;
  std::uint16_t port = 0;
  /// Set by the first post of this run; every later one is refused.
  std::atomic<bool> answered{false};

  // The watch over slow connections: a copy of each connection's socket, and when it came.
  // The copy is ours, so shutting it down can never hit a descriptor the library has since
  // closed and handed to something else.
  std::mutex mutex;
  // Wakes the watch early when the listener stops; otherwise it runs on its own timer.
  std::condition_variable wake;
  // Read and written under `mutex`, as `connections` is.
  bool stopping = false;
  std::map<int, std::chrono::steady_clock::time_point> connections;
  std::thread watch;

  // Limits the whole age of a connection. The library's own timeout counts inactivity, so a client
  // sending a byte now and then would keep resetting it.
  void watchConnections() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      auto now = std::chrono::steady_clock::now();
      // Shutting down the copy ends the connection itself, since both descriptors refer to the
      // same socket. The entry stays in the map until connectionEvent removes it.
      for (auto& [socket, since] : connections) {
        // The library sees the connection end and closes it as any other.
        if (now - since > limits.perConnection) ::shutdown(socket, SHUT_RDWR);
      }
      // The wait releases `mutex`, which lets connectionEvent add and remove entries. A connection
      // can outlast its limit by about one such interval.
      wake.wait_for(lock, std::chrono::milliseconds(250));
    }
  }

  MHD_Result respond(MHD_Connection* connection, Request::Refusal refusal) {
    std::string body = refusal == Request::Refusal::none ? goBackPage() : std::string();
    // The library must copy the body, because it may send it after this function has returned and
    // `body` is gone.
    MHD_Response* response = mhd->createResponse(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    mhd->addHeader(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/html; charset=utf-8");
    mhd->addHeader(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    // The page is plain text and markup, so it works with scripts, styles and images all
    // forbidden.
    mhd->addHeader(response, "Content-Security-Policy", "default-src 'none'");
    mhd->addHeader(response, "Referrer-Policy", "no-referrer");
    // A refusal can come while body bytes are still unread, so the connection is not kept for
    // another request.
    if (refusal != Request::Refusal::none)
      mhd->addHeader(response, MHD_HTTP_HEADER_CONNECTION, "close");
    if (refusal == Request::Refusal::method)
      mhd->addHeader(response, MHD_HTTP_HEADER_ALLOW, "POST");
    MHD_Result queued = mhd->queueResponse(connection, statusOf(refusal), response);
    // This gives up our own reference only; a queued response is kept alive by the library until
    // it is sent.
    mhd->destroyResponse(response);
    return queued;
  }

  // Called by the post processor with one piece of a field at a time. A long value arrives as
  // several calls with a growing offset, for example "abc" at 0 and "def" at 3, which are joined
  // to "abcdef".
  static MHD_Result field(void* context, MHD_ValueKind, const char* key, const char*, const char*,
                          const char*, const char* data, std::uint64_t offset, std::size_t size) {
    auto& request = *static_cast<Request*>(context);
    std::string name(key ? key : "");
    // Offset 0 starts a field even under the same name, which is how "a=1&a=2" is noticed as a
    // repeat. A field with an empty value is still entered.
    if (offset == 0 || name != request.lastField) {
      // A field given twice has no one meaning: the form is not Apple's.
      if (!request.form.fields.emplace(name, std::string()).second) request.form.wellFormed = false;
      request.lastField = name;
    }
    if (size > 0) request.form.fields[name].append(data, size);
    return MHD_YES;
  }

  // The library calls this first with the headers, then for each piece of the body, and last with
  // an upload size of 0. `*context` is null on the first call and afterwards holds the Request
  // made there. Setting `*uploadSize` to 0 reports the piece as consumed.
  MHD_Result handle(MHD_Connection* connection, std::string_view url, std::string_view method,
                    const char* upload, std::size_t* uploadSize, void** context) {
    auto* request = static_cast<Request*>(*context);
    if (!request) {
      request = new Request;
      *context = request;
      if (method != MHD_HTTP_METHOD_POST) {
        request->refusal = Request::Refusal::method;
      } else if (url != listenerPath) {
        request->refusal = Request::Refusal::path;
      } else if (answered.load()) {
        request->refusal = Request::Refusal::answered;
      } else {
        const char* length =
            mhd->lookupValue(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        // This is only an early check: a length that is absent or not a number passes, and the
        // count of received bytes decides later. A body of exactly the limit is accepted by both
        // checks.
        if (length && std::strtoull(length, nullptr, 10) > limits.bodyBytes)
          request->refusal = Request::Refusal::tooLarge;
      }
      // A refusal is answered before any of the body is read; the connection then closes.
      if (request->refusal != Request::Refusal::none) return respond(connection, request->refusal);
      // No processor for anything but a URL-encoded form: such a post is not well formed.
      request->processor = mhd->createPostProcessor(connection, 4096, &field, request);
      // The body is still read to its end, and relayedOutcome then gets the form with this mark.
      if (!request->processor) request->form.wellFormed = false;
      return MHD_YES;
    }
    // The refusal has had its response, so any bytes that still come are dropped and nothing more
    // is queued.
    if (request->refusal != Request::Refusal::none) {
      *uploadSize = 0;
      return MHD_YES;
    }
    if (*uploadSize > 0) {
      request->bodyBytes += *uploadSize;
      if (request->bodyBytes > limits.bodyBytes) {
        // Sent in chunks or with a length that lied: refused all the same.
        *uploadSize = 0;
        request->refusal = Request::Refusal::tooLarge;
        return respond(connection, request->refusal);
      }
      // Once the form is malformed, parsing stops, but the bytes are still counted and consumed.
      if (request->processor && request->form.wellFormed &&
          mhd->postProcess(request->processor, upload, *uploadSize) != MHD_YES)
        request->form.wellFormed = false;
      *uploadSize = 0;
      return MHD_YES;
    }
    if (request->processor) {
      // Destroying the processor also finishes the parse and can report a last value, so the form
      // is judged only after this.
      if (mhd->destroyPostProcessor(request->processor) != MHD_YES)
        request->form.wellFormed = false;
      request->processor = nullptr;
    }
    RelayedOutcome outcome = relayedOutcome(request->form, port);
    // A form that is not for this run leaves `answered` untouched, so a stray post does not use up
    // the run's one answer.
    if (std::holds_alternative<NotThisRun>(outcome)) {
      request->refusal = Request::Refusal::notThisRun;
    } else if (answered.exchange(true)) {
      request->refusal = Request::Refusal::answered;
    } else {
      // Delivered once the page is sent: the reply ends the process, page or no page.
      request->answer = std::move(outcome);
    }
    return respond(connection, request->refusal);
  }

  // Runs once the library is done with a request, whether it was answered or the connection broke
  // off, and frees what handle() allocated.
  void completed(void** context) {
    auto* request = static_cast<Request*>(*context);
    *context = nullptr;
    if (!request) return;
    if (request->processor) mhd->destroyPostProcessor(request->processor);
    // Runs on the library's thread, so `deliver` must not destroy the listener: stopDaemon would
    // wait for the very thread it is called from.
    if (request->answer) deliver(*request->answer);
    delete request;
  }

  // Here `*context` belongs to the connection, not to a request. It carries the copied descriptor
  // as a number from the start notification to the close.
  void connectionEvent(MHD_Connection* connection, MHD_ConnectionNotificationCode code,
                       void** context) {
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info =
          mhd->connectionInfo(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      int copy = info ? ::fcntl(info->connect_fd, F_DUPFD_CLOEXEC, 0) : -1;
      *context = reinterpret_cast<void*>(static_cast<std::intptr_t>(copy));
      // A connection whose socket could not be copied is served all the same, just without the age
      // limit; the stored -1 tells the close notification to do nothing.
      if (copy < 0) return;
      std::lock_guard lock(mutex);
      connections[copy] = std::chrono::steady_clock::now();
      return;
    }
    int copy = static_cast<int>(reinterpret_cast<std::intptr_t>(*context));
    if (copy < 0) return;
    {
      // The entry goes before the descriptor is closed. In the other order the number could be
      // reused and the watch would shut down an unrelated socket.
      std::lock_guard lock(mutex);
      connections.erase(copy);
    }
    ::close(copy);
  }
};

LoopbackListener::LoopbackListener(std::unique_ptr<Running> running)
    : running_(std::move(running)) {}

// The daemon stops first, because doing so still runs the completion and close callbacks, which
// use the mutex and the map. Only then is the watch ended, and `running_` is freed after both
// threads are gone.
LoopbackListener::~LoopbackListener() {
  running_->mhd->stopDaemon(running_->daemon);
  {
    std::lock_guard lock(running_->mutex);
    running_->stopping = true;
  }
  running_->wake.notify_all();
  running_->watch.join();
}

std::uint16_t LoopbackListener::port() const { return running_->port; }

std::unique_ptr<LoopbackListener> LoopbackListener::start(Deliver deliver, ListenerLimits limits) {
  const Mhd* mhd = loadMhd();
  if (!mhd) return nullptr;
  // The callbacks and the watch keep its raw address, which stays the same when the unique_ptr is
  // moved into the listener.
  auto running = std::make_unique<Running>();
  running->mhd = mhd;
  running->deliver = std::move(deliver);
  running->limits = limits;

  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_port = 0;  // the system picks a free one
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  // Captures nothing, so it converts to a C function pointer; `self` brings the Running back. Null
  // strings become empty ones, since a string_view cannot be made from null.
  auto access = [](void* self, MHD_Connection* connection, const char* url, const char* method,
                   const char*, const char* upload, std::size_t* uploadSize,
                   void** context) -> MHD_Result {
    return static_cast<Running*>(self)->handle(connection, url ? url : "", method ? method : "",
                                               upload, uploadSize, context);
  };
  auto completed = [](void* self, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
    static_cast<Running*>(self)->completed(context);
  };
  auto connectionEvent = [](void* self, MHD_Connection* connection, void** context,
                            MHD_ConnectionNotificationCode code) {
    static_cast<Running*>(self)->connectionEvent(connection, code, context);
  };
  using Completed = MHD_RequestCompletedCallback;
  using ConnectionEvent = MHD_NotifyConnectionCallback;
  // No MHD_USE_ERROR_LOG: nothing the library notices may reach the helper's standard error.
  running->daemon = mhd->startDaemon(
      MHD_USE_POLL_INTERNAL_THREAD, 0, nullptr, nullptr,
      static_cast<MHD_AccessHandlerCallback>(access), running.get(), MHD_OPTION_SOCK_ADDR,
      reinterpret_cast<const sockaddr*>(&loopback), MHD_OPTION_CONNECTION_LIMIT,
      static_cast<unsigned>(limits.connections), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      limits.headerBytes, MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(limits.perConnection.count()), MHD_OPTION_NOTIFY_COMPLETED,
      static_cast<Completed>(completed), running.get(), MHD_OPTION_NOTIFY_CONNECTION,
      static_cast<ConnectionEvent>(connectionEvent), running.get(), MHD_OPTION_END);
  if (!running->daemon) return nullptr;
  // The socket was bound to port 0, so the real number is known only by asking the daemon.
  const MHD_DaemonInfo* bound = mhd->daemonInfo(running->daemon, MHD_DAEMON_INFO_BIND_PORT);
  running->port = bound ? bound->port : 0;
  // No listener exists yet whose destructor would stop the daemon, so it is stopped here before
  // Running is freed.
  if (running->port == 0) {
    mhd->stopDaemon(running->daemon);
    return nullptr;
  }
  // Started after the last early return: destroying a Running whose thread is still joinable would
  // terminate the process.
  running->watch = std::thread([raw = running.get()] { raw->watchConnections(); });
  return std::unique_ptr<LoopbackListener>(new LoopbackListener(std::move(running)));
}

}  // namespace tavori::linux_platform
