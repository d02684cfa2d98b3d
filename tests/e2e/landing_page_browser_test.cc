// The landing page in a real browser: Debian's headless Chromium loads "/",
// the test reads the rendered DOM (title, links, version), follows the
// Health Check link and keeps a screenshot for people to look at.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace pagetally::e2e {
namespace {

constexpr const char* kChromium = "/usr/bin/chromium";

// Runs headless Chromium with a fresh profile on `url` with the mode
// arguments `mode` (for example --dump-dom). Returns its standard output,
// or nothing when it did not finish in time or failed.
std::optional<std::string> RunChromium(const std::vector<std::string>& mode,
                                       const std::string& url, std::string* diagnostics) {
  TempDir profile;
  Process::Options options;
  options.args = {"--headless",
                  "--no-sandbox",
                  "--disable-gpu",
                  "--disable-quic",
                  "--no-first-run",
                  "--disable-background-networking",
                  "--disable-component-update",
                  "--disable-sync",
                  "--user-data-dir=" + (profile.path() / "profile").string()};
  for (const auto& m : mode) options.args.push_back(m);
  options.args.push_back(url);
  options.env = {{"HOME", profile.path().string()}};
  options.cwd = profile.path();
  Process browser(kChromium, options);
  const std::optional<int> status = browser.Wait(90s);
  if (!status || *status != 0) {
    *diagnostics = "chromium status " + (status ? std::to_string(*status) : "timeout") +
                   "\nstderr:\n" + browser.Stderr();
    return std::nullopt;  // the destructor kills a browser that hangs
  }
  return browser.Stdout();
}

struct Link {
  std::string href;
  std::string text;
  bool operator==(const Link&) const = default;
};

std::vector<Link> Anchors(const std::string& dom) {
  static const std::regex kAnchor(R"re(<a href="([^"]*)">([^<]*)</a>)re");
  std::vector<Link> out;
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), kAnchor);
       it != std::sregex_iterator(); ++it) {
    out.push_back(Link{(*it)[1], (*it)[2]});
  }
  return out;
}

// Width and height from a PNG's header, or {0, 0} when it is not a PNG.
std::pair<uint32_t, uint32_t> PngSize(const std::string& png) {
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      png.compare(12, 4, "IHDR") != 0) {
    return {0, 0};
  }
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

class LandingPageBrowserTest : public testing::Test {
 protected:
  void SetUp() override {
    if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << kChromium << " is not installed";
  }
};

TEST_F(LandingPageBrowserTest, ShowsTheLinksAndFollowsHealthCheck) {
  Service service;
  ASSERT_EQ(service.Get("/healthz").status, 200) << service.process().Stderr();
  const std::string base = "http://127.0.0.1:" + std::to_string(service.port());

  std::string why;
  const std::optional<std::string> dom = RunChromium({"--dump-dom"}, base + "/", &why);
  ASSERT_TRUE(dom.has_value()) << why;
  EXPECT_NE(dom->find("<title>pagetally</title>"), std::string::npos) << *dom;
  EXPECT_NE(dom->find("<h1>pagetally</h1>"), std::string::npos) << *dom;
  EXPECT_NE(dom->find("<p class=\"version\">Version: 1.0.0</p>"), std::string::npos) << *dom;
  const std::vector<Link> links = Anchors(*dom);
  ASSERT_EQ(links, (std::vector<Link>{{"/metrics", "Metrics"},
                                      {"/probe", "Probe"},
                                      {"/healthz", "Health Check"}}))
      << *dom;

  // Follow the Health Check link as the page gives it.
  const std::optional<std::string> health =
      RunChromium({"--dump-dom"}, base + links[2].href, &why);
  ASSERT_TRUE(health.has_value()) << why;
  EXPECT_NE(health->find(R"({"status":"ok","message":"pagetally is running normally."})"),
            std::string::npos)
      << *health;
}

TEST_F(LandingPageBrowserTest, Screenshot) {
  Service service;
  ASSERT_EQ(service.Get("/healthz").status, 200) << service.process().Stderr();
  const std::string url = "http://127.0.0.1:" + std::to_string(service.port()) + "/";

  // Kept beside the test binary so that it can be looked at afterwards.
  const std::filesystem::path shot = std::filesystem::current_path() / "landing_page.png";
  std::filesystem::remove(shot);
  std::string why;
  // Three seconds of virtual time, with every compositor stage run before
  // the picture is taken, let the heading's fade-in finish first.
  ASSERT_TRUE(RunChromium({"--screenshot=" + shot.string(), "--window-size=1280,900",
                           "--hide-scrollbars", "--virtual-time-budget=3000",
                           "--run-all-compositor-stages-before-draw"},
                          url, &why)
                  .has_value())
      << why;
  const auto [width, height] = PngSize(ReadFile(shot));
  EXPECT_EQ(width, 1280u);
  EXPECT_EQ(height, 900u);
  std::cout << "landing page screenshot: " << shot.string() << "\n";
}

}  // namespace
}  // namespace pagetally::e2e
