#include "web_search/fetch_refusal.hpp"

namespace orvek::web_search {

// Maps each refusal to the word that the fmt formatter prints for it.
std::string_view fmt_fetch_refusal(FetchRefusal refusal) {
  switch (refusal) {
    case FetchRefusal::malformed: return "malformed";
    case FetchRefusal::scheme: return "scheme";
    case FetchRefusal::credentials: return "credentials";
    case FetchRefusal::local_name: return "local-name";
    case FetchRefusal::private_address: return "private-address";
    case FetchRefusal::dns_failed: return "dns-failed";
    case FetchRefusal::downgrade: return "downgrade";
    case FetchRefusal::too_many_redirects: return "too-many-redirects";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer; it then
  // prints the first word.
  return "malformed";
}

}  // namespace orvek::web_search
