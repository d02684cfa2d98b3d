// The route table: exact and subtree patterns, the most specific pattern
// wins, "/" takes what nothing else takes. Requests are matched on the
// canonical form of their decoded path; a non-canonical path is redirected
// (301) to its canonical form with the query kept, and a subtree pattern's
// path without its trailing slash is redirected to the path with it.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "net/http_types.h"
#include "util/error.h"

namespace pagetally::http {

class Router {
 public:
  // Registers `handler` under `pattern`: a path beginning with "/"; one that
  // ends in "/" also matches every path below it. Fails for an empty
  // pattern, one without a leading "/", and one already registered.
  [[nodiscard]] Status Handle(std::string pattern, net::Handler handler);

  // Routes one request. Thread-safe once registration is over.
  void Serve(const net::Request& request, net::Reply reply) const;

  // The handler as a net::Handler (the router must outlive it).
  [[nodiscard]] net::Handler AsHandler() const;

 private:
  std::map<std::string, net::Handler, std::less<>> routes_;
};

// Percent-decodes a URL path. Fails on a malformed escape.
[[nodiscard]] Result<std::string> DecodePath(std::string_view path);

// The canonical form of a decoded path: leading "/", no empty, "." or ".."
// segments, a trailing "/" kept.
[[nodiscard]] std::string CleanPath(std::string_view path);

}  // namespace pagetally::http
