// HTML5 parsing with gumbo under a memory and time budget.
//
// gumbo cannot be cancelled and does not check for allocation failure, so the
// allocator it is given jumps back out of the parse (longjmp) when the budget
// refuses a block. Only gumbo's C frames and the allocator callback, which
// hold nothing that needs destruction, lie between the jump and its target.
// Every block gumbo takes is tracked by the budget and released at once
// afterwards, on success too: gumbo's own destroy function recurses over the
// tree and would overflow the stack on deeply nested pages.
#include "probe/html_parser.h"

#include <gumbo.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "probe/noscript_rewrite.h"
#include "probe/parse_budget.h"

namespace pagetally::probe {
namespace {

struct GumboRun {
  ParseBudget* budget = nullptr;
  std::jmp_buf* escape = nullptr;
};

void* GumboAllocate(void* userdata, size_t size) {
  auto* run = static_cast<GumboRun*>(userdata);
  void* block = run->budget->Allocate(size);
  if (block == nullptr) std::longjmp(*run->escape, 1);
  return block;
}

void GumboDeallocate(void* userdata, void* block) {
  static_cast<GumboRun*>(userdata)->budget->Deallocate(block);
}

// Runs the parse; returns null when the allocator jumped out. Kept apart so
// that no local of a caller is live across the jump.
[[gnu::noinline]] GumboOutput* RunGumbo(const GumboOptions* options, GumboRun* run,
                                        const char* data, size_t size) {
  std::jmp_buf escape;
  run->escape = &escape;
  if (setjmp(escape) != 0) return nullptr;
  return gumbo_parse_with_options(options, data, size);
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

class Walker {
 public:
  Walker(std::string_view buffer, const std::vector<RenamedNoscript>* renamed, TreeSink& sink)
      : buffer_(buffer), renamed_(renamed), sink_(sink) {}

  // Visits the document's children depth first with an explicit stack.
  void Walk(const GumboNode* document) {
    struct Frame {
      const GumboVector* children;
      unsigned int next;
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{&document->v.document.children, 0});
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.children->length) {
        stack.pop_back();
        if (!stack.empty()) sink_.EndElement();
        continue;
      }
      const auto* node = static_cast<const GumboNode*>(top.children->data[top.next++]);
      switch (node->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
          OpenElement(node->v.element);
          stack.push_back(Frame{&node->v.element.children, 0});
          break;
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
          sink_.Text(node->v.text.text);
          break;
        case GUMBO_NODE_COMMENT:
          sink_.Comment(node->v.text.text);
          break;
        case GUMBO_NODE_DOCUMENT:
          break;
      }
    }
  }

 private:
  // The noscript that the rewrite renamed to the element starting at `tag`.
  const RenamedNoscript* Renamed(const GumboStringPiece& tag) const {
    if (renamed_ == nullptr || tag.data == nullptr) return nullptr;
    const auto addr = reinterpret_cast<uintptr_t>(tag.data);
    const auto begin = reinterpret_cast<uintptr_t>(buffer_.data());
    if (addr < begin || addr >= begin + buffer_.size()) return nullptr;
    const size_t offset = addr - begin;
    const auto it =
        std::lower_bound(renamed_->begin(), renamed_->end(), offset,
                         [](const RenamedNoscript& r, size_t value) { return r.offset < value; });
    if (it == renamed_->end() || it->offset != offset) return nullptr;
    return &*it;
  }

  void OpenElement(const GumboElement& element) {
    const RenamedNoscript* renamed = nullptr;
    std::string_view name;
    if (element.tag == GUMBO_TAG_NOFRAMES && (renamed = Renamed(element.original_tag)) != nullptr) {
      name = "noscript";
    } else if (element.tag != GUMBO_TAG_UNKNOWN) {
      name = gumbo_normalized_tagname(element.tag);
    } else {
      GumboStringPiece piece = element.original_tag;
      if (piece.data != nullptr && piece.length > 0) gumbo_tag_from_original_text(&piece);
      name_.assign(piece.data == nullptr ? "" : std::string_view(piece.data, piece.length));
      for (char& c : name_) c = Lower(c);
      name = name_;
    }
    attributes_.clear();
    for (unsigned int i = 0; i < element.attributes.length; ++i) {
      const auto* attr = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      attributes_.push_back(HtmlAttribute{attr->name, attr->value});
    }
    sink_.StartElement(name, attributes_);
    if (renamed != nullptr && renamed->cut_out && !renamed->text.empty()) {
      sink_.Text(renamed->text);
    }
  }

  std::string_view buffer_;
  const std::vector<RenamedNoscript>* renamed_;
  TreeSink& sink_;
  std::string name_;
  std::vector<HtmlAttribute> attributes_;
};

}  // namespace

Status ParseHtml(std::string_view bytes, TreeSink& sink, const HtmlParseLimits& limits) {
  if (bytes.size() >= std::numeric_limits<uint32_t>::max()) {
    return Fail("the page is too large to parse (" + std::to_string(bytes.size()) + " bytes)");
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::optional<NoscriptRewrite> rewrite = RewriteNoscript(bytes);
  const std::string_view input = rewrite ? std::string_view(rewrite->bytes) : bytes;

  ParseBudget budget(limits.max_memory_bytes, limits.max_time);
  GumboRun run;
  run.budget = &budget;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = GumboAllocate;
  options.deallocator = GumboDeallocate;
  options.userdata = &run;
  options.max_errors = 0;  // parse errors are not reported; do not keep them

  const GumboOutput* output = RunGumbo(&options, &run, input.data(), input.size());
  run.escape = nullptr;
  if (output == nullptr) {
    budget.ReleaseAll();
    return Fail(budget.Describe());
  }
  Walker walker(input, rewrite ? &rewrite->renamed : nullptr, sink);
  walker.Walk(output->document);
  // `budget` releases the whole tree when it goes out of scope.
  return {};
}

}  // namespace pagetally::probe
