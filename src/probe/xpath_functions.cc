// The extra XPath functions.
#include "probe/xpath_functions.h"

#include <fmt/format.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <locale.h>
#include <re2/re2.h>
#include <wctype.h>

#include <optional>
#include <vector>

#include "probe/number.h"
#include "probe/utf8.h"

namespace pagetally::probe {
namespace {

// Bounds the pattern cache of one evaluation.
constexpr size_t kMaxCachedRegexes = 64;

// Deleter so that strings allocated by libxml2 are released with xmlFree.
struct XmlFree {
  void operator()(xmlChar* p) const { xmlFree(p); }
};
using XmlString = std::unique_ptr<xmlChar, XmlFree>;

// Deleter so that popped XPath objects are released with xmlXPathFreeObject.
struct ObjectFree {
  void operator()(xmlXPathObjectPtr p) const { xmlXPathFreeObject(p); }
};
using XPathObject = std::unique_ptr<xmlXPathObject, ObjectFree>;

// A null libxml2 string reads as the empty view.
std::string_view View(const xmlChar* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

// The evaluation state travels in the XPath context's userData; it may be null, which Raise allows
// for.
XPathEvalState* State(xmlXPathParserContextPtr ctxt) {
  return static_cast<XPathEvalState*>(ctxt->context->userData);
}

// Records `message` and raises an XPath error, which ends the evaluation.
void Raise(xmlXPathParserContextPtr ctxt, int code, std::string_view message) {
  if (XPathEvalState* state = State(ctxt)) state->RecordError(message);
  xmlXPathErr(ctxt, code);
}

// Checks the argument count; raises and returns false when it is wrong.
bool CheckArity(xmlXPathParserContextPtr ctxt, const char* function, int nargs, int min, int max) {
  // The valueNr check also fails when the stack holds fewer values than nargs, so the pops that
  // follow never run past the arguments.
  if (nargs < min || nargs > max || ctxt->valueNr < nargs) {
    Raise(ctxt, XPATH_INVALID_ARITY,
          fmt::format("{}: wrong number of arguments ({})", function, nargs));
    return false;
  }
  return true;
}

// Pops the top argument as a string; nothing after an error.
std::optional<std::string> PopString(xmlXPathParserContextPtr ctxt) {
  // xmlXPathPopString converts the top value to a string, whatever its type, and hands over the
  // buffer, which XmlString frees.
  XmlString s(xmlXPathPopString(ctxt));
  if (ctxt->error != XPATH_EXPRESSION_OK || s == nullptr) return std::nullopt;
  return std::string(View(s.get()));
}

void PushString(xmlXPathParserContextPtr ctxt, std::string_view s) {
  // An empty view may have a null data pointer, so a literal "" is copied instead; xmlStrndup
  // copies exactly s.size() bytes.
  const char* data = s.empty() ? "" : s.data();
  valuePush(ctxt, xmlXPathWrapString(xmlStrndup(reinterpret_cast<const xmlChar*>(data),
                                                static_cast<int>(s.size()))));
}

locale_t Utf8Locale() {
  // Made once per process; where "C.UTF-8" is not installed newlocale returns a null locale, and
  // LowerCase then lowers only ASCII.
  static const locale_t locale =
      newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

// Decodes UTF-8 one code point at a time: ASCII letters are lowered directly, other code points
// through towlower_l. A byte that does not decode is copied unchanged, so invalid input still
// gives output of the same length.
std::string LowerCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const locale_t locale = Utf8Locale();
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    const size_t len = DecodeUtf8(s, i, &cp);
    if (len == 0) {
      out.push_back(s[i++]);
      continue;
    }
    char32_t lower = cp;
    if (cp < 0x80) {
      if (cp >= 'A' && cp <= 'Z') lower = cp - 'A' + 'a';
    } else if (locale != static_cast<locale_t>(nullptr)) {
      lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), locale));
      // A lowered value outside the Unicode range or among the surrogates is dropped in favour of
      // the original code point, so AppendUtf8 only gets scalar values.
      if (lower > 0x10FFFF || (lower >= 0xD800 && lower <= 0xDFFF)) lower = cp;
    }
    AppendUtf8(lower, out);
    i += len;
  }
  return out;
}

// Removes white space outside character classes (the x flag).
std::string StripPatternSpace(std::string_view pattern) {
  std::string out;
  bool in_class = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      out.push_back(c);
      out.push_back(pattern[++i]);
      continue;
    }
    if (c == '[') in_class = true;
    if (c == ']') in_class = false;
    if (!in_class && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) continue;
    out.push_back(c);
  }
  return out;
}

// One piece of a replacement: literal text, or a group.
struct ReplacementPiece {
  std::string literal;
  int group = -1;
};

// Reads an XPath 2.0 replacement text. $N takes as many digits as still name
// an existing group; a group number above the count gives the empty text.
Result<std::vector<ReplacementPiece>> ParseReplacement(std::string_view r, int groups) {
  // Builds a list of literal runs and group references. With 12 groups "$15" gives group 1 then
  // the literal "5", because 15 names no group; with 2 groups "$3" gives no piece, so it inserts
  // nothing.
  std::vector<ReplacementPiece> pieces;
  std::string literal;
  const auto flush = [&] {
    if (!literal.empty()) pieces.push_back(ReplacementPiece{std::move(literal), -1});
    literal.clear();
  };
  for (size_t i = 0; i < r.size(); ++i) {
    const char c = r[i];
    if (c == '\\') {
      // Only "\\" and "\$" are escapes, producing a literal backslash or dollar.
      if (i + 1 < r.size() && (r[i + 1] == '\\' || r[i + 1] == '$')) {
        literal.push_back(r[++i]);
        continue;
      }
      return Fail(fmt::format("replace: invalid replacement {}: \\ must be followed by \\ or $",
                              QuoteText(r)));
    }
    if (c == '$') {
      if (i + 1 >= r.size() || r[i + 1] < '0' || r[i + 1] > '9') {
        return Fail(fmt::format("replace: invalid replacement {}: $ must be followed by a digit",
                                QuoteText(r)));
      }
      int n = r[++i] - '0';
      // Each further digit is taken only while the number still names an existing group.
      while (i + 1 < r.size() && r[i + 1] >= '0' && r[i + 1] <= '9' &&
             n * 10 + (r[i + 1] - '0') <= groups) {
        n = n * 10 + (r[++i] - '0');
      }
      flush();
      if (n <= groups) pieces.push_back(ReplacementPiece{{}, n});
      continue;
    }
    literal.push_back(c);
  }
  flush();
  return pieces;
}

// The byte length of the character at pos, or 1 when it does not decode, so stepping over it
// always advances.
size_t Utf8Length(std::string_view s, size_t pos) {
  char32_t cp;
  const size_t len = DecodeUtf8(s, pos, &cp);
  return len == 0 ? 1 : len;
}

// Copies s with every match replaced, scanning with RE2 from pos onwards. After an empty match the
// next character is copied and the scan moves past it, so the loop always advances. With the
// pattern \b and the replacement "|", "ab" gives "|ab|".
std::string ReplaceAll(std::string_view s, const re2::RE2& re,
                       const std::vector<ReplacementPiece>& pieces) {
  const int ngroups = re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> groups(static_cast<size_t>(ngroups) + 1);
  std::string out;
  size_t pos = 0;
  // npos until the first match, so an empty match at offset 0 is still taken.
  size_t last_end = std::string_view::npos;
  const re2::StringPiece text(s.data(), s.size());
  while (pos <= s.size()) {
    if (!re.Match(text, pos, s.size(), re2::RE2::UNANCHORED, groups.data(),
                  static_cast<int>(groups.size()))) {
      break;
    }
    const size_t start = static_cast<size_t>(groups[0].data() - s.data());
    const size_t end = start + groups[0].size();
    // An empty match at the very end of the previous match is skipped by copying one character, so
    // "ab" with a pattern matching "ab" or the empty text is not given a second replacement at
    // offset 2.
    if (start == end && start == last_end) {
      // An empty match right after the previous match is not a match.
      if (start >= s.size()) break;
      const size_t len = Utf8Length(s, start);
      out.append(s.substr(pos, start + len - pos));
      pos = start + len;
      continue;
    }
    out.append(s.substr(pos, start - pos));
    for (const ReplacementPiece& piece : pieces) {
      if (piece.group < 0) {
        out.append(piece.literal);
      } else {
        // A group that did not take part in the match has a null data pointer and inserts the
        // empty text.
        const re2::StringPiece& g = groups[static_cast<size_t>(piece.group)];
        out.append(g.data() == nullptr ? std::string_view() : std::string_view(g.data(), g.size()));
      }
    }
    last_end = end;
    if (start == end) {
      if (end >= s.size()) {
        pos = end;
        break;
      }
      const size_t len = Utf8Length(s, end);
      out.append(s.substr(end, len));
      pos = end + len;
    } else {
      pos = end;
    }
  }
  // Copies whatever follows the last match.
  if (pos < s.size()) out.append(s.substr(pos));
  return out;
}

void EndsWithFunction(xmlXPathParserContextPtr ctxt, int nargs) {
  if (!CheckArity(ctxt, "ends-with", nargs, 2, 2)) return;
  // Arguments are popped last first, so the suffix comes off the stack before the text.
  const auto suffix = PopString(ctxt);
  if (!suffix) return;
  const auto s = PopString(ctxt);
  if (!s) return;
  valuePush(ctxt, xmlXPathNewBoolean(s->ends_with(*suffix)));
}

void LowerCaseFunction(xmlXPathParserContextPtr ctxt, int nargs) {
  if (!CheckArity(ctxt, "lower-case", nargs, 1, 1)) return;
  const auto s = PopString(ctxt);
  if (!s) return;
  PushString(ctxt, LowerCase(*s));
}

void MatchesFunction(xmlXPathParserContextPtr ctxt, int nargs) {
  if (!CheckArity(ctxt, "matches", nargs, 2, 3)) return;
  std::string flags;
  if (nargs == 3) {
    auto f = PopString(ctxt);
    if (!f) return;
    flags = std::move(*f);
  }
  const auto pattern = PopString(ctxt);
  if (!pattern) return;
  const auto s = PopString(ctxt);
  if (!s) return;
  // Compiled patterns are cached in the evaluation state, keyed on flags and pattern, so a pattern
  // in a predicate is compiled once per evaluation.
  const auto re = State(ctxt)->Regex(*pattern, flags);
  if (!re) return Raise(ctxt, XPATH_EXPR_ERROR, "matches: " + re.error().message);
  // PartialMatch: the pattern may match anywhere in the text unless it anchors itself.
  valuePush(ctxt, xmlXPathNewBoolean(re2::RE2::PartialMatch(*s, **re)));
}

void ReplaceFunction(xmlXPathParserContextPtr ctxt, int nargs) {
  if (!CheckArity(ctxt, "replace", nargs, 3, 4)) return;
  std::string flags;
  if (nargs == 4) {
    auto f = PopString(ctxt);
    if (!f) return;
    flags = std::move(*f);
  }
  const auto replacement = PopString(ctxt);
  if (!replacement) return;
  const auto pattern = PopString(ctxt);
  if (!pattern) return;
  const auto s = PopString(ctxt);
  if (!s) return;
  const auto re = State(ctxt)->Regex(*pattern, flags);
  if (!re) return Raise(ctxt, XPATH_EXPR_ERROR, "replace: " + re.error().message);
  // A pattern that matches the empty text, such as "x*", is refused; one that only matches empty
  // at some positions, such as \b, is still run.
  if (re2::RE2::FullMatch("", **re)) {
    return Raise(
        ctxt, XPATH_EXPR_ERROR,
        fmt::format("replace: the pattern {} matches the empty text", QuoteText(*pattern)));
  }
  const auto pieces = ParseReplacement(*replacement, (*re)->NumberOfCapturingGroups());
  if (!pieces) return Raise(ctxt, XPATH_EXPR_ERROR, pieces.error().message);
  PushString(ctxt, ReplaceAll(*s, **re, *pieces));
}

void ReverseFunction(xmlXPathParserContextPtr ctxt, int nargs) {
  if (!CheckArity(ctxt, "reverse", nargs, 1, 1)) return;
  // An XSLT result tree is accepted as a node-set.
  if (ctxt->value == nullptr ||
      (ctxt->value->type != XPATH_NODESET && ctxt->value->type != XPATH_XSLT_TREE)) {
    return Raise(ctxt, XPATH_INVALID_TYPE, "reverse: the argument is not a node-set");
  }
  xmlNodeSetPtr in = xmlXPathPopNodeSet(ctxt);
  if (ctxt->error != XPATH_EXPRESSION_OK) return;
  xmlNodeSetPtr out = xmlXPathNodeSetCreate(nullptr);
  if (in != nullptr && out != nullptr) {
    // Copies the nodes last first; xmlXPathNodeSetAddUnique appends without checking for
    // duplicates, which the input set does not hold.
    for (int i = in->nodeNr - 1; i >= 0; --i) xmlXPathNodeSetAddUnique(out, in->nodeTab[i]);
  }
  xmlXPathFreeNodeSet(in);
  valuePush(ctxt, xmlXPathWrapNodeSet(out));
}

void StringJoinFunction(xmlXPathParserContextPtr ctxt, int nargs) {
  // The upper bound only caps the count. With two or more arguments the last is the separator, so
  // string-join('x', 'y', '-') gives "x-y"; with one there is no separator.
  if (!CheckArity(ctxt, "string-join", nargs, 1, 1 << 20)) return;
  std::string separator;
  int items = nargs;
  if (nargs >= 2) {
    auto sep = PopString(ctxt);
    if (!sep) return;
    separator = std::move(*sep);
    --items;
  }
  std::vector<XPathObject> args(static_cast<size_t>(items));
  // The stack gives the last item first, so filling from the back keeps the items in written
  // order.
  for (int i = items - 1; i >= 0; --i) args[static_cast<size_t>(i)].reset(valuePop(ctxt));
  std::string out;
  bool first = true;
  const auto add = [&](std::string_view item) {
    if (!first) out.append(separator);
    out.append(item);
    first = false;
  };
  for (const XPathObject& arg : args) {
    if (arg == nullptr) continue;
    // A node-set adds one item per node, its string value, in the set's order; an empty node-set
    // adds nothing.
    if (arg->type == XPATH_NODESET || arg->type == XPATH_XSLT_TREE) {
      const xmlNodeSetPtr set = arg->nodesetval;
      for (int i = 0; set != nullptr && i < set->nodeNr; ++i) {
        XmlString value(xmlXPathCastNodeToString(set->nodeTab[i]));
        add(View(value.get()));
      }
    } else {
      XmlString value(xmlXPathCastToString(arg.get()));
      add(View(value.get()));
    }
  }
  PushString(ctxt, out);
}

}  // namespace

XPathEvalState::XPathEvalState() = default;
XPathEvalState::~XPathEvalState() = default;

void XPathEvalState::RecordError(std::string_view message) {
  // Only the first error is kept: later raises from outer calls do not replace the message that
  // names the cause.
  if (failed_) return;
  failed_ = true;
  message_.assign(message);
}

void XPathEvalState::RecordGenericError(std::string_view message) {
  // The first non-empty message is kept in the same way, separately from the one RecordError
  // keeps.
  if (generic_message_.empty()) generic_message_.assign(message);
}

Result<const re2::RE2*> XPathEvalState::Regex(std::string_view pattern, std::string_view flags) {
  // Flags and pattern are joined with a NUL byte, which no accepted flag string holds, so flags
  // "i" with pattern "ab" and no flags with pattern "iab" get different keys.
  std::string key(flags);
  key.push_back('\0');
  key.append(pattern);
  if (const auto it = regexes_.find(key); it != regexes_.end()) return it->second.get();

  bool quote = false;
  bool extended = false;
  std::string inline_flags;
  for (const char f : flags) {
    switch (f) {
      case 'i':
      case 'm':
      case 's':
        // i, m and s become one inline group with duplicates dropped: flags "ii" give "(?i)". Any
        // other character, including one repeated from x or q, is checked too, and an unknown one
        // fails.
        if (inline_flags.find(f) == std::string::npos) inline_flags.push_back(f);
        break;
      case 'x':
        extended = true;
        break;
      case 'q':
        quote = true;
        break;
      default:
        return Fail(fmt::format("invalid regular expression flags {}", QuoteText(flags)));
    }
  }
  std::string full;
  // The inline flags come first; q then quotes the whole pattern and x is ignored, so flags "iq"
  // with "a.b" compile "(?i)a\.b".
  if (!inline_flags.empty()) full = "(?" + inline_flags + ")";
  if (quote) {
    full.append(re2::RE2::QuoteMeta(re2::StringPiece(pattern.data(), pattern.size())));
  } else if (extended) {
    full.append(StripPatternSpace(pattern));
  } else {
    full.append(pattern);
  }
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_unique<re2::RE2>(full, options);
  if (!re->ok()) {
    return Fail(fmt::format("invalid regular expression {}: {}", QuoteText(pattern), re->error()));
  }
  // At 64 entries the whole cache is emptied before the new pattern goes in, which also frees the
  // patterns whose pointers earlier calls returned.
  if (regexes_.size() >= kMaxCachedRegexes) regexes_.clear();
  const re2::RE2* compiled = re.get();
  regexes_.emplace(std::move(key), std::move(re));
  return compiled;
}

// Registers the six functions without a namespace on the given context, under the names an
// expression calls them by.
void RegisterExtraFunctions(_xmlXPathContext* context) {
  const auto reg = [context](const char* name, xmlXPathFunction f) {
    xmlXPathRegisterFunc(context, reinterpret_cast<const xmlChar*>(name), f);
  };
  reg("ends-with", EndsWithFunction);
  reg("lower-case", LowerCaseFunction);
  reg("matches", MatchesFunction);
  reg("replace", ReplaceFunction);
  reg("reverse", ReverseFunction);
  reg("string-join", StringJoinFunction);
}

}  // namespace pagetally::probe
