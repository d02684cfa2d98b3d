/*
 * Tests the command-line parser mainly through ParseCommandLine, with a Parse helper that flattens
 * each outcome into one comparable string: option values after a good parse, or the exit status
 * with both output texts. Expected texts come from kHelp, kDefaults, With, Error and Help. The
 * cases cover syntax, errors, help precedence, argument files, hidden outputs, completion
 * candidates and the CheckOptions warnings. The last tests run the driver binary's generated
 * completion scripts and manual page through bash, man and zsh; each test gets its own temporary
 * directory from tmp_.
 */
#include "service/options.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "log/test_writer.h"
#include "service/completion.h"
#include "util/duration.h"
#include "util/test_support.h"

namespace pagetally::service {
namespace {

// The padding width comes from the config line, the widest visible left column, so changing a
// default or adding an option shifts every line of this text.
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

// The labels are this file's short names (interval, size, ratelimit), not option names; With finds
// fields by these labels.
constexpr const char* kDefaults =
    "scrape_uri= insecure=false config=/etc/vendra-exporter/pagetally.yaml interval=1s "
    "size=100 ratelimit=false";

// Parses `args` as the command "pagetally" and shows the whole outcome on
// one text: the values after a good parse, else the status and the texts.
std::string Parse(std::vector<std::string> args, std::string_view program = "pagetally") {
  const ParseOutcome o = ParseCommandLine(program, args);
  if (o.exit) {
    // Both streams are shown, so a test sees which one got the text: help goes to "err:", long
    // help to "out:".
    return "exit " + std::to_string(o.exit_status) + "\nout:" + o.out + "\nerr:" + o.err;
  }
  const Options& v = o.options;
  return "scrape_uri=" + v.scrape_uri + " insecure=" + (v.insecure ? "true" : "false") +
         " config=" + v.config + " interval=" + FormatDuration(v.rate_limit_interval) +
         " size=" + std::to_string(v.rate_limit_size) +
         " ratelimit=" + (v.use_ratelimit ? "true" : "false");
}

std::string Error(const std::string& message) {
  // Mirrors ErrorOutcome for the command "pagetally": status 1 and an empty standard output.
  return "exit 1\nout:\nerr:pagetally: error: " + message + ", try --help\n";
}

// Plain help is written to standard error with status 0.
std::string Help() { return "exit 0\nout:\nerr:" + std::string(kHelp); }

// Replaces one "label=value" token of kDefaults, e.g. With("size", "2") turns "size=100" into
// "size=2". The label must be present: a missing one gives npos, and replace then throws. The last
// field has no following blank, so its token runs to the end.
std::string With(const std::string& field, const std::string& value) {
  std::string out = kDefaults;
  const size_t at = out.find(field + "=");
  const size_t end = out.find(' ', at);
  out.replace(at, (end == std::string::npos ? out.size() : end) - at, field + "=" + value);
  return out;
}

class OptionsTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& content) {
    return tmp_.Write(name, content);
  }

  test_support::TestDir tmp_;
  // This must be declared after tmp_, because members are initialized in declaration order and
  // this reads tmp_.
  const std::filesystem::path dir_ = tmp_.path();
};

TEST_F(OptionsTest, Syntax) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{}, kDefaults},
      {{"--"}, kDefaults},
      {{"--scrape_uri=http://x/"}, With("scrape_uri", "http://x/")},
      {{"--scrape_uri", "http://x/"}, With("scrape_uri", "http://x/")},
      {{"-s", "http://x/"}, With("scrape_uri", "http://x/")},
      {{"-shttp://x/"}, With("scrape_uri", "http://x/")},
      {{"--scrape_uri=a=b"}, With("scrape_uri", "a=b")},
      {{"--config=/a"}, With("config", "/a")},
      {{"--config="}, With("config", "")},
      {{"--config", ""}, With("config", "")},
      {{"-c/a"}, With("config", "/a")},
      {{"-c", "/a"}, With("config", "/a")},
      {{"-c-dash"}, With("config", "-dash")},
      {{"--config=-dash"}, With("config", "-dash")},
      {{"-sc"}, With("scrape_uri", "c")},
      {{"--insecure"}, With("insecure", "true")},
      {{"--no-insecure"}, kDefaults},
      {{"--use_ratelimit"}, With("ratelimit", "true")},
      {{"--no-help"}, kDefaults},
      {{"--rate_limit_interval", "1.5s"}, With("interval", "1.5s")},
      {{"--rate_limit_interval=2h45m"}, With("interval", "2h45m0s")},
      {{"--rate_limit_interval=0"}, With("interval", "0s")},
      {{"--rate_limit_interval=-1s"}, With("interval", "-1s")},
      {{"--rate_limit_size", "2.9"}, With("size", "2")},
      {{"--rate_limit_size", "1e3"}, With("size", "1000")},
      {{"--rate_limit_size=-2.9"}, With("size", "-2")},
      {{"--rate_limit_size", ".5"}, With("size", "0")},
      {{"--rate_limit_size", "+7"}, With("size", "7")},
      {{"--rate_limit_size", "1e-400"}, With("size", "0")},
      {{"--rate_limit_size=-9223372036854775808"}, With("size", "-9223372036854775808")},
      {{"--insecure", "-c", "/a", "--rate_limit_size=5", "--use_ratelimit", "-s", "https://y/"},
       "scrape_uri=https://y/ insecure=true config=/a interval=1s size=5 ratelimit=true"},
  };
  // SCOPED_TRACE labels each failure with the argument list of its case.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(Parse(c.args), c.want);
  }
}

// Each case expects status 1, nothing on standard output and the given message.
TEST_F(OptionsTest, Errors) {
  const std::string dir = dir_.string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--insecure=true"}, "unexpected true"},
      {{"--insecure=false"}, "unexpected false"},
      {{"--no-insecure=x"}, "unexpected x"},
      {{"--no-config"}, "unknown long flag '--no-config'"},
      {{"--version"}, "unknown long flag '--version'"},
      {{"--bogus=value"}, "unknown long flag '--bogus'"},
      {{"--Config=/a"}, "unknown long flag '--Config'"},
      {{"-x"}, "unknown short flag '-x'"},
      {{"-hx"}, "unknown short flag '-x'"},
      {{"-\u00e9"}, "unknown short flag '-\u00e9'"},
      {{"--config"}, "expected argument for flag '--config'"},
      {{"-c"}, "expected argument for flag '-c'"},
      {{"--config", "--insecure"}, "expected argument for flag '--config'"},
      {{"-c", "-s"}, "expected argument for flag '-c'"},
      {{"--rate_limit_size", "-3"}, "expected argument for flag '--rate_limit_size'"},
      {{"--config", "a", "--config", "b"}, "flag 'config' cannot be repeated"},
      {{"-c", "a", "--config=b"}, "flag 'config' cannot be repeated"},
      {{"--insecure", "--no-insecure"}, "flag 'insecure' cannot be repeated"},
      {{"extra"}, "unexpected extra"},
      {{"-"}, "unexpected -"},
      {{"--", "--insecure"}, "unexpected --insecure"},
      {{"--rate_limit_size", "abc"}, "invalid number \"abc\""},
      {{"--rate_limit_size", "0x10"}, "invalid number \"0x10\""},
      {{"--rate_limit_size", "1e400"}, "number \"1e400\" out of range"},
      {{"--rate_limit_size", "9223372036854775808"}, "number \"9223372036854775808\" out of range"},
      {{"--rate_limit_interval", "10"}, "missing unit in duration \"10\""},
      {{"--rate_limit_interval", "1d"}, "unknown unit \"d\" in duration \"1d\""},
      {{"--rate_limit_interval", "99999999h"}, "duration \"99999999h\" out of range"},
      // The first problem in word order is the one reported.
      {{"--rate_limit_size", "abc", "--bogus"}, "unknown long flag '--bogus'"},
      {{"--config", "a", "--rate_limit_size=x", "--config=b"}, "invalid number \"x\""},
      {{"@"}, "expected @ file to expand arguments from"},
      {{"@" + dir + "/missing"},
       "failed to open arguments file \"" + dir + "/missing\": open " + dir +
           "/missing: No such file or directory"},
      {{"@" + dir},
       "failed to read arguments from \"" + dir + "\": read " + dir + ": Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(Parse(c.args), Error(c.message));
  }
}

TEST_F(OptionsTest, Help) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"-h"}, Help()},
      {{"--help"}, Help()},
      {{"--insecure", "-h"}, Help()},
      {{"-h", "--rate_limit_size", "abc"}, Help()},            // a bad value does not prevent help
      {{"--config", "a", "--config", "b", "--help"}, Help()},  // nor does a repeat
      {{"-hc", "/a"}, Help()},
      {{"--help", "--bogus"}, Error("unknown long flag '--bogus'")},
      {{"--help", "extra"}, Error("unexpected extra")},
      {{"--help", "--config"}, Error("expected argument for flag '--config'")},
      {{"--help=yes"}, Error("unexpected yes")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(Parse(c.args), c.want);
  }
  // The command name is the last component of the program path.
  EXPECT_EQ(Parse({"--bogus"}, "/usr/local/bin/pagetally"), Error("unknown long flag '--bogus'"));
  // The command name shown in errors follows the program path: "./build/pt" gives "pt".
  EXPECT_EQ(Parse({"-x"}, "./build/pt"),
            "exit 1\nout:\nerr:pt: error: unknown short flag '-x', try --help\n");
  EXPECT_EQ(CommandName("pagetally"), "pagetally");
}

TEST_F(OptionsTest, ArgumentFiles) {
  // The file mixes a comment line, a blank line, a CRLF line and a "#" line that would otherwise
  // become -s's value; -s then takes the last line, which has no trailing newline.
  const std::string args = Write("args",
                                 "# comment line\n"
                                 "--config\n"
                                 "/from/file\n"
                                 "\n"
                                 "--insecure\r\n"
                                 "-s\n"
                                 "#http://not-a-value/\n"
                                 "http://x/");
  EXPECT_EQ(Parse({"@" + args, "--use_ratelimit"}),
            "scrape_uri=http://x/ insecure=true config=/from/file interval=1s size=100 "
            "ratelimit=true");
  // Lines are words as they stand: a line with a blank is one word.
  const std::string spaced = Write("spaced", "--config /a\n");
  EXPECT_EQ(Parse({"@" + spaced}), Error("unknown long flag '--config /a'"));
  // After "--" a word starting with "@" is a plain argument.
  EXPECT_EQ(Parse({"--", "@" + args}), Error("unexpected @" + args));
  // The file's words count towards the repeat rule.
  EXPECT_EQ(Parse({"@" + args, "-c", "/b"}), Error("flag 'config' cannot be repeated"));
}

TEST_F(OptionsTest, HiddenOutputs) {
  const ParseOutcome long_help =
      ParseCommandLine("pagetally", std::vector<std::string>{"--help-long"});
  EXPECT_TRUE(long_help.exit);
  EXPECT_EQ(long_help.exit_status, 0);
  EXPECT_EQ(long_help.err, "");
  // The long help is the help with the hidden options added at the end.
  const std::string visible = std::string(kHelp);
  // Only a size bound; the loop below checks that each hidden option appears in the padded form,
  // two blanks of indent and four for the missing short name.
  ASSERT_GE(long_help.out.size(), visible.size());
  for (const char* name : {"--help-long", "--help-man", "--completion-bash",
                           "--completion-script-bash", "--completion-script-zsh"}) {
    EXPECT_NE(long_help.out.find(std::string("      ") + name + " "), std::string::npos) << name;
  }

  const ParseOutcome man =
      ParseCommandLine("/bin/pagetally", std::vector<std::string>{"--help-man"});
  EXPECT_TRUE(man.exit);
  EXPECT_EQ(man.exit_status, 0);
  EXPECT_EQ(man.err, "");
  EXPECT_TRUE(man.out.starts_with(".TH \"PAGETALLY\" \"1\" "));
  size_t tp = 0;
  // Counts entries by "\n.TP\n"; the first follows ".SH OPTIONS\n", so it is found too. Searching
  // from at+1 moves past each match, and 12 is the number of table rows, hidden ones included.
  for (size_t at = man.out.find("\n.TP\n"); at != std::string::npos;
       at = man.out.find("\n.TP\n", at + 1)) {
    ++tp;
  }
  EXPECT_EQ(tp, 12u);
  for (const char* section :
       {"\n.SH NAME\n", "\n.SH SYNOPSIS\n", "\n.SH DESCRIPTION\n", "\n.SH OPTIONS\n"}) {
    EXPECT_NE(man.out.find(section), std::string::npos) << section;
  }
  // This checks the escaping: hyphens become "\-" even inside the default path, the quoted default
  // is in italics, and the help text follows on its own line.
  EXPECT_NE(man.out.find("\\fB\\-c\\fR, \\fB\\-\\-config\\fR="
                         "\\fI\"/etc/vendra\\-exporter/pagetally.yaml\"\\fR\n"
                         "Configuration file\n"),
            std::string::npos);

  for (const char* option : {"--completion-script-bash", "--completion-script-zsh"}) {
    SCOPED_TRACE(option);
    const ParseOutcome script = ParseCommandLine("pagetally", std::vector<std::string>{option});
    EXPECT_TRUE(script.exit);
    EXPECT_EQ(script.exit_status, 0);
    // The generated scripts call the command back with --completion-bash and quote the command
    // name.
    EXPECT_NE(script.out.find("--completion-bash"), std::string::npos);
    EXPECT_NE(script.out.find("'pagetally'\n"), std::string::npos);
  }
}

TEST_F(OptionsTest, CompletionCandidates) {
  const std::string dir = dir_.string();
  Write("alpha.yaml", "");
  Write("alps.yaml", "");
  Write(".hidden", "");
  std::filesystem::create_directory(dir_ / "almanac");
  // Only the visible options are offered; the hidden ones never appear as candidates.
  const std::string all =
      "--help\n--scrape_uri\n--insecure\n--config\n--rate_limit_interval\n"
      "--rate_limit_size\n--use_ratelimit\n";
  struct Case {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {{}, all},
      {{""}, all},
      {{"-"}, all},
      {{"--con"}, "--config\n"},
      {{"--rate"}, "--rate_limit_interval\n--rate_limit_size\n"},
      {{"--nothing"}, ""},
      {{"plain"}, ""},
      {{"--insecure", "--"},
       "--help\n--scrape_uri\n--config\n--rate_limit_interval\n"
       "--rate_limit_size\n--use_ratelimit\n"},
      {{"-c", "/a", "--c"}, ""},  // --config already given
      {{"--config=/a", "--c"}, ""},
      {{"--scrape_uri", ""}, ""},  // a text value: nothing to offer
      {{"-s", "ht"}, ""},
      {{"--rate_limit_size", ""}, ""},
      {{"--config", dir + "/al"},
       dir + "/almanac\n" + dir + "/alpha.yaml\n" + dir + "/alps.yaml\n"},
      {{"-c", dir + "/alp"}, dir + "/alpha.yaml\n" + dir + "/alps.yaml\n"},
      {{"--config", dir + "/."}, dir + "/.hidden\n"},
      {{"-c", "--config", "--c"}, ""},  // "--config" was the value of -c
      {{"--", "--c"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(CompletionCandidates(c.words), c.want);
  }
  // Through the parser: everything after --completion-bash is the words.
  EXPECT_EQ(Parse({"--completion-bash", "--bogus", "--con"}), "exit 0\nout:--config\n\nerr:");
}

TEST_F(OptionsTest, Checks) {
  struct Case {
    const char* uri;
    bool insecure;
    const char* want_uri;
    std::vector<std::string> want_lines;
  } cases[] = {
      {"", false, "", {}},
      {"http://x/metrics", false, "http://x/metrics", {}},
      {"HTTPS://x/", false, "HTTPS://x/", {}},
      {"ftp://x/",
       false,
       "",
       {"warning Invalid scrape uri: unsupported scheme: ftp", "warning Use default scrape uri: "}},
      {"/metrics",
       false,
       "",
       {"warning Invalid scrape uri: unsupported scheme: ", "warning Use default scrape uri: "}},
      {"example.com/path",
       false,
       "",
       {"warning Invalid scrape uri: invalid URI format: parse \"example.com/path\": not an "
        "absolute URI or an absolute path",
        "warning Use default scrape uri: "}},
      {"http://x/",
       true,
       "http://x/",
       {"warning Insecure mode enabled, this is not recommended for production use."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    std::vector<std::string> lines;
    // The capture collects each log line as "<level> <message>" for the duration of the case.
    log::LogCapture capture(&lines);
    Options options;
    options.scrape_uri = c.uri;
    options.insecure = c.insecure;
    CheckOptions(options);
    EXPECT_EQ(options.scrape_uri, c.want_uri);
    EXPECT_EQ(lines, c.want_lines);
  }
}

// Runs `script` with bash (bounded by timeout(1)) and returns its output.
std::string RunBash(const std::filesystem::path& script) {
  // timeout bounds a script that hangs, and stderr is merged so shell errors show up in the
  // compared text.
  const std::string command = "timeout 60 bash '" + script.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string out;
  char buf[4096];
  // The read is capped at 10000 chunks of 4096 bytes, so runaway output cannot grow the string
  // without limit.
  for (int reads = 0; reads < 10000; ++reads) {
    const size_t n = std::fread(buf, 1, sizeof buf, pipe);
    if (n == 0) break;
    out.append(buf, n);
  }
  const int status = ::pclose(pipe);
  // A failed or signalled run appends the raw wait status, so the mismatch shows in the compared
  // string instead of passing unnoticed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    out += "[status " + std::to_string(status) + "]";
  return out;
}

TEST_F(OptionsTest, BashCompletionScriptCompletesOptionNames) {
  const std::string driver = PAGETALLY_OPTIONS_DRIVER;
  // The test cannot run without the driver binary, so a missing one stops the test here.
  ASSERT_TRUE(std::filesystem::exists(driver)) << driver;
  const std::string name = std::filesystem::path(driver).filename().string();
  // The script sources the generated completion, takes the function name from "complete -p" with
  // sed, fakes COMP_WORDS and COMP_CWORD, and prints COMPREPLY; three calls give three lines, the
  // last empty because a text value offers nothing.
  std::ofstream(dir_ / "complete.sh")
      << "source <('" << driver << "' --completion-script-bash)\n"
      << "fn=$(complete -p '" << name << "' | sed 's/.*-F \\([^ ]*\\).*/\\1/')\n"
      << "complete_words() {\n"
      << "  COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMPREPLY=()\n"
      << "  \"$fn\"\n"
      << "  echo \"${COMPREPLY[*]}\"\n"
      << "}\n"
      << "complete_words '" << driver << "' --con\n"
      << "complete_words '" << driver << "' --insecure --rate\n"
      << "complete_words '" << driver << "' --scrape_uri ''\n";
  EXPECT_EQ(RunBash(dir_ / "complete.sh"), "--config\n--rate_limit_interval --rate_limit_size\n\n");
}

bool HaveProgram(const std::string& name) {
  // Uses the shell's "command -v", which succeeds only when the program is found on PATH.
  return std::system(("command -v " + name + " > /dev/null 2>&1").c_str()) == 0;
}

TEST_F(OptionsTest, ManPageRenders) {
  if (!HaveProgram("man")) GTEST_SKIP() << "man is not installed";
  const std::string driver = PAGETALLY_OPTIONS_DRIVER;
  const std::string page = (dir_ / "page.1").string();
  std::ofstream(dir_ / "render.sh")
      << "'" << driver << "' --help-man > '" << page << "'\n"
      << "MANWIDTH=100 man -l '" << page << "' | grep -e '^OPTIONS$' -e 'config='\n";
  // Rendering turns the escapes back into plain hyphens and shows the default in quotes.
  EXPECT_EQ(RunBash(dir_ / "render.sh"),
            "OPTIONS\n"
            "       -c, --config=\"/etc/vendra-exporter/pagetally.yaml\"\n");
}

TEST_F(OptionsTest, ZshCompletionScriptCompletesOptionNames) {
  if (!HaveProgram("zsh")) GTEST_SKIP() << "zsh is not installed";
  const std::string driver = PAGETALLY_OPTIONS_DRIVER;
  const std::string name = std::filesystem::path(driver).filename().string();
  // compadd works only inside a completion widget; a function of the same
  // name stands in for it and prints what it is given. compdef is stubbed
  // so that the script does not load the completion system.
  std::ofstream(dir_ / "complete.zsh")
      << "compdef() { print -r -- \"compdef $*\"; }\n"
      << "compadd() { shift 2; print -r -- \"[$*]\"; }\n"
      << "source <('" << driver << "' --completion-script-zsh)\n"
      << "words=('" << driver << "' --insecure --rate); CURRENT=3\n"
      << "_" << name << "_completion\n"
      << "words=('" << driver << "' -s ''); CURRENT=3\n"
      << "_" << name << "_completion\n";
  // "zsh -f" skips the startup files, so no user configuration can change the output.
  std::ofstream(dir_ / "run.sh") << "zsh -f '" << (dir_ / "complete.zsh").string() << "'\n";
  // The compdef stub prints the registration line first, then one bracketed candidate list per
  // call; the value of -s gets an empty list.
  EXPECT_EQ(RunBash(dir_ / "run.sh"), "compdef _" + name + "_completion " + name +
                                          "\n"
                                          "[--rate_limit_interval --rate_limit_size]\n"
                                          "[]\n");
}

}  // namespace
}  // namespace pagetally::service
