/*
 * Tests AppendJsonString against a table of inputs. Also checks the health handler's status,
 * content type and body for several methods with a query.
 */
#include "http/health.h"

#include <gtest/gtest.h>

namespace pagetally::http {
namespace {

TEST(JsonStringTest, EscapesLikeHtmlSafeJson) {
  struct Case {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"ok", "\"ok\""},
      {"a<b>&c", "\"a\\u003cb\\u003e\\u0026c\""},
      {"q\"\\", "\"q\\\"\\\\\""},
      {"\n\r\t\b\f\x01\x1f", "\"\\n\\r\\t\\b\\f\\u0001\\u001f\""},
      {"é中", "\"é中\""},
      {"\u2028\u2029", "\"\\u2028\\u2029\""},
      {"bad\xff\xc3", "\"bad\\ufffd\\ufffd\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // an encoded surrogate is invalid
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out;
    AppendJsonString(c.in, out);
    EXPECT_EQ(out, c.want);
  }
}

TEST(HealthzTest, AnswersOkForAnyRequest) {
  auto handler = HealthzHandler("pagetally");
  // The handler ignores method, path and query, so every iteration expects the same reply.
  for (const char* method : {"GET", "POST", "DELETE"}) {
    SCOPED_TRACE(method);
    net::Request req;
    req.method = method;
    req.path = "/healthz";
    req.query = "x=1";
    net::Response got;
    handler(req, [&](net::Response r) { got = std::move(r); });
    EXPECT_EQ(got.status, 200u);
    EXPECT_EQ(got.Get("Content-Type"), "application/json");
    EXPECT_EQ(got.body, "{\"status\":\"ok\",\"message\":\"pagetally is running normally.\"}\n");
  }
  net::Response got;
  // A default request suffices here; the name's '<' must come out escaped inside the message.
  HealthzHandler("a<b")(net::Request{}, [&](net::Response r) { got = std::move(r); });
  EXPECT_EQ(got.body, "{\"status\":\"ok\",\"message\":\"a\\u003cb is running normally.\"}\n");
}

}  // namespace
}  // namespace pagetally::http
