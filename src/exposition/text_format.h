// The Prometheus text exposition format, version 0.0.4.
#pragma once

#include <string>
#include <vector>

#include "exposition/metric.h"
#include "exposition/names.h"

namespace pagetally::exposition {

// A sample value as the text format writes it: "1", "0" (for 0 and -0),
// "-1", "NaN", "+Inf", "-Inf", otherwise the shortest digits that read back
// to the same double, in exponent form ("1e+06", "1.5e-05") exactly when the
// decimal exponent is below -4 or at least 6, else in plain decimal form.
[[nodiscard]] std::string FormatValue(double value);

// `families` in the text format, in the given order. Each family gives
//   # HELP <name> <help>        (always, "\" -> "\\", newline -> "\n")
//   # TYPE <name> <counter|gauge|untyped>
//   <name>{<label>="<value>",...} <value>   (one line per sample)
// where names are escaped under `scheme` (see EscapeName) and a name that is
// still not a legacy name (only possible under allow-utf-8) is written in
// double quotes: in a sample line the quoted metric name goes first inside
// the braces. Label values escape "\", '"' and newline. No timestamps. A
// family without samples is left out.
[[nodiscard]] std::string WriteText(const std::vector<MetricFamily>& families,
                                    EscapingScheme scheme);

}  // namespace pagetally::exposition
