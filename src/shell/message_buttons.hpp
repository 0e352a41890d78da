// The button sets of `plugin:dialog|message` as the page encodes them: a text ("YesNo",
// "OkCancel", ...) or {"OkCancelCustom": [ok, cancel]}, {"YesNoCancelCustom": [yes, no,
// cancel]}, {"OkCustom": ok}; absent means a single "Ok". The answer is the chosen label.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvek::shell {

struct MessageButtons {
  std::vector<std::string> labels;  // in the order shown
  std::size_t dismiss_index = 0;    // the answer when the dialog is closed without a choice
};

// `value` is the `buttons` argument (null when absent). Fails with a reason text.
std::expected<MessageButtons, std::string> decode_message_buttons(const nlohmann::json& value);

// "file" kinds in dialog filters compare without case: "pdf" -> "*.[pP][dD][fF]".
std::string case_insensitive_extension_pattern(const std::string& extension);

}  // namespace orvek::shell
