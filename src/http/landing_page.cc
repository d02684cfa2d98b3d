/*
 * Builds the landing page once. NewLandingPage parses a fixed HTML template with a small parser
 * for {{Field}} and {{#Links}}...{{/Links}} actions. It renders the template with the configured
 * name, version, style sheet and links, and hands the finished HTML to a LandingPageHandler. The
 * parser returns a tree of Node values, and Render walks that tree, repeating a Links block once
 * per link. Serving then only copies the stored text, answering "/" with the page and other paths
 * with a plain 404.
 */
#include "http/landing_page.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace pagetally::http {
namespace {

// Appears in parser error texts, as in "template: landingPage:3: unknown field \"Foo\"".
constexpr std::string_view kTemplateName = "landingPage";

// The page. {{Field}} inserts a field; {{#Links}}...{{/Links}} repeats its
// content once per link, where {{Address}} and {{Text}} are the link's.
constexpr std::string_view kPageTemplate = R"(<!DOCTYPE html>
<html>
<head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <link rel="icon" type="image/x-icon" href="/favicon.ico">
    <title>{{Name}}</title>
    <style>
{{CSS}}
    </style>
</head>
<body>
    <h1>{{Name}}</h1>
    <ul>
{{#Links}}        <li><a href="{{Address}}">{{Text}}</a></li>
{{/Links}}    </ul>
    <p class="version">Version: {{Version}}</p>
</body>
</html>
)";

// The default style sheet, used when NewLandingPage gets an empty css. Its lines are indented to
// sit inside the style element, and it ends without a newline because the template has one after
// {{CSS}}.
constexpr std::string_view kStyleSheet = R"(        body {
            font-family: 'Arial', sans-serif;
            font-size: 18px;
            line-height: 1.8;
            color: #ffffff;
            background: linear-gradient(45deg, #6e7dff, #00b5e2);
            margin: 0;
            padding: 0;
            text-align: center;
            display: flex;
            flex-direction: column;
            justify-content: center;
            align-items: center;
            min-height: 100vh;
        }
        h1 {
            font-size: 4.5em;
            font-weight: bold;
            color: #ffffff;
            margin: 0.4em 0;
            text-shadow: 2px 4px 10px rgba(0, 0, 0, 0.3);
            animation: fadeIn 1s ease-out;
        }
        h2 {
            font-size: 2.8em;
            color: #ffffff;
        }
        ul {
            list-style: none;
            padding: 0;
            margin: 0;
            width: 100%;
            display: flex;
            flex-direction: column;
            align-items: center;
        }
        li {
            width: 80%;
            max-width: 600px;
            margin: 12px 0;
            padding: 25px;
            box-sizing: border-box;
            font-size: 1.6em;
            background: rgba(255, 255, 255, 0.15);
            border-radius: 20px;
            backdrop-filter: blur(10px);
            -webkit-backdrop-filter: blur(10px);
            transition: transform 0.3s ease, box-shadow 0.3s ease;
        }
        li:hover {
            transform: translateY(-5px) scale(1.05);
            box-shadow: 0 12px 28px rgba(0, 0, 0, 0.25);
        }
        a {
            display: inline-block;
            color: #ffffff;
            font-weight: bold;
            font-size: 1.5em;
            text-decoration: none;
            padding: 8px 22px;
            border-radius: 12px;
            background: rgba(255, 255, 255, 0.1);
            transition: background 0.3s ease, transform 0.3s ease;
        }
        a:hover {
            background: rgba(255, 255, 255, 0.3);
            transform: scale(1.1);
        }
        p {
            font-size: 1.5em;
            color: #e0e0e0;
            max-width: 800px;
        }
        p.version {
            font-size: 1.3em;
            color: #f0f0f0;
            margin-top: 50px;
        }
        button {
            font-size: 1.1em;
            font-weight: bold;
            color: #ffffff;
            padding: 12px 28px;
            border: none;
            border-radius: 12px;
            background: rgba(255, 255, 255, 0.2);
            cursor: pointer;
            transition: background 0.3s ease, transform 0.3s ease;
        }
        button:hover {
            background: rgba(255, 255, 255, 0.35);
            transform: scale(1.1);
        }
        @media (max-width: 768px) {
            h1 {
                font-size: 3.5em;
            }
            h2 {
                font-size: 2.2em;
            }
            li {
                width: 90%;
                font-size: 1.4em;
            }
        }
        @keyframes fadeIn {
            from {
                opacity: 0;
                transform: translateY(-20px);
            }
            to {
                opacity: 1;
                transform: translateY(0);
            }
        }

        /* Motion. These rules repeat the selectors above and, coming later,
           take precedence. They move the elements with the individual
           translate and scale properties, so the hover transforms above
           still apply on top of them. */
        body {
            background: linear-gradient(45deg, #6e7dff, #00b5e2, #6e7dff);
            background-size: 200% 200%;
            animation: gradientSwap 8s ease-in-out infinite alternate;
        }
        h1 {
            animation: fadeIn 1s ease-out, headingRise 3s ease-in-out 1s infinite;
        }
        li {
            animation: drift 5s ease-in-out infinite alternate;
        }
        a {
            animation: swell 3s ease-in-out infinite;
        }
        button {
            animation: swell 4s ease-in-out infinite;
        }
        @keyframes gradientSwap {
            from {
                background-position: 0% 50%;
            }
            to {
                background-position: 100% 50%;
            }
        }
        @keyframes headingRise {
            0%, 100% {
                translate: 0 0;
            }
            50% {
                translate: 0 -10px;
            }
        }
        @keyframes drift {
            from {
                translate: 0 0;
            }
            to {
                translate: 0 -10px;
            }
        }
        @keyframes swell {
            0%, 100% {
                scale: 1;
            }
            50% {
                scale: 1.05;
            }
        })";

// A parsed template: literal text, a field, or a block repeated per link.
struct Node {
  // kText holds literal text, kField a field name to look up, and kLinks a block whose children
  // are rendered once per link.
  enum class Kind { kText, kField, kLinks };
  Kind kind;
  std::string text;            // kText: the text; kField: the field name
  std::vector<Node> children;  // kLinks: the repeated content
};

// The fields of the page record and of one link.
bool IsPageField(std::string_view name) {
  // Only these names are accepted outside a Links block; a link field there is a parse error.
  return name == "CSS" || name == "Name" || name == "Version";
}
// Inside a Links block only these are accepted, so {{Name}} inside the block is rejected even
// though FieldValue could answer it.
bool IsLinkField(std::string_view name) { return name == "Address" || name == "Text"; }

// A recursive-descent parser over one cursor, pos_, shared by the outer call and the nested call
// for a Links block. Since pos_ is never reset, each parser is meant for one Parse call.
class TemplateParser {
 public:
  explicit TemplateParser(std::string_view text) : text_(text) {}

  Result<std::vector<Node>> Parse() {
    std::vector<Node> nodes;
    if (Status s = ParseInto(nodes, /*in_links=*/false); !s) return std::unexpected(s.error());
    return nodes;
  }

 private:
  Error ErrorAt(size_t pos, std::string_view what) const {
    size_t line = 1;
    for (size_t i = 0; i < pos && i < text_.size(); ++i) line += text_[i] == '\n' ? 1 : 0;
    return Error{std::string("template: ") + std::string(kTemplateName) + ":" +
                 std::to_string(line) + ": " + std::string(what)};
  }

  // Parses until the end of the text, or until {{/Links}} when in_links.
  Status ParseInto(std::vector<Node>& out, bool in_links) {
    while (pos_ < text_.size()) {
      const size_t open = text_.find("{{", pos_);
      // Text up to the next "{{", or to the end when there is none, becomes one kText node. The
      // loop then comes back with pos_ at the "{{".
      if (open != pos_) {
        const size_t end = open == std::string_view::npos ? text_.size() : open;
        out.push_back(Node{Node::Kind::kText, std::string(text_.substr(pos_, end - pos_)), {}});
        pos_ = end;
        continue;
      }
      // The search for "}}" starts after "{{", so "{{}}" yields an empty action, which is rejected
      // as an unknown field.
      const size_t close = text_.find("}}", open + 2);
      if (close == std::string_view::npos) return std::unexpected(ErrorAt(open, "unclosed action"));
      const std::string_view action = text_.substr(open + 2, close - open - 2);
      // The cursor moves past "}}" before any recursion, so a nested ParseInto starts right after
      // "{{#Links}}".
      pos_ = close + 2;
      if (action == "#Links") {
        if (in_links) return std::unexpected(ErrorAt(open, "nested {{#Links}}"));
        Node block{Node::Kind::kLinks, {}, {}};
        // The nested call consumes everything up to and including "{{/Links}}", so the outer loop
        // resumes after it; an error inside is returned at once.
        if (Status s = ParseInto(block.children, true); !s) return s;
        out.push_back(std::move(block));
        continue;
      }
      if (action == "/Links") {
        // Returning success here ends the block; only the nested call may take this path.
        if (!in_links) return std::unexpected(ErrorAt(open, "unexpected {{/Links}}"));
        return {};
      }
      if (!(in_links ? IsLinkField(action) : IsPageField(action))) {
        return std::unexpected(
            ErrorAt(open, std::string("unknown field \"") + std::string(action) + "\""));
      }
      out.push_back(Node{Node::Kind::kField, std::string(action), {}});
    }
    // Reaching the end inside a block means "{{/Links}}" was missing; the error points at the last
    // line of the text.
    if (in_links) return std::unexpected(ErrorAt(text_.size(), "unclosed {{#Links}}"));
    return {};
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// The value of a field the parser accepted; `link` is the current link
// inside a {{#Links}} block, null outside.
std::string_view FieldValue(std::string_view name, const LandingPageConfig& page,
                            const LandingPageLinks* link) {
  // Page fields are checked first, so they resolve the same inside and outside a block. A link
  // field without a current link yields empty text.
  if (name == "CSS") return page.CSS;
  if (name == "Name") return page.Name;
  if (name == "Version") return page.Version;
  if (link == nullptr) return {};
  if (name == "Address") return link->Address;
  if (name == "Text") return link->Text;
  return {};
}

void Render(const std::vector<Node>& nodes, const LandingPageConfig& page,
            const LandingPageLinks* link, std::string& out) {
  for (const Node& node : nodes) {
    switch (node.kind) {
      case Node::Kind::kText:
        out += node.text;
        break;
      case Node::Kind::kField:
        // Inserted as they are: the values are the operator's own.
        out += FieldValue(node.text, page, link);
        break;
      case Node::Kind::kLinks:
        // Each link renders the block's children with that link as the current one. With no links
        // the block produces nothing, leaving the list empty.
        for (const LandingPageLinks& l : page.Links) Render(node.children, page, &l, out);
        break;
    }
  }
}

}  // namespace

// Returns a view of the constant, valid for the life of the program.
std::string_view BuiltinStyleSheet() { return kStyleSheet; }

net::Response LandingPageHandler::Serve(const net::Request& request) const {
  // Only the exact path "/" gets the page; "/index.html" or any other path gets a 404, whatever
  // the method.
  if (request.path != "/") return net::PlainError(404, "404 page not found");
  net::Response response;
  response.status = 200;
  response.Set("Content-Type", "text/html; charset=UTF-8");
  // The stored page is copied into each response body.
  response.body = *landingPage_;
  return response;
}

net::Handler LandingPageHandler::AsHandler() const {
  // The lambda captures a copy of this handler and serves every request through that copy.
  return
      [self = *this](const net::Request& request, net::Reply reply) { reply(self.Serve(request)); };
}

Result<LandingPageHandler> NewLandingPage(std::string_view css, std::string_view name,
                                          std::span<const LandingPageLinks> links,
                                          std::string_view version) {
  // An empty css selects the built-in style sheet. The links are copied, so the caller's span need
  // not outlive the call.
  LandingPageConfig page{
      .CSS = std::string(css.empty() ? kStyleSheet : css),
      .Name = std::string(name),
      .Links = std::vector<LandingPageLinks>(links.begin(), links.end()),
      .Version = std::string(version),
  };
  // The template is fixed, so this parse fails only if the template itself is malformed; it runs
  // again on every call.
  Result<std::vector<Node>> parsed = TemplateParser(kPageTemplate).Parse();
  if (!parsed) return std::unexpected(parsed.error());
  std::string out;
  // Only a size hint: for two links it reserves the template plus the CSS plus 768 bytes, and
  // rendering grows the string further if needed.
  out.reserve(kPageTemplate.size() + page.CSS.size() + 256 * (page.Links.size() + 1));
  // Rendering starts with no current link; Render supplies one inside each Links block.
  Render(*parsed, page, nullptr, out);
  return LandingPageHandler(std::move(out));
}

}  // namespace pagetally::http
