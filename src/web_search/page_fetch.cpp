/*
 * Fetches one page hop by hop. Each URL is checked by the guard, resolved to public addresses, and
 * requested at the first of them with redirects disabled, so the loop itself inspects each 3xx and
 * restarts the checks on the Location target. fetch_search_page and fetch_page_text wrap
 * fetch_page: the first returns the raw body, the second a text excerpt of pages with a textual
 * content type.
 */
#include "web_search/page_fetch.hpp"

#include "core/text.hpp"
#include "web_search/address_guard.hpp"
#include "web_search/page_excerpt.hpp"

namespace orvek::web_search {

namespace {

constexpr std::chrono::seconds kConnectTimeout{5};
constexpr int kMaxRedirects = 3;
constexpr std::chrono::seconds kExcerptTimeout{6};
constexpr std::size_t kExcerptBodyCap = 400'000;

bool is_success(long status) { return status >= 200 && status <= 299; }

net::HttpRequest hop_request(const PageRequest& request, const FetchTarget& target, const IpAddress& address,
                             bool first, const FetchEnv& env) {
  net::HttpRequest http;
  http.url = target.url.serialized();
  http.headers = {{"Accept", std::string(kBrowserAccept)}, {"Accept-Language", std::string(kBrowserAcceptLanguage)}};
  if (first && request.form) {
    http.method = "POST";
    http.body = form_encode(*request.form);
    http.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  }
  http.timeout = request.timeout;
  // Redirects are followed by the loop, not the client, so that every hop passes the guard again.
  http.follow_redirects = false;
  // The connection goes to the address that was checked, not to a fresh lookup of the host.
  http.pinned = net::PinnedAddress{target.host, target.port, format_ip_address(address)};
  http.no_proxy = true;
  http.ca_file = env.ca_file;
  http.body_cap = request.body_cap;
  return http;
}

}  // namespace

std::expected<FetchedPage, FetchRefusal> fetch_page(const PageRequest& request, const FetchEnv& env,
                                                    const BodyWanted& wants_body) {
  const net::HttpClient client(net::HttpClientOptions{.user_agent = std::string(kBrowserUserAgent),
                                                       .connect_timeout = kConnectTimeout});
  std::string current = request.url;
  // The first hop has no previous scheme; later hops pass the guard whether the hop before was
  // HTTPS.
  bool previous_https = false;
  for (int attempt = 0;; ++attempt) {
    auto target = check_fetch_target(current, previous_https, env.allowed);
    if (!target) return std::unexpected(target.error());
    const auto addresses = resolve_public_addresses(*target, env);
    if (!addresses) return std::unexpected(addresses.error());

    bool body_wanted = false;
    std::string body;
    const auto ended = client.stream(
        hop_request(request, *target, addresses->front(), attempt == 0, env),
        [&](const net::HttpResponseHead& head) {
          // The body is wanted only for a 2xx answer that the optional callback accepts; with no
          // callback every 2xx body is read.
          body_wanted = is_success(head.status) && (!wants_body || wants_body(head));
          return body_wanted;
        },
        [&](std::string_view piece) {
          body.append(piece);
          return true;
        });
    // Any failure of the transfer itself is reported as dns_failed.
    if (!ended) return std::unexpected(FetchRefusal::dns_failed);

    const long status = ended->head.status;
    if (is_success(status)) {
      FetchedPage page{ended->head, std::nullopt};
      if (body_wanted) page.body = std::move(body);
      return page;
    }
    // Statuses below 200, 304, and 400 and above end the fetch.
    if (status < 300 || status > 399 || status == 304) return std::unexpected(FetchRefusal::malformed);
    // attempt counts from 0, so a redirect answering the fourth request (attempt 3) is refused
    // after three were followed.
    if (attempt == kMaxRedirects) return std::unexpected(FetchRefusal::too_many_redirects);
    const auto location = ended->head.header("Location");
    if (!location || !is_visible_ascii(*location)) return std::unexpected(FetchRefusal::malformed);
    // A relative Location is resolved against the URL of this hop.
    const auto next = target->url.resolve(*location);
    if (!next) return std::unexpected(FetchRefusal::malformed);
    previous_https = target->https;
    current = next->serialized();
  }
}

std::expected<std::string, FetchRefusal> fetch_search_page(std::string_view url, const std::optional<FormPairs>& form,
                                                           std::chrono::milliseconds timeout, std::size_t cap,
                                                           const FetchEnv& env) {
  auto page = fetch_page(PageRequest{std::string(url), form, timeout, cap}, env);
  if (!page) return std::unexpected(page.error());
  return std::move(page->body).value_or("");
}

std::optional<std::string> fetch_page_text(std::string_view url, const FetchEnv& env) {
  const auto page = fetch_page(PageRequest{std::string(url), std::nullopt, kExcerptTimeout, kExcerptBodyCap}, env,
                               [](const net::HttpResponseHead& head) {
                                 return is_excerpt_content_type(head.header("Content-Type"));
                               });
  if (!page || !page->body) return std::nullopt;
  return page_excerpt(lossy_utf8(*page->body));
}

}  // namespace orvek::web_search
