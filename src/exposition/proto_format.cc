/*
 * Converts metric families to client-library MetricFamily messages and writes them in one of three
 * protobuf forms. WriteProto skips families without metrics and builds each message with
 * ToMessage, which escapes the family and label names but leaves help text and label values
 * unchanged. It then appends the message either length-prefixed or as text; the first failed
 * append stops the output, which then holds only the families written before it.
 */
#include "exposition/proto_format.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>

#include "metrics.pb.h"

namespace pagetally::exposition {
namespace {

namespace pb = ::io::prometheus::client;

pb::MetricFamily ToMessage(const MetricFamily& family, EscapingScheme scheme) {
  pb::MetricFamily message;
  message.set_name(EscapeName(family.name, scheme));
  message.set_help(family.help);
  switch (family.type) {
    case MetricType::kCounter:
      message.set_type(pb::COUNTER);
      break;
    case MetricType::kGauge:
      message.set_type(pb::GAUGE);
      break;
    case MetricType::kUntyped:
      message.set_type(pb::UNTYPED);
      break;
  }
  for (const Metric& metric : family.metrics) {
    pb::Metric* m = message.add_metric();
    for (const LabelPair& label : metric.labels()) {
      pb::LabelPair* pair = m->add_label();
      pair->set_name(EscapeName(label.name, scheme));
      pair->set_value(label.value);
    }
    // The value goes into the submessage chosen by the family's type, so every metric of a family
    // is written as that family's kind.
    switch (family.type) {
      case MetricType::kCounter:
        m->mutable_counter()->set_value(metric.value());
        break;
      case MetricType::kGauge:
        m->mutable_gauge()->set_value(metric.value());
        break;
      case MetricType::kUntyped:
        m->mutable_untyped()->set_value(metric.value());
        break;
    }
  }
  return message;
}

bool AppendDelimited(std::string& out, const pb::MetricFamily& message) {
  std::string bytes;
  if (!message.SerializeToString(&bytes)) return false;
  std::string length;
  {
    google::protobuf::io::StringOutputStream stream(&length);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.WriteVarint64(bytes.size());
  }
  out += length;
  out += bytes;
  return true;
}

bool AppendText(std::string& out, const pb::MetricFamily& message, bool single_line) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(single_line);
  // Non-ASCII characters in strings stay as UTF-8 rather than being printed as escapes.
  printer.SetUseUtf8StringEscaping(true);
  std::string text;
  if (!printer.PrintToString(message, &text)) return false;
  if (single_line) {
    // The single-line printer ends every field with a space.
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // Each family thus takes exactly one newline-terminated line in compact text.
    text.push_back('\n');
  }
  out += text;
  return true;
}

}  // namespace

std::string WriteProto(const std::vector<MetricFamily>& families, ProtoForm form,
                       EscapingScheme scheme) {
  std::string out;
  for (const MetricFamily& family : families) {
    if (family.metrics.empty()) continue;
    const pb::MetricFamily message = ToMessage(family, scheme);
    bool ok = false;
    switch (form) {
      case ProtoForm::kDelimited:
        ok = AppendDelimited(out, message);
        break;
      case ProtoForm::kText:
        ok = AppendText(out, message, false);
        break;
      case ProtoForm::kCompactText:
        ok = AppendText(out, message, true);
        break;
    }
    if (!ok) break;
  }
  return out;
}

}  // namespace pagetally::exposition
