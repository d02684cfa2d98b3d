/*
 * Renders metric families as Prometheus text. WriteText walks each family and writes its HELP and
 * TYPE lines, then one sample line per metric; FormatValue turns each sample's double into text.
 * Names are first rewritten by EscapeName under the chosen scheme. AppendName then decides per
 * name whether it can stand bare or must be quoted, and AppendEscaped does the byte escaping for
 * help text, quoted names and label values.
 */
#include "exposition/text_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace pagetally::exposition {
namespace {

// Appends `text` with backslash and newline escaped, and the double quote
// too when `quote` is set.
void AppendEscaped(std::string& out, std::string_view text, bool quote) {
  for (char c : text) {
    if (c == '\\') {
      out.append("\\\\");
    } else if (c == '\n') {
      out.append("\\n");
    } else if (quote && c == '"') {
      out.append("\\\"");
    } else {
      out.push_back(c);
    }
  }
}

// Appends a metric or label name that is already escaped: as it is when it
// is a legacy name, otherwise in double quotes.
void AppendName(std::string& out, std::string_view name) {
  if (IsValidLegacyName(name)) {
    out.append(name);
    return;
  }
  out.push_back('"');
  AppendEscaped(out, name, true);
  out.push_back('"');
}

}  // namespace

std::string FormatValue(double value) {
  if (value == 1) return "1";
  if (value == 0) return "0";
  if (value == -1) return "-1";
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";

  // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)XX.
  std::array<char, 64> buf{};
  // to_chars in scientific form with no precision yields the shortest digits that read back
  // exactly, e.g. 123456.7 gives "1.234567e+05".
  auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  const std::string_view sci(buf.data(), static_cast<size_t>(res.ptr - buf.data()));
  const size_t e = sci.find('e');
  int exponent = 0;
  // The exponent is parsed from just after the 'e', skipping a '+' but keeping a '-', so
  // "1.23e-04" yields -4.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  if (exponent < -4 || exponent >= 6) return std::string(sci);

  const bool negative = sci.front() == '-';
  std::string digits;
  // Only the mantissa digits are kept, without sign or point: "1.234567e+05" gives digits
  // "1234567" and point 6, so the last branch writes "123456.7".
  for (char c : sci.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits.push_back(c);
  }
  std::string out = negative ? "-" : "";
  const int point = exponent + 1;  // digits before the decimal point
  // For 0.000123 the point is -3, so three zeros follow "0." before "123". For 100000 ("1e+05")
  // the point 6 exceeds the single digit, so five zeros are appended.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

std::string WriteText(const std::vector<MetricFamily>& families, EscapingScheme scheme) {
  std::string out;
  for (const MetricFamily& family : families) {
    if (family.metrics.empty()) continue;
    const std::string name = EscapeName(family.name, scheme);
    // A name that is still not legacy after escaping cannot start a sample line bare, so its
    // sample lines open a brace and put the quoted name first.
    const bool quoted = !IsValidLegacyName(name);

    out.append("# HELP ");
    AppendName(out, name);
    out.push_back(' ');
    // Help text keeps double quotes as they are; only backslash and newline are escaped.
    AppendEscaped(out, family.help, false);
    out.append("\n# TYPE ");
    AppendName(out, name);
    out.push_back(' ');
    out.append(MetricTypeName(family.type));
    out.push_back('\n');

    for (const Metric& metric : family.metrics) {
      if (!quoted) out.append(name);
      // first tracks whether a brace is already open. A quoted name opens it, so every label then
      // gets a comma prefix; with neither a quoted name nor labels, no braces are written, as in
      // "c_total 3".
      bool first = true;
      if (quoted) {
        out.push_back('{');
        AppendName(out, name);
        first = false;
      }
      for (const LabelPair& label : metric.labels()) {
        out.push_back(first ? '{' : ',');
        first = false;
        AppendName(out, EscapeName(label.name, scheme));
        out.append("=\"");
        AppendEscaped(out, label.value, true);
        out.push_back('"');
      }
      if (!first) out.push_back('}');
      out.push_back(' ');
      out.append(FormatValue(metric.value()));
      out.push_back('\n');
    }
  }
  return out;
}

}  // namespace pagetally::exposition
