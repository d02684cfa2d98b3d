/*
 * Tests the two service readings with tables. Each DecodeServiceConfig case starts from a default
 * Config, decodes one text and compares both the status and the whole record printed by Show. Each
 * DecodeSettings case starts from a non-default Settings, so a field the text leaves alone stays
 * visible. The cases cover overlaying, null sections, numeric and duration forms, type mismatches
 * collected with their lines, case-sensitive keys, syntax errors and document boundaries.
 */
#include "config/service_config.h"

#include <gtest/gtest.h>

#include "util/duration.h"

namespace pagetally::config {
namespace {

// The whole record on one line, so that a case states every field.
std::string Show(const Config& c) {
  // FormatDuration prints durations such as 168h0m0s, so max_age can be compared as text.
  return "level=" + c.Logging.Level + " log_path=" + c.Logging.LogPath +
         " max_size=" + c.Logging.MaxSize + " max_age=" + FormatDuration(c.Logging.MaxAge) +
         " address=" + c.Address + " port=" + std::to_string(c.Port) + " metrics=" + c.MetricsPath;
}

// Must equal Show(Config{}); the first check in OverlaysTheDefaults ties this text to the built-in
// defaults.
const std::string kDefaults =
    "level=debug log_path=/var/log/vendra-exporter/pagetally.log max_size=10MB "
    "max_age=168h0m0s address=127.0.0.1 port=9883 metrics=/metrics";

TEST(DecodeServiceConfigTest, OverlaysTheDefaults) {
  EXPECT_EQ(Show(Config{}), kDefaults);
  // Every logging field except level, at its default, for cases that change only level or nothing
  // in `log`.
  const std::string kLogDefaults =
      "log_path=/var/log/vendra-exporter/pagetally.log max_size=10MB max_age=168h0m0s";
  // `max_age: 3600` is a plain integer, so it counts nanoseconds and prints as 3.6µs. `port: 0x10`
  // reads as 16, and `port:` with no value sets 0. A quoted port is a string, so port keeps 9883
  // while `address` is still applied. A null or empty `log` clears all four logging fields. With
  // repeated keys the last one stands.
  struct Case {
    const char* name;
    const char* yaml;
    std::string want;
    const char* error;  // empty: success
  } cases[] = {
      {"port only", "port: 9100\n",
       "level=debug " + kLogDefaults + " address=127.0.0.1 port=9100 metrics=/metrics", ""},
      {"log with only level", "log:\n  level: info\n",
       "level=info " + kLogDefaults + " address=127.0.0.1 port=9883 metrics=/metrics", ""},
      {"log without value", "log:\naddress: 0.0.0.0\n",
       "level= log_path= max_size= max_age=0s address=0.0.0.0 port=9883 metrics=/metrics", ""},
      {"log null", "log: ~\n",
       "level= log_path= max_size= max_age=0s address=127.0.0.1 port=9883 metrics=/metrics", ""},
      {"max_age as duration", "log:\n  max_age: 24h\n",
       "level=debug log_path=/var/log/vendra-exporter/pagetally.log max_size=10MB "
       "max_age=24h0m0s address=127.0.0.1 port=9883 metrics=/metrics",
       ""},
      {"max_age as nanoseconds", "log:\n  max_age: 3600\n",
       "level=debug log_path=/var/log/vendra-exporter/pagetally.log max_size=10MB "
       "max_age=3.6\u00b5s address=127.0.0.1 port=9883 metrics=/metrics",
       ""},
      {"every key",
       "log:\n  level: warn\n  log_path: /tmp/p.log\n  max_size: 5\n  max_age: 1h\n"
       "address: localhost\nport: 0x10\nmetricsPath: /m\n",
       "level=warn log_path=/tmp/p.log max_size=5 max_age=1h0m0s address=localhost port=16 "
       "metrics=/m",
       ""},
      {"port without value", "port:\n",
       "level=debug " + kLogDefaults + " address=127.0.0.1 port=0 metrics=/metrics", ""},
      {"quoted port, other keys applied", "port: \"9100\"\naddress: 0.0.0.0\n",
       "level=debug " + kLogDefaults + " address=0.0.0.0 port=9883 metrics=/metrics",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `9100` into int64"},
      {"every mismatch listed",
       "address: {a: b}\nmetricsPath: /m\nlog:\n  level: [x]\n  max_age: soon\n",
       "level=debug " + kLogDefaults + " address=127.0.0.1 port=9883 metrics=/m",
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!map into string\n"
       "  line 4: cannot unmarshal !!seq into string\n"
       "  line 5: cannot unmarshal !!str `soon` into duration"},
      {"log as a scalar", "log: debug\n", kDefaults,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `debug` into LoggingConfig"},
      {"top level not a mapping", "- port\n", kDefaults,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into Config"},
      {"probe keys ignored",
       "scrape_config:\n  address: http://x/\n  metric: {name: m}\nglobal_config:\n  port: 1\n"
       "scrape_uri: http://y/\ninsecure: yes\nport: 9100\n",
       "level=debug " + kLogDefaults + " address=127.0.0.1 port=9100 metrics=/metrics", ""},
      {"keys in other case ignored", "Port: 1\nmetricspath: /x\nADDRESS: y\nLog: ~\n", kDefaults,
       ""},
      {"syntax error applies nothing", "port: 9100\naddress: [\n", kDefaults,
       "yaml: line 3, column 1: end of sequence flow not found"},
      {"empty text", "", kDefaults, ""},
      {"document without content", "---\n", kDefaults, ""},
      {"only the first document", "port: 1\n---\nport: 2\n",
       "level=debug " + kLogDefaults + " address=127.0.0.1 port=1 metrics=/metrics", ""},
      {"repeated key: the last stands", "port: 1\nport: 2\n",
       "level=debug " + kLogDefaults + " address=127.0.0.1 port=2 metrics=/metrics", ""},
      {"text fields take scalars as written", "address: 10\nmetricsPath: yes\n",
       "level=debug " + kLogDefaults + " address=10 port=9883 metrics=yes", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg;
    Status s = DecodeServiceConfig(c.yaml, cfg);
    // An empty error text marks a case that must succeed.
    if (*c.error == '\0') {
      EXPECT_TRUE(s.has_value()) << s.error().message;
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().message, c.error);
    }
    // The record is checked on failure too, because a type mismatch still applies the other keys
    // and a syntax error applies none.
    EXPECT_EQ(Show(cfg), c.want);
  }
}

TEST(DecodeSettingsTest, Table) {
  // `insecure: Off` reads as false and `maybe` is refused; `scrape_uri:` with no value empties the
  // text. A comment-only text has no document and fails with EOF like the empty text, while `---`
  // succeeds.
  struct Case {
    const char* yaml;
    const char* uri;
    bool insecure;
    const char* error;
  } cases[] = {
      {"scrape_uri: http://x/\ninsecure: yes\n", "http://x/", true, ""},
      {"insecure: Off\n", "start", false, ""},
      {"scrape_uri:\n", "", true, ""},
      {"port: 1\nlog: {level: info}\n", "start", true, ""},
      {"---\n", "start", true, ""},
      {"", "start", true, "EOF"},
      {"# nothing here\n", "start", true, "EOF"},
      {"insecure: maybe\nscrape_uri: u\n", "u", true,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `maybe` into bool"},
      {"scrape_uri: [a]\ninsecure: false\n", "start", false,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string"},
      {"insecure: [\n", "start", true, "yaml: line 2, column 1: end of sequence flow not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    // Starts from values that no case expects by default, so a field the text does not set shows
    // as `start` or true.
    Settings settings{"start", true};
    Status s = DecodeSettings(c.yaml, settings);
    if (*c.error == '\0') {
      EXPECT_TRUE(s.has_value()) << s.error().message;
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().message, c.error);
    }
    EXPECT_EQ(settings.ScrapeUri, c.uri);
    EXPECT_EQ(settings.Insecure, c.insecure);
  }
}

}  // namespace
}  // namespace pagetally::config
