// The landing page at "/": the service name, links to its endpoints and the
// version, rendered once at set-up and then served from memory.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_types.h"
#include "util/error.h"

namespace pagetally::http {

// One link of the page.
struct LandingPageLinks {
  std::string Address;  // the link target (href)
  std::string Text;     // the link's label
};

// What the page is rendered from.
struct LandingPageConfig {
  std::string CSS;  // the style sheet placed in the page
  std::string Name;
  std::vector<LandingPageLinks> Links;
  std::string Version;
};

// Serves the rendered page. Cheap to copy (the bytes are shared and never
// change); safe to use from any number of threads.
class LandingPageHandler {
 public:
  explicit LandingPageHandler(std::string page)
      : landingPage_(std::make_shared<const std::string>(std::move(page))) {}

  // The rendered page.
  [[nodiscard]] const std::string& page() const { return *landingPage_; }

  // For any method: path exactly "/" (query ignored) gets status 200,
  // Content-Type "text/html; charset=UTF-8" and the page; any other path
  // gets the plain-text 404 "404 page not found".
  [[nodiscard]] net::Response Serve(const net::Request& request) const;

  // Serve as a net::Handler; it shares the page bytes with this object.
  [[nodiscard]] net::Handler AsHandler() const;

 private:
  std::shared_ptr<const std::string> landingPage_;
};

// The style sheet used when NewLandingPage is given an empty one: the
// gradient background, link cards, hover effects and endless motion.
[[nodiscard]] std::string_view BuiltinStyleSheet();

// Renders the page from `css` (the built-in style sheet when empty), `name`,
// `links` in order and `version`. Values are inserted exactly as given,
// without any HTML escaping: they come from the operator, not from clients.
// Fails only if the page template cannot be parsed or rendered, with the
// template's error.
[[nodiscard]] Result<LandingPageHandler> NewLandingPage(std::string_view css, std::string_view name,
                                                        std::span<const LandingPageLinks> links,
                                                        std::string_view version);

}  // namespace pagetally::http
