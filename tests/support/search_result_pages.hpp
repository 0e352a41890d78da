// Small result pages in the markup the two search services' parsers look for.
#pragma once

#include <string>

namespace orvek::web_search {

// One result of the first service: the link, then the title marker, then the description.
inline std::string brave_result(const std::string& url, const std::string& title, const std::string& snippet,
                                const std::string& title_attribute = "") {
  return "<div class=\"snippet\" data-type=\"web\"><a href=\"" + url + "\" class=\"heading\"><div class=\"title " +
         "search-snippet-title\"" + title_attribute + ">" + title +
         "</div></a><div class=\"generic-snippet svelte-1\"><div class=\"content\">" + snippet +
         "</div></div></div>\n";
}

inline std::string brave_page(const std::string& results) {
  return "<!doctype html><html><head><link href=\"https://cdn.brave.test/app.css\"></head><body>"
         "<a href=\"https://brave.test/settings\">Settings</a><main>" + results + "</main></body></html>";
}

// One result block of the fallback service.
inline std::string ddg_result(const std::string& href, const std::string& title, const std::string& snippet,
                              const std::string& classes = "result results_links web-result") {
  return "<div class=\"" + classes + "\"><div class=\"links_main\"><h2 class=\"result__title\"><a rel=\"nofollow\" "
         "class=\"result__a\" href=\"" + href + "\">" + title + "</a></h2><a class=\"result__snippet\" href=\"" +
         href + "\">" + snippet + "</a></div></div>\n";
}

inline std::string ddg_page(const std::string& results) {
  return "<html><body><form class=\"search\"></form><div class=\"serp__results\">" + results + "</div></body></html>";
}

}  // namespace orvek::web_search
