// The command line and the service configuration file, from the outside:
// help and errors with their exit statuses, "@" files, the hidden outputs,
// and the start-up lines that the service file produces.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/e2e/harness.h"

namespace pagetally::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The exact help text expected after the version line. The help test compares it whole, and the
// long-help test requires standard output to start with it. Any change to flag wording, defaults
// or column alignment in the binary must be matched here.
constexpr const char* kHelp =
    "usage: pagetally [<flags>]\n"
    "\n"
    "Flags:\n"
    "  -h, --help                                          Show context-sensitive help (also try "
    "--help-long and --help-man).\n"
    "  -s, --scrape_uri=SCRAPE_URI                         Scrape URI\n"
    "      --insecure                                      Ignore server certificate if using "
    "https, Default: false.\n"
    "  -c, --config=\"/etc/vendra-exporter/pagetally.yaml\"  Configuration file\n"
    "      --rate_limit_interval=1s                        rate limit interval\n"
    "      --rate_limit_size=100                           rate limit size\n"
    "      --use_ratelimit                                 use rate limit\n";

struct Ended {
  // Empty when the binary had not ended within the wait. It stays empty even after the kill, so a
  // status check then fails.
  std::optional<int> status;
  std::string out;
  std::string err;
};

// Runs the binary to its end (killing it after 10 s).
Ended RunToEnd(std::vector<std::string> args, const TempDir& cwd) {
  Process::Options options;
  options.args = std::move(args);
  options.cwd = cwd.path();
  Process p(BinaryPath(), options);
  Ended e;
  e.status = p.Wait(10s);
  // A run that outlives 10 s is killed, and then reaped with a short wait, so it cannot linger
  // past the test.
  if (!e.status) {
    p.Signal(SIGKILL);
    p.Wait(5s);
  }
  e.out = p.Stdout();
  e.err = p.Stderr();
  return e;
}

// Standard error without its first line, the version line logged before
// the command line is parsed.
std::string AfterVersionLine(const std::string& err) {
  // Example: "a\nb\n" gives "b\n". Text with no newline at all gives an empty string, so a missing
  // version line makes the comparisons fail.
  const size_t eol = err.find('\n');
  return eol == std::string::npos ? std::string() : err.substr(eol + 1);
}

// Both spellings must exit 0 with nothing on standard output. Standard error must hold the version
// line followed by exactly kHelp.
TEST(CliTest, HelpGoesToStandardErrorWithStatusZero) {
  TempDir dir;
  for (const char* flag : {"-h", "--help"}) {
    SCOPED_TRACE(flag);
    const Ended e = RunToEnd({flag}, dir);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.out, "");
    EXPECT_THAT(e.err, StartsWith("level=info msg=\"pagetally version: "));
    EXPECT_EQ(AfterVersionLine(e.err), kHelp);
  }
}

TEST(CliTest, ErrorsEndWithStatusOne) {
  TempDir dir;
  // The expected error names --bogus. So the "#" line is skipped and --insecure is accepted before
  // the unknown flag stops parsing.
  const std::string args_file = dir.Write("args", "# words\n--insecure\n--bogus\n");
  // This file is never created, so the "@" case reaches the open failure, whose message repeats
  // the path twice.
  const std::string missing = (dir.path() / "missing").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--insecure=true"}, "unexpected true"},
      {{"--insecure=false"}, "unexpected false"},
      {{"--no-config"}, "unknown long flag '--no-config'"},
      {{"--config", "a.yaml", "--config", "b.yaml"}, "flag 'config' cannot be repeated"},
      {{"--rate_limit_size", "abc"}, "invalid number \"abc\""},
      {{"--rate_limit_interval", "10"}, "missing unit in duration \"10\""},
      {{"--version"}, "unknown long flag '--version'"},
      {{"extra"}, "unexpected extra"},
      {{"-x"}, "unknown short flag '-x'"},
      {{"--config"}, "expected argument for flag '--config'"},
      {{"@" + args_file}, "unknown long flag '--bogus'"},
      {{"@" + missing},
       "failed to open arguments file \"" + missing + "\": open " + missing +
           ": No such file or directory"},
      {{"@"}, "expected @ file to expand arguments from"},
  };
  // Every parse error must exit 1, print nothing on standard output, and write one line after the
  // version line, in the form "pagetally: error: <message>, try --help".
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Ended e = RunToEnd(c.args, dir);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(AfterVersionLine(e.err), "pagetally: error: " + c.message + ", try --help\n");
  }
}

TEST(CliTest, HiddenOutputsGoToStandardOutput) {
  TempDir dir;
  const Ended man = RunToEnd({"--help-man"}, dir);
  EXPECT_EQ(man.status, 0);
  EXPECT_THAT(man.out, StartsWith(".TH \"PAGETALLY\" \"1\""));
  EXPECT_THAT(man.out, HasSubstr("\n.SH OPTIONS\n.TP\n"));

  const Ended long_help = RunToEnd({"--help-long"}, dir);
  EXPECT_EQ(long_help.status, 0);
  EXPECT_THAT(long_help.out, StartsWith(kHelp));
  EXPECT_THAT(long_help.out, HasSubstr("      --completion-script-zsh "));

  // With --completion-bash, the words after it are completed instead of parsed. The partial
  // "--con" matches only --config, one candidate per line.
  const Ended candidates = RunToEnd({"--completion-bash", "--insecure", "--con"}, dir);
  EXPECT_EQ(candidates.status, 0);
  EXPECT_EQ(candidates.out, "--config\n");

  // The script completes with the binary itself.
  const Ended script = RunToEnd({"--completion-script-bash"}, dir);
  EXPECT_EQ(script.status, 0);
  // The generated script is run against the real binary. COMP_WORDS holds the binary path and the
  // partial word "--use_r", and COMP_CWORD=1 points at that word. The function's COMPREPLY is
  // echoed and must hold only --use_ratelimit.
  dir.Write("complete.sh", script.out + "COMP_WORDS=('" + BinaryPath() +
                               "' --use_r); COMP_CWORD=1\n"
                               "_pagetally_completion\n"
                               "echo \"${COMPREPLY[*]}\"\n");
  // Runs bash directly, without the kill of RunToEnd. If bash does not end within 10 s, the status
  // stays empty and the check below fails.
  const Ended completed = [&] {
    Process::Options options;
    options.args = {(dir.path() / "complete.sh").string()};
    Process p("/bin/bash", options);
    Ended e;
    e.status = p.Wait(10s);
    e.out = p.Stdout();
    e.err = p.Stderr();
    return e;
  }();
  EXPECT_EQ(completed.status, 0) << completed.err;
  EXPECT_EQ(completed.out, "--use_ratelimit\n");
}

// The service started from a service file of our own, on a free port, with
// its log file in the temporary directory.
class ServiceFileTest : public ::testing::Test {
 protected:
  // Picks a free port and fills the $PORT and $LOG tokens in the YAML. It then writes the file and
  // starts the binary with --config, any extra arguments, and the temporary directory as its
  // working directory.
  void Start(const std::string& yaml, std::vector<std::string> extra_args = {}) {
    port_ = FreePort();
    log_path_ = (dir_.path() / "log" / "pagetally.log").string();
    std::string text = yaml;
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"$PORT", std::to_string(port_)},
          {"$LOG", log_path_}}) {
      // Every occurrence of the token is replaced. Each new search starts where the last
      // replacement began.
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
      }
    }
    config_path_ = dir_.Write("pagetally.yaml", text);
    Process::Options options;
    options.args = {"--config", config_path_};
    for (auto& a : extra_args) options.args.push_back(a);
    options.cwd = dir_.path();
    process_ = std::make_unique<Process>(BinaryPath(), options);
  }

  // Waits for the banner, which the HTTP set-up prints once the file is read.
  bool Listening() {
    return process_->WaitForStdout(
        "Listening and serving pagetally on [http://127.0.0.1:" + std::to_string(port_) + "]\n");
  }

  // Polls /healthz up to 500 times, 10 ms apart (about 5 s). It returns false as soon as the
  // process has exited, instead of waiting out the rest.
  bool ServesHealth() {
    for (int i = 0; i < 500; ++i) {
      if (Get(port_, "/healthz").status == 200) return true;
      if (!process_->Running()) return false;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Asks the service to stop with SIGTERM, allows 5 s, then kills it and reaps it. A test that
  // never called Start leaves process_ null, which the first check handles.
  void TearDown() override {
    if (process_ && process_->Running()) {
      process_->Signal(SIGTERM);
      if (!process_->Wait(5s)) process_->Signal(SIGKILL);
      process_->Wait(5s);
    }
  }

  TempDir dir_;
  int port_ = 0;
  std::string log_path_;
  std::string config_path_;
  std::unique_ptr<Process> process_;
};

// Checks the two loading lines and the summary line on standard error, all naming the written
// file. The custom metrics path must then answer 200.
TEST_F(ServiceFileTest, ValuesLineAndListeningAddress) {
  Start("port: $PORT\nlog:\n  log_path: $LOG\n  level: info\nmetricsPath: /custom\n");
  ASSERT_TRUE(Listening()) << process_->Stderr();
  ASSERT_TRUE(ServesHealth()) << process_->Stderr();
  const std::string err = process_->Stderr();
  EXPECT_THAT(err, HasSubstr("level=info msg=\"正在尝试从 " + config_path_ + " 加载配置...\"\n"));
  EXPECT_THAT(err, HasSubstr("level=info msg=\"从 " + config_path_ + " 加载配置成功\"\n"));
  EXPECT_THAT(err, HasSubstr("level=info msg=\"配置: Address=127.0.0.1, Port=" +
                             std::to_string(port_) + ", MetricsPath=/custom\"\n"));
  EXPECT_EQ(Get(port_, "/custom").status, 200);
}

// A YAML sequence cannot fill the string metricsPath, so the parse error and the default-config
// line are logged and no summary line is printed. Yet the service still listens on $PORT and logs
// to $LOG, and "Port" under log is ignored. The metrics path stays at its default.
TEST_F(ServiceFileTest, MismatchIsLoggedAndOtherKeysApply) {
  // The mismatched key keeps its default; port and the log settings apply.
  Start("metricsPath: [x]\nport: $PORT\nlog:\n  log_path: $LOG\n  Port: 1\n");
  ASSERT_TRUE(Listening()) << process_->Stderr();
  ASSERT_TRUE(ServesHealth()) << process_->Stderr();
  const std::string err = process_->Stderr();
  EXPECT_THAT(err, HasSubstr("level=error msg=\"解析配置文件失败: yaml: unmarshal errors:\\n"
                             "  line 1: cannot unmarshal !!seq into string\"\n"
                             "level=info msg=\"使用默认配置\"\n"));
  EXPECT_THAT(err, Not(HasSubstr("配置: Address=")));
  EXPECT_EQ(Get(port_, "/metrics").status, 200);
}

// None of these keys in the file produces an error. The --scrape_uri flag fails ValidateURI, and
// the warnings give the cause and an empty default. The --insecure flag adds its own warning right
// after.
TEST_F(ServiceFileTest, ProbeKeysIgnoredAndScrapeUriOverridden) {
  Start(
      "port: $PORT\nlog:\n  log_path: $LOG\n  level: debug\n"
      "scrape_uri: http://from-file/\ninsecure: yes\n"
      "scrape_config:\n  address: http://127.0.0.1/\n  selector: //p\n"
      "  metric: {name: m}\nglobal_config:\n  metric_name_prefix: x_\n",
      {"--scrape_uri", "ftp://x/", "--insecure"});
  ASSERT_TRUE(Listening()) << process_->Stderr();
  ASSERT_TRUE(ServesHealth()) << process_->Stderr();
  const std::string err = process_->Stderr();
  EXPECT_THAT(err, HasSubstr("level=warning msg=\"Invalid scrape uri: unsupported scheme: ftp\"\n"
                             "level=warning msg=\"Use default scrape uri: \"\n"
                             "level=warning msg=\"Insecure mode enabled, this is not recommended "
                             "for production use.\"\n"));
  EXPECT_THAT(err, HasSubstr("从 " + config_path_ + " 加载配置成功"));
  EXPECT_THAT(err, Not(HasSubstr("level=error")));
  // The override line may reach the log file after standard error has been read, so the file is
  // polled for up to about 5 s before the checks.
  for (int i = 0; i < 500 && ReadFile(log_path_).find("override") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  const std::string log = ReadFile(log_path_);
  EXPECT_THAT(log, HasSubstr("Using command-line parameters to override configuration parameters"));
  EXPECT_THAT(log, Not(HasSubstr("Failed to unpack config")));
}

}  // namespace
}  // namespace pagetally::e2e
