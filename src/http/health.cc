/*
 * Builds the health-check handler, whose JSON body is encoded once by AppendJsonString and then
 * copied into every reply. AppendJsonString handles ASCII bytes directly and hands any byte at or
 * above 0x80 to DecodeUtf8, keeping valid sequences whole.
 */
#include "http/health.h"

#include "util/utf8.h"

namespace pagetally::http {

void AppendJsonString(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '<':
        case '>':
        case '&':
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          break;
        default:
          if (c < 0x20) {
            out.append("\\u00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    const CodePoint decoded = DecodeUtf8(text, i);
    const size_t len = decoded.length;
    // Only one byte is skipped, so each byte of a bad sequence gets its own replacement: a
    // three-byte encoded surrogate gives three.
    if (!decoded.valid) {
      out.append("\\ufffd");
      ++i;
      continue;
    }
    const std::string_view seq = text.substr(i, len);
    // The line and paragraph separators are the only valid multi-byte characters escaped rather
    // than copied.
    if (seq == "\u2028") {
      out.append("\\u2028");
    } else if (seq == "\u2029") {
      out.append("\\u2029");
    } else {
      out.append(seq);
    }
    i += len;
  }
  out.push_back('"');
}

net::Handler HealthzHandler(std::string name) {
  // The body never changes, so it is encoded once.
  std::string body = "{\"status\":";
  AppendJsonString("ok", body);
  body.append(",\"message\":");
  AppendJsonString(name + " is running normally.", body);
  body.append("}\n");
  // The body is moved into the lambda and copied into each response, so no request changes what
  // the handler holds.
  return [body = std::move(body)](const net::Request&, net::Reply reply) {
    net::Response r;
    r.Set("Content-Type", "application/json");
    r.body = body;
    r.status = 200;
    reply(std::move(r));
  };
}

}  // namespace pagetally::http
