// Builds the YamlNode tree from yaml-cpp's parser events.
#include "config/yaml_document.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <map>
#include <sstream>
#include <string>

namespace pagetally::config {
namespace {

// A finished anchored node kept as its own copy, so that each later alias can be expanded from it
// and charged its full node count.
struct Anchored {
  YamlNode node;
  size_t count = 0;  // nodes in `node`, itself included
};

// Collects one document's events into a tree. yaml-cpp reports errors by
// throwing; the handler itself reports its own limits through `failure_`.
class TreeBuilder final : public YAML::EventHandler {
 public:
  // The reference is mutable so that ReadFirstDocument can move the finished tree out instead of
  // copying it.
  std::optional<YamlNode>& Root() { return root_; }
  const std::optional<Error>& Failure() const { return failure_; }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  // A null carries no tag or value; the node's default kind is already kNull, so only the line is
  // set.
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    YamlNode node;
    node.line = mark.line + 1;
    Complete(std::move(node), anchor, 1);
  }

  // The lookup finds only completed nodes, because Complete records an anchor only when its node
  // is finished.
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (failure_) return;
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) {
      // yaml-cpp refuses unknown anchors itself, so this is an alias to a
      // collection that is still open.
      Fail("yaml: line " + std::to_string(mark.line + 1) +
           ": alias refers to the node that contains it");
      return;
    }
    // The limit is checked before the anchored subtree is copied, so an alias that would expand
    // past the limit fails without allocating the copy.
    if (total_ + it->second.count > kMaxYamlNodes) {
      TooMany();
      return;
    }
    // The copy is passed with anchor 0 so it is not registered again. It carries the original's
    // count, so that total_ and the enclosing frame grow by the whole expansion. For example, the
    // anchored "{k: v}" counts 3: the mapping itself plus two scalars.
    Complete(YamlNode(it->second.node), 0, it->second.count);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    YamlNode node;
    // The tag is "?" for a plain scalar and "!" for a quoted one; the readers use this to tell the
    // two apart.
    node.kind = YamlNode::Kind::kScalar;
    node.tag = tag;
    node.value = value;
    node.line = mark.line + 1;
    Complete(std::move(node), anchor, 1);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(YamlNode::Kind::kSequence, mark, tag, anchor);
  }
  void OnSequenceEnd() override { Close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(YamlNode::Kind::kMapping, mark, tag, anchor);
  }
  void OnMapEnd() override { Close(); }

 private:
  struct Frame {
    YamlNode node;
    YAML::anchor_t anchor = 0;
    size_t count = 1;
  };

  // A collection is only pushed here; it counts toward total_ and can be aliased only once Close
  // completes it.
  void Open(YamlNode::Kind kind, const YAML::Mark& mark, const std::string& tag,
            YAML::anchor_t anchor) {
    Frame frame;
    frame.node.kind = kind;
    frame.node.tag = tag;
    frame.node.line = mark.line + 1;
    frame.anchor = anchor;
    stack_.push_back(std::move(frame));
  }

  void Close() {
    if (stack_.empty()) return;  // after a failure the stack may be short
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    Complete(std::move(frame.node), frame.anchor, frame.count);
  }

  // Each completed node adds its count to total_, and the limit is tested on every addition. After
  // a failure every completion is ignored, so the tree stops growing.
  void Complete(YamlNode node, YAML::anchor_t anchor, size_t count) {
    if (failure_) return;
    total_ += count;
    if (total_ > kMaxYamlNodes) {
      TooMany();
      return;
    }
    // The anchor is stored only after the limit check passes. A repeated anchor id replaces the
    // earlier entry.
    if (anchor != 0) anchors_[anchor] = Anchored{node, count};
    // With no open collection, the node is the document's top-level node.
    if (stack_.empty()) {
      root_ = std::move(node);
      return;
    }
    // The parent's count grows by the child's, so when the parent closes, its count covers its
    // whole subtree, aliases expanded.
    stack_.back().count += count;
    stack_.back().node.children.push_back(std::move(node));
  }

  void TooMany() { Fail("yaml: document exceeds " + std::to_string(kMaxYamlNodes) + " nodes"); }

  // Only the first message is kept; later events do nothing because Complete and OnAlias check
  // failure_.
  void Fail(std::string message) {
    if (!failure_) failure_ = Error{std::move(message)};
  }

  // The collections still open, innermost last; a completed node is appended to the back frame's
  // children.
  std::vector<Frame> stack_;
  std::map<YAML::anchor_t, Anchored> anchors_;
  std::optional<YamlNode> root_;
  std::optional<Error> failure_;
  size_t total_ = 0;
};

}  // namespace

// The text is copied into a stream because yaml-cpp's parser reads from a std::istream. Only one
// HandleNextDocument call is made, so later documents are never parsed.
Result<std::optional<YamlNode>> ReadFirstDocument(std::string_view text) {
  std::istringstream in{std::string(text)};
  TreeBuilder builder;
  try {
    YAML::Parser parser(in);
    // A false return means the text held no document at all. That is reported as success with no
    // value, not as an error.
    if (!parser.HandleNextDocument(builder)) return std::optional<YamlNode>();
  } catch (const YAML::Exception& e) {
    // yaml-cpp marks are 0-based, so one is added to the line and column; an error without a
    // position gets only the reason.
    if (e.mark.is_null()) return Fail("yaml: " + e.msg);
    return Fail("yaml: line " + std::to_string(e.mark.line + 1) + ", column " +
                std::to_string(e.mark.column + 1) + ": " + e.msg);
  } catch (const std::exception& e) {
    // Any other standard exception, such as an allocation failure, is also turned into an error,
    // so the function never throws.
    return Fail(std::string("yaml: ") + e.what());
  }
  // The handler's own failures (recursive alias, too many nodes) are checked only after the parser
  // returns, because the handler cannot throw them.
  if (builder.Failure()) return std::unexpected(*builder.Failure());
  // A document that produced no node stands as a default kNull node, which is distinct from the
  // no-document case.
  if (!builder.Root()) return std::optional<YamlNode>(YamlNode{});
  return std::move(builder.Root());
}

}  // namespace pagetally::config
