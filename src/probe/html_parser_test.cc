#include "probe/html_parser.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "probe/parse_budget.h"

namespace pagetally::probe {
namespace {

using std::string_view_literals::operator""sv;

// Writes the tree in the html5lib tree-construction test format.
class DumpSink final : public TreeSink {
 public:
  void StartElement(std::string_view name, std::span<const HtmlAttribute> attributes) override {
    Line(Concat({"<", name, ">"}));
    std::vector<std::string> attrs;
    for (const HtmlAttribute& a : attributes)
      attrs.push_back(Concat({a.name, "=\"", a.value, "\""}));
    std::sort(attrs.begin(), attrs.end());
    ++depth_;
    for (const std::string& a : attrs) Line(a);
    last_text_ = false;
  }
  void EndElement() override {
    --depth_;
    last_text_ = false;
  }
  void Text(std::string_view text) override {
    if (last_text_) {
      // Adjacent text nodes show as one.
      lines_.back().insert(lines_.back().size() - 1, text);
      return;
    }
    Line(Concat({"\"", text, "\""}));
    last_text_ = true;
  }
  void Comment(std::string_view text) override {
    Line(Concat({"<!-- ", text, " -->"}));
    last_text_ = false;
  }
  std::string Dump() const {
    std::string out;
    for (const std::string& l : lines_) out += l + "\n";
    return out;
  }

 private:
  static std::string Concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out.append(p);
    return out;
  }
  void Line(std::string_view s) {
    std::string line = "| ";
    line.append(static_cast<size_t>(depth_) * 2, ' ');
    line.append(s);
    lines_.push_back(std::move(line));
    last_text_ = false;
  }
  int depth_ = 0;
  bool last_text_ = false;
  std::vector<std::string> lines_;
};

std::string ParseToDump(std::string_view html) {
  DumpSink sink;
  const auto status = ParseHtml(html, sink);
  EXPECT_TRUE(status.has_value()) << status.error().message;
  return sink.Dump();
}

struct Html5libCase {
  std::string file;
  std::string data;
  std::string document;  // without the doctype line, which the tree does not carry
};

std::filesystem::path Html5libDir() {
  std::vector<std::filesystem::path> candidates;
  if (const char* dir = getenv("PAGETALLY_HTML5LIB_TESTS")) candidates.emplace_back(dir);
  if (const char* src = getenv("PAGETALLY_SOURCE_DIR")) {
    candidates.push_back(std::filesystem::path(src) / ".." / "shared" / "html5lib-tests");
  }
  candidates.emplace_back("/work/shared/html5lib-tests");
  for (const auto& c : candidates) {
    std::error_code ec;
    if (std::filesystem::is_directory(c / "tree-construction", ec)) return c / "tree-construction";
  }
  return {};
}

// Reads the cases of the tree-construction tests whose input holds noscript
// and that apply with scripting enabled (marked #script-on, or unmarked).
std::vector<Html5libCase> NoscriptCases(const std::filesystem::path& dir) {
  std::vector<Html5libCase> cases;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".dat") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    size_t i = 0;
    while (i < lines.size()) {
      if (lines[i] != "#data") {
        ++i;
        continue;
      }
      Html5libCase c;
      c.file = path.filename().string();
      std::string data;
      for (++i; i < lines.size() && lines[i] != "#errors"; ++i) data += lines[i] + "\n";
      if (!data.empty()) data.pop_back();
      c.data = data;
      bool script_off = false;
      bool fragment = false;
      std::vector<std::string> doc;
      for (; i < lines.size() && lines[i] != "#data"; ++i) {
        const std::string& l = lines[i];
        if (l == "#script-off") script_off = true;
        if (l == "#document-fragment") fragment = true;
        if (l == "#document") {
          for (++i; i < lines.size() && !lines[i].empty() && lines[i] != "#data"; ++i) {
            if (lines[i].starts_with("| ")) {
              doc.push_back(lines[i]);
            } else if (!doc.empty()) {
              doc.back() += "\n" + lines[i];  // text spanning lines
            }
          }
          --i;
        }
      }
      std::string lower = c.data;
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      if (script_off || fragment || lower.find("noscript") == std::string::npos) continue;
      for (const std::string& l : doc) {
        if (!l.starts_with("| <!DOCTYPE")) c.document += l + "\n";
      }
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

TEST(HtmlParserTest, Html5libNoscriptCasesWithScripting) {
  const auto dir = Html5libDir();
  if (dir.empty()) GTEST_SKIP() << "html5lib-tests not found; set PAGETALLY_HTML5LIB_TESTS";
  const auto cases = NoscriptCases(dir);
  ASSERT_GE(cases.size(), 8u);
  for (const Html5libCase& c : cases) {
    SCOPED_TRACE(c.file + ": " + c.data);
    EXPECT_EQ(ParseToDump(c.data), c.document);
  }
}

// Trees built by the tree-construction rules with scripting enabled, for
// inputs the html5lib cases do not cover.
TEST(HtmlParserTest, NoscriptIsRawTextWherever) {
  struct Case {
    std::string_view html;
    std::string_view tree;
  } cases[] = {
      {"<p>a<noscript><b>x</b>&amp;</noscript>b",
       "| <html>\n|   <head>\n|   <body>\n|     <p>\n|       \"a\"\n|       <noscript>\n"
       "|         \"<b>x</b>&amp;\"\n|       \"b\"\n"},
      // The end tag may carry attributes and white space; its name is matched
      // in any letter case.
      {"<NoScript class=x>a</NOSCRIPT foo='>'>b",
       "| <html>\n|   <head>\n|     <noscript>\n|       class=\"x\"\n|       \"a\"\n"
       "|   <body>\n|     \"b\"\n"},
      // A noframes end tag inside the raw text does not end it.
      {"<body><noscript>a</noframes>b\r\nc\0d</noscript>e"sv,
       "| <html>\n|   <head>\n|   <body>\n|     <noscript>\n|       \"a</noframes>b\nc\xef\xbf\xbd"
       "d\"\n|     \"e\"\n"},
      // Foster parenting out of a table, as for any raw-text element.
      {"<table><noscript><td>x</td></noscript><tr><td>1</td></tr></table>",
       "| <html>\n|   <head>\n|   <body>\n|     <noscript>\n|       \"<td>x</td>\"\n|     <table>\n"
       "|       <tbody>\n|         <tr>\n|           <td>\n|             \"1\"\n"},
      // Unclosed: the rest of the input is its text.
      {"<body><noscript><p>x",
       "| <html>\n|   <head>\n|   <body>\n|     <noscript>\n|       \"<p>x\"\n"},
      // Not a tag where the tokenizer does not see one.
      {"<!-- <noscript> --><p title='<noscript>'>x</p><textarea><noscript><b></textarea>"
       "<script>'<noscript>'</script>",
       "| <!--  <noscript>  -->\n| <html>\n|   <head>\n|   <body>\n|     <p>\n"
       "|       title=\"<noscript>\"\n|       \"x\"\n|     <textarea>\n"
       "|       \"<noscript><b>\"\n|     <script>\n|       \"'<noscript>'\"\n"},
      // After </head>, noscript starts the body (a noframes would go back
      // into the head); white space before it stays beside the head.
      {"<head><title>t</title></head> <noscript>x</noscript><body class=b><p>1",
       "| <html>\n|   <head>\n|     <title>\n|       \"t\"\n|   \" \"\n|   <body>\n"
       "|     class=\"b\"\n|     <noscript>\n|       \"x\"\n|     <p>\n|       \"1\"\n"},
      {"<head></head><link><noscript>x</noscript>",
       "| <html>\n|   <head>\n|     <link>\n|   <body>\n|     <noscript>\n|       \"x\"\n"},
      {"<head></head><p>1</p><noscript>x</noscript>",
       "| <html>\n|   <head>\n|   <body>\n|     <p>\n|       \"1\"\n|     <noscript>\n"
       "|       \"x\"\n"},
      // Ignored in select, as any start tag there: the content is markup.
      {"<select><noscript><option>a</option></noscript></select>",
       "| <html>\n|   <head>\n|   <body>\n|     <select>\n|       <option>\n|         \"a\"\n"},
      // In foreign content noscript is an ordinary element.
      {"<math><noscript><mi>x</mi></noscript></math>",
       "| <html>\n|   <head>\n|   <body>\n|     <math>\n|       <noscript>\n|         <mi>\n"
       "|           \"x\"\n"},
      // A real noframes element keeps its name.
      {"<noframes>a</noframes><noscript>b</noscript>",
       "| <html>\n|   <head>\n|     <noframes>\n|       \"a\"\n|     <noscript>\n|       \"b\"\n"
       "|   <body>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(ParseToDump(std::string(c.html.data(), c.html.size())), c.tree);
  }
}

TEST(HtmlParserTest, Html5Basics) {
  EXPECT_EQ(ParseToDump("<table><tr><td>1&nbsp;2&#8364;&#x41;</td></table><!--c-->"),
            "| <html>\n|   <head>\n|   <body>\n|     <table>\n|       <tbody>\n|         <tr>\n"
            "|           <td>\n|             \"1\u00a02\u20acA\"\n"
            "|     <!-- c -->\n");
  EXPECT_EQ(ParseToDump("<My-Widget Data-X=1><o:P>t</o:P></my-widget>"),
            "| <html>\n|   <head>\n|   <body>\n|     <my-widget>\n|       data-x=\"1\"\n"
            "|       <o:p>\n|         \"t\"\n");
  EXPECT_EQ(ParseToDump(""), "| <html>\n|   <head>\n|   <body>\n");
  // A byte order mark is not text; a second one is.
  EXPECT_EQ(ParseToDump("\xEF\xBB\xBF\xEF\xBB\xBFx"),
            "| <html>\n|   <head>\n|   <body>\n|     \"\xEF\xBB\xBFx\"\n");
}

TEST(HtmlParserTest, MemoryBoundAbandonsTheParse) {
  std::string page;
  for (int i = 0; i < 20000; ++i) page += "<p class=a>text</p>";
  DumpSink sink;
  HtmlParseLimits limits;
  limits.max_memory_bytes = 1 << 20;
  const auto status = ParseHtml(page, sink, limits);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message, "parser memory limit of 1048576 bytes exceeded");
  EXPECT_EQ(sink.Dump(), "");
  // The same page parses within the default bounds.
  EXPECT_TRUE(ParseHtml(page, sink).has_value());
}

// Deeply nested div elements cost the parser time quadratic in the depth:
// 200,000 of them would take minutes.
TEST(HtmlParserTest, TimeBoundAbandonsAHostilePage) {
  std::string page;
  for (int i = 0; i < 200000; ++i) page += "<div>";
  DumpSink sink;
  HtmlParseLimits limits;
  limits.max_time = std::chrono::milliseconds(200);
  const auto status = ParseHtml(page, sink, limits);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message, "parser time limit of 200 ms exceeded");
}

TEST(HtmlParserTest, StoppingAbandonsTheParse) {
  SetParseStopping(true);
  DumpSink sink;
  const auto status = ParseHtml("<p>x</p>", sink);
  SetParseStopping(false);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message, "parse abandoned because the service is stopping");
  EXPECT_TRUE(ParseHtml("<p>x</p>", sink).has_value());
}

// Runs `body` on a thread with a small stack, so that recursion over a deep
// tree would crash the test.
void RunOnSmallStack(const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&body)),
            0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

class CountingSink final : public TreeSink {
 public:
  void StartElement(std::string_view, std::span<const HtmlAttribute>) override {
    max_depth = std::max(max_depth, ++depth);
  }
  void EndElement() override { --depth; }
  void Text(std::string_view text) override { text_bytes += text.size(); }
  void Comment(std::string_view) override {}
  int depth = 0;
  int max_depth = 0;
  size_t text_bytes = 0;
};

TEST(HtmlParserTest, DeepNestingNeedsNoDeepStack) {
  std::string page;
  for (int i = 0; i < 100000; ++i) page += "<span>";
  page += "x";
  CountingSink sink;
  Status status;
  RunOnSmallStack([&] { status = ParseHtml(page, sink); });
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(sink.max_depth, 100000 + 2);  // html, body, then the spans
  EXPECT_EQ(sink.depth, 0);
  EXPECT_EQ(sink.text_bytes, 1u);
}

}  // namespace
}  // namespace pagetally::probe
