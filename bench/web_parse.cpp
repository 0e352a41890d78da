// The web search parsers on pages of the sizes they are given: both result parsers on
// 2,000,000-byte pages and the excerpt's text steps on a 400,000-byte page, each on an
// ordinary page and on hostile ones (markers with no later ">", "&" with no ";", result
// blocks without a link). The baseline is lossy_utf8 of the same bytes in the same run (the
// decoding every fetched page goes through); each case prints its ratio to it. A parser
// that searched the rest of the page again at every marker would show a ratio in the
// hundreds here.
//
//   build/bench/web_parse [rounds]   (default 5; the median round counts)
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"
#include "web_search/brave_results.hpp"
#include "web_search/html_endpoint_results.hpp"
#include "web_search/page_excerpt.hpp"

#include "timing.hpp"

namespace {

using namespace orvek;
using namespace orvek::web_search;

constexpr std::size_t kResultsPageBytes = 2'000'000;
constexpr std::size_t kExcerptPageBytes = 400'000;

const SearchEndpoints kEndpoints{.results_url = "https://search.example/search",
                                 .results_host = "search.example",
                                 .asset_host = "cdn.search.example",
                                 .fallback_url = "https://html.fallback.example/html/",
                                 .fallback_link_host = "fallback.example"};

// `unit(i)` repeated until the page has `bytes` bytes, then `tail`, cut to exactly `bytes`.
std::string page_of(std::size_t bytes, const std::function<std::string(std::size_t)>& unit, const std::string& tail = "") {
  std::string page;
  for (std::size_t i = 0; page.size() + tail.size() < bytes; ++i) page += unit(i);
  page.resize(bytes - std::min(bytes, tail.size()));
  page += tail;
  return page;
}

std::string brave_result(const std::string& url, const std::string& title) {
  return "<div class=\"snippet\"><a href=\"" + url + "\" class=\"h\"><div class=\"title search-snippet-title\">" + title +
         "</div></a><div class=\"generic-snippet\"><div class=\"content\">Some description of &quot;" + title +
         "&quot; with <strong>words</strong> ثم كلمات عربية.</div></div></div>\n";
}

std::string ddg_result(const std::string& href, const std::string& title, const std::string& classes) {
  return "<div class=\"" + classes + "\"><h2 class=\"result__title\"><a class=\"result__a\" href=\"" + href + "\">" + title +
         "</a></h2><a class=\"result__snippet\" href=\"" + href + "\">A snippet &amp; more text عن النتيجة.</a></div>\n";
}

std::string five_brave_results() {
  std::string tail;
  for (int i = 0; i < 5; ++i) tail += brave_result("https://site" + std::to_string(i) + ".example/page", "Result title");
  return tail;
}

std::string five_ddg_results() {
  std::string tail;
  for (int i = 0; i < 5; ++i) {
    tail += ddg_result("//fallback.example/l/?uddg=https%3A%2F%2Fsite" + std::to_string(i) + ".example%2F&amp;rut=1",
                       "Result title", "result results_links web-result");
  }
  return tail;
}

struct Case {
  std::string name;
  std::string page;
  std::function<std::size_t(const std::string&)> run;  // returns something to keep the work alive
};

double median_seconds(const std::function<void()>& work, int rounds) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(seconds_since(start));
  }
  return median(std::move(times));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto brave = [](const std::string& page) { return parse_brave_results(page, kEndpoints).size(); };
  const auto ddg = [](const std::string& page) { return parse_html_endpoint_results(page, "fallback.example").size(); };
  const auto excerpt = [](const std::string& page) { return page_excerpt(page).value_or("").size(); };

  std::vector<Case> cases;
  // Results pages whose five usable results come last, after results that are skipped.
  cases.push_back({"brave, ordinary", page_of(kResultsPageBytes, [](std::size_t i) {
                     return brave_result("https://www.search.example/r" + std::to_string(i), "Own link " + std::to_string(i));
                   }, five_brave_results()), brave});
  cases.push_back({"brave, markers with no later \">\"", "<a href=\"https://site.example/\">" +
                   page_of(kResultsPageBytes, [](std::size_t) { return std::string("search-snippet-title "); }), brave});
  cases.push_back({"brave, a link per marker, no \">\"", "<a " + page_of(kResultsPageBytes, [](std::size_t i) {
                     return "href=\"https://s" + std::to_string(i % 7) + ".example/\" search-snippet-title title=\"x ";
                   }), brave});
  cases.push_back({"brave, one link spelt anew per marker", page_of(kResultsPageBytes, [](std::size_t i) {
                     return "<a href=\"https://s.example/" + std::to_string(i) + "/../\"><b class=\"search-snippet-title\">T</b>";
                   }), brave});
  cases.push_back({"brave, \"&\" with no \";\"", page_of(kResultsPageBytes, [](std::size_t i) {
                     return brave_result("https://s" + std::to_string(i % 3) + ".example/&" + std::string(40, '&'),
                                         std::string(60, '&'));
                   }), brave});
  cases.push_back({"fallback, ordinary", page_of(kResultsPageBytes, [](std::size_t i) {
                     return ddg_result("https://ad" + std::to_string(i) + ".example/", "Ad", "result result--ad");
                   }, five_ddg_results()), ddg});
  cases.push_back({"fallback, blocks without result__a", page_of(kResultsPageBytes, [](std::size_t) {
                     return std::string("<div class=\"result\"><a class=\"result__title\" href=\"/x\">no link</a>\n");
                   }), ddg});
  cases.push_back({"fallback, \"&\" with no \";\"", page_of(kResultsPageBytes, [](std::size_t) {
                     return ddg_result("/l/?uddg=" + std::string(30, '&'), std::string(50, '&'), "result");
                   }), ddg});
  cases.push_back({"excerpt, ordinary", "<html><head><script>var x = 1;</script><style>p{}</style></head><body><main>" +
                   page_of(kExcerptPageBytes - 200, [](std::size_t i) {
                     return "<p class=\"para\">Paragraph " + std::to_string(i) + " with <a href=\"/l\">a link</a> &amp; نص عربي.</p>\n";
                   }) + "</main></body></html>", excerpt});
  cases.push_back({"excerpt, \"&\" with no \";\"", page_of(kExcerptPageBytes, [](std::size_t) { return std::string("a&"); }),
                   excerpt});
  cases.push_back({"excerpt, tags never closed", page_of(kExcerptPageBytes, [](std::size_t i) {
                     return std::string(i % 2 == 0 ? "<script x " : "<article <main ");
                   }), excerpt});

  fmt::print("{:<40} {:>10} {:>12} {:>7}\n", "case", "bytes", "parse (ms)", "ratio");
  double worst = 0;
  for (const auto& c : cases) {
    std::size_t sink = 0;
    const double baseline = median_seconds([&] { sink += lossy_utf8(c.page).size(); }, rounds);
    const double parse = median_seconds([&] { sink += c.run(c.page); }, rounds);
    const double ratio = parse / baseline;
    worst = std::max(worst, ratio);
    fmt::print("{:<40} {:>10} {:>12.2f} {:>7.2f}   (lossy_utf8 {:.2f} ms, {})\n", c.name, c.page.size(), parse * 1000,
               ratio, baseline * 1000, sink % 10);
  }
  fmt::print("worst ratio {:.2f} (target: at most 20)\n", worst);
  return 0;
}
