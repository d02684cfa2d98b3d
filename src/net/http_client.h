// The outbound HTTP client: libcurl's multi interface driven by the
// service's event loop, so waiting for pages costs no thread, and one
// connection pool shared by every fetch.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/http_types.h"
#include "net/io_loop.h"
#include "util/error.h"

namespace pagetally::net {

struct FetchRequest {
  std::string url;
  std::vector<Header> headers;                       // added to the request
  std::chrono::milliseconds timeout{30000};          // the whole transfer
  size_t max_body_bytes = 32u * 1024 * 1024;         // after gzip decoding
};

struct FetchResponse {
  long status = 0;
  std::string status_text;  // "404 Not Found": the code and the reason phrase as received
  std::string body;
};

// Why a fetch failed; the caller turns each kind into its own message.
struct FetchError {
  enum class Kind {
    kBadUrl,      // the URL could not be parsed into a request
    kTransport,   // no response: resolution, connection, TLS, redirects, scheme, timeout
    kBadStatus,   // a response came with a status outside 200..400 (status_text set)
    kBody,        // the response was accepted but its body could not be read in full
  };
  Kind kind = Kind::kTransport;
  std::string message;      // the client's own error text
  std::string status_text;  // for kBadStatus
};

using FetchResult = std::expected<FetchResponse, FetchError>;
using FetchCallback = std::function<void(FetchResult)>;

// Fetches pages. The seam the probe pipeline depends on.
class PageFetcher {
 public:
  virtual ~PageFetcher() = default;
  // Starts a GET of `request.url`. `done` is called exactly once, on the
  // event loop thread (or not at all when the fetcher is destroyed first).
  // Thread-safe.
  virtual void Fetch(FetchRequest request, FetchCallback done) = 0;
};

// The libcurl-backed fetcher. Redirects are followed (at most 10 in a row);
// only http and https are spoken, also after redirects; gzip is announced
// and undone; server certificates are verified against the system roots;
// curl adds no Accept header; proxies come from HTTP_PROXY, HTTPS_PROXY,
// NO_PROXY and their lower-case forms (upper case first), never for
// loopback hosts; idle connections are kept for 90 seconds and reused by
// later fetches to the same site. A status of 200 to 400 is accepted.
class HttpClient final : public PageFetcher {
 public:
  explicit HttpClient(IoLoop& loop);
  // Abandons transfers still running; their callbacks are not called.
  ~HttpClient() override;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  void Fetch(FetchRequest request, FetchCallback done) override;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Why `url` cannot be made into a request (control characters, a malformed
// percent escape, a space in the host), or nothing when it can.
[[nodiscard]] std::optional<std::string> UrlProblem(const std::string& url);

// The proxy to use for `url` by the environment rules above, or empty for a
// direct connection. `getenv` is the environment lookup (a seam for tests).
[[nodiscard]] std::string ProxyForUrl(const std::string& url,
                                      const std::function<const char*(const char*)>& getenv);

}  // namespace pagetally::net
