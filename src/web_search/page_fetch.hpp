// Fetching web pages for web search. Every request looks like an ordinary browser's, goes
// through no proxy, and is made anew at each redirect (at most 3 followed): each hop passes
// the address guard, is looked up, and is connected only at the address that passed.
// Nothing here logs; every failure is a FetchRefusal.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"
#include "web_search/fetch_env.hpp"
#include "web_search/fetch_refusal.hpp"
#include "web_search/form_encoding.hpp"

namespace orvek::web_search {

inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36";
inline constexpr std::string_view kBrowserAccept = "text/html,application/xhtml+xml,text/plain;q=0.9";
inline constexpr std::string_view kBrowserAcceptLanguage = "ar,en;q=0.8";

struct PageRequest {
  std::string url;
  std::optional<FormPairs> form;  // when present, the first request POSTs them as a form
  std::chrono::milliseconds timeout{0};  // each request as a whole
  std::size_t body_cap = 0;  // bytes of the body read at most; the rest is not an error
};

struct FetchedPage {
  net::HttpResponseHead head;       // of the final answer, a 2xx
  std::optional<std::string> body;  // none when the body was not wanted
};

// Decides from the head of the final answer whether its body is read at all.
using BodyWanted = std::function<bool(const net::HttpResponseHead&)>;

// The final 2xx answer. "dns-failed" for a transport failure, "malformed" for any other
// status (304 and 1xx included) or an unusable Location, "too-many-redirects" when the
// fourth request answers with a redirect, or the guard's refusal of a hop. Requests after
// a redirect are GETs without a body.
std::expected<FetchedPage, FetchRefusal> fetch_page(const PageRequest& request, const FetchEnv& env,
                                                    const BodyWanted& wants_body = {});

// fetch_page, then its body (at most `cap` bytes).
std::expected<std::string, FetchRefusal> fetch_search_page(std::string_view url, const std::optional<FormPairs>& form,
                                                           std::chrono::milliseconds timeout, std::size_t cap,
                                                           const FetchEnv& env);

// A plain-text excerpt of the page (6 seconds, 400,000 bytes, a textual content type), or
// none on any failure.
std::optional<std::string> fetch_page_text(std::string_view url, const FetchEnv& env);

}  // namespace orvek::web_search
