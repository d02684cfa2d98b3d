// The rate-limit middleware: lets a request through when it can take a token
// from the limiter and answers 429 "rate limited" otherwise.
#pragma once

#include <memory>

#include "ratelimit/middleware.h"
#include "ratelimit/rate_limiter.h"

namespace pagetally::ratelimit {

// The status of a rate-limited answer (Too Many Requests).
inline constexpr unsigned kStatusTooManyRequests = 429;

// Returns the middleware bound to `limiter`: a request that gets a token
// goes on untouched; otherwise its error is set to the limiter's error and
// it is answered with Fail(429), i.e. Content-Type "text/html" and the body
// "rate limited". With no limiter (it could not be built) every request goes
// on untouched. The middleware shares ownership of the limiter and is safe to
// call from several threads at once.
[[nodiscard]] HandlerFunc Ratelimit(std::shared_ptr<RateLimiter> limiter);

}  // namespace pagetally::ratelimit
