// Cost of value extraction alone: parse a generated page, evaluate an XPath
// expression and take the first node's inner text, for pages of about 100 KB
// and 1 MB. Prints the median and the fastest of several runs per page, to be
// set against the cost of a whole probe.
//
//   pagetally_parse_bench [runs]      (default 15 runs per page)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "log/logger.h"
#include "probe/extract.h"

namespace {

using pagetally::probe::ParseSelector;

// A shop-like page: head with style and script, navigation, a price table
// and paragraphs of text, grown to at least `bytes`.
std::string MakePage(size_t bytes) {
  std::string page =
      "<!doctype html><html><head><meta charset=utf-8><title>Prices</title>"
      "<style>td.price { text-align: right } .nav a { color: #333 }</style>"
      "<script>window.dataLayer = [{page: 'prices', items: 3}];</script></head><body>"
      "<div class=nav><a href=/>Home</a> <a href=/p>Products</a> <a href=/c>Contact</a></div>"
      "<noscript><img src=/pixel.gif alt=''></noscript>"
      "<table id=prices><thead><tr><th>Item</th><th>Stock</th><th>Price</th></tr></thead>";
  int row = 0;
  while (page.size() < bytes) {
    ++row;
    page += "<tr class=\"row r" + std::to_string(row % 7) + "\"><td><a href=\"/item/" +
            std::to_string(row) + "\">Item number " + std::to_string(row) + "</a></td><td>" +
            std::to_string(row * 37 % 1000) + "</td><td class=price>" + std::to_string(row * 13) +
            "," + std::to_string(100 + row % 900) + ".50</td></tr>\n";
    if (row % 50 == 0) {
      page +=
          "<tr><td colspan=3><p>Lorem ipsum dolor sit amet, <b>consectetur</b> adipiscing "
          "elit, sed do <i>eiusmod</i> tempor incididunt ut labore et dolore magna "
          "aliqua.</p></td></tr>\n";
    }
  }
  page += "</table><p class=total>Total: <span id=total>1,234,567.89</span></p></body></html>";
  return page;
}

struct Query {
  const char* name;
  const char* expression;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  // The union query selects two nodes; its warning line is not what is measured.
  pagetally::log::ProcessLogger().SetThreshold(pagetally::log::Level::kError);
  const Query queries[] = {
      {"id", "//span[@id='total']"},
      {"path", "//table[@id='prices']/tbody/tr[last()]/td[@class='price']"},
      {"union", "//td[@class='price'][1] | //span[@id='total']"},
  };
  std::printf("%-8s %-6s %10s %12s %12s\n", "page", "query", "bytes", "median_ms", "min_ms");
  for (const size_t size : {size_t{100} * 1000, size_t{1000} * 1000}) {
    const std::string page = MakePage(size);
    for (const Query& q : queries) {
      std::vector<double> ms;
      for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto text = ParseSelector(page, q.expression);
        const auto end = std::chrono::steady_clock::now();
        if (!text) {
          std::fprintf(stderr, "%s\n", text.error().message.c_str());
          return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
      }
      std::sort(ms.begin(), ms.end());
      std::printf("%-8s %-6s %10zu %12.2f %12.2f\n", size < 500000 ? "100KB" : "1MB", q.name,
                  page.size(), ms[ms.size() / 2], ms.front());
    }
  }
  return 0;
}
