// The file form of a log line: a line template whose placeholders are filled
// with the record's time, message, level, caller and fields.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "log/record.h"

namespace pagetally::log {

// The template used when none is given (two spaces after the time).
inline constexpr std::string_view kDefaultLineTemplate =
    "[%levelname%] %time%  [%filename%:%lineno%]: %extends% %message%\n";

class FileFormatter final : public Formatter {
 public:
  // `line_template` empty selects kDefaultLineTemplate. Each placeholder is
  // filled once, at its first occurrence in the template, in this order:
  // %time%, %message%, %levelname%, then %lineno% and %filename% (or, for a
  // record without a caller, the whole group "[%filename%:%lineno%]" is
  // removed), then the fields at %extends%, which is then removed. Only the
  // template's own text is searched, so text inside a message, a field or a
  // path is never altered.
  explicit FileFormatter(std::string_view line_template = {});

  // Appends the line; `output_fd` is not used.
  void Format(const Record& record, int output_fd, std::string& out) override;

 private:
  enum class Piece { kText, kTime, kMessage, kLevel, kLine, kFile, kFields };
  struct Segment {
    Piece piece = Piece::kText;
    std::string text;  // for kText
  };
  using Plan = std::vector<Segment>;

  static Plan Compile(std::string_view line_template, bool with_caller);

  Plan with_caller_;
  Plan without_caller_;
};

// RFC 3339 with the fraction of the second trimmed of trailing zeros (left
// out when zero) and the local offset, "Z" when it is zero:
// "2024-03-05T14:07:09.25+01:00".
void AppendRfc3339Nano(std::chrono::system_clock::time_point t, std::string& out);

// Date, time of day with trimmed fraction, numeric offset and zone
// abbreviation in local time: "2024-03-05 14:07:09.25 +0100 CET".
void AppendTimeText(std::chrono::system_clock::time_point t, std::string& out);

}  // namespace pagetally::log
