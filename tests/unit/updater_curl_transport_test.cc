// The libcurl transport against local files and a local port that refuses connections.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "updater/curl_transport.h"
#include "updater_test_support.h"

namespace tamsel {
namespace {

using testing::failureOf;

/// A loopback port with nobody listening: bound, then closed again.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero from the value-initialisation, which asks the kernel to pick a free one at
  // bind; getsockname then tells which one it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Both an input and an output of getsockname: it must hold the size of the buffer before the
  // call.
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // The kernel fills in the port in network byte order, while a URL needs the host's number in
  // decimal.
  return ntohs(address.sin_port);
}

/// A loopback listener on a port of its own, closed with the object.
struct Listener {
  // Opened before the constructor body runs, so bind and listen there already have a descriptor to
  // work on.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // In host byte order, ready for std::to_string in a URL.
  int port = 0;
  // The order matters: after listen the kernel completes connections by itself and queues them, so
  // a client may connect as soon as the object exists, even if the thread that will call accept
  // has not started yet.
  Listener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 4);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  // Server threads poll and accept on this descriptor, so a test joins its thread before the
  // Listener goes out of scope.
  ~Listener() { ::close(fd); }
};

// What one transfer left behind. The body is filled chunk by chunk, so after a failure it holds
// whatever reached the sink before the error, and the tests check that as well as the code.
struct Outcome {
  std::optional<Error> error;
  std::string body;
};

// Runs a transfer with a sink that accepts everything and collects it. The default limit is 1 <<
// 20, or 1,048,576 bytes, and the 60 seconds are far more than a local transfer needs, so neither
// gets in the way of a test about something else.
Outcome fetch(CurlTransport& transport, const std::string& url, std::uint64_t limit = 1 << 20) {
  Outcome outcome;
  outcome.error = failureOf(
      transport.transfer(url, {limit, std::chrono::seconds(60)}, [&](std::string_view chunk) {
        outcome.body.append(chunk);
        return true;
      }));
  return outcome;
}

// Varies the time alone: the sink accepts and drops the bytes, and the size limit is far above the
// test's small file.
std::optional<Error> fetchWithin(CurlTransport& transport, const std::string& url,
                                 std::chrono::milliseconds time) {
  return failureOf(transport.transfer(url, {1 << 20, time}, [](std::string_view) { return true; }));
}

TEST(UpdaterTransfer, MapsCurlResultsToURLCodes) {
  // The tests below expect the same numbers from real transfers, for example -1004 for a refused
  // connection and -1103 for a file over its limit, so a changed row here has to be changed there
  // too.
  const std::pair<CURLcode, std::int64_t> rows[] = {
      {CURLE_COULDNT_CONNECT, -1004},
      {CURLE_OPERATION_TIMEDOUT, -1001},
      {CURLE_COULDNT_RESOLVE_HOST, -1003},
      {CURLE_HTTP_RETURNED_ERROR, -1011},
      {CURLE_FILE_COULDNT_READ_FILE, -1100},
      {CURLE_FILESIZE_EXCEEDED, -1103},
      {CURLE_PEER_FAILED_VERIFICATION, -1202},
      {CURLE_SSL_CONNECT_ERROR, -1200},
      {CURLE_TOO_MANY_REDIRECTS, -1007},
      {CURLE_UNSUPPORTED_PROTOCOL, -1002},
      {CURLE_RECV_ERROR, -1005},
      {CURLE_OUT_OF_MEMORY, -1},
  };
  for (const auto& [code, expected] : rows) {
    // A failed comparison would show two numbers; the trace adds curl's own text for the row.
    SCOPED_TRACE(curl_easy_strerror(code));
    EXPECT_EQ(urlErrorCode(code), expected);
  }
}

TEST(UpdaterTransfer, ReadsAFileURLWholeAndWithinItsLimit) {
  testing::TempFolder folder;
  // Large enough that the file need not arrive in one chunk. The values i * 7 modulo 256 run
  // through all 256 byte values, NUL included, before they repeat, so a sink that handled chunks
  // as C strings would lose data.
  std::string bytes(200000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  testing::writeFile(folder.at("archive"), bytes);
  CurlTransport transport;

  // The limit is inclusive: a file of exactly 200000 bytes passes with a limit of 200000.
  Outcome whole = fetch(transport, "file://" + folder.at("archive"), bytes.size());
  // The message after << is evaluated only when the expectation fails, which is when there is an
  // error to dereference.
  EXPECT_FALSE(whole.error) << whole.error->description;
  EXPECT_EQ(whole.body, bytes);

  // One byte less, 199999, must fail. How much reached the sink before that is left open; the body
  // just may not be the whole file.
  Outcome tooLong = fetch(transport, "file://" + folder.at("archive"), bytes.size() - 1);
  ASSERT_TRUE(tooLong.error);
  EXPECT_EQ(tooLong.error->domain, urlErrorDomain);
  EXPECT_EQ(tooLong.error->code, -1103);
  EXPECT_LT(tooLong.body.size(), bytes.size());
}

TEST(UpdaterTransfer, ReportsFailuresInTheURLDomain) {
  testing::TempFolder folder;
  CurlTransport transport;
  struct Row {
    std::string what;
    std::string url;
    std::int64_t code;
  };
  // The port is taken and closed while the table is built, so nobody listens on it when its row
  // runs. The ftp row names the same loopback host but expects -1002, the code for an unsupported
  // protocol, rather than -1004 for a failed connection: the scheme itself is refused.
  const Row rows[] = {
      {.what = "missing file", .url = "file://" + folder.at("absent.json"), .code = -1100},
      {.what = "refused connection",
       .url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/feed.json",
       .code = -1004},
      {.what = "scheme curl may not use", .url = "ftp://127.0.0.1/feed.json", .code = -1002},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Outcome outcome = fetch(transport, row.url);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, urlErrorDomain);
    EXPECT_EQ(outcome.error->code, row.code);
    // Descriptions must not repeat the URL that was asked for.
    EXPECT_EQ(outcome.error->description.find(row.url), std::string::npos);
  }
}

TEST(UpdaterTransfer, ASinkThatRefusesAndAnInterruptCancel) {
  testing::TempFolder folder;
  testing::writeFile(folder.at("feed.json"), "{}");
  CurlTransport transport;

  // The two-byte file is well within the limit of 100, so the sink's false is what ends this
  // transfer.
  auto refused = failureOf(transport.transfer("file://" + folder.at("feed.json"),
                                              {100, std::chrono::seconds(60)},
                                              [](std::string_view) { return false; }));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, -999);

  // No transfer is running at this point. The interrupt must be remembered and cancel the next one
  // before its first byte; a transfer that cleared it on starting would read "{}" here.
  transport.interrupt();
  Outcome afterInterrupt = fetch(transport, "file://" + folder.at("feed.json"));
  ASSERT_TRUE(afterInterrupt.error);
  EXPECT_EQ(afterInterrupt.error->code, -999);
  EXPECT_EQ(afterInterrupt.body, "");
}

TEST(UpdaterTransfer, AnInterruptEndsATransferThatIsWaitingForTheServer) {
  // A server that accepts connections (the kernel does, into the backlog) and never answers.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Fatal assertions return from the test, so these stand before the thread starts: destroying a
  // std::thread that is still joinable ends the process.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  CurlTransport transport;
  std::atomic<bool> connected = false;
  // Written by the worker and read here after join, which orders the two accesses without a lock.
  Outcome outcome;
  std::thread worker([&] {
    outcome.error = failureOf(transport.transfer(
        "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/feed.json",
        {1024, std::chrono::seconds(60)}, [&](std::string_view) { return true; }));
  });
  // Wait for the connection to reach the backlog, so the transfer is past connecting.
  while (!connected) {
    // A listening socket polls as readable once a completed connection waits in its queue. As
    // nothing accepts it, the condition stays true and cannot be missed between two polls.
    pollfd ready{listener, POLLIN, 0};
    connected = ::poll(&ready, 1, 50) == 1;
  }
  // Called from a different thread than the one inside transfer.
  transport.interrupt();
  // The join comes before the listener is closed. Closing it first would reset the queued
  // connection, and the transfer could then end with a connection error instead of the
  // cancellation under test.
  worker.join();
  ::close(listener);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, -999);  // not the timeout the transfer would otherwise reach
}

TEST(UpdaterTransfer, AFileURLMustNameARegularFile) {
  testing::TempFolder folder;
  // Mode 0600 lets the owner read it, so a refusal comes from the kind of file and not from its
  // permissions.
  ASSERT_EQ(::mkfifo(folder.at("fifo").c_str(), 0600), 0);
  int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socketPath = folder.at("socket");
  // Strictly less, because one byte must remain for the terminating NUL. std::string::copy writes
  // none; it comes from the zeroed address.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(socket, 1), 0);
  std::filesystem::create_directory(folder.at("folder"));
  testing::writeFile(folder.at("archive"), "bytes");
  std::filesystem::create_symlink(folder.at("archive"), folder.at("link"));

  struct Row {
    const char* what;
    std::string url;
    std::int64_t code;  // 0: read
  };
  // The device must be refused by its kind: read up to the limit, it would give -1103 and a filled
  // body. The socket shares -1100 with a missing file. "%61" decodes to "a", so "%61rchive" names
  // the existing archive. "archive%00" would also name it if the decoded path were cut at the NUL,
  // hence a code of its own.
  const Row rows[] = {
      // A FIFO with no writer would block the open for good.
      {.what = "a FIFO", .url = "file://" + folder.at("fifo"), .code = -1102},
      {.what = "an endless device", .url = "file:///dev/zero", .code = -1102},
      {.what = "a socket", .url = "file://" + socketPath, .code = -1100},
      {.what = "a folder", .url = "file://" + folder.at("folder"), .code = -1101},
      {.what = "a regular file", .url = "file://" + folder.at("archive"), .code = 0},
      {.what = "a link to a regular file", .url = "file://" + folder.at("link"), .code = 0},
      {.what = "an encoded name", .url = "file://" + folder.at("%61rchive"), .code = 0},
      {.what = "an encoded NUL", .url = "file://" + folder.at("archive%00"), .code = -1000},
  };
  CurlTransport transport;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Runs on a thread of its own so that a blocked open can be noticed from here.
    auto pending = std::async(std::launch::async, [&] { return fetch(transport, row.url); });
    // Twenty seconds is less than the 60 that fetch allows. The future of std::async waits for its
    // task when destroyed, so leaving the test with the transfer still blocked would hang; the
    // FIFO is opened for writing first to release it.
    if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Let a transfer stuck in the FIFO's open go, so the test ends.
      ::close(::open(folder.at("fifo").c_str(), O_WRONLY | O_NONBLOCK));
      FAIL() << "the transfer blocked";
    }
    Outcome outcome = pending.get();
    if (row.code == 0) {
      EXPECT_FALSE(outcome.error) << outcome.error->description;
      EXPECT_EQ(outcome.body, "bytes");
    } else {
      ASSERT_TRUE(outcome.error);
      EXPECT_EQ(outcome.error->domain, urlErrorDomain);
      EXPECT_EQ(outcome.error->code, row.code);
      EXPECT_EQ(outcome.body, "");
    }
  }
  ::close(socket);
}

TEST(UpdaterTransfer, ATransferThatOutlastsItsTimeLimitTimesOut) {
  // A server that sends a byte every 50 ms: always active, never done. It gives up after 200
  // bytes (10 s), or as soon as the client hangs up.
  Listener listener;
  // The poll is bounded to 10 seconds, so this thread ends and the join below returns even if no
  // client connects.
  std::thread server([&] {
    pollfd ready{listener.fd, POLLIN, 0};
    if (::poll(&ready, 1, 10'000) != 1) return;
    int client = ::accept(listener.fd, nullptr, nullptr);
    // Promises 1000 bytes while at most 200 are sent, so the transfer cannot complete successfully
    // at any point.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the whole test program.
    bool open = ::send(client, head.data(), head.size(), MSG_NOSIGNAL) > 0;
    for (int sent = 0; open && sent < 200; ++sent) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      open = ::send(client, "x", 1, MSG_NOSIGNAL) == 1;
    }
    ::close(client);
  });
  CurlTransport transport;
  std::string body;
  auto error = failureOf(
      transport.transfer("http://127.0.0.1:" + std::to_string(listener.port) + "/feed.json",
                         {1 << 20, std::chrono::milliseconds(700)}, [&](std::string_view chunk) {
                           body.append(chunk);
                           return true;
                         }));
  server.join();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, urlErrorDomain);
  EXPECT_EQ(error->code, -1001);
  EXPECT_FALSE(body.empty());  // bytes did arrive: the limit is on the whole transfer

  testing::TempFolder folder;
  testing::writeFile(folder.at("feed.json"), "{}");
  // Zero means that the time is already up, even for a local file. libcurl's own timeout options
  // take zero as no timeout, so the value cannot simply be handed on to them.
  auto expired =
      fetchWithin(transport, "file://" + folder.at("feed.json"), std::chrono::milliseconds(0));
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->code, -1001);
}

TEST(UpdaterTransfer, ARangeCountsOnlyWhenTheServerAnswersWithExactlyIt) {
  // Bytes 3 to 7 of "0123456789".
  struct Row {
    const char* what;
    std::string response;
    std::optional<std::int64_t> code;  ///< none: the range arrived
    // What the sink receives, on failure too.
    std::string delivered;
  };
  // A limit of 5 bytes applies to all rows. An announced length of 10 breaks it and gives -1103,
  // while an answer that is not the range gives -1011. In the last row the headers match, so four
  // bytes reach the sink before the shortfall shows: a caller must discard what it received when
  // the transfer fails.
  const Row rows[] = {
      {.what = "the range",
       .response = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-7/10\r\n"
                   "Content-Length: 5\r\n\r\n34567",
       .code = std::nullopt,
       .delivered = "34567"},
      // The whole archive, of a length not announced: stopped at its first bytes, none of which
      // reach the sink.
      {.what = "the range ignored",
       .response = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n0123456789",
       .code = -1011,
       .delivered = ""},
      {.what = "the range ignored, its length announced",
       .response = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789",
       .code = -1103,
       .delivered = ""},
      {.what = "another range",
       .response = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-8/10\r\n"
                   "Content-Length: 5\r\n\r\n45678",
       .code = -1011,
       .delivered = ""},
      {.what = "the range of another length of archive",
       .response = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-7/11\r\n"
                   "Content-Length: 5\r\n\r\n34567",
       .code = -1011,
       .delivered = ""},
      {.what = "a byte short",
       .response = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-7/10\r\n"
                   "Content-Length: 4\r\n\r\n3456",
       .code = -1011,
       .delivered = "3456"},
  };
  // Shared by the rows, so a failed transfer must not spoil the next one.
  CurlTransport transport;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Listener listener;
    std::string request;
    std::thread server([&] {
      pollfd ready{listener.fd, POLLIN, 0};
      if (::poll(&ready, 1, 10'000) != 1) return;
      int client = ::accept(listener.fd, nullptr, nullptr);
      char buffer[1024];
      // Reads up to the blank line that ends the request. Closing a socket with unread input can
      // reset the connection and lose the response on its way.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t count = ::recv(client, buffer, sizeof buffer, 0);
        if (count <= 0) break;
        request.append(buffer, static_cast<std::size_t>(count));
      }
      ::send(client, row.response.data(), row.response.size(), MSG_NOSIGNAL);
      ::close(client);
    });
    std::string delivered;
    // First byte 3, length 5, archive length 10. The last byte asked for is 3 + 5 - 1 = 7, as HTTP
    // ranges include both ends.
    auto error = failureOf(transport.transferRange(
        "http://127.0.0.1:" + std::to_string(listener.port) + "/tavori.tar.gz", 3, 5, 10,
        {5, std::chrono::seconds(60)}, [&](std::string_view chunk) {
          delivered.append(chunk);
          return true;
        }));
    // The server thread fills request, so it may be read only after the join.
    server.join();
    // The line breaks on both sides pin the entire header line, so "3-70" would not pass.
    EXPECT_NE(request.find("\r\nRange: bytes=3-7\r\n"), std::string::npos) << request;
    EXPECT_EQ(error ? std::optional(error->code) : std::nullopt, row.code);
    EXPECT_EQ(delivered, row.delivered);
  }
}

}  // namespace
}  // namespace tamsel
