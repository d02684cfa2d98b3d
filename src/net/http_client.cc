// libcurl multi-socket interface on the Asio event loop.
#include "net/http_client.h"

#include "net/curl_api.h"

#include <utility>  // must precede Asio

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace pagetally::net {

namespace asio = boost::asio;

namespace {

// The cast to unsigned char keeps bytes above 0x7f from reaching std::tolower as negative values,
// which is undefined behaviour.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns a copy of `s` with whitespace removed from both ends, using the same unsigned-char cast
// as Lower.
std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// The parts of a URL that the proxy rules need. Path, query and fragment are thrown away.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, without brackets
  std::string port;    // as written, or the scheme's default
};

// Scheme of `url` ("" when it has none), lower-cased.
std::string SchemeOf(std::string_view url) {
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return "";
  for (size_t i = 1; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':') return Lower(url.substr(0, i));
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "";
  }
  return "";
}

UrlParts SplitUrl(std::string_view url) {
  UrlParts parts;
  parts.scheme = SchemeOf(url);
  // Skips the scheme and its colon, or nothing at all when there is no scheme.
  std::string_view rest = url.substr(parts.scheme.size() + (parts.scheme.empty() ? 0 : 1));
  // Without "//" there is no authority part, so host and port are left empty. The default port is
  // not filled in either.
  if (!rest.starts_with("//")) return parts;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // rfind drops everything up to the last '@', so user information is never taken for the host,
  // even when it contains an '@' itself.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with("[")) {
    const size_t close = authority.find(']');
    parts.host = Lower(authority.substr(1, close - 1));
    if (close != std::string_view::npos && close + 1 < authority.size() && authority[close + 1] == ':') {
      parts.port = std::string(authority.substr(close + 2));
    }
  } else {
    // rfind takes the last colon, so for "a:b:80" the host is "a:b" and the port is "80".
    const size_t colon = authority.rfind(':');
    parts.host = Lower(authority.substr(0, colon));
    if (colon != std::string_view::npos) parts.port = std::string(authority.substr(colon + 1));
  }
  // Any scheme other than https gets port 80 by default.
  if (parts.port.empty()) parts.port = parts.scheme == "https" ? "443" : "80";
  return parts;
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// Whether `host` lies in the CIDR block `cidr`.
bool InCidr(const std::string& host, const std::string& cidr) {
  // Callers pass only entries that contain '/'. The prefix length is read with atoi, so text that
  // is not a number reads as 0 bits.
  const size_t slash = cidr.find('/');
  const std::string net = cidr.substr(0, slash);
  const int bits = std::atoi(cidr.c_str() + slash + 1);
  unsigned char a[16], b[16];
  size_t len;
  // The host and the network must be of the same address family. Pairing an IPv4 host with an IPv6
  // network gives false.
  if (inet_pton(AF_INET, host.c_str(), a) == 1 && inet_pton(AF_INET, net.c_str(), b) == 1) {
    len = 4;
  } else if (inet_pton(AF_INET6, host.c_str(), a) == 1 && inet_pton(AF_INET6, net.c_str(), b) == 1) {
    len = 16;
  } else {
    return false;
  }
  if (bits < 0 || static_cast<size_t>(bits) > len * 8) return false;
  for (int i = 0; i < bits; ++i) {
    // Bit i falls in byte i/8, with mask 0x80 shifted right by i%8. For example, i=9 uses byte 1
    // with mask 0x40.
    const int mask = 0x80 >> (i % 8);
    if ((a[i / 8] & mask) != (b[i / 8] & mask)) return false;
  }
  return true;
}

// Whether NO_PROXY's list exempts `parts` from the proxy.
bool NoProxyMatches(const std::string& list, const UrlParts& parts) {
  size_t pos = 0;
  // The `<=` lets the loop handle the last entry after the final comma. Once pos passes the end,
  // the loop stops.
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    if (comma == std::string::npos) comma = list.size();
    std::string entry = Lower(Trim(std::string_view(list).substr(pos, comma - pos)));
    pos = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.find('/') != std::string::npos) {
      if (InCidr(parts.host, entry)) return true;
      continue;
    }
    std::string port;
    if (entry.starts_with("[")) {
      const size_t close = entry.find(']');
      if (close != std::string::npos && close + 1 < entry.size() && entry[close + 1] == ':') {
        port = entry.substr(close + 2);
      }
      entry = entry.substr(1, close - 1);
    } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
      const size_t colon = entry.find(':');
      port = entry.substr(colon + 1);
      entry = entry.substr(0, colon);
    }
    if (!port.empty() && port != parts.port) continue;
    in6_addr scratch;
    if (inet_pton(AF_INET, entry.c_str(), &scratch) == 1 || inet_pton(AF_INET6, entry.c_str(), &scratch) == 1) {
      if (entry == parts.host) return true;
      continue;
    }
    // "*.example.com" is treated the same as ".example.com".
    if (entry.starts_with("*.")) entry.erase(0, 1);
    // A name without a leading dot matches the name itself and its subdomains. With a leading dot
    // it matches subdomains only. So "example.com" matches "a.example.com" but not
    // "badexample.com".
    const bool match_host = entry.front() != '.';
    if (match_host) entry.insert(0, ".");
    if (parts.host.ends_with(entry) || (match_host && parts.host == entry.substr(1))) return true;
  }
  return false;
}

// Go-style reason phrases, for responses (HTTP/2) that carry none.
const char* ReasonPhrase(long code) {
  switch (code) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace

// Checks run in order: control bytes, then percent escapes, then a space in the host. The first
// problem found is the one reported. A space elsewhere, for example in the path, is not reported
// here.
std::optional<std::string> UrlProblem(const std::string& url) {
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return "parse \"" + url + "\": net/url: invalid control character in URL";
  }
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] != '%') continue;
    // An escape needs two hex digits after the '%'. The quoted text is up to three characters from
    // the '%', so "%zz" quotes "%zz" and a trailing "%4" quotes "%4".
    if (i + 2 >= url.size() || !std::isxdigit(static_cast<unsigned char>(url[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(url[i + 2]))) {
      return "parse \"" + url + "\": invalid URL escape \"" + url.substr(i, 3) + "\"";
    }
  }
  if (url.find(' ') != std::string::npos) {
    const UrlParts parts = SplitUrl(url);
    if (parts.host.find(' ') != std::string::npos) {
      return "parse \"" + url + "\": invalid character \" \" in host name";
    }
  }
  return std::nullopt;
}

std::string ProxyForUrl(const std::string& url, const std::function<const char*(const char*)>& getenv) {
  const UrlParts parts = SplitUrl(url);
  // A URL with no host, for example one without "//", and any loopback host always get a direct
  // connection.
  if (parts.host.empty() || IsLoopback(parts.host)) return "";
  auto env = [&](const char* upper, const char* lower) -> std::string {
    const char* v = getenv(upper);
    // An upper-case variable that is set but empty falls back to the lower-case one.
    if (v == nullptr || *v == '\0') v = getenv(lower);
    return v == nullptr ? "" : v;
  };
  std::string proxy;
  if (parts.scheme == "https") {
    proxy = env("HTTPS_PROXY", "https_proxy");
  } else if (parts.scheme == "http") {
    proxy = env("HTTP_PROXY", "http_proxy");
  }
  // NO_PROXY is read only when there is a proxy to exempt from. Schemes other than http and https
  // never get a proxy.
  if (proxy.empty()) return "";
  if (NoProxyMatches(env("NO_PROXY", "no_proxy"), parts)) return "";
  return proxy;
}

// Shared ownership lets every asynchronous handler hold only a weak_ptr. When the HttpClient
// releases impl_, the pending handlers can no longer lock it and do nothing.
struct HttpClient::Impl : std::enable_shared_from_this<HttpClient::Impl> {
  // One per descriptor that libcurl asks to have watched. The armed flags keep at most one read
  // wait and one write wait pending at a time, and `closed` stops handlers that were already
  // queued from re-arming.
  struct Socket {
    explicit Socket(asio::io_context& ctx, curl_socket_t fd) : descriptor(ctx, fd) {}
    asio::posix::stream_descriptor descriptor;
    int want = 0;  // CURL_POLL_IN / OUT bits
    bool read_armed = false;
    bool write_armed = false;
    bool closed = false;
  };

  // State for one transfer, owned by `transfers` and passed to the body and header callbacks as
  // their user pointer.
  struct Transfer {
    FetchCallback done;
    std::string url;
    std::string body;
    size_t max_body = 0;
    bool too_large = false;
    std::string status_line;   // of the latest response
    bool final_headers = false;  // headers of a final (non-1xx) response are complete
    long header_status = 0;
    bool location = false;  // the latest response names a redirect target
    curl_slist* headers = nullptr;
    // libcurl writes its detailed error text here. An empty buffer means it left no text.
    char error[CURL_ERROR_SIZE] = {0};
    std::string proxy;
  };

  explicit Impl(IoLoop& l) : loop(l), timer(l.context()) {}

  // libcurl (and the TLS library behind it) is set up at the first fetch,
  // so a service that probes nothing does not carry it. Loop thread.
  Status EnsureMulti() {
    // After the first success every later call returns at once. After a failure `multi` stays
    // null, so the next fetch tries again through LoadCurl.
    if (multi != nullptr) return {};
    auto loaded = LoadCurl();
    if (!loaded) return std::unexpected(loaded.error());
    api = *loaded;
    multi = api->multi_init();
    // The callbacks are static, and this Impl is their user data. libcurl calls them from inside
    // multi_socket_action, which means on the loop thread.
    api->multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::OnSocket);
    api->multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    api->multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::OnTimer);
    api->multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    api->multi_setopt(multi, CURLMOPT_MAXCONNECTS, 100L);
    return {};
  }

  // Every handle is taken out of the multi before multi_cleanup. Transfers that were still running
  // are freed without calling their callbacks.
  ~Impl() {
    if (multi == nullptr) return;
    for (auto& [easy, transfer] : transfers) {
      api->multi_remove_handle(multi, easy);
      api->easy_cleanup(easy);
      api->slist_free_all(transfer->headers);
    }
    transfers.clear();
    api->multi_cleanup(multi);
    for (auto& [fd, s] : sockets) {
      s->closed = true;
      boost::system::error_code ec;
      s->descriptor.cancel(ec);
      (void)s->descriptor.release();
    }
  }

  // Loop thread.
  void Start(FetchRequest request, FetchCallback done) {
    // The URL and scheme are checked before EnsureMulti, so a rejected URL never causes libcurl to
    // be loaded.
    if (auto problem = UrlProblem(request.url)) {
      return done(std::unexpected(FetchError{FetchError::Kind::kBadUrl, *problem, ""}));
    }
    const std::string scheme = SchemeOf(request.url);
    if (scheme != "http" && scheme != "https") {
      return done(std::unexpected(FetchError{
          FetchError::Kind::kTransport,
          "Get \"" + request.url + "\": unsupported protocol scheme \"" + scheme + "\"", ""}));
    }

    if (auto ready = EnsureMulti(); !ready) {
      return done(std::unexpected(FetchError{FetchError::Kind::kTransport,
                                             "Get \"" + request.url + "\": " + ready.error().message, ""}));
    }
    CURL* easy = api->easy_init();
    auto t = std::make_unique<Transfer>();
    t->done = std::move(done);
    t->url = request.url;
    t->max_body = request.max_body_bytes;
    // std::getenv is passed in as the lookup. The same rules are tested with a fake lookup in the
    // tests.
    t->proxy = ProxyForUrl(request.url, [](const char* name) { return std::getenv(name); });

    api->easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // The Transfer pointer is handed to libcurl in three places: as private data, and as user data
    // for the body and header callbacks.
    api->easy_setopt(easy, CURLOPT_PRIVATE, t.get());
    api->easy_setopt(easy, CURLOPT_ERRORBUFFER, t->error);
    api->easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
    api->easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
    api->easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
    api->easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
    api->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    api->easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    api->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    api->easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api->easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
    api->easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    api->easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    api->easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    // The connect phase is capped at 30 s inside the whole-transfer timeout. For example, a 60000
    // ms timeout gives 30000 ms, and a 5000 ms timeout gives 5000 ms.
    api->easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min<long long>(request.timeout.count(), 30000)));
    api->easy_setopt(easy, CURLOPT_MAXAGE_CONN, 90L);
    api->easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    // A small receive buffer per transfer: hundreds of probes wait at once.
    api->easy_setopt(easy, CURLOPT_BUFFERSIZE, 4096L);
    // The environment is read here, by our rules, never by libcurl itself.
    api->easy_setopt(easy, CURLOPT_PROXY, t->proxy.c_str());
    // A bound of 0 means no limit, both here and in OnBody.
    if (request.max_body_bytes > 0) {
      api->easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
    }
    // No Accept header of curl's own; the caller's headers as given.
    t->headers = api->slist_append(t->headers, "Accept:");
    for (const auto& h : request.headers) {
      t->headers = api->slist_append(t->headers, (h.name + ": " + h.value).c_str());
    }
    api->easy_setopt(easy, CURLOPT_HTTPHEADER, t->headers);

    // The transfer is in the map before the handle is added, so Finish can always find it by its
    // easy handle.
    transfers.emplace(easy, std::move(t));
    api->multi_add_handle(multi, easy);
  }

  // Returning anything other than `len` makes libcurl abort the transfer. Example: with max_body
  // 1024 and 1000 bytes already held, a 100-byte chunk makes 1100 > 1024, so too_large is set and
  // the transfer stops.
  static size_t OnBody(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    if (t->max_body > 0 && t->body.size() + len > t->max_body) {
      t->too_large = true;
      return 0;  // aborts the transfer
    }
    t->body.append(data, len);
    return len;
  }

  // Called once for each header line of every response, including 1xx responses and the redirects
  // that are followed. A status line resets the state kept for the previous response.
  static size_t OnHeader(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
      t->status_line = Trim(line);
      t->final_headers = false;
      t->location = false;
      t->header_status = 0;
      const size_t sp = t->status_line.find(' ');
      // The number after the first space is the status. "HTTP/1.1 302 Found" gives 302, and
      // "HTTP/2 200" gives 200.
      if (sp != std::string::npos) t->header_status = std::atol(t->status_line.c_str() + sp + 1);
    } else if (line.size() > 9 && Lower(line.substr(0, 9)) == "location:") {
      t->location = true;
    } else if (line.size() > 15 && Lower(line.substr(0, 15)) == "content-length:") {
      // Room for the whole body at once (within the bound), not by doubling.
      const long long length = std::atoll(std::string(line.substr(15)).c_str());
      // Space is reserved only for a positive length within the bound, so a large declared length
      // cannot force a large allocation.
      if (length > 0 && t->max_body > 0 && static_cast<size_t>(length) <= t->max_body) {
        t->body.reserve(static_cast<size_t>(length));
      }
    } else if (Trim(line).empty() && t->header_status >= 200) {
      // A redirect that will be followed is not the final response.
      const bool redirect = t->location && (t->header_status == 301 || t->header_status == 302 ||
                                            t->header_status == 303 || t->header_status == 307 ||
                                            t->header_status == 308);
      t->final_headers = !redirect;
    }
    return len;
  }

  // A descriptor is registered the first time libcurl reports it. Each later report replaces the
  // wanted bits, and Arm adds a wait for any bit that does not have one.
  static int OnSocket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto* self = static_cast<Impl*>(user);
    if (what == CURL_POLL_REMOVE) {
      self->Forget(fd);
      return 0;
    }
    auto it = self->sockets.find(fd);
    if (it == self->sockets.end()) {
      it = self->sockets.emplace(fd, std::make_shared<Socket>(self->loop.context(), fd)).first;
    }
    it->second->want = what;
    self->Arm(fd, it->second);
    return 0;
  }

  static int OnTimer(CURLM*, long timeout_ms, void* user) {
    auto* self = static_cast<Impl*>(user);
    // A negative timeout means no timer is needed. A timeout of 0 asks for an action as soon as
    // the loop runs the handler.
    if (timeout_ms < 0) {
      self->timer.cancel();
      return 0;
    }
    // Setting a new expiry aborts any pending wait. That handler then gets an error code and
    // returns, so only one timeout action is ever pending.
    self->timer.expires_after(std::chrono::milliseconds(timeout_ms));
    std::weak_ptr<Impl> weak = self->weak_from_this();
    self->timer.async_wait([weak](const boost::system::error_code& ec) {
      if (ec) return;
      if (auto impl = weak.lock()) impl->Action(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  void Forget(curl_socket_t fd) {
    auto it = sockets.find(fd);
    if (it == sockets.end()) return;
    auto s = it->second;
    sockets.erase(it);
    // `closed` is set before cancel, so a handler that is already queued sees it and neither acts
    // nor re-arms.
    s->closed = true;
    boost::system::error_code ec;
    s->descriptor.cancel(ec);
    // libcurl owns the descriptor and closes it itself.
    (void)s->descriptor.release();
  }

  // The waits are one-shot. Each handler clears its armed flag, drives libcurl, and re-arms while
  // the socket is open. The handler keeps `s` alive after Forget has erased it from the map.
  void Arm(curl_socket_t fd, const std::shared_ptr<Socket>& s) {
    std::weak_ptr<Impl> weak = weak_from_this();
    if ((s->want & CURL_POLL_IN) && !s->read_armed) {
      s->read_armed = true;
      s->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                               [weak, s, fd](const boost::system::error_code& ec) {
                                 s->read_armed = false;
                                 if (ec || s->closed) return;
                                 if (auto impl = weak.lock()) {
                                   impl->Action(fd, CURL_CSELECT_IN);
                                   if (!s->closed) impl->Arm(fd, s);
                                 }
                               });
    }
    if ((s->want & CURL_POLL_OUT) && !s->write_armed) {
      s->write_armed = true;
      s->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                               [weak, s, fd](const boost::system::error_code& ec) {
                                 s->write_armed = false;
                                 if (ec || s->closed) return;
                                 if (auto impl = weak.lock()) {
                                   impl->Action(fd, CURL_CSELECT_OUT);
                                   if (!s->closed) impl->Arm(fd, s);
                                 }
                               });
    }
  }

  // After each socket event or timeout, finished transfers are collected at once.
  void Action(curl_socket_t fd, int events) {
    int running = 0;
    api->multi_socket_action(multi, fd, events, &running);
    Finish();
  }

  // Each finished handle is removed from the multi before it is freed. The Transfer is taken out
  // of the map before its callback runs. A handle with no Transfer is just cleaned up.
  void Finish() {
    int left = 0;
    while (CURLMsg* msg = api->multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode code = msg->data.result;
      auto it = transfers.find(easy);
      api->multi_remove_handle(multi, easy);
      if (it == transfers.end()) {
        api->easy_cleanup(easy);
        continue;
      }
      std::unique_ptr<Transfer> t = std::move(it->second);
      transfers.erase(it);
      long status = 0;
      api->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      api->easy_cleanup(easy);
      api->slist_free_all(t->headers);
      t->headers = nullptr;
      Complete(*t, code, status);
    }
  }

  static std::string StatusText(const Transfer& t, long status) {
    // "HTTP/1.1 404 Not Found" -> "404 Not Found"
    const size_t sp = t.status_line.find(' ');
    std::string text = sp == std::string::npos ? "" : t.status_line.substr(sp + 1);
    if (text.find(' ') == std::string::npos) {
      const char* reason = ReasonPhrase(status);
      text = std::to_string(status) + (*reason ? std::string(" ") + reason : "");
    }
    return text;
  }

  // The checks run in order. On success the status decides between a response and kBadStatus.
  // Otherwise an overrun, then complete final headers, then a malformed URL are checked, and
  // anything left is a transport failure, which includes too many redirects.
  void Complete(Transfer& t, CURLcode code, long status) {
    // The range is inclusive at both ends, so a 400 response still counts as accepted.
    const bool accepted = status >= 200 && status <= 400;
    if (code == CURLE_OK) {
      if (!accepted) {
        return t.done(std::unexpected(FetchError{FetchError::Kind::kBadStatus, "", StatusText(t, status)}));
      }
      return t.done(FetchResponse{status, StatusText(t, status), std::move(t.body)});
    }
    // libcurl's detailed buffer is preferred. The generic text for the code is used only when the
    // buffer is empty.
    std::string why = t.error[0] != '\0' ? std::string(t.error) : api->easy_strerror(code);
    if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      // A page over the size bound counts as a body that could not be read.
      const long seen = status != 0 ? status : t.header_status;
      if (seen < 200 || seen > 400) {
        return t.done(std::unexpected(FetchError{FetchError::Kind::kBadStatus, "", StatusText(t, seen)}));
      }
      return t.done(std::unexpected(FetchError{
          FetchError::Kind::kBody, "response body larger than " + std::to_string(t.max_body) + " bytes", ""}));
    }
    if (t.final_headers) {
      // The response itself came; only its body could not be read.
      if (!accepted) {
        return t.done(std::unexpected(FetchError{FetchError::Kind::kBadStatus, "", StatusText(t, status)}));
      }
      return t.done(std::unexpected(FetchError{FetchError::Kind::kBody, why, ""}));
    }
    if (code == CURLE_URL_MALFORMAT) {
      return t.done(std::unexpected(
          FetchError{FetchError::Kind::kBadUrl, "parse \"" + t.url + "\": " + why, ""}));
    }
    t.done(std::unexpected(FetchError{FetchError::Kind::kTransport, "Get \"" + t.url + "\": " + why, ""}));
  }

  // Four members are shared by all transfers: one multi handle, one timer and one socket map. The
  // transfers map owns each Transfer, keyed by its easy handle.
  IoLoop& loop;
  const CurlApi* api = nullptr;  // set with `multi`
  CURLM* multi = nullptr;
  asio::steady_timer timer;
  std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers;
};

HttpClient::HttpClient(IoLoop& loop) : impl_(std::make_shared<Impl>(loop)) {}

// Handlers hold only weak references. Once impl_ is released and no handler is running, Impl's
// destructor runs and the callbacks of unfinished transfers are dropped.
HttpClient::~HttpClient() = default;

// Fetch may be called from any thread, because all the work is posted to the loop. If the client
// is gone before the posted task runs, `done` is never called.
void HttpClient::Fetch(FetchRequest request, FetchCallback done) {
  std::weak_ptr<Impl> weak = impl_;
  asio::post(impl_->loop.context(), [weak, request = std::move(request), done = std::move(done)]() mutable {
    if (auto impl = weak.lock()) impl->Start(std::move(request), std::move(done));
  });
}

}  // namespace pagetally::net
