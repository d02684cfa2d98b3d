// The exposition handler: serves one gathering of a registry as an HTTP
// answer, with content negotiation and optional gzip.
#pragma once

#include <memory>

#include "exposition/registry.h"
#include "net/http_types.h"

namespace pagetally::exposition {

// Answers `request` with the exposition of `registry`, gathered afresh:
//  - the format and escaping scheme come from the Accept header(s) and the
//    compression from Accept-Encoding (see negotiation.h);
//  - success: status 200, Content-Type as ContentType() gives it, the body in
//    that format (empty for an empty registry), gzip-compressed with
//    "Content-Encoding: gzip" when negotiated (the gzip stream of nothing for
//    an empty body); should compression fail, the body goes uncompressed;
//  - gathering fails: net::PlainError(500, "An error has occurred while
//    serving metrics:\n\n" + the error text), never compressed.
// Returns at once without waiting for the collectors: `reply` is called
// exactly once, from the thread that completes the gathering (possibly the
// calling thread). Copies what it needs from `request`. Logs nothing.
void ServeRegistry(std::shared_ptr<Registry> registry, const net::Request& request,
                   net::Reply reply);

// A handler that calls ServeRegistry with `registry` for every request,
// whatever its method and path.
[[nodiscard]] net::Handler MakeHandler(std::shared_ptr<Registry> registry);

}  // namespace pagetally::exposition
