/*
 * Checks the text that StartupFormatter writes for one record, in its plain key=value form and in
 * its terminal form. FormatLine builds a fresh formatter and record for each call, so no state
 * carries between cases. In the plain form the message is quoted only when needed, and escaped
 * where it must be. In the terminal form a coloured four-letter level comes first, then the
 * message padded to a fixed width.
 */
#include "log/startup_formatter.h"

#include <gtest/gtest.h>

namespace pagetally::log {
namespace {

// Formats a record that has only a level and a message set, into an empty string, and returns
// exactly what the formatter appended.
std::string FormatLine(Level level, std::string_view message, bool terminal) {
  StartupFormatter formatter(terminal);
  Record record;
  record.level = level;
  record.message = message;
  std::string out;
  formatter.Format(record, -1, out);
  return out;
}

// The cases show when msg is quoted. It stays bare for the safe characters in the third case, and
// is quoted for a colon, a quote, a backslash, a control byte, any non-ASCII text or a trailing
// newline. An empty message drops the msg field altogether.
TEST(StartupFormatterTest, PlainForm) {
  struct Case {
    Level level;
    std::string_view message;
    std::string_view want;
  } cases[] = {
      {Level::kInfo, "pagetally version: 1.0.0\n", "level=info msg=\"pagetally version: 1.0.0\\n\"\n"},
      {Level::kInfo, "使用默认配置", "level=info msg=\"使用默认配置\"\n"},
      {Level::kWarning, "safe-word./@^_+09", "level=warning msg=safe-word./@^_+09\n"},
      {Level::kError, "", "level=error\n"},
      {Level::kDebug, "a:b", "level=debug msg=\"a:b\"\n"},
      {Level::kInfo, "q\"b\\s", "level=info msg=\"q\\\"b\\\\s\"\n"},
      {Level::kInfo, "\a\b\f\r\t\v\x01\x7f", "level=info msg=\"\\a\\b\\f\\r\\t\\v\\x01\\x7f\"\n"},
      {Level::kInfo, "bad\xff" "byte", "level=info msg=\"bad\\xffbyte\"\n"},
      {Level::kInfo, "nb\u00a0sp\u200b", "level=info msg=\"nb\\u00a0sp\\u200b\"\n"},
      {Level::kInfo, "é€😀", "level=info msg=\"é€😀\"\n"},
      {Level::kPanic, "x", "level=panic msg=x\n"},
      {Level::kTrace, "x", "level=trace msg=x\n"},
  };
  // SCOPED_TRACE puts the failing message into the failure output, so one bad row among the cases
  // can be told apart from the others.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(FormatLine(c.level, c.message, false), c.want);
  }
}

// The message is padded to 44 characters and then followed by a space and a newline. For example,
// the 24-character version line gets 20 spaces of padding, and its trailing newline is dropped.
TEST(StartupFormatterTest, TerminalForm) {
  EXPECT_EQ(FormatLine(Level::kInfo, "pagetally version: 1.0.0\n", true),
            "\x1b[36mINFO\x1b[0m pagetally version: 1.0.0                     \n");
  // Padding counts characters, not bytes.
  EXPECT_EQ(FormatLine(Level::kError, "使用默认配置", true),
            "\x1b[31mERRO\x1b[0m 使用默认配置" + std::string(38, ' ') + " \n");
  // At 50 characters the message is already past the padding width, so it is written as it is,
  // neither padded nor cut.
  const std::string long_message(50, 'x');
  EXPECT_EQ(FormatLine(Level::kWarning, long_message, true),
            "\x1b[33mWARN\x1b[0m " + long_message + " \n");
  // An empty message still takes the full 44 characters of padding.
  EXPECT_EQ(FormatLine(Level::kDebug, "", true), "\x1b[37mDEBU\x1b[0m " + std::string(44, ' ') + " \n");
}

}  // namespace
}  // namespace pagetally::log
