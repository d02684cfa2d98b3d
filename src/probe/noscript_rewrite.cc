// The noscript rewrite: a tokenizer-level scan of the input.
#include "probe/noscript_rewrite.h"

#include <cstring>

#include "probe/utf8.h"

namespace pagetally::probe {
namespace {

constexpr size_t npos = std::string_view::npos;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsTagSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool StartsWithIgnoreCase(std::string_view s, size_t pos, std::string_view lower_prefix) {
  if (s.size() - pos < lower_prefix.size()) return false;
  for (size_t i = 0; i < lower_prefix.size(); ++i) {
    if (Lower(s[pos + i]) != lower_prefix[i]) return false;
  }
  return true;
}

size_t FindIgnoreCase(std::string_view s, size_t from, std::string_view lower_needle) {
  if (lower_needle.empty()) return from;
  const char first = lower_needle[0];
  for (size_t i = from; i + lower_needle.size() <= s.size(); ++i) {
    if (Lower(s[i]) == first && StartsWithIgnoreCase(s, i, lower_needle)) return i;
  }
  return npos;
}

// Position of the first "</name" followed by white space, "/" or ">" at or
// after `from`: the end tag that closes a raw-text element called `name`.
size_t FindEndTag(std::string_view s, size_t from, std::string_view name) {
  while (from < s.size()) {
    const size_t lt = s.find("</", from);
    if (lt == npos) return npos;
    const size_t after = lt + 2 + name.size();
    if (StartsWithIgnoreCase(s, lt + 2, name) && after < s.size() &&
        (IsTagSpace(s[after]) || s[after] == '/' || s[after] == '>')) {
      return lt;
    }
    from = lt + 1;
  }
  return npos;
}

// From just after a tag name, skips the attributes to the closing ">".
// Returns the position after it, or npos when the input ends inside the tag.
size_t SkipTagRest(std::string_view s, size_t i) {
  while (true) {
    while (i < s.size() && (IsTagSpace(s[i]) || s[i] == '/')) ++i;
    if (i >= s.size()) return npos;
    if (s[i] == '>') return i + 1;
    // Attribute name: its first character may be anything, "=" included.
    ++i;
    while (i < s.size() && !IsTagSpace(s[i]) && s[i] != '/' && s[i] != '>' && s[i] != '=') ++i;
    while (i < s.size() && IsTagSpace(s[i])) ++i;
    if (i >= s.size()) return npos;
    if (s[i] != '=') continue;
    ++i;
    while (i < s.size() && IsTagSpace(s[i])) ++i;
    if (i >= s.size()) return npos;
    if (s[i] == '"' || s[i] == '\'') {
      const size_t close = s.find(s[i], i + 1);
      if (close == npos) return npos;
      i = close + 1;
    } else {
      while (i < s.size() && !IsTagSpace(s[i]) && s[i] != '>') ++i;
    }
  }
}

// End of a comment that starts with "<!--" at `lt`, or npos at end of input.
size_t SkipComment(std::string_view s, size_t lt) {
  size_t i = lt + 4;
  if (i < s.size() && s[i] == '>') return i + 1;
  if (s.size() - i >= 2 && s[i] == '-' && s[i + 1] == '>') return i + 2;
  while (true) {
    const size_t dashes = s.find("--", i);
    if (dashes == npos) return npos;
    if (dashes + 2 < s.size() && s[dashes + 2] == '>') return dashes + 3;
    if (dashes + 3 < s.size() && s[dashes + 2] == '!' && s[dashes + 3] == '>') return dashes + 4;
    i = dashes + 1;
  }
}

// The raw text as the tokenizer delivers it: CR LF and CR become LF, NUL and
// malformed UTF-8 become U+FFFD.
std::string RawText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\r') {
      out.push_back('\n');
      i += (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    char32_t cp;
    const size_t len = DecodeUtf8(s, i, &cp);
    if (len == 0 || cp == 0) {
      AppendUtf8(0xFFFD, out);
      ++i;
      continue;
    }
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

// Start tags that, seen after the head element was closed and before the
// body, the tree builder puts back into the head (or, for html and head,
// handles without starting the body).
bool IsHeadTag(std::string_view name) {
  for (std::string_view h : {"base", "basefont", "bgsound", "head", "html", "link", "meta",
                             "noframes", "script", "style", "template", "title"}) {
    if (name == h) return true;
  }
  return false;
}

bool HasNonSpace(std::string_view text) {
  for (const char c : text) {
    if (!IsTagSpace(c)) return true;
  }
  return false;
}

constexpr std::string_view kNoscript = "noscript";
constexpr std::string_view kNoframes = "noframes";
static_assert(kNoscript.size() == kNoframes.size());

}  // namespace

std::optional<NoscriptRewrite> RewriteNoscript(std::string_view html) {
  if (FindIgnoreCase(html, 0, kNoscript) == npos) return std::nullopt;

  NoscriptRewrite result;
  size_t copied = 0;  // html[0, copied) is already in result.bytes
  size_t i = 0;
  // After an explicit </head> and before anything that starts the body, a
  // noscript start tag makes the body (scripting enabled) while a noframes
  // start tag goes back into the head; the rewrite then adds the <body> tag
  // that the tree builder would have implied. Text and tags show where the
  // builder stands; a template leaves it unsure, and nothing is added.
  bool head_closed = false;
  bool body_started = false;
  bool unsure = false;
  while (i < html.size()) {
    const size_t lt = html.find('<', i);
    if (lt == npos || lt + 1 >= html.size()) break;
    if (!body_started && HasNonSpace(html.substr(i, lt - i))) body_started = true;
    const char c1 = html[lt + 1];
    size_t next;
    if (c1 == '!') {
      if (html.compare(lt, 4, "<!--") == 0) {
        next = SkipComment(html, lt);
        if (next == npos) break;
        i = next;
      } else {
        // Doctype, CDATA outside foreign content and other bogus comments.
        next = html.find('>', lt + 2);
        if (next == npos) break;
        i = next + 1;
      }
      continue;
    }
    if (c1 == '?') {
      next = html.find('>', lt + 2);
      if (next == npos) break;
      i = next + 1;
      continue;
    }
    if (c1 == '/') {
      if (lt + 2 >= html.size()) break;
      if (html[lt + 2] == '>') {
        i = lt + 3;
        continue;
      }
      if (!IsAlpha(html[lt + 2])) {
        next = html.find('>', lt + 2);
        if (next == npos) break;
        i = next + 1;
        continue;
      }
      size_t name_end = lt + 2;
      while (name_end < html.size() && !IsTagSpace(html[name_end]) && html[name_end] != '/' &&
             html[name_end] != '>') {
        ++name_end;
      }
      std::string end_name(html.substr(lt + 2, name_end - lt - 2));
      for (char& ch : end_name) ch = Lower(ch);
      if (!body_started) {
        if (end_name == "head") head_closed = true;
        if (end_name == "body" || end_name == "html" || end_name == "br") body_started = true;
      }
      next = SkipTagRest(html, name_end);
      if (next == npos) break;
      i = next;
      continue;
    }
    if (!IsAlpha(c1)) {
      body_started = true;  // a "<" that is text
      i = lt + 1;
      continue;
    }

    // A start tag.
    size_t name_end = lt + 1;
    while (name_end < html.size() && !IsTagSpace(html[name_end]) && html[name_end] != '/' &&
           html[name_end] != '>') {
      ++name_end;
    }
    std::string name(html.substr(lt + 1, name_end - lt - 1));
    for (char& ch : name) ch = Lower(ch);
    const size_t tag_end = SkipTagRest(html, name_end);
    if (tag_end == npos) break;

    if (name == "plaintext" || name == "frameset") break;
    if (name == "template") unsure = true;
    if (name != kNoscript && !IsHeadTag(name)) body_started = true;
    if (name == "script" || name == "style" || name == "xmp" || name == "iframe" ||
        name == "noembed" || name == "noframes" || name == "textarea" || name == "title") {
      const size_t close = FindEndTag(html, tag_end, name);
      if (close == npos) break;
      i = close;
      continue;
    }
    if (name != kNoscript) {
      i = tag_end;
      continue;
    }

    // A noscript start tag: rename it, and its end tag if there is one.
    result.bytes.append(html.substr(copied, lt - copied));
    if (head_closed && !body_started && !unsure) result.bytes.append("<body>");
    if (head_closed) body_started = true;
    result.bytes.push_back('<');
    RenamedNoscript renamed;
    renamed.offset = result.bytes.size() - 1;
    result.bytes.append(kNoframes);
    result.bytes.append(html.substr(name_end, tag_end - name_end));
    const size_t close = FindEndTag(html, tag_end, kNoscript);
    const std::string_view content =
        html.substr(tag_end, (close == npos ? html.size() : close) - tag_end);
    if (FindEndTag(content, 0, kNoframes) != npos) {
      renamed.cut_out = true;
      renamed.text = RawText(content);
    } else {
      result.bytes.append(content);
    }
    result.renamed.push_back(std::move(renamed));
    if (close == npos) {
      copied = html.size();
      break;
    }
    result.bytes.append("</");
    result.bytes.append(kNoframes);
    copied = close + 2 + kNoscript.size();
    next = SkipTagRest(html, copied);
    if (next == npos) break;
    i = next;
  }
  if (result.renamed.empty()) return std::nullopt;
  result.bytes.append(html.substr(copied));
  return result;
}

}  // namespace pagetally::probe
