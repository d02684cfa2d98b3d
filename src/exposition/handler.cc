/*
 * Serves a registry over HTTP. The output format, escaping and compression are settled from the
 * request headers first. The registry is then asked to gather, and a callback encodes, may
 * compress and sends the answer. The callback owns the reply and a reference to the registry, so
 * nothing depends on the request or the caller once Gather starts.
 */
#include "exposition/handler.h"

#include <string>
#include <utility>

#include "exposition/gzip.h"
#include "exposition/negotiation.h"
#include "exposition/proto_format.h"
#include "exposition/text_format.h"

namespace pagetally::exposition {
namespace {

// Each negotiated format maps to one writer, and the escaping scheme is passed through unchanged.
std::string Encode(const std::vector<MetricFamily>& families, const Negotiated& negotiated) {
  switch (negotiated.format) {
    case Format::kText:
      return WriteText(families, negotiated.escaping);
    case Format::kProtoDelimited:
      return WriteProto(families, ProtoForm::kDelimited, negotiated.escaping);
    case Format::kProtoText:
      return WriteProto(families, ProtoForm::kText, negotiated.escaping);
    case Format::kProtoCompactText:
      return WriteProto(families, ProtoForm::kCompactText, negotiated.escaping);
  }
  // This is reached only for a value outside the enum; the text format is used then.
  return WriteText(families, negotiated.escaping);
}

}  // namespace

void ServeRegistry(std::shared_ptr<Registry> registry, const net::Request& request,
                   net::Reply reply) {
  // Negotiation runs before Gather, so the callback needs only these copied values and never the
  // request, which may be gone by then.
  const Negotiated negotiated = NegotiateFormat(request.HeaderList("Accept"));
  const Encoding encoding = NegotiateEncoding(request.HeaderList("Accept-Encoding"));
  // The registry is kept alive until the gathering has finished.
  registry->Gather([registry, negotiated, encoding,
                    reply = std::move(reply)](Result<std::vector<MetricFamily>> families) {
    if (!families) {
      reply(net::PlainError(
          500, "An error has occurred while serving metrics:\n\n" + families.error().message));
      return;
    }
    net::Response response;
    response.status = 200;
    // The Content-Type comes from the negotiated format, and it is set even when the body is
    // empty.
    response.Set("Content-Type", ContentType(negotiated));
    response.body = Encode(*families, negotiated);
    if (encoding == Encoding::kGzip) {
      // If compression fails, the plain body is sent with no Content-Encoding header, rather than
      // an error.
      if (Result<std::string> compressed = GzipCompress(response.body)) {
        response.body = std::move(*compressed);
        response.Set("Content-Encoding", "gzip");
      }
    }
    reply(std::move(response));
  });
}

net::Handler MakeHandler(std::shared_ptr<Registry> registry) {
  return [registry = std::move(registry)](const net::Request& request, net::Reply reply) {
    ServeRegistry(registry, request, std::move(reply));
  };
}

}  // namespace pagetally::exposition
