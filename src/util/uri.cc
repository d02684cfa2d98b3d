// Request-target parsing, just deep enough to validate a scrape URI.
#include "util/uri.h"

#include <string>

#include "util/quote.h"

namespace pagetally {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsIn(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// The reason a text is not a request target, empty when it is one.
using Reason = std::string;

// Checks that every "%" in `s` starts a two-digit hex escape.
Reason CheckEscapes(std::string_view s) {
  // Each "%" needs two hex digits after it. The message quotes up to three bytes starting at the
  // "%", so "a%4" reports "%4" and "%zz" reports "%zz".
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
      std::string_view bad = s.substr(i, 3);
      return "invalid URL escape " + QuoteText(bad);
    }
    i += 2;
  }
  return {};
}

// ":" followed by digits only, or nothing at all.
bool ValidOptionalPort(std::string_view port) {
  // An empty port and a bare ":" are both accepted, since the digit loop may run zero times.
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

Reason CheckUserinfo(std::string_view userinfo) {
  for (char c : userinfo) {
    // '@' is allowed because CheckAuthority splits at the last '@', which leaves any earlier ones
    // in the userinfo.
    if (IsAlpha(c) || IsDigit(c) || IsIn(c, "-._:~!$&'()*+,;=%@")) continue;
    return "invalid userinfo";
  }
  return CheckEscapes(userinfo);
}

Reason CheckHostName(std::string_view host) {
  for (char c : host) {
    const auto b = static_cast<unsigned char>(c);
    // Host names accept any byte from 0x80, as well as brackets, quotes and ':'; CheckHost has
    // already checked the port.
    if (b >= 0x80 || IsAlpha(c) || IsDigit(c) || IsIn(c, "-._~!$&'()*+,;=:[]<>\"%")) {
      continue;
    }
    return "invalid character " + QuoteText(std::string_view(&c, 1)) + " in host name";
  }
  return CheckEscapes(host);
}

Reason CheckHost(std::string_view host) {
  // A bracketed host takes its port from after the last ']', and only percent escapes are checked
  // inside the brackets.
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return "missing ']' in host";
    const std::string_view port = host.substr(close + 1);
    if (!ValidOptionalPort(port)) {
      return "invalid port " + QuoteText(port) + " after host";
    }
    return CheckEscapes(host.substr(0, close + 1));
  }
  // Without brackets, the port starts at the last ':': "example.com:80" passes, while "host:8a"
  // fails with port ":8a".
  const size_t colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon);
    if (!ValidOptionalPort(port)) {
      return "invalid port " + QuoteText(port) + " after host";
    }
  }
  return CheckHostName(host);
}

Reason CheckAuthority(std::string_view authority) {
  // Splitting at the last '@' makes "u@v@host" give userinfo "u@v" and host "host".
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    Reason r = CheckUserinfo(authority.substr(0, at));
    if (!r.empty()) return r;
    return CheckHost(authority.substr(at + 1));
  }
  return CheckHost(authority);
}

// Splits off the scheme: letters first, then letters, digits, "+", "-" or "."
// up to ":". Without such a prefix there is no scheme and `rest` is the text.
Reason SplitScheme(std::string_view text, std::string& scheme, std::string_view& rest) {
  scheme.clear();
  rest = text;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsAlpha(c)) continue;
    // A digit, '+', '-' or '.' in first place means there is no scheme; later in the text they may
    // be part of one.
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return {};
      continue;
    }
    // The first character that is neither a letter, a digit nor one of "+-." ends the search. A
    // ':' there sets the scheme; anything else, such as '/', leaves none.
    if (c == ':') {
      if (i == 0) return "missing protocol scheme";
      scheme.assign(text.substr(0, i));
      rest = text.substr(i + 1);
    }
    return {};
  }
  return {};
}

Reason ParseRequestTarget(std::string_view text, std::string& scheme) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Control bytes are checked first, ahead of the empty and "*" cases.
    if (b < 0x20 || b == 0x7F) return "invalid control character in URI";
  }
  if (text.empty()) return "empty URI";
  // The "*" target leaves the scheme empty, so ValidateURI still rejects it as an unsupported
  // scheme.
  if (text == "*") return {};

  std::string_view rest;
  Reason r = SplitScheme(text, scheme, rest);
  if (!r.empty()) return r;
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }

  rest = rest.substr(0, rest.find('?'));  // the query is not checked
  if (rest.empty() || rest[0] != '/') {
    // Opaque forms pass here but are then held to the http and https scheme check.
    if (!scheme.empty()) return {};  // opaque form, such as "mailto:x"
    return "not an absolute URI or an absolute path";
  }
  // The authority runs from after "//" to the next '/'. Without a scheme, a leading "//" is
  // checked as an ordinary path.
  if (!scheme.empty() && rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    r = CheckAuthority(rest.substr(0, slash));
    if (!r.empty()) return r;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  return CheckEscapes(rest);
}

}  // namespace

// A parse failure becomes "invalid URI format: parse "<text>": <reason>". Otherwise the lowercased
// scheme must be http or https.
Status ValidateURI(std::string_view text) {
  std::string scheme;
  const Reason reason = ParseRequestTarget(text, scheme);
  if (!reason.empty()) {
    return std::unexpected(
        Wrap("invalid URI format: %w", Error{"parse " + QuoteText(text) + ": " + reason}));
  }
  if (scheme == "http" || scheme == "https") return {};
  return Fail("unsupported scheme: " + scheme);
}

}  // namespace pagetally
