/*
 * Tests the file formatter's time text and its filling of line templates against fixed expected
 * strings. ScopedTz pins the local zone for each case, so offsets and zone abbreviations do not
 * depend on the machine. At builds instants from one fixed second plus a number of nanoseconds.
 * Each line test builds a fresh FileFormatter and Record, fixes the record's time at half a second
 * past that second in CET-1, and compares the whole appended line. The expected caller group comes
 * from a source_location captured in the fixture.
 */
#include "log/file_formatter.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

namespace pagetally::log {
namespace {

using std::chrono::nanoseconds;
using std::chrono::system_clock;

// Sets TZ for one test and puts the previous value back afterwards.
class ScopedTz {
 public:
  // The old value is saved before it is overwritten, and tzset makes the C library reread TZ so
  // that local-time conversions see the new zone at once.
  explicit ScopedTz(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    // Restores the saved value, or removes TZ when it was unset, then calls tzset again so that
    // later tests do not inherit the test's zone.
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was unset at construction, which keeps an unset TZ apart from one set to an
  // empty text.
  std::optional<std::string> old_;
};

// 2024-03-05T13:07:09Z plus `ns` nanoseconds.
system_clock::time_point At(int64_t ns = 0) {
  // The int64_t first factor keeps the multiplication by one billion out of int range. For
  // example, At(500'000'000) is that second plus 0.5 s and prints with the fraction ".5".
  return system_clock::time_point(nanoseconds(int64_t{1709644029} * 1'000'000'000 + ns));
}

std::string Rfc3339(system_clock::time_point t) {
  std::string out;
  AppendRfc3339Nano(t, out);
  return out;
}

// POSIX TZ strings give the offset west of UTC, so "CET-1" is +01:00 and "EST5" is -05:00. The
// cases cover trimmed fractions (.5, .12, and nine digits for 1 ns), half-hour offsets in both
// directions and "Z" under a zone named GMT. They also cover the instant 1 ns before the epoch,
// which must borrow a whole second (23:59:59.999999999) rather than print a negative fraction.
TEST(FileFormatterTest, Rfc3339Time) {
  struct Case {
    const char* tz;
    system_clock::time_point time;
    const char* want;
  } cases[] = {
      {"UTC0", At(), "2024-03-05T13:07:09Z"},
      {"UTC0", At(500'000'000), "2024-03-05T13:07:09.5Z"},
      {"UTC0", At(1), "2024-03-05T13:07:09.000000001Z"},
      {"UTC0", At(123'456'789), "2024-03-05T13:07:09.123456789Z"},
      {"UTC0", At(120'000'000), "2024-03-05T13:07:09.12Z"},
      {"CET-1", At(250'000'000), "2024-03-05T14:07:09.25+01:00"},
      {"EST5", At(), "2024-03-05T08:07:09-05:00"},
      {"<+0530>-5:30", At(), "2024-03-05T18:37:09+05:30"},
      {"<-0330>3:30", At(), "2024-03-05T09:37:09-03:30"},
      {"GMT0", At(), "2024-03-05T13:07:09Z"},
      {"UTC0", system_clock::time_point(nanoseconds(-1)), "1969-12-31T23:59:59.999999999Z"},
      {"UTC0", system_clock::time_point(), "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // Declared inside the loop, so each case restores TZ before the next case sets its own.
    ScopedTz tz(c.tz);
    EXPECT_EQ(Rfc3339(c.time), c.want);
  }
}

class FileFormatterLineTest : public ::testing::Test {
 protected:
  // Compiles the template afresh on every call. It passes -1 as the descriptor, which the
  // formatter does not use.
  std::string Format(Level level, std::string_view message, const Fields* fields,
                     std::optional<std::source_location> caller,
                     std::string_view line_template = {}) {
    FileFormatter formatter(line_template);
    Record record;
    record.level = level;
    record.message = message;
    // With the fixture's CET-1 zone, this makes every default-template time
    // "2024-03-05T14:07:09.5+01:00".
    record.time = At(500'000'000);
    record.fields = fields;
    record.caller = caller;
    std::string out;
    formatter.Format(record, -1, out);
    return out;
  }

  // Declared before here_ and caller_; members are initialised in declaration order, so TZ is
  // already set when the rest of the fixture is built.
  ScopedTz tz_{"CET-1"};
  const std::source_location here_ = std::source_location::current();
  // The exact group the default template writes for a record whose caller is here_.
  const std::string caller_ = fmt::format("[{}:{}]", here_.file_name(), here_.line());
};

TEST_F(FileFormatterLineTest, DefaultTemplate) {
  const Fields one = {{"path", std::string("/probe")}};
  // Fields are kept in a map ordered by key, so the letter prefixes fix the output order. e_error
  // is expected to be absent from the line. f_time uses the longer local form with the zone
  // abbreviation ("14:07:09.25 +0100 CET").
  const Fields kinds = {
      {"a_text", std::string("two words")},
      {"b_int", int64_t{-42}},
      {"c_true", true},
      {"d_false", false},
      {"e_error", Error{"boom"}},
      {"f_time", At(250'000'000)},
      {"g_big", int64_t{INT64_MAX}},
  };
  // A record whose only field is left out gives the same line as a record with no fields.
  const Fields only_error = {{"error", Error{"boom"}}};
  // Placeholder text inside field values must come out literally.
  const Fields tricky = {{"a", std::string("x%extends%y")}, {"b", std::string("%message%")}};
  const std::string t = "2024-03-05T14:07:09.5+01:00";

  // The default template has %extends% between ": " and " %message%", and each written field ends
  // in a space. So no fields gives ":  m", and one field gives ": path=/probe  bad". The message
  // is never trimmed, so a trailing newline in it yields an empty line after it.
  struct Case {
    const char* name;
    Level level;
    std::string_view message;
    const Fields* fields;
    bool with_caller;
    std::string want;
  } cases[] = {
      {"info", Level::kInfo, "hello", nullptr, true, "[INFO] " + t + "  " + caller_ + ":  hello\n"},
      {"warning word", Level::kWarning, "w", nullptr, true,
       "[WARNING] " + t + "  " + caller_ + ":  w\n"},
      {"panic", Level::kPanic, "p", nullptr, true, "[PANIC] " + t + "  " + caller_ + ":  p\n"},
      {"fatal", Level::kFatal, "f", nullptr, true, "[FATAL] " + t + "  " + caller_ + ":  f\n"},
      {"error", Level::kError, "e", nullptr, true, "[ERROR] " + t + "  " + caller_ + ":  e\n"},
      {"debug", Level::kDebug, "d", nullptr, true, "[DEBUG] " + t + "  " + caller_ + ":  d\n"},
      {"trace", Level::kTrace, "t", nullptr, true, "[TRACE] " + t + "  " + caller_ + ":  t\n"},
      {"no caller", Level::kInfo, "hello", nullptr, false, "[INFO] " + t + "  :  hello\n"},
      {"only an error field", Level::kInfo, "m", &only_error, true,
       "[INFO] " + t + "  " + caller_ + ":  m\n"},
      {"one field", Level::kError, "bad", &one, true,
       "[ERROR] " + t + "  " + caller_ + ": path=/probe  bad\n"},
      {"every kind", Level::kInfo, "m", &kinds, true,
       "[INFO] " + t + "  " + caller_ +
           ": a_text=two words b_int=-42 c_true=true d_false=false "
           "f_time=2024-03-05 14:07:09.25 +0100 CET g_big=9223372036854775807  m\n"},
      {"fields without caller", Level::kInfo, "m", &one, false,
       "[INFO] " + t + "  : path=/probe  m\n"},
      {"placeholders in message", Level::kInfo,
       "%levelname% %time% [%filename%:%lineno%] %extends% %message%", nullptr, true,
       "[INFO] " + t + "  " + caller_ +
           ":  %levelname% %time% [%filename%:%lineno%] %extends% %message%\n"},
      {"placeholders in message, no caller", Level::kInfo, "[%filename%:%lineno%]", nullptr, false,
       "[INFO] " + t + "  :  [%filename%:%lineno%]\n"},
      {"placeholders in fields", Level::kInfo, "m", &tricky, true,
       "[INFO] " + t + "  " + caller_ + ": a=x%extends%y b=%message%  m\n"},
      {"message ending in newline", Level::kInfo, "pagetally version: 1.0.0\n", nullptr, true,
       "[INFO] " + t + "  " + caller_ + ":  pagetally version: 1.0.0\n\n"},
      {"message kept as is", Level::kInfo, " \"quoted\"\t中文 ", nullptr, true,
       "[INFO] " + t + "  " + caller_ + ":   \"quoted\"\t中文 \n"},
      {"empty message", Level::kInfo, "", nullptr, true, "[INFO] " + t + "  " + caller_ + ":  \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        Format(c.level, c.message, c.fields, c.with_caller ? std::optional(here_) : std::nullopt),
        c.want);
  }
}

// These cases show how the template is filled. A message equal to "%levelname%" stays literal,
// because only template text is searched. Repeated placeholders after the first are left as they
// are. Without a caller, a bare %lineno% or %filename% stays, while the whole bracketed group is
// removed. In the last case, removing the group joins "%ext" and "ends%" into a %extends% that is
// then filled with "k=v ".
TEST_F(FileFormatterLineTest, OtherTemplates) {
  const Fields one = {{"k", std::string("v")}};
  struct Case {
    const char* line_template;
    std::string_view message;
    bool with_caller;
    std::string want;
  } cases[] = {
      // Placeholders after the message are still taken from the template.
      {"%message%|%levelname%|%time%", "%levelname%", true,
       "%levelname%|INFO|2024-03-05T14:07:09.5+01:00"},
      // Only the first occurrence of each is filled.
      {"%levelname% %levelname% %message%", "m", false, "INFO %levelname% m"},
      {"%lineno%@%filename%", "m", true, std::to_string(here_.line()) + "@" + here_.file_name()},
      {"%lineno%@%filename%", "m", false, "%lineno%@%filename%"},
      {"<[%filename%:%lineno%]>", "m", false, "<>"},
      // No %extends%: fields are not written.
      {"%message%", "m", true, "m"},
      {"%extends%%extends%", "m", true, "k=v %extends%"},
      // Removing the caller group joins the text around it.
      {"%ext[%filename%:%lineno%]ends%", "m", false, "k=v "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line_template);
    EXPECT_EQ(Format(Level::kInfo, c.message, &one,
                     c.with_caller ? std::optional(here_) : std::nullopt, c.line_template),
              c.want);
  }
}

}  // namespace
}  // namespace pagetally::log
