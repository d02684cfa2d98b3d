// XPath queries with libxml2 over a tree built from the HTML parser's events.
#include "probe/xpath.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "probe/xpath_expression.h"
#include "probe/xpath_functions.h"

namespace pagetally::probe {
namespace {

// Nesting of parentheses, unions and reverse() followed for the ordering
// rules; anything deeper is evaluated by the engine as a whole.
constexpr int kMaxShapeDepth = 16;

// xmlInitParser runs once per process, whichever thread calls first. Both FromHtml and Select call
// this.
void InitLibxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// Deleters let unique_ptr free each libxml2 object with its own free function.
struct DocFree {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
struct ContextFree {
  void operator()(xmlXPathContextPtr ctx) const { xmlXPathFreeContext(ctx); }
};
struct CompFree {
  void operator()(xmlXPathCompExprPtr comp) const { xmlXPathFreeCompExpr(comp); }
};
struct ObjectFree {
  void operator()(xmlXPathObjectPtr obj) const { xmlXPathFreeObject(obj); }
};
using XPathObject = std::unique_ptr<xmlXPathObject, ObjectFree>;

std::string_view View(const xmlChar* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

// Trailing newlines and spaces from libxml2's messages are trimmed, so the recorded text ends at
// its last word.
std::string Chomp(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  return std::string(s);
}

// Our wording for the engine's error codes; the engine leaves the message of
// the errors it reports through a context's handler empty.
std::string_view XPathErrorText(int code) {
  switch (code) {
    case XPATH_NUMBER_ERROR:
      return "invalid number";
    case XPATH_UNFINISHED_LITERAL_ERROR:
      return "unfinished literal";
    case XPATH_START_LITERAL_ERROR:
      return "literal expected";
    case XPATH_VARIABLE_REF_ERROR:
      return "invalid variable reference";
    case XPATH_UNDEF_VARIABLE_ERROR:
      return "undefined variable";
    case XPATH_INVALID_PREDICATE_ERROR:
      return "invalid predicate";
    case XPATH_EXPR_ERROR:
      return "invalid expression";
    case XPATH_UNCLOSED_ERROR:
      return "missing closing bracket or parenthesis";
    case XPATH_UNKNOWN_FUNC_ERROR:
      return "unknown function";
    case XPATH_INVALID_OPERAND:
      return "invalid operand";
    case XPATH_INVALID_TYPE:
      return "invalid type";
    case XPATH_INVALID_ARITY:
      return "wrong number of arguments";
    case XPATH_INVALID_CTXT_SIZE:
      return "invalid context size";
    case XPATH_INVALID_CTXT_POSITION:
      return "invalid context position";
    case XPATH_MEMORY_ERROR:
      return "out of memory";
    case XPATH_UNDEF_PREFIX_ERROR:
      return "undefined namespace prefix";
    case XPATH_ENCODING_ERROR:
      return "invalid UTF-8 in the expression";
    case XPATH_INVALID_CHAR_ERROR:
      return "invalid character";
    case XPATH_INVALID_CTXT:
      return "invalid context";
    case XPATH_STACK_ERROR:
      return "stack usage error";
    case XPATH_FORBID_VARIABLE_ERROR:
      return "variables are not allowed";
    case XPATH_OP_LIMIT_EXCEEDED:
      return "operation limit exceeded";
    case XPATH_RECURSION_LIMIT_EXCEEDED:
      return "recursion limit exceeded";
    default:
      return "invalid expression";
  }
}

// The engine's own message is preferred. Without one, the code is shifted from the global error
// numbering into the XPath error numbering and mapped to our wording. A compile error whose
// expression string is present adds its offset.
void OnStructuredError(void* user, xmlErrorPtr error) {
  auto* state = static_cast<XPathEvalState*>(user);
  if (state == nullptr || error == nullptr) return;
  if (error->message != nullptr) {
    state->RecordError(Chomp(error->message));
    return;
  }
  std::string text(XPathErrorText(error->code - XML_XPATH_EXPRESSION_OK + XPATH_EXPRESSION_OK));
  // A compile error knows the offset in the expression where it was found.
  if (error->str1 != nullptr && error->int1 >= 0) {
    text.append(" at offset ");
    text.append(std::to_string(error->int1));
  }
  state->RecordError(text);
}

// The formatted message is written into 512 bytes; vsnprintf truncates anything longer. It is kept
// as the generic message, which ErrorText uses after the structured one.
void OnGenericError(void* user, const char* format, ...) {
  auto* state = static_cast<XPathEvalState*>(user);
  if (state == nullptr || format == nullptr) return;
  char buf[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  state->RecordGenericError(Chomp(buf));
}

// libxml2 keeps its error handlers per thread. While one exists, errors
// raised on this thread go to `state` instead of standard error; the previous
// handlers come back when it ends.
class ErrorCapture {
 public:
  // The thread's current handlers and contexts are saved before they are replaced, so the
  // destructor can restore them even when captures nest.
  explicit ErrorCapture(XPathEvalState* state)
      : generic_(xmlGenericError),
        generic_context_(xmlGenericErrorContext),
        structured_(xmlStructuredError),
        structured_context_(xmlStructuredErrorContext) {
    xmlSetGenericErrorFunc(state, OnGenericError);
    xmlSetStructuredErrorFunc(state, OnStructuredError);
  }
  ~ErrorCapture() {
    xmlSetGenericErrorFunc(generic_context_, generic_);
    xmlSetStructuredErrorFunc(structured_context_, structured_);
  }
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

 private:
  xmlGenericErrorFunc generic_;
  void* generic_context_;
  xmlStructuredErrorFunc structured_;
  void* structured_context_;
};

// Builds the libxml2 tree from the parser's events. Nodes are linked by hand:
// xmlAddChild would merge adjacent text nodes and xmlNewProp walks the
// attribute list on each call.
class TreeBuilder final : public TreeSink {
 public:
  // parents_ starts with the document node. EndElement never pops it, so a stray end event leaves
  // later nodes attached to the document.
  explicit TreeBuilder(xmlDocPtr doc) : doc_(doc) {
    parents_.push_back(reinterpret_cast<xmlNodePtr>(doc));
  }
  [[nodiscard]] bool failed() const { return failed_; }

  void StartElement(std::string_view name, std::span<const HtmlAttribute> attributes) override {
    xmlChar* owned_name = Dup(name);
    xmlNodePtr element =
        owned_name == nullptr ? nullptr : xmlNewDocNodeEatName(doc_, nullptr, owned_name, nullptr);
    // When the element cannot be created, the current parent is pushed again. Its children then go
    // to that parent, and the matching EndElement pops the duplicate, keeping the stack balanced.
    if (element == nullptr) {
      failed_ = true;
      parents_.push_back(parents_.back());
      return;
    }
    Append(element);
    xmlAttrPtr last = nullptr;
    // Attributes are linked in the order given. One that cannot be built is freed and skipped, and
    // failed_ is set. The element keeps its other attributes.
    for (const HtmlAttribute& attribute : attributes) {
      xmlChar* attr_name = Dup(attribute.name);
      xmlAttrPtr attr = attr_name == nullptr
                            ? nullptr
                            : xmlNewNsPropEatName(nullptr, nullptr, attr_name, nullptr);
      xmlNodePtr value = NewText(attribute.value);
      if (attr == nullptr || value == nullptr) {
        failed_ = true;
        if (attr != nullptr) xmlFreeProp(attr);
        if (value != nullptr) xmlFreeNode(value);
        continue;
      }
      attr->doc = doc_;
      attr->parent = element;
      value->parent = reinterpret_cast<xmlNodePtr>(attr);
      attr->children = value;
      attr->last = value;
      if (last == nullptr) {
        element->properties = attr;
      } else {
        last->next = attr;
        attr->prev = last;
      }
      last = attr;
    }
    parents_.push_back(element);
  }

  void EndElement() override {
    if (parents_.size() > 1) parents_.pop_back();
  }

  void Text(std::string_view text) override {
    xmlNodePtr node = NewText(text);
    if (node == nullptr) {
      failed_ = true;
      return;
    }
    Append(node);
  }

  void Comment(std::string_view text) override {
    // xmlNewDocComment takes a NUL-terminated string, so the text is copied into a reused buffer
    // first.
    scratch_.assign(text);
    xmlNodePtr node = xmlNewDocComment(doc_, reinterpret_cast<const xmlChar*>(scratch_.c_str()));
    if (node == nullptr) {
      failed_ = true;
      return;
    }
    Append(node);
  }

 private:
  // An empty view may have a null data pointer. Passing "" gives libxml2 a valid pointer and a
  // length of 0.
  static xmlChar* Dup(std::string_view s) {
    return xmlStrndup(reinterpret_cast<const xmlChar*>(s.empty() ? "" : s.data()),
                      static_cast<int>(s.size()));
  }
  xmlNodePtr NewText(std::string_view s) {
    return xmlNewDocTextLen(doc_, reinterpret_cast<const xmlChar*>(s.empty() ? "" : s.data()),
                            static_cast<int>(s.size()));
  }
  // Appends in constant time as the parent's last child, with no merging of adjacent text nodes.
  void Append(xmlNodePtr child) {
    xmlNodePtr parent = parents_.back();
    child->parent = parent;
    child->doc = doc_;
    if (parent->last == nullptr) {
      parent->children = child;
    } else {
      parent->last->next = child;
      child->prev = parent->last;
    }
    parent->last = child;
  }

  xmlDocPtr doc_;
  std::vector<xmlNodePtr> parents_;
  std::string scratch_;
  bool failed_ = false;
};

// An iterative pre-order walk with no recursion, so a very deep tree cannot exhaust the stack.
// Text and CDATA add their content; any other node type adds nothing. After a node without a next
// sibling, the walk climbs until it finds one or reaches root.
void AppendDescendantText(xmlNodePtr root, std::string& out) {
  xmlNodePtr cur = root->children;
  while (cur != nullptr) {
    if (cur->type == XML_TEXT_NODE || cur->type == XML_CDATA_SECTION_NODE) {
      out.append(View(cur->content));
    } else if (cur->type == XML_ELEMENT_NODE && cur->children != nullptr) {
      cur = cur->children;
      continue;
    }
    while (cur != nullptr && cur != root && cur->next == nullptr) cur = cur->parent;
    if (cur == nullptr || cur == root) break;
    cur = cur->next;
  }
}

// Text and CDATA nodes give their own content. An attribute gives the concatenation of its
// children's content. A namespace node gives its URI. Element and document nodes give all
// descendant text in document order. Any other type gives an empty string.
std::string InnerTextOf(xmlNodePtr node) {
  std::string out;
  switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      out.assign(View(node->content));
      break;
    case XML_ATTRIBUTE_NODE:
      for (xmlNodePtr c = node->children; c != nullptr; c = c->next) out.append(View(c->content));
      break;
    case XML_NAMESPACE_DECL:
      out.assign(View(reinterpret_cast<xmlNsPtr>(node)->href));
      break;
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
      AppendDescendantText(node, out);
      break;
    default:  // comments, processing instructions
      break;
  }
  return out;
}

}  // namespace

struct NodeList::Impl {
  std::vector<XPathObject> results;  // keep the node-sets (and namespace node copies) alive
  std::vector<xmlNodePtr> nodes;
};

NodeList::NodeList() : impl_(std::make_unique<Impl>()) {}
NodeList::~NodeList() = default;
NodeList::NodeList(NodeList&&) noexcept = default;
NodeList& NodeList::operator=(NodeList&&) noexcept = default;
// A moved-from list has no impl_ and reports size 0.
size_t NodeList::size() const { return impl_ ? impl_->nodes.size() : 0; }
std::string NodeList::InnerText(size_t index) const {
  assert(index < size());
  return InnerTextOf(impl_->nodes[index]);
}

struct XPathDocument::Impl {
  std::unique_ptr<xmlDoc, DocFree> doc;
};

XPathDocument::XPathDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XPathDocument::~XPathDocument() = default;
XPathDocument::XPathDocument(XPathDocument&&) noexcept = default;
XPathDocument& XPathDocument::operator=(XPathDocument&&) noexcept = default;

// The steps run in order: create the document, parse into it through TreeBuilder, and only then
// check the builder. A parse error is therefore reported ahead of an allocation failure. The final
// ordering pass lets node-set sorting compare the stored positions.
Result<XPathDocument> XPathDocument::FromHtml(std::string_view html,
                                              const HtmlParseLimits& limits) {
  InitLibxml();
  // Building reports only allocation failures, which show as null nodes;
  // keep libxml2's own report of them off standard error.
  XPathEvalState ignored;
  ErrorCapture capture(&ignored);
  auto impl = std::make_unique<Impl>();
  impl->doc.reset(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
  if (impl->doc == nullptr) return Fail("out of memory building the document tree");
  TreeBuilder builder(impl->doc.get());
  // The parser's error, for example an exceeded budget, is returned unchanged.
  if (auto parsed = ParseHtml(html, builder, limits); !parsed) {
    return std::unexpected(parsed.error());
  }
  if (builder.failed()) return Fail("out of memory building the document tree");
  // Stores each element's document position in the element, so that sorting
  // node-sets does not walk up the (possibly very deep) tree.
  xmlXPathOrderDocElems(impl->doc.get());
  return XPathDocument(std::move(impl));
}

namespace {

using Nodes = std::optional<std::vector<xmlNodePtr>>;  // nothing: not a node-set

// Each node-set result it produces is moved into keep_, so the node pointers it hands out stay
// valid as long as the NodeList lives.
class Evaluator {
 public:
  Evaluator(xmlDocPtr doc, xmlXPathContextPtr ctx, XPathEvalState* state,
            std::vector<XPathObject>* keep)
      : doc_(doc), ctx_(ctx), state_(state), keep_(keep) {}

  // Compiles only, for a syntax check. The compiled form is freed again.
  [[nodiscard]] Status Compiles(std::string_view text) {
    auto comp = Compile(text);
    if (!comp) return std::unexpected(comp.error());
    return {};
  }

  // Evaluates `text` with the ordering rules for its top-level shape.
  [[nodiscard]] Result<Nodes> Ordered(std::string_view text, int depth) {
    if (depth >= kMaxShapeDepth) return Plain(text);
    if (const auto inside = InsideParentheses(text)) return Ordered(*inside, depth + 1);
    if (const auto operands = SplitTopLevelUnion(text); !operands.empty()) {
      std::vector<xmlNodePtr> all;
      std::unordered_set<xmlNodePtr> seen;
      for (const std::string_view operand : operands) {
        auto part = Ordered(operand, depth + 1);
        if (!part) return part;
        // A union of something that is not a node-set: let the engine report it.
        if (!*part) return Plain(text);
        for (xmlNodePtr node : **part) {
          if (seen.insert(node).second) all.push_back(node);
        }
      }
      return Nodes(std::move(all));
    }
    if (const auto argument = ReverseArgument(text)) {
      auto inner = Ordered(*argument, depth + 1);
      if (!inner) return inner;
      if (!*inner) return Plain(text);
      std::reverse((*inner)->begin(), (*inner)->end());
      return inner;
    }
    return Plain(text);
  }

 private:
  // The structured error's message comes first, then the generic message, then the fallback text.
  std::string ErrorText(std::string_view fallback) const {
    if (state_->failed() && !state_->message().empty()) return state_->message();
    if (!state_->generic_message().empty()) return state_->generic_message();
    return std::string(fallback);
  }

  Result<std::unique_ptr<xmlXPathCompExpr, CompFree>> Compile(std::string_view text) {
    const std::string expression(text);
    // c_str() would end the expression at the first NUL, so a truncated expression would be
    // compiled. Such input is refused instead.
    if (expression.find('\0') != std::string::npos) {
      return Fail("the expression contains a NUL character");
    }
    std::unique_ptr<xmlXPathCompExpr, CompFree> comp(
        xmlXPathCtxtCompile(ctx_, reinterpret_cast<const xmlChar*>(expression.c_str())));
    // The handler may record an error even when a compiled expression comes back, so both the
    // pointer and the state are checked.
    if (comp == nullptr || state_->failed()) return Fail(ErrorText("invalid expression"));
    return comp;
  }

  Result<Nodes> Plain(std::string_view text) {
    // libxml2 evaluates a plain location path (no "[", "(" or "@") with its
    // streaming matcher, which silently drops nodes nested more than about
    // 10,000 levels deep. Parentheses keep the value and take the general
    // evaluator.
    std::string wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped.push_back('(');
    wrapped.append(text);
    wrapped.push_back(')');
    auto comp = Compile(wrapped);
    if (!comp) return std::unexpected(comp.error());
    // Every evaluation starts from the document node, whatever an earlier evaluation left in the
    // context.
    ctx_->node = reinterpret_cast<xmlNodePtr>(doc_);
    XPathObject result(xmlXPathCompiledEval(comp->get(), ctx_));
    if (result == nullptr || state_->failed()) return Fail(ErrorText("evaluation failed"));
    // A number, string or boolean result yields an empty optional, and the object is freed here
    // instead of being kept.
    if (result->type != XPATH_NODESET) return Nodes();
    std::vector<xmlNodePtr> nodes;
    if (const xmlNodeSetPtr set = result->nodesetval; set != nullptr) {
      nodes.assign(set->nodeTab, set->nodeTab + set->nodeNr);
    }
    keep_->push_back(std::move(result));
    return Nodes(std::move(nodes));
  }

  xmlDocPtr doc_;
  xmlXPathContextPtr ctx_;
  XPathEvalState* state_;
  std::vector<XPathObject>* keep_;
};

}  // namespace

// Errors from this thread are captured into `state`. Then a fresh context is set up with the
// operation limit and the extra functions, while id and lang are removed. The whole expression is
// compiled as a check, and evaluated with the ordering rules. A result that is not a node-set
// yields an empty list, not an error.
Result<NodeList> XPathDocument::Select(std::string_view expression,
                                       const XPathOptions& options) const {
  InitLibxml();
  XPathEvalState state;
  ErrorCapture capture(&state);
  std::unique_ptr<xmlXPathContext, ContextFree> ctx(xmlXPathNewContext(impl_->doc.get()));
  if (ctx == nullptr) return Fail("out of memory");
  // Errors raised through the context also land in `state`, where Evaluator reads them.
  ctx->error = OnStructuredError;
  ctx->userData = &state;
  // The engine counts its operations against this limit from zero, and gives up when the count
  // passes it.
  ctx->opLimit = options.max_operations;
  ctx->opCount = 0;
  RegisterExtraFunctions(ctx.get());
  // Not part of the expression language offered to probe files.
  xmlXPathRegisterFunc(ctx.get(), reinterpret_cast<const xmlChar*>("id"), nullptr);
  xmlXPathRegisterFunc(ctx.get(), reinterpret_cast<const xmlChar*>("lang"), nullptr);

  NodeList list;
  // The evaluator keeps its results directly in the list being returned, which ties the node
  // pointers' lifetime to it.
  Evaluator evaluator(impl_->doc.get(), ctx.get(), &state, &list.impl_->results);
  // The whole expression first, so that a syntax error is reported for it
  // and not for a part of it.
  if (auto compiled = evaluator.Compiles(expression); !compiled) {
    return std::unexpected(compiled.error());
  }
  auto nodes = evaluator.Ordered(expression, 0);
  if (!nodes) return std::unexpected(nodes.error());
  // The nodes are moved only when the result was a node-set. Otherwise the list stays empty.
  if (*nodes) list.impl_->nodes = std::move(**nodes);
  return list;
}

}  // namespace pagetally::probe
