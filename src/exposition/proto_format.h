// The Prometheus exposition in Protocol Buffers (message
// io.prometheus.client.MetricFamily) in its three forms.
#pragma once

#include <string>
#include <vector>

#include "exposition/metric.h"
#include "exposition/names.h"

namespace pagetally::exposition {

enum class ProtoForm {
  kDelimited,    // each family's binary message preceded by its length as a varint
  kText,         // protobuf text format, multi-line, families one after another
  kCompactText,  // protobuf text format on one line per family
};

// `families`, in the given order, as MetricFamily messages in `form`, with
// metric and label names escaped under `scheme` (see EscapeName). Each sample
// carries its labels and the value field of the family's type (gauge,
// counter or untyped); no timestamps. A family without samples is left out.
// If a family cannot be serialised, the output ends before it.
[[nodiscard]] std::string WriteProto(const std::vector<MetricFamily>& families, ProtoForm form,
                                     EscapingScheme scheme);

}  // namespace pagetally::exposition
