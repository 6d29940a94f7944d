// Transfers over http, https and file URLs with libcurl.
#pragma once

#include <atomic>

#include "updater/transport.h"

namespace tamsel {

/// The URL-domain code for a libcurl result (a CURLcode other than CURLE_OK).
std::int64_t urlErrorCode(int curlCode);

/// The real transport. http and https go through libcurl: redirects are followed (to http and
/// https only, at most 10), and a transfer gives up after 30 s without a connection, 60 s
/// without a byte, or at its time limit. A `file` URL is read here directly, in chunks, since
/// libcurl would open whatever it names with a call that can block for good (a FIFO).
/// One transfer at a time.
class CurlTransport final : public Transport {
 public:
  CurlTransport();
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Expected<void> transfer(const std::string& url, const TransferLimits& limits,
                          const std::function<bool(std::string_view)>& sink) override;
  Expected<void> transferRange(const std::string& url, std::uint64_t offset, std::uint64_t length,
                               std::uint64_t total, const TransferLimits& limits,
                               const std::function<bool(std::string_view)>& sink) override;
  void interrupt() override;

 private:
  struct Range {
    std::uint64_t offset, length, total;
  };
  Expected<void> transferHTTP(const std::string& url, const TransferLimits& limits,
                              const Range* range,
                              const std::function<bool(std::string_view)>& sink);
  Expected<void> transferFile(const std::string& url, const TransferLimits& limits,
                              const std::function<bool(std::string_view)>& sink);

  void* multi_;  // CURLM, which curl_multi_wakeup lets another thread interrupt
  std::atomic<bool> interrupted_{false};
};

}  // namespace tamsel
