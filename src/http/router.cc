// Route table.
#include "http/router.h"

#include <vector>

#include "net/query.h"

namespace pagetally::http {
namespace {

// Escapes a decoded path for a Location header.
std::string EscapePath(std::string_view path) {
  // Digits for the two hex characters of an escaped byte; a space (0x20) becomes "%20" from
  // kHex[2] and kHex[0].
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // Iterating as unsigned char keeps bytes above 0x7F non-negative, so c >> 4 and c & 0xF index
  // kHex within 0..15.
  for (unsigned char c : path) {
    // Letters, digits, the unreserved marks, '/', the sub-delimiters, ':' and '@' pass through;
    // every other byte, including '%' and '?', is escaped, so a decoded path cannot be read back
    // as a new escape or a query.
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) !=
                          std::string_view::npos;
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// Escapes the five HTML-special characters so a location whose query holds '&' or quotes stays
// inside the href attribute.
std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&#34;"); break;
      case '\'': out.append("&#39;"); break;
      default: out.push_back(c);
    }
  }
  return out;
}

net::Response MovedPermanently(const net::Request& request, const std::string& location) {
  net::Response r;
  r.status = 301;
  r.Set("Location", location);
  // Only GET gets the small HTML body with the link; other methods get the Location header and an
  // empty body.
  if (request.method == "GET") {
    r.Set("Content-Type", "text/html; charset=utf-8");
    r.body = "<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n\n";
  }
  return r;
}

}  // namespace

Result<std::string> DecodePath(std::string_view path) {
  auto decoded = net::PercentDecode(path, false);
  if (!decoded) return Fail("invalid URL escape in \"" + std::string(path) + "\"");
  return std::move(*decoded);
}

// Example: "/a//b/./../c/" keeps a, skips the empty and "." segments, pops b on "..", keeps c,
// giving "/a/c" and then "/a/c/" for the final slash. A ".." at the top pops nothing, so "/../.."
// gives "/".
std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    const std::string_view seg = path.substr(pos, next - pos);
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    pos = next + 1;
  }
  std::string out;
  for (auto seg : segments) {
    out.push_back('/');
    out.append(seg);
  }
  // An empty result returns before path.back() is read, which also covers an empty input path.
  if (out.empty()) return "/";
  // Only a literal final '/' is kept: "/healthz/." ends in '.', so it cleans to "/healthz".
  if (path.back() == '/') out.push_back('/');
  return out;
}

Status Router::Handle(std::string pattern, net::Handler handler) {
  if (pattern.empty()) return Fail("http: invalid pattern");
  if (pattern.front() != '/') return Fail("http: invalid pattern " + pattern);
  if (routes_.contains(pattern)) return Fail("http: multiple registrations for " + pattern);
  routes_.emplace(std::move(pattern), std::move(handler));
  return {};
}

void Router::Serve(const net::Request& request, net::Reply reply) const {
  // The asterisk-form target names no path to route, so it gets a bare 400 and the connection is
  // closed.
  if (request.target == "*") {
    net::Response r;
    r.status = 400;
    r.Set("Connection", "close");
    return reply(std::move(r));
  }
  auto decoded = DecodePath(request.path);
  if (!decoded) return reply(net::PlainError(400, "400 Bad Request"));
  const std::string& path = *decoded;

  const std::string clean = CleanPath(path);
  // The comparison uses the decoded path, so "/heal%74hz" decodes to the canonical "/healthz" and
  // is served without a redirect, while "/a%20b/../c d" is redirected to "/c%20d".
  if (clean != path) {
    std::string location = EscapePath(clean);
    if (!request.query.empty()) location += "?" + request.query;
    return reply(MovedPermanently(request, location));
  }

  // Exact patterns are tried first, so a "/x" registered beside "/x/" keeps "/x" from being
  // redirected.
  if (auto exact = routes_.find(path); exact != routes_.end()) {
    return exact->second(request, std::move(reply));
  }
  // A subtree pattern's own path without the slash goes to the pattern.
  if (routes_.contains(path + "/")) {
    std::string location = EscapePath(path + "/");
    if (!request.query.empty()) location += "?" + request.query;
    return reply(MovedPermanently(request, location));
  }
  // Longest subtree pattern that is a prefix of the path.
  const net::Handler* best = nullptr;
  size_t best_len = 0;
  for (const auto& [pattern, handler] : routes_) {
    // Skipping exact patterns and subtree patterns no longer than the best so far makes the result
    // independent of map order; "/" (length 1) wins only when nothing longer matches.
    if (pattern.back() != '/' || pattern.size() <= best_len) continue;
    if (path.compare(0, pattern.size(), pattern) == 0) {
      best = &handler;
      best_len = pattern.size();
    }
  }
  if (best != nullptr) return (*best)(request, std::move(reply));
  // Reached only when no "/" pattern is registered, since "/" is a prefix of every clean path.
  reply(net::PlainError(404, "404 page not found"));
}

net::Handler Router::AsHandler() const {
  return [this](const net::Request& request, net::Reply reply) { Serve(request, std::move(reply)); };
}

}  // namespace pagetally::http
