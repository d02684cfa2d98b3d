/*
 * Parses Accept and Accept-Encoding values and picks the response format, name-escaping scheme and
 * compression. Both headers go through SplitOutsideQuotes and ParseElement, which fill an Entry
 * with a lower-cased token, unquoted parameters and a quality. ParseAccept orders Accept entries
 * by preference; NegotiateFormat walks them, collecting escaping= until Selects recognises a
 * format. NegotiateEncoding compares qualities per candidate, and ContentType writes the chosen
 * format and scheme back as a header value.
 */
#include "exposition/negotiation.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

namespace pagetally::exposition {
namespace {

constexpr std::string_view kProtoType = "application/vnd.google.protobuf";
constexpr std::string_view kProtoMessage = "io.prometheus.client.MetricFamily";

std::string_view Trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Splits `s` at every `sep` that is not inside a quoted string.
std::vector<std::string_view> SplitOutsideQuotes(std::string_view s, char sep) {
  // Inside quotes a backslash skips the next character, so \" does not end the string:
  // a;foo="x;y";b splits into a, foo="x;y" and b. The result always has at least one part,
  // possibly empty.
  std::vector<std::string_view> parts;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (quoted) {
      if (s[i] == '\\') {
        ++i;
      } else if (s[i] == '"') {
        quoted = false;
      }
    } else if (s[i] == '"') {
      quoted = true;
    } else if (s[i] == sep) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(s.substr(start));
  return parts;
}

// A parameter value with the quotes and backslash escapes of a quoted
// string removed.
std::string Unquote(std::string_view v) {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
  std::string out;
  for (size_t i = 1; i + 1 < v.size(); ++i) {
    // A backslash directly before the closing quote is kept literally, since no character follows
    // it inside the quotes.
    if (v[i] == '\\' && i + 2 < v.size()) ++i;
    out.push_back(v[i]);
  }
  return out;
}

// A quality value between 0 and 1, or nullopt when unreadable.
std::optional<double> ParseQuality(std::string_view text) {
  double q = 0;
  auto [ptr, ec] =
      std::from_chars(text.data(), text.data() + text.size(), q, std::chars_format::fixed);
  // Fixed notation only, the whole text must be consumed, and the negated range test also rejects
  // NaN; "1.5", "abc" and an empty string all give nullopt.
  if (ec != std::errc() || ptr != text.data() + text.size() || !(q >= 0 && q <= 1)) {
    return std::nullopt;
  }
  return q;
}

struct Param {
  std::string name;  // lower case
  std::string value;
};

struct Entry {
  std::string type;           // lower case; "*" for a wildcard
  std::string subtype;        // lower case; "*" for a wildcard
  std::vector<Param> params;  // without q
  double q = 1;
  bool acceptable = true;    // false for q=0 or an unreadable q
  bool bad_quality = false;  // q could not be read
  size_t order = 0;

  // 2 for type/subtype, 1 for type/*, 0 for */*.
  int Specificity() const { return type == "*" ? 0 : subtype == "*" ? 1 : 2; }

  // Returns the first parameter with that name; stored names are lower-cased, so callers pass
  // lower-case names.
  const std::string* Get(std::string_view name) const {
    for (const Param& p : params) {
      if (p.name == name) return &p.value;
    }
    return nullptr;
  }
};

// Parses one list element "token;name=value;..." into `entry`'s params and
// quality; returns the leading token. Returns nullopt for an empty element.
std::optional<std::string> ParseElement(std::string_view element, Entry& entry) {
  std::vector<std::string_view> pieces = SplitOutsideQuotes(element, ';');
  // pieces always has at least one element, so [0] is valid even for an empty element.
  std::string token = Lower(Trim(pieces[0]));
  if (token.empty()) return std::nullopt;
  for (size_t i = 1; i < pieces.size(); ++i) {
    std::string_view piece = Trim(pieces[i]);
    const size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = Lower(Trim(piece.substr(0, eq)));
    std::string_view value = Trim(piece.substr(eq + 1));
    if (name == "q") {
      std::optional<double> q = ParseQuality(value);
      // An unreadable q is stored as 0 and flagged; a repeated q overwrites the earlier one, so
      // the last one wins.
      entry.q = q.value_or(0);
      entry.bad_quality = !q.has_value();
      entry.acceptable = q.has_value() && *q > 0;
      continue;
    }
    entry.params.push_back(Param{std::move(name), Unquote(value)});
  }
  return token;
}

std::vector<Entry> ParseAccept(std::string_view header) {
  std::vector<Entry> entries;
  for (std::string_view element : SplitOutsideQuotes(header, ',')) {
    Entry entry;
    std::optional<std::string> range = ParseElement(element, entry);
    if (!range) continue;
    const size_t slash = range->find('/');
    entry.type = range->substr(0, slash);
    entry.subtype = slash == std::string::npos ? "*" : range->substr(slash + 1);
    entry.order = entries.size();
    entries.push_back(std::move(entry));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.q != b.q) return a.q > b.q;
    return a.Specificity() > b.Specificity();
  });
  return entries;
}

std::optional<Format> Selects(const Entry& entry) {
  // Types are lower-cased, so mixed-case media types match, but proto and encoding values must
  // match exactly; encoding=Delimited selects nothing.
  if (entry.type + "/" + entry.subtype == kProtoType) {
    const std::string* proto = entry.Get("proto");
    const std::string* encoding = entry.Get("encoding");
    if (proto == nullptr || *proto != kProtoMessage || encoding == nullptr) return std::nullopt;
    if (*encoding == "delimited") return Format::kProtoDelimited;
    if (*encoding == "text") return Format::kProtoText;
    if (*encoding == "compact-text") return Format::kProtoCompactText;
    return std::nullopt;
  }
  if (entry.type == "text" && entry.subtype == "plain") {
    const std::string* version = entry.Get("version");
    if (version == nullptr || version->empty() || *version == "0.0.4") return Format::kText;
  }
  return std::nullopt;
}

}  // namespace

Negotiated NegotiateFormat(std::string_view accept) {
  Negotiated result;
  for (const Entry& entry : ParseAccept(accept)) {
    // Skipping before reading escaping= means a q=0 entry cannot set the scheme.
    if (!entry.acceptable) continue;
    if (const std::string* escaping = entry.Get("escaping")) {
      if (std::optional<EscapingScheme> scheme = ParseEscapingScheme(*escaping)) {
        // Entries that select nothing still set the scheme: openmetrics-text with
        // escaping=allow-utf-8 ahead of text/plain yields text with allow-utf-8.
        result.escaping = *scheme;
      }
    }
    if (std::optional<Format> format = Selects(entry)) {
      result.format = *format;
      return result;
    }
  }
  // Reached when no entry selects; any escaping gathered on the way is kept.
  result.format = Format::kText;
  return result;
}

std::string ContentType(const Negotiated& negotiated) {
  std::string out;
  switch (negotiated.format) {
    case Format::kText:
      out = "text/plain; version=0.0.4; charset=utf-8";
      break;
    case Format::kProtoDelimited:
      out = std::string(kProtoType) + "; proto=" + std::string(kProtoMessage) +
            "; encoding=delimited";
      break;
    case Format::kProtoText:
      out = std::string(kProtoType) + "; proto=" + std::string(kProtoMessage) + "; encoding=text";
      break;
    case Format::kProtoCompactText:
      out = std::string(kProtoType) + "; proto=" + std::string(kProtoMessage) +
            "; encoding=compact-text";
      break;
  }
  out += "; escaping=";
  out += EscapingSchemeName(negotiated.escaping);
  return out;
}

Encoding NegotiateEncoding(std::string_view accept_encoding) {
  struct Coding {
    std::string name;
    double q;
  };
  std::vector<Coding> codings;
  for (std::string_view element : SplitOutsideQuotes(accept_encoding, ',')) {
    Entry entry;
    // Parameters other than q are ignored here; names are lower-cased, so "GZip" matches gzip.
    std::optional<std::string> name = ParseElement(element, entry);
    // An unreadable quality makes the element unusable; q=0 stays, since it
    // counts towards the best quality.
    if (!name || entry.bad_quality) continue;
    codings.push_back(Coding{std::move(*name), entry.q});
  }

  Encoding best = Encoding::kIdentity;
  double best_q = -1;
  // Strict > makes a later candidate win only with a strictly higher quality: for "gzip,
  // identity", identity reaches q=1 first and gzip's q=1 does not exceed it. A "*" entry counts
  // for both candidates.
  for (Encoding candidate : {Encoding::kIdentity, Encoding::kGzip}) {
    const std::string_view candidate_name = candidate == Encoding::kGzip ? "gzip" : "identity";
    for (const Coding& coding : codings) {
      if (coding.q > best_q && (coding.name == "*" || coding.name == candidate_name)) {
        best_q = coding.q;
        best = candidate;
      }
    }
  }
  // Catches a q=0 winner such as "gzip;q=0", which raised best_q from -1 to 0; with no entries
  // best_q stays -1 and best stays identity.
  if (best_q == 0) return Encoding::kIdentity;
  return best;
}

}  // namespace pagetally::exposition
