#include "ratelimit/ratelimit_middleware.h"

namespace pagetally::ratelimit {

HandlerFunc Ratelimit(std::shared_ptr<RateLimiter> limiter) {
  // A limiter that could not be built limits nothing: refusing every request
  // would turn a bad option value into a service that answers nothing.
  if (!limiter) return [](Request&) {};
  return [limiter = std::move(limiter)](Request& request) {
    Status got = limiter->Get();
    if (got) return;
    request.set_error(std::move(got.error()));
    request.Fail(kStatusTooManyRequests);
  };
}

}  // namespace pagetally::ratelimit
