// Helpers for whole-process tests: start the real pagetally binary (or any
// program) with captured output, talk HTTP to it over loopback, and serve
// test pages from 127.0.0.1.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pagetally::e2e {

using namespace std::chrono_literals;

// Path of the pagetally binary under test.
std::string BinaryPath();

// Source directory of the project (for fixtures).
std::filesystem::path SourceDir();

// A fresh directory under the system's temporary directory, removed with
// its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `name` inside the directory; returns the full path.
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// The code block that follows the line "<!-- example: NAME -->" in the
// project's README.md, without its fences; empty when there is none. Tests
// run these examples so that the README cannot go stale.
std::string ReadmeExample(const std::string& name);

// `text` with every occurrence of `from` replaced by `to`.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

// A port on 127.0.0.1 that was free a moment ago.
int FreePort();

// A child process with standard output and standard error captured to files.
class Process {
 public:
  struct Options {
    std::vector<std::string> args;              // without argv[0]
    std::string argv0;                          // defaults to the program path
    std::map<std::string, std::string> env;     // added to the environment
    std::vector<std::string> unset_env;         // removed from the environment
    std::filesystem::path cwd;                  // defaults to the current one
  };

  // Starts `program`. Aborts the test binary on fork failure.
  Process(const std::string& program, Options options);
  ~Process();  // kills the child if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] std::string Stdout() const;
  [[nodiscard]] std::string Stderr() const;

  // Waits until `text` appears in standard output (or error). False on
  // timeout or when the process ended first.
  bool WaitForStdout(const std::string& text, std::chrono::milliseconds timeout = 10s);
  bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout = 10s);

  void Signal(int signo) const;

  // Waits for the child to end. Returns its exit status, 128 + signal number
  // when a signal ended it, or nothing on timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout = 10s);

  [[nodiscard]] bool Running();

 private:
  bool WaitForText(const std::filesystem::path& file, const std::string& text,
                   std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path dir_;
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
};

struct HttpResponse {
  int status = 0;                                   // 0 when no answer came
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string error;                                // why no answer came

  // First header value called `name` (any case), or empty.
  [[nodiscard]] std::string Header(const std::string& name) const;
  [[nodiscard]] bool HasHeader(const std::string& name) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string version = "HTTP/1.1";
  std::chrono::milliseconds timeout = 10s;
};

// Sends one request to 127.0.0.1:`port` on a new connection (closed after
// the answer) and reads the answer (Content-Length or until close).
HttpResponse Http(int port, const HttpRequest& request);
HttpResponse Get(int port, const std::string& target,
                 std::vector<std::pair<std::string, std::string>> headers = {});

// A keep-alive connection for sending several requests in a row.
class HttpConnection {
 public:
  explicit HttpConnection(int port);
  ~HttpConnection();
  [[nodiscard]] bool connected() const { return fd_ >= 0; }
  HttpResponse Send(const HttpRequest& request);
  // Sends raw bytes; true when all were written.
  bool SendRaw(const std::string& bytes);
  // Reads one answer; `head` says it answers a HEAD request (no body).
  HttpResponse Receive(std::chrono::milliseconds timeout, bool head = false);
  // True when the peer has closed the connection within `timeout`.
  bool WaitClosed(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
  std::string buffer_;
};

// The pagetally service started from a service file in a temporary
// directory, on a free port, with its log file in that directory.
class Service {
 public:
  struct Options {
    // Extra YAML appended to the generated service file (its `port`,
    // `address` and `log` keys are written unless `raw_config` is set).
    std::string extra_yaml;
    std::string log_level = "debug";
    // When set, the service file holds exactly this text.
    std::optional<std::string> raw_config;
    std::vector<std::string> extra_args;
    std::map<std::string, std::string> env;
    bool wait_ready = true;  // wait until /healthz answers
  };

  explicit Service(Options options);
  Service() : Service(Options{}) {}
  ~Service();  // SIGTERM, then SIGKILL if needed

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] const TempDir& dir() const { return dir_; }
  [[nodiscard]] std::string config_path() const { return config_path_; }
  [[nodiscard]] std::string log_path() const { return log_path_; }
  [[nodiscard]] std::string Log() const { return ReadFile(log_path_); }
  Process& process() { return *process_; }
  // Waits until `text` appears in the log file.
  bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout = 10s);

  HttpResponse Get(const std::string& target,
                   std::vector<std::pair<std::string, std::string>> headers = {}) const {
    return e2e::Get(port_, target, std::move(headers));
  }
  // SIGTERM and wait; the exit status.
  std::optional<int> Stop(std::chrono::milliseconds timeout = 10s);

 private:
  TempDir dir_;
  int port_ = 0;
  std::string config_path_;
  std::string log_path_;
  std::unique_ptr<Process> process_;
};

// A page server on 127.0.0.1 for probe tests. Each path maps to a canned
// answer; requests are recorded.
class PageServer {
 public:
  struct Page {
    int status = 200;
    std::string reason = "OK";
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};  // before answering
    bool hang = false;                   // accept, read, never answer
    bool gzip = false;                   // compress when the client accepts gzip
  };
  struct Seen {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    [[nodiscard]] std::string Header(const std::string& name) const;
  };

  PageServer();
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string Url(const std::string& path) const;
  void Set(const std::string& path, Page page);
  [[nodiscard]] std::vector<Seen> Requests() const;
  // Number of TCP connections accepted so far.
  [[nodiscard]] int Connections() const { return connections_.load(); }

 private:
  void AcceptLoop();
  void Serve(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::map<std::string, Page> pages_;  // guarded by mutex_
  std::vector<Seen> seen_;             // guarded by mutex_
  std::vector<int> open_fds_;          // guarded by mutex_
  std::vector<std::thread> threads_;   // guarded by mutex_
  std::thread acceptor_;
};

}  // namespace pagetally::e2e
