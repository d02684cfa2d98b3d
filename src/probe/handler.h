// The probe endpoint: one probe file, one fresh registry, one page, one
// metric per request.
#pragma once

#include <memory>
#include <string>

#include "net/http_types.h"
#include "probe/page_tally.h"

namespace pagetally::probe {

struct ProbeSettings {
  // The --config path: the probe file of a request that names none.
  std::string default_config;
  // Runs the request's file work and parsing off the event loop.
  std::function<void(std::function<void()>)> run_on_worker;
  ProbeEnv env;
};

// probeHandler: takes the first `config` query value, or the default file
// when it is absent or empty, and calls ProbeHandler. A file is only opened
// when it is the default file as named, or when, after resolving "..", "."
// and symbolic links, it lies inside the directory that holds the default
// file; any other path is refused with status 403. The fetch is bounded by
// the scraper's X-Prometheus-Scrape-Timeout-Seconds header less half a
// second, or by env.fetch_timeout without it.
[[nodiscard]] net::Handler MakeProbeHandler(ProbeSettings settings);

// ProbeHandler: serves one probe with the file at `path` (already allowed).
void ProbeHandler(const net::Request& request, net::Reply reply, const std::string& path,
                  const ProbeSettings& settings);

// `text` with its control characters escaped (\n, \r, \t, \xHH), so that
// text from a request cannot forge log lines.
[[nodiscard]] std::string EscapeForLog(std::string_view text);

// Whether `path` resolves to a place inside `dir` (both resolved the same
// way: symbolic links followed where they exist, ".." and "." removed).
[[nodiscard]] bool PathInside(const std::string& path, const std::string& dir);

}  // namespace pagetally::probe
