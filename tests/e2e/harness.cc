/*
 * Harness for end-to-end runs. It starts the binary as a child process with its output captured to
 * files, talks HTTP/1.1 to it over loopback, and serves pages to it from an in-process server.
 * Process records stdout and stderr in a private directory, and its waits poll those files and a
 * non-blocking waitpid. Http and HttpConnection build requests with SerializeRequest and parse
 * answers with ReadResponse, which keeps bytes read past one answer in a carry-over buffer for the
 * next. Service combines a TempDir, FreePort and Process. PageServer runs an accept thread plus
 * one thread per connection, sharing pages_, seen_, open_fds_ and threads_ under mutex_.
 */
#include "tests/e2e/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

extern char** environ;

namespace pagetally::e2e {

namespace fs = std::filesystem;

namespace {

// ASCII case-insensitive equality. Strings of different length never match. The unsigned char cast
// keeps tolower away from negative values.
bool IEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Strips trailing spaces, tabs and the '\r' that getline leaves on CRLF lines, then leading spaces
// and tabs.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// send may write only part of the data, so the loop continues from `done`. MSG_NOSIGNAL turns a
// closed peer into an error return instead of SIGPIPE. EINTR retries.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads into `buffer` until `done(buffer)` or the deadline; false on
// timeout, close or error (`closed` tells which).
bool ReadUntil(int fd, std::string& buffer, const std::function<bool(const std::string&)>& done,
               std::chrono::steady_clock::time_point deadline, bool* closed) {
  char chunk[16384];
  *closed = false;
  // The predicate is tested before any read, so bytes left in `buffer` by an earlier call can
  // satisfy it at once.
  while (!done(buffer)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // The poll timeout is the time left, recomputed on each pass, so repeated partial reads never
    // extend the wait past the deadline.
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // recv returning 0 is an orderly close. Any other error that is not EINTR is also reported as
    // closed.
    if (n <= 0) {
      *closed = true;
      return false;
    }
    buffer.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

int ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Caller headers keep their order and casing. Host, Content-Length and Connection are added only
// when the caller did not give them. A POST with an empty body gets "Content-Length: 0", and
// one-shot requests get "Connection: close".
std::string SerializeRequest(const HttpRequest& request, bool keep_alive) {
  std::string out = request.method + " " + request.target + " " + request.version + "\r\n";
  bool has_host = false, has_length = false, has_connection = false;
  for (const auto& [name, value] : request.headers) {
    has_host = has_host || IEquals(name, "Host");
    has_length = has_length || IEquals(name, "Content-Length");
    has_connection = has_connection || IEquals(name, "Connection");
    out += name + ": " + value + "\r\n";
  }
  if (!has_host) out += "Host: 127.0.0.1\r\n";
  if (!has_length && (!request.body.empty() || request.method == "POST")) {
    out += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  }
  if (!has_connection && !keep_alive) out += "Connection: close\r\n";
  out += "\r\n";
  out += request.body;
  return out;
}

// Parses one answer out of `buffer`, reading more from `fd` as needed.
HttpResponse ReadResponse(int fd, std::string& buffer, std::chrono::milliseconds timeout, bool head) {
  HttpResponse res;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool closed = false;
  if (!ReadUntil(fd, buffer, [](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; },
                 deadline, &closed)) {
    res.error = closed ? "connection closed before the answer" : "timed out waiting for the answer";
    return res;
  }
  const size_t header_end = buffer.find("\r\n\r\n");
  std::istringstream head_stream(buffer.substr(0, header_end));
  // Drops the head and its blank line, leaving any body bytes already received at the front of the
  // buffer.
  buffer.erase(0, header_end + 4);
  std::string line;
  std::getline(head_stream, line);
  line = Trim(line);
  {
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.find(' ', sp1 + 1);
    // For "HTTP/1.1 200 OK", the status is the text between the two spaces. With no reason phrase,
    // sp2 is npos, the substring runs to the end giving "200", and reason stays empty.
    res.status = std::atoi(line.substr(sp1 + 1, sp2 - sp1 - 1).c_str());
    if (sp2 != std::string::npos) res.reason = line.substr(sp2 + 1);
  }
  std::optional<size_t> length;
  bool chunked = false;
  while (std::getline(head_stream, line)) {
    line = Trim(line);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::string value = Trim(line.substr(colon + 1));
    if (IEquals(name, "Content-Length")) length = std::strtoull(value.c_str(), nullptr, 10);
    if (IEquals(name, "Transfer-Encoding") && value.find("chunked") != std::string::npos) chunked = true;
    res.headers.emplace_back(std::move(name), std::move(value));
  }
  // HEAD answers and 1xx, 204 and 304 answers carry no body, so none is read even if
  // Content-Length is present.
  if (head || res.status == 204 || res.status == 304 || (res.status >= 100 && res.status < 200)) {
    return res;
  }
  // Chunked framing wins over Content-Length. Each chunk is a hex size line, then that many bytes
  // and a CRLF. Example: "5\r\nhello\r\n0\r\n\r\n" yields "hello", and the size-0 chunk consumes
  // the final CRLF.
  if (chunked) {
    for (;;) {
      if (!ReadUntil(fd, buffer, [](const std::string& b) { return b.find("\r\n") != std::string::npos; },
                     deadline, &closed)) {
        res.error = "incomplete chunked body";
        return res;
      }
      const size_t eol = buffer.find("\r\n");
      const size_t size = std::strtoull(buffer.substr(0, eol).c_str(), nullptr, 16);
      buffer.erase(0, eol + 2);
      if (!ReadUntil(fd, buffer, [&](const std::string& b) { return b.size() >= size + 2; }, deadline,
                     &closed)) {
        res.error = "incomplete chunk";
        return res;
      }
      res.body.append(buffer, 0, size);
      buffer.erase(0, size + 2);
      if (size == 0) return res;
    }
  }
  // On a short body, the error is set but the bytes that did arrive are still returned.
  if (length) {
    if (!ReadUntil(fd, buffer, [&](const std::string& b) { return b.size() >= *length; }, deadline,
                   &closed)) {
      res.error = "incomplete body";
    }
    res.body = buffer.substr(0, std::min(*length, buffer.size()));
    buffer.erase(0, res.body.size());
    return res;
  }
  // Without framing, the body is everything received until close or the deadline. A timeout here
  // ends the body without an error.
  ReadUntil(fd, buffer, [](const std::string&) { return false; }, deadline, &closed);
  res.body = std::move(buffer);
  buffer.clear();
  return res;
}

std::string Gzip(const std::string& data) {
  z_stream zs{};
  // windowBits 31 (15 + 16) selects the gzip wrapper instead of zlib.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // Sized from deflateBound plus a margin, so a single Z_FINISH call completes. total_out then
  // trims the unused space.
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace

std::string BinaryPath() {
  // The PAGETALLY_BINARY environment variable takes precedence over the compiled-in path.
  if (const char* p = std::getenv("PAGETALLY_BINARY")) return p;
  return PAGETALLY_BINARY_PATH;
}

fs::path SourceDir() { return PAGETALLY_SOURCE_PATH; }

TempDir::TempDir() {
  std::random_device rd;
  // create_directory returns false when the name already exists, so a clash just tries another
  // random name. After 100 failures the run aborts.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() / ("pagetally-e2e-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
  std::abort();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  fs::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  const fs::path p = path_ / name;
  // Parent directories are created, so names such as "log/x" work. An existing file is truncated
  // and rewritten.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p.string();
}

std::string ReadFile(const fs::path& path) {
  // A missing or unreadable file reads as an empty string, and many callers rely on that.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Finds the marker line, then the next ``` fence, and returns the lines from after the fence up to
// the closing "\n```", including the last newline. Example: "```yaml\nport: 1\n```" gives "port:
// 1\n". It returns "" when the marker or either fence is absent.
std::string ReadmeExample(const std::string& name) {
  const std::string readme = ReadFile(SourceDir() / "README.md");
  const std::string marker = "<!-- example: " + name + " -->\n";
  const size_t at = readme.find(marker);
  if (at == std::string::npos) return "";
  const size_t fence = readme.find("```", at + marker.size());
  if (fence == std::string::npos) return "";
  const size_t body = readme.find('\n', fence) + 1;
  const size_t end = readme.find("\n```", body);
  if (end == std::string::npos) return "";
  return readme.substr(body, end + 1 - body);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement containing `from` is not
  // rescanned. Example: ("aa", "a", "ba") gives "baba".
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

Process::Process(const std::string& program, Options options) {
  // The pid separates concurrent test processes, and the counter separates children of one
  // process.
  static std::atomic<int> counter{0};
  dir_ = fs::temp_directory_path() /
         ("pagetally-proc-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::create_directories(dir_);
  out_path_ = dir_ / "stdout";
  err_path_ = dir_ / "stderr";

  // Everything the child needs is prepared before fork: the test process
  // has threads, so the child may only make async-signal-safe calls.
  std::vector<std::string> argv_store;
  // argv[0] is the program path unless the options give another.
  argv_store.push_back(options.argv0.empty() ? program : options.argv0);
  for (auto& a : options.args) argv_store.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The environment is the current one, then unset_env is removed, then options.env is applied. An
  // explicit entry therefore wins even for a name that is also listed to unset.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    const size_t eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& name : options.unset_env) env.erase(name);
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_store;
  for (const auto& [k, v] : env) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Computed before fork so that the child only passes ready pointers to system calls.
  const std::string out = out_path_.string(), err = err_path_.string();
  const std::string cwd = options.cwd.string();
  pid_ = ::fork();
  if (pid_ < 0) std::abort();
  if (pid_ == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    // 127 tells the parent that setup or exec failed in the child.
    if (o < 0 || e < 0 || in < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    // Signals blocked or ignored by the test runner must not leak into the
    // child.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    // An empty cwd keeps the parent's working directory.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
}

Process::~Process() {
  // A child that was never reaped is killed and then waited for, so it does not outlive the
  // object.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string Process::Stdout() const { return ReadFile(out_path_); }
std::string Process::Stderr() const { return ReadFile(err_path_); }

bool Process::WaitForText(const fs::path& file, const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (int i = 0; i < 100000; ++i) {
    if (ReadFile(file).find(text) != std::string::npos) return true;
    // Once the child has exited, the file is read one last time, because its final writes may have
    // landed after the previous read.
    if (!Running()) return ReadFile(file).find(text) != std::string::npos;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

bool Process::WaitForStdout(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitForText(out_path_, text, timeout);
}

bool Process::WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitForText(err_path_, text, timeout);
}

void Process::Signal(int signo) const {
  // After the child has been reaped, status_ is set and no signal is sent, so a recycled pid is
  // never hit.
  if (pid_ > 0 && !status_) ::kill(pid_, signo);
}

bool Process::Running() {
  if (status_) return false;
  int st;
  const pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // Caches the status once reaped. A normal exit gives its code, and death by signal gives 128 +
    // signal (SIGKILL gives 137).
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (int i = 0; i < 1000000; ++i) {
    // Polls every 5 ms. On timeout it returns empty and leaves the child running.
    if (!Running()) return status_;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

std::string HttpResponse::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    // Returns the first match, or an empty string when absent. HasHeader tells an absent header
    // from an empty one.
    if (IEquals(k, name)) return v;
  }
  return {};
}

bool HttpResponse::HasHeader(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (IEquals(k, name)) return true;
  }
  return false;
}

HttpResponse Http(int port, const HttpRequest& request) {
  const int fd = ConnectLoopback(port);
  if (fd < 0) {
    HttpResponse r;
    // The message comes from errno, which is still set by the failed socket or connect.
    r.error = std::string("connect: ") + std::strerror(errno);
    return r;
  }
  std::string buffer;
  HttpResponse r;
  // Sends with Connection: close, so an answer without framing ends when the server closes.
  if (!WriteAll(fd, SerializeRequest(request, false))) {
    r.error = "send failed";
  } else {
    r = ReadResponse(fd, buffer, request.timeout, request.method == "HEAD");
  }
  ::close(fd);
  return r;
}

HttpResponse Get(int port, const std::string& target, std::vector<std::pair<std::string, std::string>> headers) {
  HttpRequest req;
  req.target = target;
  req.headers = std::move(headers);
  return Http(port, req);
}

HttpConnection::HttpConnection(int port) : fd_(ConnectLoopback(port)) {}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

HttpResponse HttpConnection::Send(const HttpRequest& request) {
  if (!WriteAll(fd_, SerializeRequest(request, true))) {
    HttpResponse r;
    r.error = "send failed";
    return r;
  }
  // On a kept-alive connection, buffer_ carries any bytes past this answer to the next Receive.
  return Receive(request.timeout, request.method == "HEAD");
}

// Writes the bytes exactly as given. The answer is then read with Receive.
bool HttpConnection::SendRaw(const std::string& bytes) { return WriteAll(fd_, bytes); }

HttpResponse HttpConnection::Receive(std::chrono::milliseconds timeout, bool head) {
  return ReadResponse(fd_, buffer_, timeout, head);
}

bool HttpConnection::WaitClosed(std::chrono::milliseconds timeout) {
  bool closed = false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Whatever arrives is appended to buffer_. The result is true only when the peer closed or
  // failed before the deadline.
  ReadUntil(fd_, buffer_, [](const std::string&) { return false; }, deadline, &closed);
  return closed;
}

Service::Service(Options options) {
  port_ = FreePort();
  log_path_ = (dir_.path() / "log" / "pagetally.log").string();
  std::string config;
  if (options.raw_config) {
    config = *options.raw_config;
  } else {
    // extra_yaml is appended verbatim after the log block. Raw configs are written as given, with
    // no port filled in.
    config = "address: 127.0.0.1\nport: " + std::to_string(port_) + "\nlog:\n  level: " +
             options.log_level + "\n  log_path: " + log_path_ + "\n" + options.extra_yaml;
  }
  config_path_ = dir_.Write("pagetally.yaml", config);
  Process::Options popts;
  popts.args = {"--config", config_path_};
  for (auto& a : options.extra_args) popts.args.push_back(a);
  popts.env = options.env;
  popts.cwd = dir_.path();
  process_ = std::make_unique<Process>(BinaryPath(), popts);
  if (options.wait_ready) {
    // Waits for /healthz for up to about 5 s, or until the process exits. The constructor returns
    // either way, so tests must check readiness themselves.
    for (int i = 0; i < 500; ++i) {
      if (Get("/healthz").status == 200) break;
      if (!process_->Running()) break;
      std::this_thread::sleep_for(10ms);
    }
  }
}

Service::~Service() {
  if (process_ && process_->Running()) {
    // SIGTERM first, then SIGKILL if the service has not ended within 5 s, then a final reap.
    process_->Signal(SIGTERM);
    if (!process_->Wait(5s)) process_->Signal(SIGKILL);
    process_->Wait(5s);
  }
}

// Polls every 10 ms until the text appears or the deadline passes. Unlike WaitForText, it does not
// stop early when the service has exited.
bool Service::WaitForLog(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (int i = 0; i < 100000; ++i) {
    if (Log().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::optional<int> Service::Stop(std::chrono::milliseconds timeout) {
  process_->Signal(SIGTERM);
  // Returns the exit status, or empty if the service is still running at the timeout.
  return process_->Wait(timeout);
}

std::string PageServer::Seen::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (IEquals(k, name)) return v;
  }
  return {};
}

PageServer::PageServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 1024);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

PageServer::~PageServer() {
  // Order matters. The listen socket is closed to end accept4, and the acceptor is joined so no
  // new threads appear. Open connections are shut down so blocked reads return, and threads are
  // joined outside the lock because Serve takes mutex_ as it exits.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

std::string PageServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void PageServer::Set(const std::string& path, Page page) {
  std::lock_guard lock(mutex_);
  pages_[path] = std::move(page);
}

std::vector<PageServer::Seen> PageServer::Requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so callers can read it while connections are still
  // served.
  return seen_;
}

void PageServer::AcceptLoop() {
  while (!stopping_) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      // EINTR and ECONNABORTED are retried. Any other error ends accepting.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    ++connections_;
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

void PageServer::Serve(int fd) {
  std::string buffer;
  for (;;) {
    bool closed = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Each request head must arrive within 60 s. Timeout or close ends the connection.
    if (!ReadUntil(fd, buffer, [](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; },
                   deadline, &closed)) {
      break;
    }
    const size_t end = buffer.find("\r\n\r\n");
    std::istringstream head(buffer.substr(0, end));
    buffer.erase(0, end + 4);
    Seen seen;
    std::string line;
    std::getline(head, line);
    line = Trim(line);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.find(' ', sp1 + 1);
    seen.method = line.substr(0, sp1);
    seen.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // HTTP/1.0 requests, like those with Connection: close, get one answer and then the connection
    // closes.
    bool close_after = line.ends_with("HTTP/1.0");
    while (std::getline(head, line)) {
      line = Trim(line);
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      seen.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
    }
    if (IEquals(seen.Header("Connection"), "close")) close_after = true;
    // The page is chosen by the path without its query, while Seen records the full target.
    const std::string path = seen.target.substr(0, seen.target.find('?'));
    const bool accepts_gzip = seen.Header("Accept-Encoding").find("gzip") != std::string::npos;
    std::optional<Page> page;
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(seen);
      // The page is copied under the lock, so a Set during serving does not change this answer.
      if (auto it = pages_.find(path); it != pages_.end()) page = it->second;
    }
    if (!page) {
      page = Page{};
      page->status = 404;
      page->reason = "Not Found";
      page->content_type = "text/plain";
      page->body = "no such page\n";
    }
    if (page->hang) {
      // Hold the connection open until the client or the server gives up.
      char c;
      // The destructor's shutdown makes recv return, which ends the wait.
      while (!stopping_ && ::recv(fd, &c, 1, 0) > 0) {
      }
      break;
    }
    if (page->delay.count() > 0) {
      const auto until = std::chrono::steady_clock::now() + page->delay;
      while (!stopping_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    }
    std::string body = page->body;
    std::string out = "HTTP/1.1 " + std::to_string(page->status) + " " + page->reason + "\r\n";
    if (!page->content_type.empty()) out += "Content-Type: " + page->content_type + "\r\n";
    // The body is compressed only when the page asks for it and the request's Accept-Encoding
    // mentions gzip. Content-Length then counts the compressed bytes.
    if (page->gzip && accepts_gzip) {
      body = Gzip(body);
      out += "Content-Encoding: gzip\r\n";
    }
    for (const auto& [k, v] : page->headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (close_after) out += "Connection: close\r\n";
    out += "\r\n";
    // HEAD gets the same headers, including Content-Length, but no body.
    if (seen.method != "HEAD") out += body;
    if (!WriteAll(fd, out) || close_after) break;
  }
  ::shutdown(fd, SHUT_RDWR);
  std::lock_guard lock(mutex_);
  // The fd is removed from open_fds_ before close, so the destructor never shuts down a closed or
  // reused descriptor.
  std::erase(open_fds_, fd);
  ::close(fd);
}

}  // namespace pagetally::e2e
