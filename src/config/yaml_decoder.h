// Typed reading of YAML trees into configuration records, shared by the
// service-file and probe-file readers: YAML 1.1 scalar typing, mismatches
// collected with their lines, and, when strict, unknown and repeated keys.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/yaml_document.h"
#include "util/error.h"

namespace pagetally::config {

enum class Strictness {
  kLenient,  // unknown keys are skipped; a repeated key's last value stands
  kStrict,   // unknown keys and repeated keys are errors as well
};

// Reads nodes into fields and remembers every problem it meets, so that one
// pass reports them all. Plain scalars are typed by the YAML 1.1 rules:
// ~, null, Null, NULL and nothing are null; true, false, yes, no, on, off in
// lower case, Capitalised or UPPER case are booleans; integers may be
// decimal, 0x hex, 0b binary or 0-led octal, with "_" between digits;
// decimal numbers with a fraction or an exponent, .inf and .nan are floats;
// everything else is text. Quoted and block scalars, and scalars tagged
// !!str, are always text. Not thread-safe; one decoder per reading.
class YamlDecoder {
 public:
  explicit YamlDecoder(Strictness strictness) : strictness_(strictness) {}

  // Each reader sets `out` from `node`, or records a mismatch and leaves
  // `out` as it was. A null node sets the empty value (empty text, 0, false,
  // a zero duration, an empty map).

  // Any scalar, as written.
  void Text(const YamlNode& node, std::string& out);
  // An integer that fits in 64 bits.
  void Integer(const YamlNode& node, int64_t& out);
  // A boolean word.
  void Boolean(const YamlNode& node, bool& out);
  // An integer counts nanoseconds; a text is read by ParseDuration.
  void Duration(const YamlNode& node, std::chrono::nanoseconds& out);
  // A mapping of scalars, keys and values taken as written; its entries are
  // added to `out`.
  void TextMap(const YamlNode& node, std::map<std::string, std::string>& out);

  struct Field {
    std::string_view key;
    std::function<void(const YamlNode&)> read;
  };

  // Reads a mapping into a record: each entry whose key equals a field's key
  // (case included) goes to that field's reader, in document order. Unknown
  // keys are skipped, or recorded when strict; a repeated key is recorded
  // when strict. A null node calls `clear` (when given; a document with no
  // content passes none and so changes nothing). Any other node is a
  // mismatch against `type_name`.
  void Record(const YamlNode& node, std::string_view type_name, std::initializer_list<Field> fields,
              const std::function<void()>& clear);

  // Success when nothing was recorded; otherwise fails with
  // "yaml: unmarshal errors:" followed by one line per problem, in document
  // order, each "\n  line <n>: <problem>", where <problem> is one of
  //   cannot unmarshal !!str `9100` into int64
  //   cannot unmarshal !!map into string
  //   unknown field "adress" in ScrapeConfig
  //   field "address" repeated, first set at line 2
  //   key "env" repeated, first set at line 7
  [[nodiscard]] Status Finish() const;

 private:
  void Mismatch(const YamlNode& node, std::string_view into);
  void Problem(int line, std::string text);

  Strictness strictness_;
  std::vector<std::string> problems_;
};

}  // namespace pagetally::config
