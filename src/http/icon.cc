/*
 * Holds the icon file as a compiled-in byte array and serves it with a fixed content type.
 */
#include "http/icon.h"

namespace pagetally::http {
namespace {

constexpr unsigned char kIcon[] = {
#include "http/icon_data.inc"
};
// 4286 = 6-byte header + 16-byte directory entry + 40-byte bitmap header + 4096 pixel bytes
// (32×32×4) + 128 mask bytes.
static_assert(sizeof(kIcon) == 4286, "the icon file is one 32x32 32-bit image");

}  // namespace

std::string_view BuiltinIcon() {
  return std::string_view(reinterpret_cast<const char*>(kIcon), sizeof(kIcon));
}

Favicon::Favicon() : Favicon(std::string(BuiltinIcon())) {}

net::Response Favicon::Serve(const net::Request&) const {
  net::Response response;
  response.status = 200;
  response.Set("Content-Type", "image/x-icon");
  response.body = *body_;
  return response;
}

// The lambda holds a copy of this Favicon, so it shares body_.
net::Handler Favicon::AsHandler() const {
  return
      [self = *this](const net::Request& request, net::Reply reply) { reply(self.Serve(request)); };
}

}  // namespace pagetally::http
