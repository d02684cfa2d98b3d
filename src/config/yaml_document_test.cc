/*
 * Checks ReadFirstDocument on texts with no document, on mapping order with repeated keys, line
 * numbers and quoting, on explicit tags and nulls, on alias expansion, and on ignoring later
 * documents. It also checks each error message: syntax errors come from yaml-cpp with a line and
 * column, and the reader's own errors carry a line only or no position at all.
 */
#include "config/yaml_document.h"

#include <gtest/gtest.h>

namespace pagetally::config {
namespace {

using Kind = YamlNode::Kind;

// A failed read is recorded without stopping the test, and a default kNull node is returned in its
// place, so the caller's ASSERT on kind or size then stops it.
YamlNode MustRead(std::string_view text) {
  auto doc = ReadFirstDocument(text);
  EXPECT_TRUE(doc.has_value()) << doc.error().message;
  if (!doc || !doc->has_value()) return YamlNode{};
  return **doc;
}

TEST(ReadFirstDocumentTest, NoDocument) {
  for (std::string_view text : {"", "\n\n", "# only a comment\n", "  # indented\n# two\n"}) {
    SCOPED_TRACE(text);
    auto doc = ReadFirstDocument(text);
    ASSERT_TRUE(doc.has_value()) << doc.error().message;
    EXPECT_FALSE(doc->has_value());
  }
  // A document marker makes a document without content.
  YamlNode empty = MustRead("---\n");
  EXPECT_EQ(empty.kind, Kind::kNull);
}

TEST(ReadFirstDocumentTest, KeepsOrderRepeatsLinesAndQuoting) {
  YamlNode root = MustRead("a: 1\nb: \"2\"\nc:\na: |\n  x\n");
  ASSERT_EQ(root.kind, Kind::kMapping);
  // Eight children are four key/value pairs.
  ASSERT_EQ(root.children.size(), 8u);
  struct Want {
    Kind kind;
    const char* tag;
    const char* value;
    int line;
  } want[] = {
      {Kind::kScalar, "?", "a", 1}, {Kind::kScalar, "?", "1", 1},   {Kind::kScalar, "?", "b", 2},
      {Kind::kScalar, "!", "2", 2}, {Kind::kScalar, "?", "c", 3},   {Kind::kNull, "", "", 4},
      {Kind::kScalar, "?", "a", 4}, {Kind::kScalar, "!", "x\n", 4},
  };
  for (size_t i = 0; i < root.children.size(); ++i) {
    SCOPED_TRACE(i);
    const YamlNode& n = root.children[i];
    EXPECT_EQ(n.kind, want[i].kind);
    EXPECT_EQ(n.tag, want[i].tag);
    EXPECT_EQ(n.value, want[i].value);
    EXPECT_EQ(n.line, want[i].line);
  }
}

TEST(ReadFirstDocumentTest, ExplicitTagsAndNulls) {
  YamlNode root = MustRead("a: !!str 3\nb: ~\nc: null\n");
  ASSERT_EQ(root.children.size(), 6u);
  EXPECT_EQ(root.children[1].tag, "tag:yaml.org,2002:str");
  EXPECT_EQ(root.children[3].kind, Kind::kNull);
  EXPECT_EQ(root.children[5].kind, Kind::kNull);
}

TEST(ReadFirstDocumentTest, AliasesExpand) {
  // The alias becomes a full copy of the anchored mapping, so "y" has its own key and value
  // children.
  YamlNode root = MustRead("x: &a {k: v}\ny: *a\n");
  ASSERT_EQ(root.children.size(), 4u);
  const YamlNode& y = root.children[3];
  ASSERT_EQ(y.kind, Kind::kMapping);
  ASSERT_EQ(y.children.size(), 2u);
  EXPECT_EQ(y.children[1].value, "v");
}

TEST(ReadFirstDocumentTest, OnlyTheFirstDocument) {
  // The second document is broken, yet no error appears, because it is never parsed.
  YamlNode root = MustRead("a: 1\n---\nb: [\n");
  ASSERT_EQ(root.kind, Kind::kMapping);
  EXPECT_EQ(root.children.size(), 2u);
}

TEST(ReadFirstDocumentTest, Errors) {
  // Each level of this document holds ten aliases of the one before it.
  std::string bomb = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 7; ++i) {
    const std::string n = std::to_string(i);
    const std::string prev = std::to_string(i - 1);
    bomb.append("l").append(n).append(": &l").append(n).append(" [");
    for (int k = 0; k < 10; ++k) bomb.append(k ? ", *l" : "*l").append(prev);
    bomb.append("]\n");
  }
  struct Case {
    std::string text;
    const char* want;
  } cases[] = {
      {"a: [1\nb: 2\n", "yaml: line 2, column 2: end of sequence flow not found"},
      {"a: b: c\n", "yaml: line 1, column 5: illegal map value"},
      {"a: *nowhere\n", "yaml: line 1, column 4: the referenced anchor is not defined"},
      {"a: 1\nc: &x [*x]\n", "yaml: line 2: alias refers to the node that contains it"},
      {bomb, "yaml: document exceeds 100000 nodes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = ReadFirstDocument(c.text);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().message, c.want);
  }
}

}  // namespace
}  // namespace pagetally::config
