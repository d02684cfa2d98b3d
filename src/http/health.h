// The health check: whenever the service answers at all, it answers "ok".
#pragma once

#include <string>
#include <string_view>

#include "net/http_types.h"

namespace pagetally::http {

// Appends `text` as a JSON string: standard escaping, with <, > and &
// written as \u003c, \u003e and \u0026 so the body is safe inside HTML, and
// invalid UTF-8 replaced by \ufffd.
void AppendJsonString(std::string_view text, std::string& out);

// Builds the /healthz handler for the service called `name`: status 200,
// Content-Type "application/json" and the compact body
// {"status":"ok","message":"<name> is running normally."} plus a newline,
// for every method and query. The body is complete before the status is set.
[[nodiscard]] net::Handler HealthzHandler(std::string name);

}  // namespace pagetally::http
