// The icon at "/favicon.ico": a fixed 32x32 ICO file held in memory.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "net/http_types.h"

namespace pagetally::http {

// The built-in icon file: 4286 bytes, one 32x32 image with 32 bits per
// pixel (alpha included), made by tools/make_icon.py. Static storage.
[[nodiscard]] std::string_view BuiltinIcon();

// Serves an icon file. Cheap to copy; safe from any number of threads.
class Favicon {
 public:
  // The built-in icon.
  Favicon();
  explicit Favicon(std::string body)
      : body_(std::make_shared<const std::string>(std::move(body))) {}

  // For any method and path: status 200, Content-Type "image/x-icon" and the
  // icon bytes.
  [[nodiscard]] net::Response Serve(const net::Request& request) const;

  // Serve as a net::Handler; it shares the bytes with this object.
  [[nodiscard]] net::Handler AsHandler() const;

 private:
  std::shared_ptr<const std::string> body_;
};

}  // namespace pagetally::http
