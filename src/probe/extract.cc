// ParseSelector and NormalizeNumericValue.
#include "probe/extract.h"

#include <fmt/format.h>

#include "log/logger.h"
#include "probe/number.h"

namespace pagetally::probe {
namespace {

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would match at every position without advancing, so the text is returned
  // unchanged.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    const size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    // Scanning resumes after the match, so matches never overlap: "1...5" with ".." becomes "1" +
    // ".5".
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

Result<std::string> ParseSelector(std::string_view body, std::string_view expression,
                                  const ExtractOptions& options) {
  auto document = XPathDocument::FromHtml(body, options.html);
  if (!document) {
    return Fail(fmt::format("error loading the response body into XPath nodes. error: {}",
                            document.error().message));
  }
  auto nodes = document->Select(expression, options.xpath);
  if (!nodes) {
    return Fail(fmt::format("error querying the XPath expression `{}`. error: {}", expression,
                            nodes.error().message));
  }
  // An empty selection fails; per the tests, results such as count() or string() that are not
  // node-sets end here too.
  if (nodes->empty()) {
    return Fail(fmt::format("no elements returned by the XPath expression `{}`", expression));
  }
  // Logged once per call however many extra nodes there are; the value still comes from node 0.
  if (nodes->size() > 1) {
    log::Warnf(
        "more than one element was returned by the XPath expression. only the value of the "
        "first element will be exported");
  }
  return nodes->InnerText(0);
}

Result<double> NormalizeNumericValue(std::string_view text, std::string_view thousands_separator,
                                     std::string_view decimal_separator) {
  // Thousands first: with "." as both separators, "1.5" loses its point and parses as 15.
  const std::string without_thousands = ReplaceAll(text, thousands_separator, "");
  const std::string with_point = ReplaceAll(without_thousands, decimal_separator, ".");
  // Trimming after the replacements lets the error quote the trimmed text, so " 1 234 " is
  // reported as "1 234".
  const std::string_view trimmed = TrimUnicodeSpace(with_point);
  auto value = ParseFloat(trimmed);
  if (!value) {
    return Fail(fmt::format("error parsing value {} to a float. error: {}", trimmed,
                            value.error().message));
  }
  return *value;
}

}  // namespace pagetally::probe
