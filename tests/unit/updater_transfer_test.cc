// The libcurl transport against local files and a local port that refuses connections.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "updater/curl_transport.h"
#include "updater_test_support.h"

namespace tamsel {
namespace {

/// A loopback port with nobody listening: bound, then closed again.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which lets the kernel pick a free one at bind; getsockname then tells
  // which it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// What a transfer came to: no error means success, and the body holds whatever the sink was given,
// even when the transfer failed later.
struct Outcome {
  std::optional<Error> error;
  std::string body;
};

// The sink here accepts every chunk, so a failure comes from the transport and not from the sink.
// The default limit is 1 MiB.
Outcome fetch(CurlTransport& transport, const std::string& url, std::uint64_t limit = 1 << 20) {
  Outcome outcome;
  outcome.error = transport.transfer(url, limit, [&](std::string_view chunk) {
    outcome.body.append(chunk);
    return true;
  });
  return outcome;
}

TEST(UpdaterTransfer, MapsCurlResultsToURLCodes) {
  // Checks the mapping alone, with no transfer. The tests below reach -1004, -1100, -1103 and
  // -1002 again through real ones.
  const std::pair<CURLcode, std::int64_t> rows[] = {
      {CURLE_COULDNT_CONNECT, -1004},     {CURLE_OPERATION_TIMEDOUT, -1001},
      {CURLE_COULDNT_RESOLVE_HOST, -1003}, {CURLE_HTTP_RETURNED_ERROR, -1011},
      {CURLE_FILE_COULDNT_READ_FILE, -1100}, {CURLE_FILESIZE_EXCEEDED, -1103},
      {CURLE_PEER_FAILED_VERIFICATION, -1202}, {CURLE_SSL_CONNECT_ERROR, -1200},
      {CURLE_TOO_MANY_REDIRECTS, -1007},  {CURLE_UNSUPPORTED_PROTOCOL, -1002},
      {CURLE_RECV_ERROR, -1005},          {CURLE_OUT_OF_MEMORY, -1},
  };
  for (const auto& [code, expected] : rows) {
    SCOPED_TRACE(curl_easy_strerror(code));
    EXPECT_EQ(urlErrorCode(code), expected);
  }
}

TEST(UpdaterTransfer, ReadsAFileURLWholeAndWithinItsLimit) {
  testing::TempFolder folder;
  std::string bytes(200000, '\0');
  // Runs through all 256 byte values, zeros included, because 7 is odd: byte 36 is 252 and byte 37
  // wraps to 3. A body cut at a zero byte or altered as text would not compare equal.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  testing::writeFile(folder.at("archive"), bytes);
  CurlTransport transport;

  // The limit is inclusive: a file of exactly that many bytes passes, and one byte less of
  // allowance fails.
  Outcome whole = fetch(transport, "file://" + folder.at("archive"), bytes.size());
  EXPECT_FALSE(whole.error) << whole.error->description;
  EXPECT_EQ(whole.body, bytes);

  Outcome tooLong = fetch(transport, "file://" + folder.at("archive"), bytes.size() - 1);
  ASSERT_TRUE(tooLong.error);
  EXPECT_EQ(tooLong.error->domain, urlErrorDomain);
  EXPECT_EQ(tooLong.error->code, -1103);
  // Part of the file may have reached the sink before the limit was noticed, but never all of it.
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
  // The FTP row needs no server: its code differs from that of the refused connection, which shows
  // that the scheme itself was turned down.
  const Row rows[] = {
      {"missing file", "file://" + folder.at("absent.json"), -1100},
      {"refused connection", "http://127.0.0.1:" + std::to_string(closedPort()) + "/feed.json", -1004},
      {"scheme curl may not use", "ftp://127.0.0.1/feed.json", -1002},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Outcome outcome = fetch(transport, row.url);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, urlErrorDomain);
    EXPECT_EQ(outcome.error->code, row.code);
    // Descriptions must leave the address out.
    EXPECT_EQ(outcome.error->description.find(row.url), std::string::npos);
  }
}

TEST(UpdaterTransfer, ASinkThatRefusesAndAnInterruptCancel) {
  testing::TempFolder folder;
  testing::writeFile(folder.at("feed.json"), "{}");
  CurlTransport transport;

  // A sink that returns false ends the transfer with the same code as an interrupt, so callers see
  // both as a cancellation.
  auto refused = transport.transfer("file://" + folder.at("feed.json"), 100, [](std::string_view) { return false; });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, -999);

  // Nothing is running yet, so the interrupt has to be remembered: the transfer started afterwards
  // fails at once and its sink gets no bytes.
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
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  CurlTransport transport;
  std::atomic<bool> connected = false;
  Outcome outcome;
  // The worker writes the outcome and this thread reads it only after the join, so it needs no
  // lock.
  std::thread worker([&] {
    outcome.error = transport.transfer("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/feed.json",
                                       1024, [&](std::string_view) { return true; });
  });
  // Wait for the connection to reach the backlog, so the transfer is past connecting.
  while (!connected) {
    // A listening socket becomes readable once a connection waits to be accepted. Nobody accepts
    // it, so the worker stays stuck waiting for an answer. The 50 ms only set how often the loop
    // looks again.
    pollfd ready{listener, POLLIN, 0};
    connected = ::poll(&ready, 1, 50) == 1;
  }
  // Called from another thread than the one inside transfer, which is the use this test is about.
  // Without its effect the join below would last until the transfer's own time limit.
  transport.interrupt();
  worker.join();
  ::close(listener);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, -999);  // not the timeout the transfer would otherwise reach
}

}  // namespace
}  // namespace tamsel
