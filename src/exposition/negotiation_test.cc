/*
 * Table tests for NegotiateFormat, ContentType and NegotiateEncoding, each case giving one header
 * value or negotiated pair and the full expected result.
 */
#include "exposition/negotiation.h"

#include <gtest/gtest.h>

namespace pagetally::exposition {
namespace {

// Lacks the encoding parameter, so Proto appends it; Proto("") alone selects nothing.
constexpr char kProto[] = "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily";

std::string Proto(std::string_view rest) { return std::string(kProto) + std::string(rest); }

// Trace of "application/json;escaping=values,text/plain;escaping=dots": json comes first, sets
// values and selects nothing, then text/plain overrides with dots and selects text. In the reverse
// order the walk stops at text/plain and never reads values.
TEST(NegotiateFormatTest, AcceptHeaders) {
  using enum Format;
  using enum EscapingScheme;
  struct Case {
    std::string accept;
    Format format;
    EscapingScheme escaping;
  };
  const Case cases[] = {
      {"", kText, kUnderscores},
      {"text/plain", kText, kUnderscores},
      {"text/plain;version=0.0.4", kText, kUnderscores},
      {"text/plain; version=0.0.4; charset=utf-8", kText, kUnderscores},
      {"TEXT/Plain;Version=0.0.4", kText, kUnderscores},
      {"text/plain;version=1.0.0", kText, kUnderscores},
      {"application/openmetrics-text;version=1.0.0", kText, kUnderscores},
      {"application/json", kText, kUnderscores},
      {"*/*", kText, kUnderscores},
      {Proto(";encoding=delimited"), kProtoDelimited, kUnderscores},
      {Proto("; encoding=text"), kProtoText, kUnderscores},
      {Proto(";encoding=compact-text"), kProtoCompactText, kUnderscores},
      {"Application/Vnd.Google.Protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited",
       kProtoDelimited, kUnderscores},
      {Proto(""), kText, kUnderscores},
      {Proto(";encoding=json"), kText, kUnderscores},
      {Proto(";encoding=Delimited"), kText, kUnderscores},
      {"application/vnd.google.protobuf;proto=other.Message;encoding=delimited", kText,
       kUnderscores},
      {"application/vnd.google.protobuf;encoding=delimited", kText, kUnderscores},
      // Order of preference: q first, then header order.
      {Proto(";encoding=delimited;q=0.7,text/plain;version=0.0.4;q=0.3"), kProtoDelimited,
       kUnderscores},
      {"text/plain;q=0.3," + Proto(";encoding=delimited;q=0.7"), kProtoDelimited, kUnderscores},
      {Proto(";encoding=delimited;q=0.5,text/plain;q=0.5"), kProtoDelimited, kUnderscores},
      {"text/plain;q=0.5," + Proto(";encoding=delimited;q=0.5"), kText, kUnderscores},
      {"text/plain;version=2," + Proto(";encoding=text"), kProtoText, kUnderscores},
      {"application/openmetrics-text;version=1.0.0;q=0.9," + Proto(";encoding=delimited;q=0.5"),
       kProtoDelimited, kUnderscores},
      // A wildcard is considered after specific types of the same quality.
      {"*/*;escaping=dots,text/plain", kText, kUnderscores},
      {"*/*;escaping=dots;q=1,text/plain;q=0.9", kText, kDots},
      // q=0 means "not acceptable"; an unreadable q counts as 0.
      {Proto(";encoding=delimited;q=0"), kText, kUnderscores},
      {Proto(";encoding=delimited;q=0,text/plain;q=0.1"), kText, kUnderscores},
      {Proto(";encoding=delimited;q=0.0;escaping=values"), kText, kUnderscores},
      {Proto(";encoding=delimited;q=abc"), kText, kUnderscores},
      {Proto(";encoding=delimited;q=1.5"), kText, kUnderscores},
      {Proto(";encoding=delimited;q=0.001"), kProtoDelimited, kUnderscores},
      // Escaping parameter.
      {"text/plain;version=0.0.4;escaping=allow-utf-8", kText, kAllowUtf8},
      {"text/plain;escaping=dots", kText, kDots},
      {"text/plain;escaping=values", kText, kValues},
      {"text/plain;escaping=underscores", kText, kUnderscores},
      {"text/plain;escaping=bogus", kText, kUnderscores},
      {"text/plain;escaping=Allow-UTF-8", kText, kUnderscores},
      {"text/plain;escaping=", kText, kUnderscores},
      {"text/plain; version=\"0.0.4\"; escaping=\"dots\"", kText, kDots},
      {Proto(";encoding=delimited;escaping=allow-utf-8"), kProtoDelimited, kAllowUtf8},
      {"application/openmetrics-text;version=1.0.0;escaping=allow-utf-8", kText, kAllowUtf8},
      {"application/openmetrics-text;version=1.0.0;escaping=allow-utf-8;q=0.6,"
       "text/plain;version=0.0.4;q=0.5",
       kText, kAllowUtf8},
      {"text/plain;escaping=dots,application/json;escaping=values", kText, kDots},
      {"application/json;escaping=values,text/plain;escaping=dots", kText, kDots},
      // Separators inside quoted values do not split entries.
      {"text/plain;foo=\"a,b;c\";escaping=values", kText, kValues},
      {",, ;q=1,text/plain;escaping=dots", kText, kDots},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept);
    // The defaulted operator== compares both format and escaping, so each case checks the scheme
    // too.
    EXPECT_EQ(NegotiateFormat(c.accept), (Negotiated{c.format, c.escaping}));
  }
}

TEST(ContentTypeTest, EveryFormat) {
  using enum Format;
  using enum EscapingScheme;
  struct Case {
    Negotiated negotiated;
    std::string_view content_type;
  };
  // Every format ends with the escaping parameter; the protobuf types also carry the fixed proto=
  // message name before the encoding.
  const Case cases[] = {
      {{kText, kUnderscores}, "text/plain; version=0.0.4; charset=utf-8; escaping=underscores"},
      {{kText, kAllowUtf8}, "text/plain; version=0.0.4; charset=utf-8; escaping=allow-utf-8"},
      {{kProtoDelimited, kUnderscores},
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
       "encoding=delimited; escaping=underscores"},
      {{kProtoText, kDots},
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
       "encoding=text; escaping=dots"},
      {{kProtoCompactText, kValues},
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
       "encoding=compact-text; escaping=values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type);
    EXPECT_EQ(ContentType(c.negotiated), c.content_type);
  }
}

TEST(NegotiateEncodingTest, AcceptEncodingHeaders) {
  using enum Encoding;
  struct Case {
    std::string_view header;
    Encoding encoding;
  };
  // Identity wins ties because it is tried first, so "gzip, identity" and "*" both give identity.
  // For "*;q=0.5, gzip;q=0.9", identity reaches 0.5 through "*", then gzip's 0.9 beats it. An
  // unreadable q drops its element, so "gzip;q=bad" leaves no entries and identity. "x-gzip" is a
  // different name.
  const Case cases[] = {
      {"", kIdentity},
      {"gzip", kGzip},
      {"GZip", kGzip},
      {"identity", kIdentity},
      {"*", kIdentity},
      {"gzip, identity", kIdentity},
      {"gzip, deflate, br", kGzip},
      {"deflate, br", kIdentity},
      {"x-gzip", kIdentity},
      {"gzip;q=1.0, identity;q=0.5", kGzip},
      {"identity;q=0.5, gzip;q=0.6", kGzip},
      {"gzip;q=0.5, identity", kIdentity},
      {"identity;q=0, gzip", kGzip},
      {"gzip;q=0", kIdentity},
      {"gzip;q=0, identity;q=0", kIdentity},
      {"*;q=0", kIdentity},
      {"br;q=1, gzip;q=0.8", kGzip},
      {"gzip;q=0.9, *;q=0.5", kGzip},
      {"identity;q=0.5, *;q=0.9", kIdentity},
      {"*;q=0.5, gzip;q=0.9", kGzip},
      {"gzip;q=bad", kIdentity},
      {"gzip;q=bad, identity;q=0.1", kIdentity},
      {" gzip ; q=0.8 ", kGzip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(NegotiateEncoding(c.header), c.encoding);
  }
}

}  // namespace
}  // namespace pagetally::exposition
