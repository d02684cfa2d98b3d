// Beast-based HTTP/1.x server.
#include "net/http_server.h"

#include <utility>  // must precede Asio

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "log/logger.h"

namespace pagetally::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Go-style lower-case system error text ("address already in use").
std::string LowerErrorText(const boost::system::error_code& ec) {
  // ec.message() gives the platform text, e.g. "Address already in use"; only its first character
  // is lowered, giving "address already in use".
  std::string text = ec.message();
  // The character goes through unsigned char because tolower on a negative char value is
  // undefined.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// Splits "host:port" at its last colon; the host may be a bracketed IPv6
// literal.
Result<std::pair<std::string, unsigned short>> SplitHostPort(const std::string& address) {
  // Every format error below repeats the whole address; only the port error names the port text
  // instead.
  const auto fail = [&](std::string_view why) {
    return Fail("listen tcp " + address + ": address " + address + ": " + std::string(why));
  };
  // Splitting at the last colon turns "[::1]:80" into "[::1]" and "80"; an address with no colon
  // at all fails here.
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) return fail("missing port in address");
  std::string host = address.substr(0, colon);
  const std::string port_text = address.substr(colon + 1);
  // A bracketed host loses its brackets, so "[::1]" becomes "::1"; "[::1" with no closing bracket
  // fails.
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') return fail("missing ']' in address");
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return fail("too many colons in address");
  }
  unsigned port = 0;
  const char* end = port_text.data() + port_text.size();
  // from_chars takes plain decimal digits only, so "+80" or " 80" fail here.
  auto [p, ec] = std::from_chars(port_text.data(), end, port);
  // The port text must be non-empty, fully consumed and at most 65535: "80x" stops early and fails
  // p != end, and "70000" fails the range check.
  if (port_text.empty() || ec != std::errc() || p != end || port > 65535) {
    return Fail("listen tcp " + address + ": address " + port_text + ": invalid port");
  }
  // Port 0 passes, which lets the system pick a port; ListenAndServe later reads the real one
  // back.
  return std::make_pair(std::move(host), static_cast<unsigned short>(port));
}

// "Mon, 02 Jan 2006 15:04:05 GMT", refreshed at most once a second.
const std::string& DateHeader() {
  // thread_local lets each thread keep its own copy without a lock; the returned reference stays
  // valid until the same thread calls again in a later second.
  thread_local std::time_t cached_at = 0;
  thread_local std::string cached;
  const std::time_t now = std::time(nullptr);
  // The string is rebuilt only when the second changes; every call within one second gets the same
  // text.
  if (now != cached_at) {
    std::tm tm;
    // gmtime_r fills the caller's tm instead of a shared static buffer.
    gmtime_r(&now, &tm);
    char buf[64];
    // strftime returns 0 if the text does not fit; this format yields 29 characters, well inside
    // 64.
    const size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cached.assign(buf, n);
    cached_at = now;
  }
  return cached;
}

// Declared early so ServerState can hold Session pointers before Session is defined.
class Session;

// How long, and how many bytes at most, a connection is read and dropped
// after an early error answer.
constexpr std::chrono::milliseconds kLingerTime{500};
// Drain closes once more than this many bytes were discarded, even if linger time remains.
constexpr size_t kLingerBytes = 4 * 1024 * 1024;

}  // namespace

// Everything the sessions share with the server. Sessions hold it by
// shared_ptr, so a reply that arrives after the server object is gone finds
// valid state.
namespace detail {
// Held by shared_ptr from the HttpServer, every session, accept handlers and posted shutdown
// tasks, so whichever finishes last frees it.
struct ServerState : std::enable_shared_from_this<ServerState> {
  // ListenAndServe moves kNew to kServing, Shutdown moves either to kClosed; a kClosed state makes
  // a later ListenAndServe return at once.
  enum class Phase { kNew, kServing, kClosed };

  // Acceptor and retry timer are bound to the loop's io context, so their handlers run on whatever
  // thread runs that context.
  ServerState(IoLoop& l, std::string a, Handler h, ServerLimits lim)
      : loop(l), address(std::move(a)), handler(std::move(h)), limits(lim),
        acceptor(l.context()), retry_timer(l.context()) {}

  void Accept();
  void BeginShutdown();
  void CutAll();
  void SessionEnded(Session* s);

  IoLoop& loop;
  const std::string address;
  const Handler handler;
  const ServerLimits limits;
  tcp::acceptor acceptor;
  asio::steady_timer retry_timer;
  // Zero after a successful accept; after failures it goes 5ms and then doubles up to 1000ms.
  std::chrono::milliseconds accept_backoff{0};
  // Atomic because BoundPort may be read from another thread while ListenAndServe stores it.
  std::atomic<unsigned short> port{0};

  // Sessions may end on any thread (a handler may drop the last reference
  // to its session on a worker), so the table has a lock of its own.
  std::mutex sessions_mutex;
  // Keyed by raw pointer so a destructor, whose weak_ptr can no longer lock, can still erase
  // itself; weak values mean the table never keeps a session alive.
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;  // guarded by sessions_mutex
  // Collects strong references, under sessions_mutex, to the sessions that are still alive.
  std::vector<std::shared_ptr<Session>> LiveSessions();

  // Set by BeginShutdown; sessions read it to stop keep-alive and to close instead of waiting for
  // another request.
  std::atomic<bool> closing{false};

  // Shared between the caller of Shutdown and the loop thread.
  std::mutex mutex;
  std::condition_variable drained_cv;
  Phase phase = Phase::kNew;  // guarded by mutex
  // Becomes true once closing is set and the table is empty; Shutdown waits on drained_cv for it.
  bool drained = false;       // guarded by mutex
};
}  // namespace detail

namespace {

// One connection's request loop: WaitForRequest, ReadHeader, OnHeader, optionally a 100 Continue,
// ReadBody, Dispatch to the handler, then Write and back to WaitForRequest or Close. Read failures
// go to ReadFailed, which closes quietly or answers through SendError and LingerAndClose. Every
// async step captures self, so the session lives until its last pending operation or reply
// callback is gone.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<detail::ServerState> server, tcp::socket socket)
      : server_(std::move(server)), stream_(std::move(socket)) {}

  ~Session() {
    // The state outlives every session; the set is only touched on the loop
    // thread, and the last reference to a session is dropped there too.
    server_->SessionEnded(this);
  }

  // Must run after make_shared, since weak_from_this needs shared ownership. If the peer is
  // already gone, remote_endpoint fails and remote_ stays empty.
  void Start() {
    beast::error_code ec;
    const auto remote = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = remote.address().to_string() + ":" + std::to_string(remote.port());
    {
      std::lock_guard lock(server_->sessions_mutex);
      server_->sessions.emplace(this, weak_from_this());
    }
    WaitForRequest();
  }

  // True only while waiting for the first bytes of the next request; BeginShutdown closes only
  // sessions for which this holds.
  bool idle() const { return idle_; }

  // Shutdown errors are ignored; closing the stream cancels pending operations, whose handlers
  // then see an error and drop their reference.
  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

 private:
  // Waits for the first bytes of the next request; the connection counts as
  // idle meanwhile, and a shutdown closes it.
  void WaitForRequest() {
    // During shutdown a finished connection closes here rather than waiting for another request.
    if (server_->closing) return Close();
    // Bytes of a pipelined next request already sit in the buffer, so parsing starts at once
    // without an idle wait.
    if (buffer_.size() > 0) return ReadHeader();
    idle_ = true;
    // An expired idle timer makes the read fail, and the callback closes the connection.
    stream_.expires_after(server_->limits.idle_timeout);
    auto self = shared_from_this();
    // Reads at most 4096 bytes; they stay in buffer_ for the header parser that follows.
    stream_.async_read_some(buffer_.prepare(4096),
                            [self](beast::error_code ec, size_t n) {
                              self->idle_ = false;
                              if (ec) return self->Close();
                              self->buffer_.commit(n);
                              self->ReadHeader();
                            });
  }

  void ReadHeader() {
    idle_ = false;
    // Stamped after the first bytes arrive, so request_timeout in ReadBody counts header time too.
    request_started_ = std::chrono::steady_clock::now();
    // A fresh parser per request; its limits must be set before reading, since they apply while
    // parsing.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_->limits.max_header_bytes));
    parser_->body_limit(server_->limits.max_body_bytes);
    // header_timeout bounds only the header read; ReadBody sets its own expiry.
    stream_.expires_after(server_->limits.header_timeout);
    auto self = shared_from_this();
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return ReadFailed(ec);
    auto& req = parser_->get();
    // Nothing left to read, such as a request without a body, so the request goes straight to the
    // handler.
    if (parser_->is_done()) return Dispatch();
    // Only HTTP/1.1 or later gets the interim answer; an Expect on a 1.0 request is ignored and
    // the body is read directly.
    if (req.version() >= 11) {
      auto expect = req[bhttp::field::expect];
      if (beast::iequals(expect, "100-continue")) {
        auto self = shared_from_this();
        // Static storage keeps the buffer alive for the whole async write.
        static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        stream_.expires_after(server_->limits.write_timeout);
        // The interim status line is written raw, and the body is read only after it has gone out.
        asio::async_write(stream_, asio::buffer(kContinue),
                          [self](beast::error_code wec, size_t) {
                            if (wec) return self->Close();
                            self->ReadBody();
                          });
        return;
      }
    }
    ReadBody();
  }

  void ReadBody() {
    // Remaining request time, e.g. request_timeout 30s with 4s spent on headers leaves 26s for the
    // body.
    const auto left = server_->limits.request_timeout -
                      std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - request_started_);
    // A spent budget is clamped to 1ms, so the read times out almost at once.
    stream_.expires_after(std::max(left, std::chrono::milliseconds(1)));
    auto self = shared_from_this();
    // Continues with the same parser and buffer until the body is complete.
    bhttp::async_read(stream_, buffer_, *parser_, [self](beast::error_code ec, size_t) {
      if (ec) return self->ReadFailed(ec);
      self->Dispatch();
    });
  }

  void ReadFailed(beast::error_code ec) {
    // The parser's size limits become 431 and 413 answers instead of a plain 400.
    if (ec == bhttp::error::header_limit) return SendError(431, "Request Header Fields Too Large");
    if (ec == bhttp::error::body_limit) return SendError(413, "Request Entity Too Large");
    // Timeouts, a peer that closed or reset, and cancellation by Close end the connection without
    // an answer.
    if (ec == beast::error::timeout || ec == bhttp::error::end_of_stream ||
        ec == asio::error::eof || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset) {
      return Close();
    }
    // Anything else is a malformed request.
    SendError(400, "Bad Request");
  }

  // Answers a request that could not be read and closes the connection.
  void SendError(unsigned status, std::string_view text) {
    // Held by shared_ptr and captured in the completion handler so it outlives the async write;
    // version 1.1 is fixed because the request may not have parsed.
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>(
        static_cast<bhttp::status>(status), 11);
    res->set(bhttp::field::content_type, "text/plain; charset=utf-8");
    res->set(bhttp::field::connection, "close");
    res->body() = std::to_string(status) + " " + std::string(text);
    // Sets Content-Length from the body text.
    res->prepare_payload();
    stream_.expires_after(server_->limits.write_timeout);
    auto self = shared_from_this();
    bhttp::async_write(stream_, *res, [self, res](beast::error_code ec, size_t) {
      if (ec) return self->Close();
      self->LingerAndClose();
    });
  }

  // After an early answer the client may still be sending its request;
  // closing at once would reset the connection and lose the answer. So stop
  // sending, read and drop what still arrives for a short while, then close.
  void LingerAndClose() {
    beast::error_code ec;
    // Sends FIN after the answer while the receiving side stays open for Drain.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    linger_until_ = std::chrono::steady_clock::now() + kLingerTime;
    Drain();
  }

  // Each pass discards the buffer, reads up to 16384 bytes and counts them; it ends on the
  // deadline, on passing kLingerBytes, or on any read error including the client's EOF.
  void Drain() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        linger_until_ - std::chrono::steady_clock::now());
    // E.g. with 500ms linger and 300ms already passed, left is 200ms and becomes the read's
    // expiry.
    if (left.count() <= 0 || drained_ > kLingerBytes) return Close();
    stream_.expires_after(left);
    auto self = shared_from_this();
    // Only the byte count is kept, so the buffer never grows while draining.
    buffer_.consume(buffer_.size());
    stream_.async_read_some(buffer_.prepare(16384), [self](beast::error_code ec, size_t n) {
      if (ec) return self->Close();
      self->drained_ += n;
      self->Drain();
    });
  }

  void Dispatch() {
    // No timer while the handler works; handler time is not bounded here.
    stream_.expires_never();
    // release moves the message out; the parser is reset so the next request gets a fresh one.
    auto message = parser_->release();
    parser_.reset();
    // Beast derives keep-alive from the request version and its Connection header.
    keep_alive_ = message.keep_alive();
    head_ = message.method() == bhttp::verb::head;
    version_ = message.version();

    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.version = message.version();
    request.remote = remote_;
    std::string_view target = request.target;
    // An absolute-form target carries scheme and authority before the path.
    if (target.starts_with("http://") || target.starts_with("https://")) {
      const size_t slash = target.find('/', target.find("//") + 2);
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    // path runs up to the first '?', query is the rest without the '?'; with no '?' the query is
    // left as default.
    const size_t q = target.find('?');
    request.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) request.query = std::string(target.substr(q + 1));
    // Fields are copied in arrival order, with repeated names kept as separate entries.
    request.headers.reserve(std::distance(message.begin(), message.end()));
    for (const auto& field : message) {
      request.headers.push_back(Header{std::string(field.name_string()), std::string(field.value())});
    }
    request.body = std::move(message.body());

    // Set before calling the handler, because the handler may reply synchronously inside the call.
    awaiting_reply_ = true;
    auto self = shared_from_this();
    // May be called from any thread: off the loop thread it posts Write to the loop, so session
    // state is touched only there. Holding self keeps the session alive until the reply runs or is
    // dropped.
    Reply reply = [self](Response response) {
      auto& ctx = self->server_->loop.context();
      if (ctx.get_executor().running_in_this_thread()) {
        self->Write(std::move(response));
        return;
      }
      asio::post(ctx, [self, response = std::move(response)]() mutable {
        self->Write(std::move(response));
      });
    };
    // A throwing handler gets a 500; if it had already replied, Write sees awaiting_reply_ false
    // and drops the 500.
    try {
      server_->handler(request, std::move(reply));
    } catch (const std::exception& e) {
      log::Errorf("request handler failed: {}", e.what());
      Write(PlainError(500, "Internal Server Error"));
    }
  }

  void Write(Response response) {
    if (!awaiting_reply_) return;  // a second reply, or the connection is gone
    awaiting_reply_ = false;
    // A connection already closed, e.g. cut during shutdown, silently drops the response.
    if (!stream_.socket().is_open()) return;

    auto res = std::make_shared<bhttp::response<bhttp::string_body>>(
        static_cast<bhttp::status>(response.status), version_);
    bool has_date = false;
    // Handler headers go in as given, repeats kept; Date is added only when the handler set none,
    // in any case.
    for (auto& h : response.headers) {
      if (HeaderNameEquals(h.name, "Date")) has_date = true;
      res->insert(h.name, h.value);
    }
    if (!has_date) res->set(bhttp::field::date, DateHeader());
    // During shutdown keep-alive is turned off, so the connection closes after this response.
    const bool keep = keep_alive_ && !server_->closing;
    res->keep_alive(keep);
    res->body() = std::move(response.body);
    // Content-Length is computed from the full body before a HEAD body is cleared.
    res->prepare_payload();
    if (head_) {
      // Headers only, with the length the body would have had.
      const size_t length = res->body().size();
      res->body().clear();
      // No Content-Length for 1xx, 204 or 304; e.g. a HEAD answered 200 with a 120-byte body sends
      // Content-Length: 120 and no body.
      if (response.status >= 200 && response.status != 204 && response.status != 304) {
        res->content_length(length);
      }
    }
    stream_.expires_after(server_->limits.write_timeout);
    auto self = shared_from_this();
    bhttp::async_write(stream_, *res, [self, res, keep](beast::error_code ec, size_t) {
      // Closes on a write error or a non-keep-alive response; otherwise waits for the next
      // request.
      if (ec || !keep) return self->Close();
      self->WaitForRequest();
    });
  }

  std::shared_ptr<detail::ServerState> server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::chrono::steady_clock::time_point request_started_;
  std::chrono::steady_clock::time_point linger_until_;
  size_t drained_ = 0;
  std::string remote_;
  unsigned version_ = 11;
  bool keep_alive_ = false;
  bool head_ = false;
  bool idle_ = false;
  bool awaiting_reply_ = false;
};

}  // namespace

void detail::ServerState::Accept() {
  // One accept is pending at a time; each success re-arms it, and the new socket is bound to the
  // loop's context.
  acceptor.async_accept(
      loop.context(),
      [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
        // Cancellation or an acceptor closed by BeginShutdown ends the accept chain.
        if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
        if (ec) {
          // Out of descriptors and the like: back off instead of spinning.
          self->accept_backoff = self->accept_backoff.count() == 0
                                     ? std::chrono::milliseconds(5)
                                     : std::min(self->accept_backoff * 2, std::chrono::milliseconds(1000));
          log::Errorf("http: Accept error: {}; retrying in {}ms", ec.message(),
                      self->accept_backoff.count());
          self->retry_timer.expires_after(self->accept_backoff);
          // BeginShutdown cancels the timer, and the resulting error ends the retries.
          self->retry_timer.async_wait([self](beast::error_code wec) {
            if (!wec) self->Accept();
          });
          return;
        }
        self->accept_backoff = std::chrono::milliseconds(0);
        beast::error_code nodelay_ec;
        // Disables Nagle's algorithm; a failure to set it is ignored.
        socket.set_option(tcp::no_delay(true), nodelay_ec);
        // After Start, only the session's pending operations hold it.
        std::make_shared<Session>(self, std::move(socket))->Start();
        self->Accept();
      });
}

// Called from Session's destructor; it signals drained only once closing is set and the table is
// empty.
void detail::ServerState::SessionEnded(Session* s) {
  bool now_empty;
  {
    std::lock_guard lock(sessions_mutex);
    sessions.erase(s);
    now_empty = sessions.empty();
  }
  // closing is read outside mutex; drained and its notification are under mutex so the waiting
  // Shutdown cannot miss them.
  if (closing && now_empty) {
    std::lock_guard lock(mutex);
    drained = true;
    drained_cv.notify_all();
  }
}

std::vector<std::shared_ptr<Session>> detail::ServerState::LiveSessions() {
  std::vector<std::shared_ptr<Session>> live;
  std::lock_guard lock(sessions_mutex);
  live.reserve(sessions.size());
  for (auto& [ptr, weak] : sessions) {
    if (auto s = weak.lock()) live.push_back(std::move(s));
  }
  return live;
}

// Runs on the loop thread, posted by Shutdown. closing is set first, so a busy session that later
// finishes closes itself in WaitForRequest instead of waiting again.
void detail::ServerState::BeginShutdown() {
  closing = true;
  beast::error_code ec;
  acceptor.close(ec);
  retry_timer.cancel();
  {
    // Strong references are copied out so Close runs outside sessions_mutex; the block drops them
    // before the emptiness check.
    auto live = LiveSessions();
    for (auto& s : live) {
      if (s->idle()) s->Close();
    }
  }
  bool empty;
  {
    std::lock_guard lock(sessions_mutex);
    empty = sessions.empty();
  }
  // With no session left, drained is signalled here; otherwise the last SessionEnded does it.
  if (empty) {
    std::lock_guard lock(mutex);
    drained = true;
    drained_cv.notify_all();
  }
}

void detail::ServerState::CutAll() {
  // Closes every live session, busy or idle, used after the deadline passes.
  for (auto& s : LiveSessions()) s->Close();
}

HttpServer::HttpServer(IoLoop& loop, std::string address, Handler handler, ServerLimits limits)
    : state_(std::make_shared<detail::ServerState>(loop, std::move(address), std::move(handler), limits)) {}

HttpServer::~HttpServer() = default;

const std::string& HttpServer::address() const { return state_->address; }

// 0 until ListenAndServe has bound the listener.
unsigned short HttpServer::BoundPort() const { return state_->port.load(); }

Status HttpServer::ListenAndServe() {
  detail::ServerState& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    // A server already serving or shut down returns success without listening.
    if (s.phase != detail::ServerState::Phase::kNew) return {};
  }
  auto split = SplitHostPort(s.address);
  if (!split) return std::unexpected(split.error());
  const auto& [host, port] = *split;

  const std::string context = "listen tcp " + s.address + ": ";
  tcp::endpoint endpoint;
  beast::error_code ec;
  // An empty host binds the IPv6 wildcard, which accepts IPv4 as well once v6_only is cleared
  // below.
  if (host.empty()) {
    endpoint = tcp::endpoint(tcp::v6(), port);
  } else {
    // An address literal is tried first; otherwise a synchronous name lookup runs and its first
    // result is used.
    auto addr = asio::ip::make_address(host, ec);
    if (!ec) {
      endpoint = tcp::endpoint(addr, port);
    } else {
      tcp::resolver resolver(s.loop.context());
      auto results = resolver.resolve(host, std::to_string(port), ec);
      if (ec || results.empty()) {
        return Fail(context + "lookup " + host + ": " + (ec ? LowerErrorText(ec) : "no such host"));
      }
      endpoint = results.begin()->endpoint();
    }
  }

  // Every failure after open closes the acceptor so the IPv4 fallback can open it again; a
  // reuse_address error is overwritten by bind and so ignored.
  auto open = [&](const tcp::endpoint& ep) -> Status {
    beast::error_code e;
    s.acceptor.open(ep.protocol(), e);
    if (e) return Fail(context + "socket: " + LowerErrorText(e));
    s.acceptor.set_option(asio::socket_base::reuse_address(true), e);
    // Dual stack only for the empty host; an explicit IPv6 literal keeps the system default.
    if (ep.address().is_v6() && host.empty()) {
      s.acceptor.set_option(asio::ip::v6_only(false), e);
    }
    s.acceptor.bind(ep, e);
    if (e) {
      beast::error_code ignored;
      s.acceptor.close(ignored);
      return Fail(context + "bind: " + LowerErrorText(e));
    }
    s.acceptor.listen(asio::socket_base::max_listen_connections, e);
    if (e) {
      beast::error_code ignored;
      s.acceptor.close(ignored);
      return Fail(context + "listen: " + LowerErrorText(e));
    }
    return {};
  };

  Status opened = open(endpoint);
  // Retries on the IPv4 wildcard only for an empty host; an explicit host fails outright.
  if (!opened && host.empty()) {
    // No IPv6 on this machine: all IPv4 interfaces instead.
    opened = open(tcp::endpoint(tcp::v4(), port));
  }
  if (!opened) return opened;
  // The actual bound port, e.g. the one the system picked when port 0 was asked for.
  s.port = s.acceptor.local_endpoint(ec).port();

  {
    std::lock_guard lock(s.mutex);
    // Shutdown set kClosed while the listener was opening; nothing is served.
    if (s.phase != detail::ServerState::Phase::kNew) {
      // Shut down while we were opening the listener.
      s.acceptor.close(ec);
      return {};
    }
    s.phase = detail::ServerState::Phase::kServing;
  }
  // Accept is queued before run starts. The work guard keeps run from returning when no work is
  // pending, so only Shutdown's stop ends it.
  s.Accept();
  auto guard = asio::make_work_guard(s.loop.context());
  s.loop.context().run();
  return {};
}

Status HttpServer::Shutdown(std::chrono::steady_clock::time_point deadline) {
  detail::ServerState& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    // No loop is running, so there is nothing to drain; marking kClosed makes a later
    // ListenAndServe return at once.
    if (s.phase != detail::ServerState::Phase::kServing) {
      s.phase = detail::ServerState::Phase::kClosed;
      return {};
    }
    s.phase = detail::ServerState::Phase::kClosed;
  }
  auto state = state_;
  // Posted because the acceptor and sessions are handled on the loop thread.
  asio::post(s.loop.context(), [state] { state->BeginShutdown(); });

  bool drained;
  {
    std::unique_lock lock(s.mutex);
    // wait_until returns the predicate's value, so false means the deadline passed with
    // connections still open.
    drained = s.drained_cv.wait_until(lock, deadline, [&] { return s.drained; });
  }
  if (!drained) {
    // Cut whatever is left and give the loop a moment to finish that.
    struct Cut {
      std::mutex mutex;
      std::condition_variable cv;
      bool done = false;
    };
    // Shared with the posted task so it stays valid if that task runs after Shutdown has stopped
    // waiting.
    auto cut = std::make_shared<Cut>();
    asio::post(s.loop.context(), [state, cut] {
      state->CutAll();
      std::lock_guard lock(cut->mutex);
      cut->done = true;
      cut->cv.notify_all();
    });
    std::unique_lock lock(cut->mutex);
    // Waits at most 200ms for the cut to finish.
    cut->cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return cut->done; });
  }
  // Makes run in ListenAndServe return despite the work guard; handlers still queued are not run.
  s.loop.context().stop();
  if (!drained) return Fail("context deadline exceeded");
  return {};
}

}  // namespace pagetally::net
