/*
 * Fetches a URL for the updater over http or https with libcurl, or by reading a local file, and
 * hands the bytes to the caller's sink piece by piece. An HTTP transfer drives one easy handle
 * through a multi handle that lasts as long as the object, so that another thread can wake the
 * loop and stop it. The libcurl callbacks record in a shared Progress why they refused data, and
 * transferHTTP reads that record before it looks at libcurl's own result. Both paths keep to the
 * byte and time limits themselves and watch the same interruption flag. Failures come back as URL
 * error codes.
 */
#include "updater/curl_transport.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/ascii.h"
#include "updater/settings.h"

namespace tamsel {

namespace {

// State of one HTTP transfer. It lives on transferHTTP's stack and reaches the callbacks as their
// context pointer. The flags exist because libcurl reports a callback's refusal only as a generic
// write error. `received` never exceeds `limit`.
struct Progress {
  std::uint64_t limit = 0;
  std::uint64_t received = 0;
  const std::function<bool(std::string_view)>* sink = nullptr;
  bool overLimit = false;
  bool sinkRefused = false;
  // Range transfers only: the Content-Range the answer must carry, the one the latest response
  // carried, and whether the answer turned out to be another than the one asked for.
  CURL* handle = nullptr;
  std::string wantedRange;
  std::string contentRange;
  bool checked = false;
  bool wrongAnswer = false;
};

/// True when the response on `progress.handle` is the partial content that was asked for.
bool isWantedRange(const Progress& progress) {
  // Stays 0 when no response arrived, which then counts as a wrong answer.
  long status = 0;
  curl_easy_getinfo(progress.handle, CURLINFO_RESPONSE_CODE, &status);
  // Status 206 alone does not say which bytes follow, so the whole Content-Range is compared too,
  // the total size included.
  return status == 206 &&
         tavori::equalsIgnoringAsciiCase(progress.contentRange, progress.wantedRange);
}

// Runs on the worker thread, inside curl_multi_perform, once per header line of every response
// (redirects included).
std::size_t keepHeader(char* data, std::size_t size, std::size_t count, void* context) {
  auto& progress = *static_cast<Progress*>(context);
  std::string_view line(data, size * count);
  // A status line begins each response, so a Content-Range seen on a redirect cannot pass for the
  // final response's own.
  if (line.starts_with("HTTP/")) progress.contentRange.clear();
  constexpr std::string_view name = "content-range:";
  if (tavori::startsWithIgnoringAsciiCase(line, name)) {
    std::string_view value = line.substr(name.size());
    while (!value.empty() && tavori::isBlank(value.front())) value.remove_prefix(1);
    // libcurl passes the line with its ending: "Content-Range: bytes 100-149/1000" plus CR LF must
    // leave "bytes 100-149/1000" to compare equal.
    while (!value.empty() &&
           (tavori::isBlank(value.back()) || value.back() == '\r' || value.back() == '\n'))
      value.remove_suffix(1);
    progress.contentRange = value;
  }
  // Any other count would make libcurl abort the transfer.
  return size * count;
}

// Runs on the worker thread, inside curl_multi_perform.
std::size_t deliver(char* data, std::size_t size, std::size_t count, void* context) {
  auto& progress = *static_cast<Progress*>(context);
  std::size_t length = size * count;
  // A server that ignores the range sends the whole archive: stop at its first bytes.
  if (progress.handle && !progress.checked) {
    // One look is enough: the headers are complete before the first body bytes arrive.
    progress.checked = true;
    if (!isWantedRange(progress)) {
      progress.wrongAnswer = true;
      return 0;
    }
  }
  // Written as a subtraction because `received + length` could overflow, while `received` is at
  // most `limit`. With a limit of 100 and 90 received, a chunk of 10 passes; one of 11 is refused
  // whole, and the sink sees none of it.
  if (length > progress.limit - progress.received) {
    progress.overLimit = true;
    return 0;
  }
  progress.received += length;
  if (!(*progress.sink)(std::string_view(data, length))) {
    progress.sinkRefused = true;
    return 0;
  }
  return length;
}

// Closes the descriptor on every return path of transferFile; a failed open leaves -1, which is
// skipped.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Several libcurl codes share one URL error. A callback's write error would fall to `unknown`
// here, so transferHTTP handles the Progress flags before calling this.
std::int64_t urlErrorCode(int curlCode) {
  switch (static_cast<CURLcode>(curlCode)) {
    // transferHTTP sets this code itself when it is interrupted.
    case CURLE_ABORTED_BY_CALLBACK: return urlError::cancelled;
    case CURLE_URL_MALFORMAT: return urlError::badURL;
    case CURLE_OPERATION_TIMEDOUT: return urlError::timedOut;
    case CURLE_UNSUPPORTED_PROTOCOL: return urlError::unsupportedURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return urlError::cannotFindHost;
    case CURLE_COULDNT_CONNECT: return urlError::cannotConnectToHost;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return urlError::networkConnectionLost;
    case CURLE_TOO_MANY_REDIRECTS: return urlError::tooManyRedirects;
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_WEIRD_SERVER_REPLY: return urlError::badServerResponse;
    case CURLE_BAD_CONTENT_ENCODING: return urlError::cannotDecodeContentData;
    case CURLE_FILE_COULDNT_READ_FILE:
    case CURLE_REMOTE_FILE_NOT_FOUND: return urlError::fileDoesNotExist;
    // The announced length was already over the limit; deliver's own count leads to the same URL
    // error.
    case CURLE_FILESIZE_EXCEEDED: return urlError::dataLengthExceedsMaximum;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR: return urlError::secureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return urlError::serverCertificateUntrusted;
    default: return urlError::unknown;
  }
}

CurlTransport::CurlTransport() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Kept across transfers, so successive requests to one server can reuse its connection. It may
  // be null; transferHTTP then refuses.
  multi_ = curl_multi_init();
}

CurlTransport::~CurlTransport() {
  // The multi handle must go before libcurl's global state, and no transfer may still be running.
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
  curl_global_cleanup();
}

void CurlTransport::interrupt() {
  // Set before the wakeup, so the woken loop finds it. Nothing here clears it: later transfers on
  // this object fail as cancelled too.
  interrupted_ = true;
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

Expected<void> CurlTransport::transfer(const std::string& url, const TransferLimits& limits,
                                       const std::function<bool(std::string_view)>& sink) {
  if (isFileURL(url)) return transferFile(url, limits, sink);
  return transferHTTP(url, limits, nullptr, sink);
}

// The checks run in an order that keeps the arithmetic from wrapping: `total - offset` is computed
// only once `offset` is known to be below `total`. Only the time is taken from `limits`; the byte
// limit becomes `length`, so a longer answer is cut off.
Expected<void> CurlTransport::transferRange(const std::string& url, std::uint64_t offset,
                                            std::uint64_t length, std::uint64_t total,
                                            const TransferLimits& limits,
                                            const std::function<bool(std::string_view)>& sink) {
  // A local file is read whole instead: it costs nothing to fetch.
  if (isFileURL(url) || length == 0 || offset >= total || length > total - offset)
    return urlFailure(urlError::badURL, "not a range of an http or https resource");
  Range range{offset, length, total};
  return transferHTTP(url, TransferLimits{length, limits.time}, &range, sink);
}

// Blocks until the transfer ends, calling the sink on this same thread. A null `range` asks for
// the whole resource; otherwise the answer must be exactly that range, and `limits.bytes` its
// length.
Expected<void> CurlTransport::transferHTTP(const std::string& url, const TransferLimits& limits,
                                           const Range* range,
                                           const std::function<bool(std::string_view)>& sink) {
  const std::uint64_t limit = limits.bytes;
  auto* multi = static_cast<CURLM*>(multi_);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!multi || !easy) return urlFailure(urlError::unknown, "libcurl could not be set up");

  Progress progress;
  progress.limit = limit;
  progress.sink = &sink;
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // libcurl gets the network only (file URLs are read above), and a redirect never leaves it.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  // Statuses of 400 and above fail the transfer, so a server's error page never reaches the sink
  // as if it were the content.
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  // Keeps libcurl from using signals for its timeouts, which would disturb a multithreaded host
  // process.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L);
  // Together with the next option: under one byte a second for 60 seconds ends a stalled transfer
  // as timed out, well before a long overall limit would.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 60L);
  // libcurl reads 0 as "no limit"; here it means the time is already up.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                   std::max(1L, static_cast<long>(limits.time.count())));
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "Tamsel/1");
  // Lets libcurl refuse early when the server announces a larger size. deliver still counts what
  // arrives, which covers unannounced lengths and a limit of 0, which libcurl takes as no limit.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, deliver);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &progress);
  std::string rangeText;
  if (range) {
    // HTTP ranges include their last byte: offset 100 and length 50 of 1000 ask for "100-149" and
    // expect "bytes 100-149/1000".
    const std::uint64_t last = range->offset + range->length - 1;
    rangeText = std::to_string(range->offset) + "-" + std::to_string(last);
    // A non-null handle is what makes deliver check the answer against the range.
    progress.handle = handle;
    progress.wantedRange = "bytes " + rangeText + "/" + std::to_string(range->total);
    curl_easy_setopt(handle, CURLOPT_RANGE, rangeText.c_str());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, keepHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &progress);
  }

  if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
    return urlFailure(urlError::unknown, "libcurl could not start the transfer");
  }
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    // Tested before any work, so an interruption that came before the transfer began stops it as
    // well.
    if (interrupted_) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    // curl_multi_perform reports only failures of the multi handle; the transfer's own result
    // arrives as a message.
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
        result = message->data.result;
        done = true;
      }
    }
    // Sleeps until the socket is ready, curl's own timers fire, or interrupt() wakes it.
    if (!done && curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  // Every way out of the loop passes here, because an easy handle must leave the multi handle
  // before it is cleaned up.
  curl_multi_remove_handle(multi, handle);

  if (progress.wrongAnswer)
    return urlFailure(urlError::badServerResponse, "the server did not send the range asked for");
  // A 206 with no body may never have reached deliver's check, and one cut short would pass it. If
  // 50 bytes were asked for, 49 are a failure.
  if (result == CURLE_OK && range && (!isWantedRange(progress) || progress.received != limit))
    return urlFailure(urlError::badServerResponse, "the server sent another length than asked");
  if (result == CURLE_OK) return {};
  if (progress.overLimit) {
    return urlFailure(urlError::dataLengthExceedsMaximum,
                      "more than " + std::to_string(limit) + " bytes");
  }
  if (progress.sinkRefused) return urlFailure(urlError::cancelled, "the transfer was not wanted");
  // The URL stays out of the description: it may carry credentials.
  return urlFailure(urlErrorCode(result), curl_easy_strerror(result));
}

// Reads the file in pieces with the same limits and error codes as a network transfer. The byte
// limit is an upper bound only: a shorter file succeeds.
Expected<void> CurlTransport::transferFile(const std::string& url, const TransferLimits& limits,
                                           const std::function<bool(std::string_view)>& sink) {
  const auto deadline = std::chrono::steady_clock::now() + limits.time;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  char* decoded = nullptr;
  // The same parser that accepted the URL decodes its path; it refuses an encoded NUL.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_PATH, &decoded, CURLU_URLDECODE) != CURLUE_OK ||
      !decoded) {
    return urlFailure(urlError::badURL, "the file URL has no usable path");
  }
  // Copied so that libcurl's buffer can be freed at once, before the returns below.
  std::string path = decoded;
  curl_free(decoded);

  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer, out of interrupt()'s reach.
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  const int fd = file.fd;
  if (fd < 0)
    return urlFailure(urlError::fileDoesNotExist,
                      std::string("cannot open the file: ") + std::strerror(errno));
  // Asks about the open descriptor rather than the path, so the answers hold for the very file
  // that is read, even if the path is replaced meanwhile.
  struct stat info {};
  if (::fstat(fd, &info) != 0) return urlFailure(urlError::fileDoesNotExist, std::strerror(errno));
  if (S_ISDIR(info.st_mode))
    return urlFailure(urlError::fileIsDirectory, "the file URL names a folder");
  // A device, FIFO or socket may never end, or never begin.
  if (!S_ISREG(info.st_mode))
    return urlFailure(urlError::noPermissionsToReadFile, "not a regular file");
  // Refuses an oversized file before the sink has received anything.
  if (static_cast<std::uint64_t>(info.st_size) > limits.bytes) {
    return urlFailure(urlError::dataLengthExceedsMaximum,
                      "more than " + std::to_string(limits.bytes) + " bytes");
  }

  std::uint64_t received = 0;
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    // Both tests come before each read, so a stop waits for at most one buffer of 64 KiB, and a
    // time limit of zero fails before the first read.
    if (interrupted_) return urlFailure(urlError::cancelled, "the transfer was interrupted");
    if (std::chrono::steady_clock::now() >= deadline)
      return urlFailure(urlError::timedOut, "the time limit passed");
    ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count < 0) {
      // A read broken off by a signal is retried by way of the interruption and deadline tests.
      if (errno == EINTR) continue;
      return urlFailure(urlError::unknown,
                        std::string("cannot read the file: ") + std::strerror(errno));
    }
    if (count == 0) return {};
    // The file may have grown since it was measured.
    if (static_cast<std::uint64_t>(count) > limits.bytes - received) {
      return urlFailure(urlError::dataLengthExceedsMaximum,
                        "more than " + std::to_string(limits.bytes) + " bytes");
    }
    received += static_cast<std::uint64_t>(count);
    if (!sink(std::string_view(buffer.data(), static_cast<std::size_t>(count)))) {
      return urlFailure(urlError::cancelled, "the transfer was not wanted");
    }
  }
}

}  // namespace tamsel
