// The start-up line form.
#include "log/startup_formatter.h"

#include <locale.h>
#include <termios.h>
#include <wctype.h>

#include <cstdint>

#include "util/utf8.h"

namespace pagetally::log {
namespace {

// Every byte at or above 0x80 fails this test, so any value holding non-ASCII text is quoted.
bool SafeChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '/' || c == '@' || c == '^' || c == '_' || c == '+';
}

// Unicode format characters and non-breaking spaces, which count as
// non-printable although the C library calls them graphic.
bool IsFormatOrSpace(char32_t r) {
  return r == 0x00A0 || r == 0x00AD || r == 0x2007 || r == 0x202F || r == 0x061C ||
         r == 0x06DD || r == 0x070F || r == 0x180E || r == 0xFEFF ||
         (r >= 0x0600 && r <= 0x0605) || (r >= 0x200B && r <= 0x200F) ||
         (r >= 0x202A && r <= 0x202E) || (r >= 0x2060 && r <= 0x206F) ||
         (r >= 0xFFF9 && r <= 0xFFFB) || r == 0x110BD || (r >= 0x1D173 && r <= 0x1D17A) ||
         r == 0xE0001 || (r >= 0xE0020 && r <= 0xE007F);
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  // ASCII is decided directly; for other code points a C.UTF-8 locale is created once and reused,
  // and if it cannot be created every non-ASCII code point counts as printable and is copied
  // unchanged.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (utf8 == nullptr) return true;
  return iswgraph_l(static_cast<wint_t>(r), utf8) && !IsFormatOrSpace(r);
}

void AppendHex(std::string& out, uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
}

void AppendQuoted(std::string_view s, std::string& out) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    const CodePoint decoded = DecodeUtf8(s, i);
    const char32_t r = decoded.value;
    const size_t len = decoded.length;
    // A byte that does not start valid UTF-8 is escaped on its own and decoding resumes at the
    // next byte; a lone 0xFF becomes \xff.
    if (!decoded.valid) {
      out.append("\\x");
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    // Quote and backslash are printable, so they must be caught before the printability test.
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (IsPrint(r)) {
      out.append(s.substr(i, len));
    } else {
      switch (r) {
        case '\a': out.append("\\a"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\v': out.append("\\v"); break;
        default:
          if (r < ' ' || r == 0x7F) {
            out.append("\\x");
            AppendHex(out, r, 2);
          } else if (r < 0x10000) {
            out.append("\\u");
            AppendHex(out, r, 4);
          } else {
            out.append("\\U");
            AppendHex(out, r, 8);
          }
      }
    }
    i += len;
  }
  out.push_back('"');
}

size_t CountCodePoints(std::string_view s) {
  size_t n = 0;
  // Counts every byte that is not a continuation byte (10xxxxxx), which is the number of code
  // points in valid UTF-8.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

struct TerminalStyle {
  int colour;
  const char* abbreviation;
};

TerminalStyle StyleOf(Level level) {
  switch (level) {
    case Level::kPanic: return {31, "PANI"};
    case Level::kFatal: return {31, "FATA"};
    case Level::kError: return {31, "ERRO"};
    case Level::kWarning: return {33, "WARN"};
    case Level::kInfo: return {36, "INFO"};
    case Level::kDebug: return {37, "DEBU"};
    case Level::kTrace: return {37, "TRAC"};
  }
  return {37, "UNKN"};
}

}  // namespace

void AppendLogValue(std::string_view value, std::string& out) {
  bool bare = true;
  for (unsigned char c : value) {
    if (!SafeChar(c)) {
      bare = false;
      break;
    }
  }
  if (bare) {
    out.append(value);
  } else {
    AppendQuoted(value, out);
  }
}

void StartupFormatter::Format(const Record& record, int output_fd, std::string& out) {
  // Probed only while unset and then cached for the formatter's life; a value given to the
  // constructor skips the probe, and a negative descriptor counts as not a terminal.
  if (!is_terminal_) {
    struct termios attrs;
    is_terminal_ = output_fd >= 0 && ::tcgetattr(output_fd, &attrs) == 0;
  }
  if (*is_terminal_) {
    const TerminalStyle style = StyleOf(record.level);
    std::string_view message = record.message;
    // One trailing newline is dropped so that the padding and the closing " \n" follow the text.
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    out.append("\x1b[");
    out.append(std::to_string(style.colour));
    out.push_back('m');
    out.append(style.abbreviation);
    out.append("\x1b[0m ");
    out.append(message);
    // Pads to 44 code points: "hello" gets 39 spaces, and longer messages get none.
    for (size_t n = CountCodePoints(message); n < 44; ++n) out.push_back(' ');
    out.append(" \n");
    return;
  }
  out.append("level=");
  out.append(LevelWord(record.level));
  // An empty message gives a bare "level=info" line.
  if (!record.message.empty()) {
    out.append(" msg=");
    AppendLogValue(record.message, out);
  }
  out.push_back('\n');
}

}  // namespace pagetally::log
