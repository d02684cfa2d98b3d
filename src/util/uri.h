// Validation of the scrape URI given on the command line.
#pragma once

#include <string_view>

#include "util/error.h"

namespace pagetally {

// Checks that `text` is an HTTP request target with an http or https scheme.
//
// The text must be an absolute URI (scheme ":" rest) or an absolute path
// beginning with "/"; the scheme is compared in lower case, so "HTTPS://x"
// passes. Fails with "invalid URI format: <cause>" when the text cannot be
// read so (empty text, control characters, a missing scheme before ":", a
// relative reference such as "host/path", a bad port, host or userinfo, or a
// malformed %-escape), where <cause> is `parse "<text>": <reason>`; fails
// with "unsupported scheme: <scheme>" for any other scheme, which is empty
// for an absolute path.
[[nodiscard]] Status ValidateURI(std::string_view text);

}  // namespace pagetally
