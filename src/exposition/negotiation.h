// Content negotiation for the exposition: the format and name-escaping scheme
// from the Accept header, and the compression from Accept-Encoding.
#pragma once

#include <string>
#include <string_view>

#include "exposition/names.h"

namespace pagetally::exposition {

enum class Format {
  kText,              // text format 0.0.4
  kProtoDelimited,    // Protocol Buffers, length-delimited messages
  kProtoText,         // Protocol Buffers text format
  kProtoCompactText,  // Protocol Buffers text format, one line per family
};

struct Negotiated {
  Format format = Format::kText;
  EscapingScheme escaping = EscapingScheme::kUnderscores;

  bool operator==(const Negotiated&) const = default;
};

// Chooses the format from an Accept header value (several headers joined
// with ", "; empty when absent). Entries are taken in order of preference:
// q descending, then more specific media ranges before wildcards, then header
// order. An entry with q=0 (or an unreadable q) is not acceptable and is
// skipped. The first entry that is
//   application/vnd.google.protobuf with proto=io.prometheus.client.MetricFamily
//     and encoding=delimited, text or compact-text, or
//   text/plain with version=0.0.4 or no version
// selects its format; when none does, the format is text. Media types and
// parameter names compare case-insensitively, parameter values exactly. The
// escaping scheme is "underscores" unless an entry considered up to and
// including the selecting one carries escaping= with one of the four scheme
// names (the latest such entry wins); unknown values are ignored.
// OpenMetrics is never chosen.
[[nodiscard]] Negotiated NegotiateFormat(std::string_view accept);

// The Content-Type of `negotiated`, for example
// "text/plain; version=0.0.4; charset=utf-8; escaping=underscores".
[[nodiscard]] std::string ContentType(const Negotiated& negotiated);

enum class Encoding { kIdentity, kGzip };

// Chooses the compression from an Accept-Encoding header value (empty when
// absent). The candidates identity and gzip are tried in that order; a
// candidate becomes the choice when an entry naming it or "*" has a higher
// quality than the best so far (which starts at -1), so identity wins ties.
// When the best quality is 0, or there is no entry, the choice is identity.
[[nodiscard]] Encoding NegotiateEncoding(std::string_view accept_encoding);

}  // namespace pagetally::exposition
