/*
 * Decodes percent-escapes and looks up one key in a raw query string. QueryValue splits on '&',
 * drops pairs that hold a raw semicolon, then decodes key and value with PercentDecode and
 * compares the decoded key.
 */
#include "net/query.h"

namespace pagetally::net {
namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+' && plus_is_space) {
      out.push_back(' ');
    } else if (s[i] == '%') {
      // Two hex digits must follow '%': "%2F" gives 2*16+15 = 47; a lone or cut-off "%" fails the
      // whole string.
      if (i + 2 >= s.size() || Hex(s[i + 1]) < 0 || Hex(s[i + 2]) < 0) return std::nullopt;
      out.push_back(static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::optional<std::string> QueryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pairs from "&&" are skipped; the semicolon test runs on the raw text, so "%3B" stays
    // allowed.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const size_t eq = pair.find('=');
    auto k = QueryUnescape(pair.substr(0, eq));
    if (!k) continue;
    auto v = QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!v) continue;
    if (*k == key) return v;
  }
  return std::nullopt;
}

}  // namespace pagetally::net
