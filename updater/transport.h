// The port through which the update cycle reads URLs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tamsel/tamsel.h"
#include "updater/errors.h"

namespace tamsel {

/// Codes of the URL domain (`urlErrorDomain`) that transfers report, modelled on the platform's
/// URL loading codes.
namespace urlError {
inline constexpr std::int64_t unknown = -1;
inline constexpr std::int64_t cancelled = -999;
inline constexpr std::int64_t badURL = -1000;
inline constexpr std::int64_t timedOut = -1001;
inline constexpr std::int64_t unsupportedURL = -1002;
inline constexpr std::int64_t cannotFindHost = -1003;
inline constexpr std::int64_t cannotConnectToHost = -1004;
inline constexpr std::int64_t networkConnectionLost = -1005;
inline constexpr std::int64_t tooManyRedirects = -1007;
inline constexpr std::int64_t badServerResponse = -1011;
inline constexpr std::int64_t cannotDecodeContentData = -1015;
inline constexpr std::int64_t fileDoesNotExist = -1100;
inline constexpr std::int64_t fileIsDirectory = -1101;
inline constexpr std::int64_t noPermissionsToReadFile = -1102;
inline constexpr std::int64_t dataLengthExceedsMaximum = -1103;
inline constexpr std::int64_t secureConnectionFailed = -1200;
inline constexpr std::int64_t serverCertificateUntrusted = -1202;
}  // namespace urlError

/// What one transfer may cost.
struct TransferLimits {
  /// A body longer than this ends the transfer with `dataLengthExceedsMaximum`.
  std::uint64_t bytes = 0;
  /// A transfer not complete this long after it began ends with `timedOut`, however steadily
  /// bytes arrive: a server that trickles must not hold a cycle open.
  std::chrono::milliseconds time{0};
};

/// Moves the body of a URL to the update cycle, chunk by chunk.
/// Abstract so the cycle can be exercised without a network; the real implementation is
/// CurlTransport.
struct Transport {
  virtual ~Transport() = default;

  /// Delivers the body at `url` to `sink`; succeeds once all of it arrived, else fails with an
  /// error of the URL domain. The transfer ends early as `limits` say; `sink` returning false
  /// ends it with `cancelled`. A `file` URL must name a regular file (else `fileIsDirectory` or
  /// `noPermissionsToReadFile`), so that nothing can block the transfer where interrupt() cannot
  /// reach it. Runs on the framework's worker thread.
  virtual Expected<void> transfer(const std::string& url, const TransferLimits& limits,
                                  const std::function<bool(std::string_view)>& sink) = 0;

  /// Delivers bytes `offset` to `offset + length - 1` of the resource at the http or https
  /// `url`, which is `total` bytes long, to `sink`. Succeeds only when the server answered with
  /// exactly that range: status 206, a Content-Range naming it and `total`, and `length` bytes.
  /// A server that sends the whole resource instead (status 200) or another range fails with
  /// `badServerResponse` (or `dataLengthExceedsMaximum` when it announced more) as soon as its
  /// answer shows it, without reading on. Otherwise as transfer(), with `limits.bytes` taken as
  /// `length`. Runs on the framework's worker thread.
  virtual Expected<void> transferRange(const std::string& url, std::uint64_t offset,
                                       std::uint64_t length, std::uint64_t total,
                                       const TransferLimits& limits,
                                       const std::function<bool(std::string_view)>& sink) = 0;

  /// Ends the transfer in progress, and every later one, at once with `cancelled`. Callable from
  /// any thread.
  virtual void interrupt() = 0;
};

inline Error urlFailure(std::int64_t code, std::string description) {
  return Error{urlErrorDomain, code, std::move(description)};
}

}  // namespace tamsel
