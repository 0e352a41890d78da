/*
 * Decides whether to search the web for a reply, and with what query. run_web_step first tests the
 * question with is_about_the_chat. When there are earlier user questions, it asks the model
 * through complete_once for a rewritten query. The results are checked with results_mention_topic;
 * when they are empty or off-topic, one retry query is requested and searched only if it differs
 * from the first after normalisation. The stop token is checked between stages, and status and
 * query events are sent on the channel at fixed points.
 */
#include "chat/web_step.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include "chat/chat_event.hpp"
#include "chat/chat_log.hpp"
#include "chat/reply_registration.hpp"
#include "chat/web_prompts.hpp"
#include "core/error.hpp"
#include "providers/previous_user_questions.hpp"
#include "web_search/search_text.hpp"
#include "web_search/web_search.hpp"

namespace orvek::chat {

namespace {

// All compared with text that went through normalize_arabic, hence their spelling.
constexpr std::array<std::string_view, 16> kChatReferencePhrases = {
    "ردك",       "جوابك",      "رسالتك",  "كلامك",    "ما قلته",  "ما قلت",    "ما قلنا", "ما سبق",
    "اللي قلته", "اللي قلناه", "وش قلنا", "ايش قلنا", "you said", "your last", "we said", "what did we",
};
// A recap word counts only together with a mention of the chat, whereas any reference phrase above
// decides on its own.
constexpr std::array<std::string_view, 7> kRecapWords = {"ملخص",      "لخص",     "اختصر", "اختصار",
                                                         "summarize", "summary", "recap"};
constexpr std::array<std::string_view, 3> kChatWordParts = {"المحادثه", "الدردشه", "الشات"};
// These are compared with whole words, not substrings, so "chatgpt" is not taken as a mention of
// the chat.
constexpr std::array<std::string_view, 2> kChatWords = {"conversation", "chat"};
// These are matched as substrings of the normalised text, like the word parts above.
constexpr std::array<std::string_view, 4> kChatPhrases = {"this conversation", "this chat", "our chat",
                                                          "our conversation"};

// Settings for the one-shot query completions, whose answer is a single short query line.
constexpr double kQueryTemperature = 0.1;
constexpr double kQueryTopP = 0.9;
constexpr std::int64_t kQueryMaxTokens = 64;

// Plain substring search, true at the first part found.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
  return std::ranges::any_of(parts, [&](std::string_view part) { return text.find(part) != std::string_view::npos; });
}

// normalize_arabic leaves single spaces between words and none at either end.
std::vector<std::string_view> words_of(std::string_view normalized) {
  std::vector<std::string_view> words;
  // Splits at each space. The `space > at` check drops empty pieces, and once no space remains
  // `at` moves past the end, which ends the loop. The views point into `normalized`, so that
  // string must outlive them.
  for (std::size_t at = 0; at < normalized.size();) {
    const std::size_t space = std::min(normalized.find(' ', at), normalized.size());
    if (space > at) words.push_back(normalized.substr(at, space - at));
    at = space + 1;
  }
  return words;
}

bool mentions_the_chat(std::string_view normalized) {
  if (contains_any(normalized, kChatWordParts) || contains_any(normalized, kChatPhrases)) return true;
  return std::ranges::any_of(words_of(normalized), [](std::string_view word) {
    return std::ranges::find(kChatWords, word) != kChatWords.end();
  });
}

// Only ASCII letters count; Arabic letters never make this true.
bool has_ascii_letter(std::string_view word) {
  return std::ranges::any_of(word, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

}  // namespace

WebAccess production_web_access() {
  return {web_search::production_search_endpoints(), web_search::production_fetch_env()};
}

bool is_about_the_chat(std::string_view question) {
  // The phrase lists are spelled in normalised form, so the question is normalised before any
  // match.
  const std::string normalized = web_search::normalize_arabic(question);
  if (contains_any(normalized, kChatReferencePhrases)) return true;
  // "summarize the article" holds a recap word but no chat mention, so it is searched. "summarize
  // this chat" holds both, so it is skipped.
  return mentions_the_chat(normalized) && contains_any(normalized, kRecapWords);
}

bool results_mention_topic(std::string_view topic, std::span<const web_search::WebResult> results) {
  const std::string normalized_topic = web_search::normalize_arabic(topic);
  std::vector<std::string_view> terms;
  for (std::string_view word : words_of(normalized_topic)) {
    if (web_search::is_search_term(word)) terms.push_back(word);
  }
  // With no search term there is nothing to check against, so any results, even none, are
  // accepted.
  if (terms.empty()) return true;
  // When some term holds an ASCII letter, only such terms must appear: terms [an Arabic word,
  // "gpt4"] reduce to ["gpt4"].
  if (std::ranges::any_of(terms, has_ascii_letter)) {
    std::erase_if(terms, [](auto word) { return !has_ascii_letter(word); });
  }

  std::string haystack;
  for (const auto& result : results) {
    if (!haystack.empty()) haystack += ' ';
    // The title, snippet and url of every result go into one string, normalised once, so each term
    // needs a single find. With no results the string is empty and no term is found.
    haystack += result.title + ' ' + result.snippet + ' ' + result.url;
  }
  const std::string normalized_haystack = web_search::normalize_arabic(haystack);
  return std::ranges::any_of(
      terms, [&](std::string_view term) { return normalized_haystack.find(term) != std::string::npos; });
}

bool same_query(std::string_view a, std::string_view b) {
  return web_search::normalize_arabic(a) == web_search::normalize_arabic(b);
}

Result<std::string> complete_once(const WebStepContext& context, std::string_view prompt) {
  // An unresolved model key fails the call before any event is sent.
  auto resolved = providers::resolve_provider(context.providers, context.model_key);
  if (!resolved) return std::unexpected(resolved.error());
  // "loading_model" is sent only when provider_prepare reports true.
  if (resolved->provider->provider_prepare(resolved->model)) {
    send_chat_event(context.channel, StatusEvent{stage::kLoadingModel});
  }
  // The delta callback appends under answer_mutex and the final read takes the same mutex, so the
  // read never overlaps an append.
  std::mutex answer_mutex;
  std::string answer;
  const providers::ChatRequest request{.model = resolved->model,
                                       .messages = {{"user", std::string(prompt)}},
                                       .temperature = kQueryTemperature,
                                       .top_p = kQueryTopP,
                                       .max_tokens = kQueryMaxTokens};
  auto outcome = resolved->provider->provider_chat(
      request,
      [&](const providers::StreamDelta& delta) {
        // Delta kinds other than content are ignored.
        if (delta.kind != providers::DeltaKind::content) return;
        std::lock_guard hold(answer_mutex);
        answer += delta.text;
      },
      context.stop);
  // A failed chat call, a stop included, discards whatever text had arrived.
  if (!outcome) return std::unexpected(outcome.error());
  std::lock_guard hold(answer_mutex);
  return answer;
}

Result<WebStepOutcome> run_web_step(const WebStepContext& context, std::string_view question,
                                    std::span<const db::ChatMessage> history) {
  // This test comes before any model call or search, so a skipped question costs nothing.
  if (is_about_the_chat(question)) {
    chat_log().info("web search skipped: question is about the chat");
    return WebStepOutcome{};
  }
  if (context.stop.stop_requested()) return std::unexpected(cancelled_error());

  // With no earlier questions there is no rewrite, and the question itself is searched.
  const std::string previous = providers::previous_user_questions(history);
  std::string query(question);
  if (!previous.empty()) {
    auto answer = complete_once(context, query_writing_prompt(previous, question, context.chat_tokens));
    if (!answer) {
      // A failed rewrite is only logged; the question as typed stays the query.
      chat_log().warn("search query rewrite failed: {}", error_log_display(answer.error()));
    } else if (web_search::is_skip_answer(*answer)) {
      chat_log().info("web search skipped");
      return WebStepOutcome{};
    } else {
      // The question is passed along with the model's answer when the answer is turned into a
      // query.
      query = web_search::prepare_web_query(*answer, question);
    }
  }
  if (context.stop.stop_requested()) return std::unexpected(cancelled_error());

  send_chat_event(context.channel, StatusEvent{stage::kSearchingWeb});
  chat_log().info("web search started");
  std::vector<web_search::WebResult> results;
  if (auto found = web_search::run_web_search(query, context.web.endpoints, context.web.env)) {
    results = std::move(*found);
  } else {
    // A failed search leaves the results empty, which leads into the no-results retry below.
    chat_log().warn("web search failed: {}", error_display(found.error()));
  }
  if (context.stop.stop_requested()) return std::unexpected(cancelled_error());

  // The topic includes the earlier questions, so a follow-up that uses only a pronoun is still
  // checked against the subject named before.
  const std::string topic = previous + "\n" + std::string(question);
  if (results.empty() || !results_mention_topic(topic, results)) {
    const std::string prompt =
        results.empty() ? no_results_retry_prompt(query, previous, question, context.chat_tokens)
                        : off_topic_retry_prompt(query, results, previous, question, context.chat_tokens);
    auto answer = complete_once(context, prompt);
    // A stop during the one-shot call must never start a search.
    if (context.stop.stop_requested()) return std::unexpected(cancelled_error());
    if (!answer) {
      chat_log().warn("search query retry failed: {}", error_log_display(answer.error()));
    } else if (std::string retry_query = web_search::prepare_web_query(*answer, query);
               !same_query(retry_query, query)) {
      chat_log().info("web search retry started");
      auto retried = web_search::run_web_search(retry_query, context.web.endpoints, context.web.env);
      if (!retried) {
        chat_log().warn("web search retry failed: {}", error_display(retried.error()));
      } else {
        // After a successful retry its query is kept even when it found nothing. Its results
        // replace the first ones only when it found some, so off-topic first results can remain.
        query = std::move(retry_query);
        if (!retried->empty()) results = std::move(*retried);
      }
    }
  }
  if (context.stop.stop_requested()) return std::unexpected(cancelled_error());

  send_chat_event(context.channel, WebQueryEvent{query});
  if (results.empty()) send_chat_event(context.channel, StatusEvent{stage::kWebUnavailable});
  // Here the query is always set, while the skip paths return an outcome with no query.
  return WebStepOutcome{std::move(results), std::move(query)};
}

}  // namespace orvek::chat
