// The application/x-www-form-urlencoded encoding of key-value pairs, for the search
// services' query strings and form bodies.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orvek::web_search {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// "key=value" pairs joined by "&": of the UTF-8 bytes, ASCII letters, digits and "*-._"
// stay, a space becomes "+", every other byte upper-case %XX.
std::string form_encode(const FormPairs& pairs);

}  // namespace orvek::web_search
