// The file form of a log line.
#include "log/file_formatter.h"

#include <fmt/format.h>
#include <time.h>

#include <charconv>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <type_traits>
#include <variant>

namespace pagetally::log {
namespace {

// Broken-down local time of `t` with the nanoseconds of its second.
struct LocalTime {
  struct tm tm {};
  int64_t nanos = 0;
};

LocalTime ToLocal(std::chrono::system_clock::time_point t) {
  using std::chrono::nanoseconds;
  const int64_t ns = std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count();
  // Division truncates toward zero, so a time before the epoch gets a negative remainder; the step
  // below borrows one second, e.g. -1 ns becomes second -1 with 999999999 ns.
  int64_t secs = ns / 1'000'000'000;
  int64_t nanos = ns % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --secs;
  }
  LocalTime local;
  const time_t tt = static_cast<time_t>(secs);
  // localtime_r fills this caller-owned tm, so concurrent formatting shares no static buffer.
  localtime_r(&tt, &local.tm);
  local.nanos = nanos;
  return local;
}

// ".25" for 250000000 ns; nothing for 0.
void AppendFraction(int64_t nanos, std::string& out) {
  if (nanos == 0) return;
  char digits[9];
  // Writes all nine digits from the right with leading zeros: 1 ns gives "000000001", so
  // ".000000001"; 250000000 gives "250000000", trimmed to ".25".
  for (int i = 8; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + nanos % 10);
    nanos /= 10;
  }
  int len = 9;
  while (len > 0 && digits[len - 1] == '0') --len;
  out.push_back('.');
  out.append(digits, static_cast<size_t>(len));
}

void AppendDateTime(const struct tm& tm, char between, std::string& out) {
  // tm counts years from 1900 and months from zero, hence the offsets; `between` is 'T' for the
  // RFC 3339 form and a space for the text form.
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, between, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string_view UpperLevelWord(Level level) {
  switch (level) {
    case Level::kPanic: return "PANIC";
    case Level::kFatal: return "FATAL";
    case Level::kError: return "ERROR";
    case Level::kWarning: return "WARNING";
    case Level::kInfo: return "INFO";
    case Level::kDebug: return "DEBUG";
    case Level::kTrace: return "TRACE";
  }
  // Reached for a level value outside the enumerators.
  return "UNKNOWN";
}

template <class T>
void AppendDecimal(T value, std::string& out) {
  char buf[24];
  // Twenty-four bytes cover any 64-bit integer, which needs at most 20 characters with its sign.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

// Appends "key=value " for the kinds that the file form writes; returns
// without writing for any other kind.
void AppendField(const std::string& key, const FieldValue& value, std::string& out) {
  // Error values write nothing, not even their key; every other kind writes key=value followed by
  // a space, so a run of fields ends in one trailing space.
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Error>) {
          return;
        } else {
          out.append(key);
          out.push_back('=');
          if constexpr (std::is_same_v<T, std::string>) {
            out.append(v);
          } else if constexpr (std::is_same_v<T, bool>) {
            out.append(v ? "true" : "false");
          } else if constexpr (std::is_same_v<T, int64_t>) {
            AppendDecimal(v, out);
          } else {
            // The remaining kind is a time point, written in the text form with offset and zone.
            AppendTimeText(v, out);
          }
          out.push_back(' ');
        }
      },
      value);
}

}  // namespace

void AppendRfc3339Nano(std::chrono::system_clock::time_point t, std::string& out) {
  const LocalTime local = ToLocal(t);
  AppendDateTime(local.tm, 'T', out);
  AppendFraction(local.nanos, out);
  // tm_gmtoff is seconds east of UTC; a zero offset is written as 'Z', otherwise e.g. -330 minutes
  // gives "-05:30".
  const long offset_minutes = local.tm.tm_gmtoff / 60;
  if (offset_minutes == 0) {
    out.push_back('Z');
    return;
  }
  const long abs_minutes = std::labs(offset_minutes);
  fmt::format_to(std::back_inserter(out), "{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+',
                 abs_minutes / 60, abs_minutes % 60);
}

void AppendTimeText(std::chrono::system_clock::time_point t, std::string& out) {
  const LocalTime local = ToLocal(t);
  AppendDateTime(local.tm, ' ', out);
  AppendFraction(local.nanos, out);
  const long offset_minutes = local.tm.tm_gmtoff / 60;
  const long abs_minutes = std::labs(offset_minutes);
  // Unlike the RFC 3339 form, a zero offset is still written, as "+0000"; 120 minutes gives "
  // +0200 " followed by the zone abbreviation, or by nothing when tm_zone is null.
  fmt::format_to(std::back_inserter(out), " {}{:02}{:02} {}", offset_minutes < 0 ? '-' : '+',
                 abs_minutes / 60, abs_minutes % 60,
                 local.tm.tm_zone != nullptr ? local.tm.tm_zone : "");
}

FileFormatter::FileFormatter(std::string_view line_template) {
  // An empty template means kDefaultLineTemplate.
  if (line_template.empty()) line_template = kDefaultLineTemplate;
  // Both plans are compiled once, so Format only picks one per record instead of searching the
  // template.
  with_caller_ = Compile(line_template, true);
  without_caller_ = Compile(line_template, false);
}

FileFormatter::Plan FileFormatter::Compile(std::string_view line_template, bool with_caller) {
  // The plan starts as the whole template in a single text segment and is split one placeholder at
  // a time.
  Plan plan{Segment{Piece::kText, std::string(line_template)}};

  // Puts `piece` (or nothing) in place of the first occurrence of `needle`
  // in the template's own text; values put in earlier are never searched.
  auto replace_first = [&plan](std::string_view needle, std::optional<Piece> piece) {
    for (size_t i = 0; i < plan.size(); ++i) {
      if (plan[i].piece != Piece::kText) continue;
      const size_t at = plan[i].text.find(needle);
      if (at == std::string::npos) continue;
      std::string before = plan[i].text.substr(0, at);
      std::string after = plan[i].text.substr(at + needle.size());
      Plan replacement;
      replacement.push_back(Segment{Piece::kText, std::move(before)});
      if (piece) replacement.push_back(Segment{*piece, {}});
      replacement.push_back(Segment{Piece::kText, std::move(after)});
      // The matched segment is swapped for before, piece, after; empty edge texts stay until the
      // final erase.
      plan.erase(plan.begin() + static_cast<std::ptrdiff_t>(i));
      plan.insert(plan.begin() + static_cast<std::ptrdiff_t>(i), replacement.begin(),
                  replacement.end());
      break;
    }
    // Neighbouring pieces of template text are one text, as they would be
    // in a line built by repeated replacement.
    Plan merged;
    // Without a caller, removing "[%filename%:%lineno%]" from "a [%filename%:%lineno%] b" leaves
    // "a " and " b", joined here into "a  b" so a later needle that spans the join is still found.
    for (Segment& s : plan) {
      if (s.piece == Piece::kText && !merged.empty() && merged.back().piece == Piece::kText) {
        merged.back().text += s.text;
      } else {
        merged.push_back(std::move(s));
      }
    }
    plan = std::move(merged);
  };

  // Only the first occurrence of each placeholder is replaced; a second "%time%" stays literal
  // text.
  replace_first("%time%", Piece::kTime);
  replace_first("%message%", Piece::kMessage);
  replace_first("%levelname%", Piece::kLevel);
  if (with_caller) {
    replace_first("%lineno%", Piece::kLine);
    replace_first("%filename%", Piece::kFile);
  } else {
    // Only this exact bracketed form is removed; %filename% or %lineno% written any other way
    // stays literal text in lines without a caller.
    replace_first("[%filename%:%lineno%]", std::nullopt);
  }
  // Each written field goes in before the %extends% placeholder, which is
  // removed at the end: together, the fields stand where it stood.
  replace_first("%extends%", Piece::kFields);

  // Drops the empty texts left where a placeholder sat at the start or end of a text.
  std::erase_if(plan, [](const Segment& s) { return s.piece == Piece::kText && s.text.empty(); });
  return plan;
}

void FileFormatter::Format(const Record& record, int /*output_fd*/, std::string& out) {
  // kLine and kFile appear only in with_caller_, which is chosen only when record.caller is set,
  // so the dereferences below always have a caller.
  const Plan& plan = record.caller ? with_caller_ : without_caller_;
  for (const Segment& segment : plan) {
    switch (segment.piece) {
      case Piece::kText: out.append(segment.text); break;
      case Piece::kTime: AppendRfc3339Nano(record.time, out); break;
      case Piece::kMessage: out.append(record.message); break;
      case Piece::kLevel: out.append(UpperLevelWord(record.level)); break;
      case Piece::kLine: AppendDecimal(record.caller->line(), out); break;
      case Piece::kFile: out.append(record.caller->file_name()); break;
      case Piece::kFields:
        // A null fields pointer writes nothing at the fields position.
        if (record.fields != nullptr) {
          for (const auto& [key, value] : *record.fields) AppendField(key, value, out);
        }
        break;
    }
  }
}

}  // namespace pagetally::log
