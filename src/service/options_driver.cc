// Test driver: parses its command line as the service does, then prints the
// option values, one "name=value" line each, on standard output.
#include <cstdio>

#include "service/options.h"
#include "util/duration.h"

int main(int argc, char** argv) {
  using pagetally::service::Options;
  const Options o = pagetally::service::ParseOrExit(argc, argv);
  std::printf(
      "scrape_uri=%s\ninsecure=%s\nconfig=%s\nrate_limit_interval=%s\n"
      "rate_limit_size=%lld\nuse_ratelimit=%s\n",
      o.scrape_uri.c_str(), o.insecure ? "true" : "false", o.config.c_str(),
      pagetally::FormatDuration(o.rate_limit_interval).c_str(),
      static_cast<long long>(o.rate_limit_size), o.use_ratelimit ? "true" : "false");
  return 0;
}
