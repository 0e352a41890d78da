// The web step of a reply: skips questions about the chat itself, lets the chat model turn
// a follow-up question into a search query (a first question is searched as typed), runs
// the search, checks that the results mention the topic and retries once with a better
// query when they do not or when there were none. Nothing here fails the reply: a failing
// model call or search is logged and the step goes on with what it has. Only the user's
// stop ends it, as the coded error `cancelled`. Log target orvekchat_lib::commands::chat.
#pragma once

#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/repo/records.hpp"
#include "providers/provider.hpp"
#include "rag/chat_tokens.hpp"
#include "shell/channel.hpp"
#include "web_search/fetch_env.hpp"
#include "web_search/web_result.hpp"

namespace orvek::chat {

// The search services and how their pages are fetched.
struct WebAccess {
  web_search::SearchEndpoints endpoints;
  web_search::FetchEnv env;
};

// The compiled-in services through the system resolver.
WebAccess production_web_access();

// What the step works with besides the question.
struct WebStepContext {
  const providers::ProviderRegistry& providers;
  std::string_view model_key;
  std::stop_token stop;
  const shell::Channel& channel;
  const WebAccess& web;
  const rag::ChatTokens& chat_tokens;  // the model's, defused in the earlier questions and page titles
};

struct WebStepOutcome {
  std::vector<web_search::WebResult> results;
  std::optional<std::string> query;  // none when no search ran
};

// True when the question is about the chat itself (a chat-reference phrase, or a recap
// word with a mention of the chat), after normalize_arabic.
bool is_about_the_chat(std::string_view question);

// True when the results mention the topic: some search term of the normalised topic text
// (only those holding an ASCII letter, when any does) occurs in the normalised titles,
// snippets and addresses. No term at all accepts them.
bool results_mention_topic(std::string_view topic, std::span<const web_search::WebResult> results);

// Whether two queries are the same after normalize_arabic.
bool same_query(std::string_view a, std::string_view b);

// One short completion of `prompt` as a lone user message (temperature 0.1, top_p 0.9, 64
// tokens): its content text. Sends "loading_model" when the model must be loaded first,
// and no other event.
Result<std::string> complete_once(const WebStepContext& context, std::string_view prompt);

// The step itself, for the question and the conversation's history (the question last).
// Sends "searching_web" before the first search, `webQuery` after any search, and
// "web_unavailable" when no result remains.
Result<WebStepOutcome> run_web_step(const WebStepContext& context, std::string_view question,
                                    std::span<const db::ChatMessage> history);

}  // namespace orvek::chat
