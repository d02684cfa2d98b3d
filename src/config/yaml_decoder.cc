// Scalar typing and record reading over YamlNode trees.
#include "config/yaml_decoder.h"

#include "util/duration.h"

namespace pagetally::config {
namespace {

// The YAML type resolved for a plain scalar, used both to accept values and to name them in
// mismatch messages.
enum class ScalarType { kNull, kBool, kInt, kFloat, kStr };

// type starts as kStr, so a Typed returned without changes means text; integer is meaningful only
// for kInt and boolean only for kBool.
struct Typed {
  ScalarType type = ScalarType::kStr;
  bool boolean = false;
  int64_t integer = 0;
};

// Scalars tagged with this, or with the non-specific "!", skip all typing and stay text, which is
// why a quoted "9100" is refused as an int64.
constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";

// Letters count only in base 16, and digits are limited by the base, so '8' fails in base 8 and
// "08" is not an integer.
bool IsDigitIn(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0' < base;
  if (base == 16) return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  return false;
}

// Assumes c already passed IsDigitIn; anything else falls through to the upper-case branch.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

enum class IntForm { kNotInt, kInRange, kOutOfRange };

// YAML 1.1 integers: [-+]? then 0b[01_]+, 0x[0-9a-fA-F_]+, 0[0-7_]+ or
// [0-9][0-9_]*, with at least one digit after any prefix.
IntForm ParseInt(std::string_view s, int64_t& out) {
  bool negative = false;
  // The sign is taken off before the prefix, so "-0x10" reads as -16.
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // size > 2 requires something after the prefix: "0x" alone falls to the octal branch, loses its
  // '0', and then fails on 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
    base = 2;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  // A leading underscore right after the sign or prefix is refused, for example "_1000".
  if (s.empty() || s[0] == '_') return IntForm::kNotInt;
  // Magnitudes up to 2^63, so that the most negative value is read too.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  uint64_t v = 0;
  bool overflow = false;
  bool any_digit = false;
  for (char c : s) {
    if (c == '_') continue;
    if (!IsDigitIn(c, base)) return IntForm::kNotInt;
    any_digit = true;
    const auto d = static_cast<uint64_t>(DigitValue(c));
    // v * base + d stays within kLimit exactly when v <= (kLimit - d) / base. After an overflow
    // the loop keeps checking digits, so a long value with a bad character is still kNotInt.
    if (v > (kLimit - d) / static_cast<uint64_t>(base)) overflow = true;
    if (!overflow) v = v * static_cast<uint64_t>(base) + d;
  }
  if (!any_digit) return IntForm::kNotInt;
  // A magnitude of exactly 2^63 fits only when negative: 9223372036854775808 is out of range,
  // while -9223372036854775808 is read.
  if (overflow || (!negative && v == kLimit)) return IntForm::kOutOfRange;
  // Negates in unsigned arithmetic (~v + 1), so 2^63 becomes INT64_MIN without signed overflow.
  out = negative ? static_cast<int64_t>(~v + 1) : static_cast<int64_t>(v);
  return IntForm::kInRange;
}

// [-+]? (digits [. digits*] | . digits) ([eE] [-+]? digits)?, "_" allowed
// between digits; or [-+]?.inf and .nan in their three spellings.
bool IsFloat(std::string_view s) {
  static constexpr std::string_view kInf[] = {".inf", ".Inf", ".INF"};
  static constexpr std::string_view kNaN[] = {".nan", ".NaN", ".NAN"};
  // .nan is compared before the sign is stripped, so "-.nan" is not a float, while "-.inf" is.
  for (std::string_view nan : kNaN) {
    if (s == nan) return true;
  }
  std::string_view body = s;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) body.remove_prefix(1);
  for (std::string_view inf : kInf) {
    if (body == inf) return true;
  }
  size_t i = 0;
  size_t digits = 0;
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  // In the integer part "_" is allowed only after a digit; in the fraction it is allowed anywhere.
  // "1." and ".5" both count, but "." alone has no digits.
  while (i < body.size() && (is_digit(body[i]) || (digits > 0 && body[i] == '_'))) {
    if (is_digit(body[i])) ++digits;
    ++i;
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && (is_digit(body[i]) || body[i] == '_')) {
      if (is_digit(body[i])) ++digits;
      ++i;
    }
  }
  // Checked before the exponent, so "e3" is refused.
  if (digits == 0) return false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    // An exponent needs digits: "1e" and "1e+" are not floats.
    if (exp_digits == 0) return false;
  }
  // Anything left over, as in "1.5x", makes the text something other than a float.
  return i == body.size();
}

// Order matters: null words, then booleans, then integers, then floats, and anything else is text.
// "08" fails ParseInt and then passes IsFloat, so it types as a float.
Typed Resolve(const YamlNode& node) {
  Typed t;
  if (node.kind == YamlNode::Kind::kNull) {
    t.type = ScalarType::kNull;
    return t;
  }
  if (node.tag == "!" || node.tag == kStrTag) return t;  // text
  const std::string& v = node.value;
  static constexpr std::string_view kNulls[] = {"~", "null", "Null", "NULL", ""};
  for (std::string_view n : kNulls) {
    if (v == n) {
      t.type = ScalarType::kNull;
      return t;
    }
  }
  static constexpr std::string_view kTrue[] = {"true", "True", "TRUE", "yes", "Yes",
                                               "YES",  "on",   "On",   "ON"};
  static constexpr std::string_view kFalse[] = {"false", "False", "FALSE", "no", "No",
                                                "NO",    "off",   "Off",   "OFF"};
  for (std::string_view w : kTrue) {
    if (v == w) {
      t.type = ScalarType::kBool;
      t.boolean = true;
      return t;
    }
  }
  for (std::string_view w : kFalse) {
    if (v == w) {
      t.type = ScalarType::kBool;
      return t;
    }
  }
  switch (ParseInt(v, t.integer)) {
    case IntForm::kInRange:
      t.type = ScalarType::kInt;
      return t;
    case IntForm::kOutOfRange:
      // Reporting !!float makes the mismatch message read "cannot unmarshal !!float
      // `9223372036854775808` into int64".
      t.type = ScalarType::kFloat;  // too big for an integer: a number all the same
      return t;
    case IntForm::kNotInt:
      break;
  }
  if (IsFloat(v)) t.type = ScalarType::kFloat;
  return t;
}

// Used only to build messages: mappings, sequences and null nodes are named by their kind, and
// scalars by their resolved type.
std::string_view TagName(const YamlNode& node) {
  switch (node.kind) {
    case YamlNode::Kind::kMapping:
      return "!!map";
    case YamlNode::Kind::kSequence:
      return "!!seq";
    case YamlNode::Kind::kNull:
      return "!!null";
    case YamlNode::Kind::kScalar:
      break;
  }
  switch (Resolve(node).type) {
    case ScalarType::kNull:
      return "!!null";
    case ScalarType::kBool:
      return "!!bool";
    case ScalarType::kInt:
      return "!!int";
    case ScalarType::kFloat:
      return "!!float";
    case ScalarType::kStr:
      break;
  }
  return "!!str";
}

}  // namespace

// Problems are kept in call order, which is document order because Record and TextMap walk
// children front to back.
void YamlDecoder::Problem(int line, std::string text) {
  problems_.push_back("line " + std::to_string(line) + ": " + std::move(text));
}

// Only scalars get their text in backticks, for example "cannot unmarshal !!str `9100` into
// int64"; mappings and sequences give just their tag.
void YamlDecoder::Mismatch(const YamlNode& node, std::string_view into) {
  std::string text = "cannot unmarshal ";
  text += TagName(node);
  if (node.kind == YamlNode::Kind::kScalar) {
    text += " `";
    text += node.value;
    text += '`';
  }
  text += " into ";
  text += into;
  Problem(node.line, std::move(text));
}

// Scalars that type as int or bool are still taken as their raw text; the default case covers
// mappings and sequences.
void YamlDecoder::Text(const YamlNode& node, std::string& out) {
  switch (node.kind) {
    case YamlNode::Kind::kNull:
      out.clear();
      return;
    case YamlNode::Kind::kScalar:
      // A scalar that types as null (the parser passes most of them as
      // kNull already) is an empty text, like a missing value.
      if (Resolve(node).type == ScalarType::kNull) {
        out.clear();
      } else {
        out = node.value;
      }
      return;
    default:
      Mismatch(node, "string");
  }
}

void YamlDecoder::Integer(const YamlNode& node, int64_t& out) {
  const Typed t = Resolve(node);
  // Resolve looks only at the value text, so this kind check is what keeps mappings and sequences
  // out of the scalar cases. An out-of-range number has typed as a float and lands in Mismatch,
  // leaving out unchanged.
  if (node.kind == YamlNode::Kind::kScalar || node.kind == YamlNode::Kind::kNull) {
    if (t.type == ScalarType::kNull) {
      out = 0;
      return;
    }
    if (t.type == ScalarType::kInt) {
      out = t.integer;
      return;
    }
  }
  Mismatch(node, "int64");
}

void YamlDecoder::Boolean(const YamlNode& node, bool& out) {
  const Typed t = Resolve(node);
  if (node.kind == YamlNode::Kind::kScalar || node.kind == YamlNode::Kind::kNull) {
    if (t.type == ScalarType::kNull) {
      out = false;
      return;
    }
    if (t.type == ScalarType::kBool) {
      out = t.boolean;
      return;
    }
  }
  Mismatch(node, "bool");
}

void YamlDecoder::Duration(const YamlNode& node, std::chrono::nanoseconds& out) {
  const Typed t = Resolve(node);
  if (node.kind == YamlNode::Kind::kScalar || node.kind == YamlNode::Kind::kNull) {
    // Only kStr goes to ParseDuration, so a plain 24h is read, a float such as 1.5 or a boolean is
    // a mismatch, and a quoted "3600" fails because ParseDuration refuses it.
    switch (t.type) {
      case ScalarType::kNull:
        out = std::chrono::nanoseconds(0);
        return;
      case ScalarType::kInt:
        // A bare integer counts nanoseconds: 3600 gives 3.6µs.
        out = std::chrono::nanoseconds(t.integer);
        return;
      case ScalarType::kStr:
        if (auto d = ParseDuration(node.value)) {
          out = *d;
          return;
        }
        break;
      default:
        break;
    }
  }
  Mismatch(node, "duration");
}

void YamlDecoder::TextMap(const YamlNode& node, std::map<std::string, std::string>& out) {
  if (node.kind == YamlNode::Kind::kNull) {
    out.clear();
    return;
  }
  if (node.kind != YamlNode::Kind::kMapping) {
    Mismatch(node, "map of strings");
    return;
  }
  std::map<std::string, int> first_line;
  // Children alternate key and value; the i + 1 bound ignores an unpaired last child.
  for (size_t i = 0; i + 1 < node.children.size(); i += 2) {
    const YamlNode& key_node = node.children[i];
    const YamlNode& value_node = node.children[i + 1];
    std::string key;
    // Container keys are recorded and their entry skipped; a null key becomes the empty text.
    if (key_node.kind == YamlNode::Kind::kMapping || key_node.kind == YamlNode::Kind::kSequence) {
      Mismatch(key_node, "string");
      continue;
    }
    Text(key_node, key);
    // When strict, the first occurrence wins and later ones are recorded. When lenient, later
    // values overwrite, so {a: 1, a: 2} gives a=2.
    if (strictness_ == Strictness::kStrict) {
      auto [it, fresh] = first_line.emplace(key, key_node.line);
      if (!fresh) {
        Problem(key_node.line,
                "key \"" + key + "\" repeated, first set at line " + std::to_string(it->second));
        continue;
      }
    }
    std::string value;
    // Comparing problem counts shows whether Text refused the value, so a refused value is not
    // stored as an empty string.
    const size_t before = problems_.size();
    Text(value_node, value);
    if (problems_.size() == before) out[key] = std::move(value);
  }
}

// Fields are searched linearly without a break, so if two fields share a key the last one wins.
// Only scalar keys can match, so a null or container key is always unknown.
void YamlDecoder::Record(const YamlNode& node, std::string_view type_name,
                         std::initializer_list<Field> fields, const std::function<void()>& clear) {
  if (node.kind == YamlNode::Kind::kNull) {
    if (clear) clear();
    return;
  }
  if (node.kind != YamlNode::Kind::kMapping) {
    Mismatch(node, type_name);
    return;
  }
  // The string_view keys point into the fields' own keys, which live for this call.
  std::map<std::string_view, int> first_line;
  for (size_t i = 0; i + 1 < node.children.size(); i += 2) {
    const YamlNode& key_node = node.children[i];
    const YamlNode& value_node = node.children[i + 1];
    const Field* field = nullptr;
    if (key_node.kind == YamlNode::Kind::kScalar) {
      for (const Field& f : fields) {
        if (f.key == key_node.value) field = &f;
      }
    }
    if (field == nullptr) {
      if (strictness_ == Strictness::kStrict) {
        std::string key;
        if (key_node.kind == YamlNode::Kind::kScalar) {
          key = key_node.value;
        } else {
          // A key that is not a scalar is named by its tag, giving for example unknown field
          // "!!map".
          key = TagName(key_node);
        }
        Problem(key_node.line, "unknown field \"" + key + "\" in " + std::string(type_name));
      }
      continue;
    }
    if (strictness_ == Strictness::kStrict) {
      // The first occurrence is kept and repeats are recorded; the test reads a as 1 when strict
      // and 2 when lenient.
      auto [it, fresh] = first_line.emplace(field->key, key_node.line);
      if (!fresh) {
        Problem(key_node.line, "field \"" + std::string(field->key) +
                                   "\" repeated, first set at line " + std::to_string(it->second));
        continue;
      }
    }
    // Readers call back into this decoder, so their mismatches join problems_ in document order.
    field->read(value_node);
  }
}

// Does not clear problems_, so calling it again gives the same result.
Status YamlDecoder::Finish() const {
  if (problems_.empty()) return {};
  std::string text = "yaml: unmarshal errors:";
  for (const std::string& p : problems_) {
    text += "\n  ";
    text += p;
  }
  return Fail(std::move(text));
}

}  // namespace pagetally::config
