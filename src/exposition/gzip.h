// gzip compression of a whole response body.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace pagetally::exposition {

// `data` as one gzip stream (RFC 1952, default compression level). The empty
// input gives the gzip stream of nothing. Fails only when the compressor
// cannot be set up or reports an error ("gzip: <reason>").
[[nodiscard]] Result<std::string> GzipCompress(std::string_view data);

}  // namespace pagetally::exposition
