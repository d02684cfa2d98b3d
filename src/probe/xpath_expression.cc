// A small XPath 1.0 tokeniser for the top-level shape of an expression.
#include "probe/xpath_expression.h"

#include <cstdint>

namespace pagetally::probe {
namespace {

// Token categories, only as fine as the top-level readers need: every bracket is its own kind so
// that depth can be counted, and every operator other than "/", "//" and "|" shares
// kOtherOperator, because any of them at the top level stops a union split.
enum class Kind {
  kOpenParen,
  kCloseParen,
  kOpenBracket,
  kCloseBracket,
  kDot,
  kAt,
  kComma,
  kAxisSeparator,  // ::
  kLiteral,
  kNumber,
  kVariable,
  kName,           // name test, node type, axis or function name
  kPathOperator,   // / and //
  kUnion,          // |
  kOtherOperator,  // and or mod div * + - = != < <= > >=
};

// begin and end are byte offsets into the tokenised text, end exclusive, so a token or the text
// between two tokens can be cut from the original expression.
struct Token {
  Kind kind;
  size_t begin;
  size_t end;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Any byte of 0x80 or above counts, so every byte of a multi-byte UTF-8 name is taken into the
// name without decoding it.
bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<uint8_t>(c) >= 0x80;
}
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c) || c == '-' || c == '.'; }

// Returns the index just past the run of name characters that starts at i, or i itself when s[i]
// is not a name character.
size_t ScanNcName(std::string_view s, size_t i) {
  while (i < s.size() && IsNameChar(s[i])) ++i;
  return i;
}

// Whether the token before makes the next "*" a multiplication and the next
// name an operator name (XPath 1.0, 3.7).
bool OperatorContext(const std::vector<Token>& tokens) {
  if (tokens.empty()) return false;
  switch (tokens.back().kind) {
    case Kind::kAt:
    case Kind::kAxisSeparator:
    case Kind::kOpenParen:
    case Kind::kOpenBracket:
    case Kind::kComma:
    case Kind::kPathOperator:
    case Kind::kUnion:
    case Kind::kOtherOperator:
      return false;
    default:
      return true;
  }
}

// Tokenises `s`; returns nothing on a lexical error.
std::optional<std::vector<Token>> Tokenise(std::string_view s) {
  std::vector<Token> tokens;
  size_t i = 0;
  // add moves i to the token's end, so each case that adds a token continues the loop from just
  // past it.
  const auto add = [&](Kind kind, size_t begin, size_t end) {
    tokens.push_back(Token{kind, begin, end});
    i = end;
  };
  while (i < s.size()) {
    const char c = s[i];
    if (IsSpace(c)) {
      ++i;
      continue;
    }
    // next is '\0' past the end of the text, so a check for a second character fails on the last
    // byte.
    const char next = i + 1 < s.size() ? s[i + 1] : '\0';
    switch (c) {
      case '(':
        add(Kind::kOpenParen, i, i + 1);
        continue;
      case ')':
        add(Kind::kCloseParen, i, i + 1);
        continue;
      case '[':
        add(Kind::kOpenBracket, i, i + 1);
        continue;
      case ']':
        add(Kind::kCloseBracket, i, i + 1);
        continue;
      case '@':
        add(Kind::kAt, i, i + 1);
        continue;
      case ',':
        add(Kind::kComma, i, i + 1);
        continue;
      case '|':
        add(Kind::kUnion, i, i + 1);
        continue;
      case '+':
      case '-':
      case '=':
        add(Kind::kOtherOperator, i, i + 1);
        continue;
      case '<':
      case '>':
        // "<=" and ">=" form one token of two bytes.
        add(Kind::kOtherOperator, i, next == '=' ? i + 2 : i + 1);
        continue;
      case '!':
        if (next != '=') return std::nullopt;
        add(Kind::kOtherOperator, i, i + 2);
        continue;
      case '/':
        add(Kind::kPathOperator, i, next == '/' ? i + 2 : i + 1);
        continue;
      case ':':
        if (next != ':') return std::nullopt;
        add(Kind::kAxisSeparator, i, i + 2);
        continue;
      case '"':
      case '\'': {
        // A literal has no escapes: it ends at the next quote of the same kind, so the "|" in
        // "//a[@x='|']" stays inside one literal token.
        const size_t close = s.find(c, i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        add(Kind::kLiteral, i, close + 1);
        continue;
      }
      case '$': {
        size_t end = ScanNcName(s, i + 1);
        if (end == i + 1) return std::nullopt;
        // A variable may carry a prefix: "$p:v" becomes one token.
        if (end + 1 < s.size() && s[end] == ':' && IsNameStart(s[end + 1])) {
          end = ScanNcName(s, end + 1);
        }
        add(Kind::kVariable, i, end);
        continue;
      }
      case '*':
        add(OperatorContext(tokens) ? Kind::kOtherOperator : Kind::kName, i, i + 1);
        continue;
      case '.':
        if (next == '.') {
          add(Kind::kDot, i, i + 2);
          continue;
        }
        if (!IsDigit(next)) {
          add(Kind::kDot, i, i + 1);
          continue;
        }
        // Leaves the switch so that the number scan below reads ".5".
        break;  // a number such as .5
      default:
        break;
    }
    // Digits, then at most one "." and more digits: "1.5" and "5." each give one number token, and
    // ".5" starts at the dot.
    if (IsDigit(c) || c == '.') {
      size_t end = i;
      while (end < s.size() && IsDigit(s[end])) ++end;
      if (end < s.size() && s[end] == '.') {
        ++end;
        while (end < s.size() && IsDigit(s[end])) ++end;
      }
      add(Kind::kNumber, i, end);
      continue;
    }
    // Any other byte, such as "#" or "{", is a lexical error, and all three readers then report no
    // match.
    if (!IsNameStart(c)) return std::nullopt;
    size_t end = ScanNcName(s, i);
    // In "//a or //b" the name "or" follows the name a and becomes an operator, so
    // SplitTopLevelUnion rejects "//a or //b | //c".
    if (OperatorContext(tokens)) {
      // and, or, mod, div; anything else is not a valid expression, which the
      // engine reports. Either way it is not a union operand boundary.
      add(Kind::kOtherOperator, i, end);
      continue;
    }
    // A prefixed name stays one token, "x:reverse" or "x:*", so ReverseArgument does not take
    // "x:reverse(//a)"; "child::div" keeps "::" as its own token.
    if (end + 1 < s.size() && s[end] == ':' && s[end + 1] != ':') {
      if (s[end + 1] == '*') {
        end += 2;
      } else if (IsNameStart(s[end + 1])) {
        end = ScanNcName(s, end + 1);
      }
    }
    add(Kind::kName, i, end);
  }
  return tokens;
}

bool Opens(Kind k) { return k == Kind::kOpenParen || k == Kind::kOpenBracket; }
bool Closes(Kind k) { return k == Kind::kCloseParen || k == Kind::kCloseBracket; }

// Index of the token that closes the bracket opened at tokens[open], or
// tokens.size() when it is never closed.
size_t MatchingClose(const std::vector<Token>& tokens, size_t open) {
  // open must index an opener, so depth is 1 after the first step; parentheses and brackets are
  // counted together.
  size_t depth = 0;
  for (size_t i = open; i < tokens.size(); ++i) {
    if (Opens(tokens[i].kind)) ++depth;
    if (Closes(tokens[i].kind) && --depth == 0) return i;
  }
  return tokens.size();
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Tracks bracket depth so that a "|" inside a predicate or a parenthesised group is not a split
// point: "//a[b | c] | (//d | //e)" splits only at the middle "|". A closer with no opener before
// it gives the empty vector.
std::vector<std::string_view> SplitTopLevelUnion(std::string_view expression) {
  const auto tokens = Tokenise(expression);
  if (!tokens) return {};
  std::vector<std::string_view> operands;
  size_t depth = 0;
  size_t operand_begin = 0;
  for (const Token& t : *tokens) {
    if (Opens(t.kind)) ++depth;
    if (Closes(t.kind)) {
      if (depth == 0) return {};
      --depth;
    }
    if (depth != 0) continue;
    // Another operator at depth 0 means "|" binds tighter than it, so the union is only part of
    // the expression.
    if (t.kind == Kind::kOtherOperator) return {};
    if (t.kind == Kind::kUnion) {
      operands.push_back(Trim(expression.substr(operand_begin, t.begin - operand_begin)));
      operand_begin = t.end;
    }
  }
  // With no top-level "|" a lone operand is not returned; the last operand runs from the last "|"
  // to the end of the text.
  if (operands.empty()) return {};
  operands.push_back(Trim(expression.substr(operand_begin)));
  return operands;
}

std::optional<std::string_view> ReverseArgument(std::string_view expression) {
  const auto tokens = Tokenise(expression);
  // A whole call needs at least three tokens: the name, "(" and ")".
  if (!tokens || tokens->size() < 3) return std::nullopt;
  const Token& name = (*tokens)[0];
  if (name.kind != Kind::kName ||
      expression.substr(name.begin, name.end - name.begin) != "reverse") {
    return std::nullopt;
  }
  if ((*tokens)[1].kind != Kind::kOpenParen) return std::nullopt;
  // The "(" at index 1 must close at the last token: in "reverse(//a)[1]" it closes at index 4 of
  // 7 tokens.
  if (MatchingClose(*tokens, 1) != tokens->size() - 1) return std::nullopt;
  // MatchingClose also accepts "]" as the closer, so "reverse(//a]" is rejected here.
  if (tokens->back().kind != Kind::kCloseParen) return std::nullopt;
  // The result runs from just after "(" to just before the last ")", keeping inner white space: "
  // reverse ( //a | //b ) " gives " //a | //b ".
  const size_t begin = (*tokens)[1].end;
  return expression.substr(begin, tokens->back().begin - begin);
}

// In "(//a) | (//b)" the first "(" closes at token 2, not at the last token, so nothing is
// returned.
std::optional<std::string_view> InsideParentheses(std::string_view expression) {
  const auto tokens = Tokenise(expression);
  if (!tokens || tokens->size() < 2) return std::nullopt;
  if ((*tokens)[0].kind != Kind::kOpenParen) return std::nullopt;
  if (MatchingClose(*tokens, 0) != tokens->size() - 1) return std::nullopt;
  if (tokens->back().kind != Kind::kCloseParen) return std::nullopt;
  const size_t begin = (*tokens)[0].end;
  return expression.substr(begin, tokens->back().begin - begin);
}

}  // namespace pagetally::probe
