/*
 * Runs one chat reply from registration to the stored assistant message, sending events on the
 * channel along the way. reply_pipeline goes through fixed steps: it registers the reply, loads
 * the conversation, assistant and model, and stores the new user message. It then reads history
 * and gathers document passages and web results in an order set by the engine's memory level.
 * After that it prepares the engine, assembles the prompt, and streams from the provider into
 * StreamBuffers. Last, it grounds and stores the reply and announces it. A failing step returns
 * its error at once, and the registration guard is held until the function returns.
 */
#include "chat/reply_pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "chat/chat_event.hpp"
#include "chat/chat_log.hpp"
#include "chat/model_choice.hpp"
#include "chat/prompt_assembly.hpp"
#include "chat/reply_registration.hpp"
#include "chat/store_steps.hpp"
#include "core/text.hpp"
#include "db/repo/chat_repository.hpp"
#include "db/repo/settings_repository.hpp"
#include "models/admission/requests.hpp"
#include "models/admission/rules.hpp"
#include "models/catalog/model_keys.hpp"
#include "models/device/device.hpp"
#include "models/resources/activity.hpp"
#include "models/resources/snapshot.hpp"
#include "models/resources/status.hpp"
#include "rag/grounding.hpp"
#include "rag/retrieval/hybrid_retrieve.hpp"
#include "state/knowledge_services.hpp"

namespace orvek::chat {

namespace {

constexpr std::size_t kTitleChars = 48;
constexpr std::size_t kSnippetChars = 220;
constexpr std::size_t kDefaultTopK = 4;
// retrieval_top_k keeps the ragTopK setting within 1..kMaxTopK.
constexpr std::size_t kMaxTopK = 10;
constexpr std::int64_t kMinMaxTokens = 64;
// generation_of clamps an assistant's max_tokens into this range. Without an assistant,
// kDefaultMaxTokens is used unclamped.
constexpr std::int64_t kMaxMaxTokens = 8192;
constexpr double kDefaultTemperature = 0.7;
constexpr double kDefaultTopP = 0.9;
constexpr std::int64_t kDefaultMaxTokens = 1024;
// A model of another provider ("name:model") is budgeted with this context.
constexpr std::uint32_t kOtherProviderContext = 32768;
// Streaming is refused when the device reports less than 1 GiB (1 << 30 bytes) of available RAM.
// An unknown amount never refuses.
constexpr std::uint64_t kReplyMemoryFloor = std::uint64_t{1} << 30;
// Polling every 20 ms over a 20-second wait allows about 1000 checks before giving up.
constexpr auto kIndexingPoll = std::chrono::milliseconds(20);
constexpr auto kIndexingWait = std::chrono::seconds(20);
constexpr std::string_view kRagTopKKey = "ragTopK";
constexpr std::string_view kPageWord = "صفحة ";

CommandError admission_error(std::string_view code) {
  return coded_error(models::admission_code(code), std::string(models::admission_message(code)));
}

// At the lowest memory level a reply does not hold memory beside running indexing: it
// waits for the indexing to end, up to 20 seconds, or until the user stops it.
Status wait_for_indexing(models::ActivityCounters& activity, const std::stop_token& stop) {
  // The stop check comes before the timeout, so a stop during a long wait reports cancellation,
  // not the embedding-busy admission error.
  const auto started = std::chrono::steady_clock::now();
  while (models::embedding_job_count(activity) != 0) {
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    if (std::chrono::steady_clock::now() - started >= kIndexingWait) {
      return std::unexpected(admission_error(models::kEmbeddingBusy));
    }
    std::this_thread::sleep_for(kIndexingPoll);
  }
  return {};
}

Result<std::vector<rag::RetrievedChunk>> retrieve(AppState& state, const shell::Channel& channel,
                                                  const std::string& question,
                                                  const std::vector<std::string>& document_ids) {
  // The searching status is sent before the setting is read, so the page sees it even when
  // retrieval then fails.
  send_chat_event(channel, StatusEvent{stage::kSearching});
  const std::size_t top_k = retrieval_top_k(db::read_setting_locked(state.database, kRagTopKKey));
  return rag::hybrid_retrieve(knowledge_services(state), question, document_ids, top_k);
}

// The chat tokens outside text must not carry to the model: a local model's own special
// tokens as well as the fixed list; the fixed list alone for another provider's model.
std::shared_ptr<const rag::ChatTokens> chat_tokens_of(AppState& state, const std::string& model_key) {
  // Keys holding ":" belong to another provider and get only the fixed list. A local key whose
  // file cannot be resolved falls back to the same list.
  if (model_key.find(':') != std::string::npos) return rag::shared_fixed_chat_tokens();
  const auto file = models::model_path_for_key(state.paths.models_dir, state.paths.models_read_dir, model_key);
  if (!file) return rag::shared_fixed_chat_tokens();
  return state.chat_tokens.for_model(*file);
}

struct Sources {
  std::vector<rag::PromptSource> prompt;
  std::vector<db::Citation> citations;  // one per source
};

Sources candidate_sources(const std::vector<rag::RetrievedChunk>& passages,
                          const std::vector<web_search::WebResult>& results) {
  Sources sources;
  // Document passages are numbered first, from 1, and web results continue the count: with 3
  // passages and 2 results, the web sources are 4 and 5. Each citation carries the same index as
  // its prompt source.
  for (const auto& passage : passages) {
    const std::size_t index = sources.prompt.size() + 1;
    // A passage without a page gets an empty locator. Otherwise the locator is kPageWord followed
    // by the page number.
    std::string locator = passage.page ? std::string(kPageWord) + std::to_string(*passage.page) : std::string();
    sources.prompt.push_back({"document", passage.document_name, std::move(locator), passage.content, index});
    sources.citations.push_back({.index = index,
                                 .document_id = passage.document_id,
                                 .document_name = passage.document_name,
                                 .page = passage.page,
                                 .snippet = truncate_chars(passage.content, kSnippetChars),
                                 .url = std::nullopt});
  }
  for (const auto& result : results) {
    const std::size_t index = sources.prompt.size() + 1;
    sources.prompt.push_back({"web", result.title, result.url, result.text, index});
    // Web citations have an empty document_id. The URL serves as both the prompt locator and the
    // citation's url.
    sources.citations.push_back({.index = index,
                                 .document_id = "",
                                 .document_name = result.title,
                                 .page = std::nullopt,
                                 .snippet = truncate_chars(result.snippet, kSnippetChars),
                                 .url = result.url});
  }
  return sources;
}

struct Generation {
  double temperature = kDefaultTemperature;
  double top_p = kDefaultTopP;
  std::int64_t max_tokens = kDefaultMaxTokens;
  std::string instructions;
};

Generation generation_of(const std::optional<db::Assistant>& assistant) {
  if (!assistant) return {};
  // Temperature and top_p are taken as stored; only max_tokens is bounded, so 20000 becomes 8192
  // and 10 becomes 64.
  return {assistant->temperature, assistant->top_p, std::clamp(assistant->max_tokens, kMinMaxTokens, kMaxMaxTokens),
          assistant->system_prompt};
}

// What the stream sink shares with the pipeline. The local provider calls the sink on the
// requesting thread; the guards keep the pipeline sound for a provider that streams from a
// thread of its own.
struct StreamBuffers {
  // exchange lets exactly one delta send the generating status, even if deltas arrive on several
  // threads.
  std::atomic<bool> started{false};
  std::mutex content_mutex;
  std::string content;
  std::mutex reasoning_mutex;
  std::string reasoning;
};

std::string take(std::mutex& mutex, std::string& text) {
  std::lock_guard hold(mutex);
  // The text is moved out under its lock. Each buffer is taken once, after provider_chat has
  // returned.
  return std::move(text);
}

}  // namespace

const db::ChatMessage* last_user_message(std::span<const db::ChatMessage> history) {
  for (auto message = history.rbegin(); message != history.rend(); ++message) {
    // Searches from the end, so the newest user message wins even when assistant messages follow
    // it. A history with no user message gives null.
    if (message->role == "user") return &*message;
  }
  return nullptr;
}

std::size_t retrieval_top_k(std::string_view setting) {
  // A single leading '+' is accepted, so "+7" gives 7.
  std::string_view digits = setting.starts_with('+') ? setting.substr(1) : setting;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Empty text and a sign of its own fail to parse as an unsigned number.
  if (error != std::errc{} || end != digits.data() + digits.size()) {
    value = kDefaultTopK;
  }
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(value, 1, kMaxTopK));
}

std::string title_from_message(std::string_view text) {
  // Without a newline, find returns npos and substr keeps the whole text.
  const std::string_view first_line = text.substr(0, text.find('\n'));
  // Whitespace is trimmed before the line goes to truncate_chars with a limit of 48.
  return truncate_chars(trim_unicode_whitespace(first_line), kTitleChars);
}

Status reply_pipeline(AppState& state, const WebAccess& web, const std::string& conversation_id,
                      std::optional<std::string> text, const shell::Channel& channel,
                      std::optional<JobGuard> registration) {
  // 1. One reply per conversation.
  if (!registration) {
    // A caller that has already registered passes its guard in. Otherwise a registration failure
    // returns before anything is read or stored.
    auto registered = register_reply(state.generations, conversation_id);
    if (!registered) return std::unexpected(std::move(registered.error()));
    registration.emplace(std::move(*registered));
  }
  // The same token is checked during the indexing wait, passed to the web step and the provider,
  // and checked again after streaming.
  const std::stop_token stop = registration->token();

  // 2-4. The conversation, its assistant (none is no failure) and the model.
  auto conversation = load_conversation_locked(state.database, conversation_id);
  if (!conversation) return std::unexpected(std::move(conversation.error()));
  // A load that succeeds but finds no conversation becomes the not-found error here.
  if (!*conversation) return std::unexpected(coded_error(kNotFoundCode, std::string(kNotFoundMessage)));
  // The lookup may still yield no assistant. That is no failure: later steps then use the defaults
  // and no assistant documents.
  auto assistant = load_assistant_locked(state.database, assistant_id_or_default((*conversation)->assistant_id));
  if (!assistant) return std::unexpected(std::move(assistant.error()));
  auto model_key =
      resolve_chat_model({state.database, state.catalog, state.paths.models_dir, state.paths.models_read_dir},
                         (*conversation)->model_id, *assistant);
  // The model is chosen before the user message is stored, so with no usable model the message is
  // not saved.
  if (!model_key) return std::unexpected(std::move(model_key.error()));

  // 5. The new user message, and the title of an untitled conversation.
  if (text) {
    auto stored = save_user_message_locked(state.database, conversation_id, *text);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if ((*conversation)->title.empty()) {
      auto titled = set_conversation_title_locked(state.database, conversation_id, title_from_message(*text));
      // A titling failure ends the reply even though the user message has already been stored.
      if (!titled) return titled;
    }
    send_chat_event(channel, UserMessageEvent{std::move(*stored)});
  }

  // 6. History and question.
  auto history = list_messages_locked(state.database, conversation_id);
  if (!history) return std::unexpected(std::move(history.error()));
  const db::ChatMessage* last_question = last_user_message(*history);
  // With no user message anywhere in history there is no question, and the reply fails before any
  // search.
  if (last_question == nullptr) return std::unexpected(message_error(std::string(kNoUserMessage)));
  const std::string question = last_question->content;

  // 7-9. Documents and the web, in the order the memory level allows.
  const bool use_assistant_documents = *assistant && (*assistant)->use_knowledge;
  auto document_ids = ready_document_ids(state.database, conversation_id,
                                         use_assistant_documents ? std::optional((*assistant)->id) : std::nullopt);
  if (!document_ids) return std::unexpected(std::move(document_ids.error()));
  models::LocalEngine& engine = state.local_provider->engine();
  const int level = models::engine_concurrency(engine);

  std::vector<rag::RetrievedChunk> passages;
  WebStepOutcome web_outcome;
  // Resolved once and held by the shared pointer until the function returns, so the web step and
  // prompt assembly defuse the same list.
  const std::shared_ptr<const rag::ChatTokens> chat_tokens = chat_tokens_of(state, *model_key);
  const WebStepContext web_context{state.providers, *model_key, stop, channel, web, *chat_tokens};
  auto web_step = [&]() -> Status {
    // When the conversation has web search off, web_outcome stays default-constructed.
    if (!(*conversation)->web_search) return {};
    auto outcome = run_web_step(web_context, question, *history);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    web_outcome = std::move(*outcome);
    return {};
  };
  auto retrieval = [&]() -> Status {
    if (document_ids->empty()) return {};
    auto found = retrieve(state, channel, question, *document_ids);
    if (!found) return std::unexpected(std::move(found.error()));
    passages = std::move(*found);
    return {};
  };
  // At the low memory level, indexing must finish first, retrieval runs before the web step, and
  // make_room_for_chat is called only when there are documents. At other levels the web step runs
  // before retrieval.
  if (level == models::kLowMemoryLevel) {
    if (auto waited = wait_for_indexing(*engine.activity, stop); !waited) return waited;
    if (!document_ids->empty()) {
      if (auto retrieved = retrieval(); !retrieved) return retrieved;
      if (auto room = models::make_room_for_chat(engine); !room) return room;
    }
    if (auto searched = web_step(); !searched) return searched;
  } else {
    if (auto searched = web_step(); !searched) return searched;
    if (auto retrieved = retrieval(); !retrieved) return retrieved;
  }

  // 10-11. Sources, citations and the generation parameters.
  const Sources sources = candidate_sources(passages, web_outcome.results);
  const Generation generation = generation_of(*assistant);

  // 12. The chat engine's context.
  std::uint32_t context = kOtherProviderContext;
  // Only local keys prepare the engine, and its launch_context replaces kOtherProviderContext.
  if (model_key->find(':') == std::string::npos) {
    auto prepared = models::prepare_chat_engine(engine, *model_key);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    if (prepared->context_limited) send_chat_event(channel, StatusEvent{stage::kContextLimited});
    context = prepared->launch_context;
  }

  // 13. The prompt.
  const std::string date = today_utc_date();
  AssembledPrompt prompt = assemble_prompt({*history, sources.prompt, sources.citations, generation.instructions,
                                            generation.max_tokens, context, date, *chat_tokens});
  // Citations are sent only when at least one passage fit, and they carry the renumbered indexes.
  if (!prompt.passages.empty()) send_chat_event(channel, CitationsEvent{prompt.citations});

  // 14-15. The provider, and memory enough to go on.
  auto resolved = providers::resolve_provider(state.providers, *model_key);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  // A true result from provider_prepare leads to the loading_model status.
  if (resolved->provider->provider_prepare(resolved->model)) {
    send_chat_event(channel, StatusEvent{stage::kLoadingModel});
  }
  const models::DeviceAssessment device = models::assess_device();
  // Checked after the engine is prepared and the provider is resolved, just before streaming.
  if (device.available_ram_known && device.available_ram_bytes < kReplyMemoryFloor) {
    return std::unexpected(admission_error(models::kSessionMemory));
  }

  // 16. The stream.
  StreamBuffers buffers;
  const providers::ChatRequest request{.model = resolved->model,
                                       .messages = std::move(prompt.messages),
                                       .temperature = generation.temperature,
                                       .top_p = generation.top_p,
                                       .max_tokens = generation.max_tokens};
  auto on_stream_delta = [&](const providers::StreamDelta& delta) {
    // Each delta goes to the page as it arrives and is also gathered for the stored message, with
    // reasoning and content kept apart.
    if (!buffers.started.exchange(true)) send_chat_event(channel, StatusEvent{stage::kGenerating});
    if (delta.kind == providers::DeltaKind::reasoning) {
      {
        std::lock_guard hold(buffers.reasoning_mutex);
        buffers.reasoning += delta.text;
      }
      send_chat_event(channel, ReasoningEvent{delta.text});
    } else {
      {
        std::lock_guard hold(buffers.content_mutex);
        buffers.content += delta.text;
      }
      send_chat_event(channel, ContentEvent{delta.text});
    }
  };
  // Its outcome is inspected only after the stop check below.
  auto outcome = resolved->provider->provider_chat(request, on_stream_delta, stop);

  // 17. Finishing: nothing is kept of a stopped reply.
  if (stop.stop_requested()) return std::unexpected(cancelled_error());
  const std::string content = take(buffers.content_mutex, buffers.content);
  std::vector<rag::CitationKey> citation_keys;
  for (const auto& citation : prompt.citations) citation_keys.push_back({citation.index, citation.url});
  // The text that ground_reply returns is what gets stored, not the raw streamed content.
  std::string grounded = rag::ground_reply(question, prompt.passages, content, citation_keys);
  std::string reasoning = take(buffers.reasoning_mutex, buffers.reasoning);
  std::optional<double> tokens_per_sec;
  if (!outcome) {
    // A provider failure is fatal only when grounding left nothing. Otherwise the partial reply is
    // stored with no tokens-per-second figure.
    if (grounded.empty()) return std::unexpected(std::move(outcome.error()));
    chat_log().warn("stream ended with error after partial output: {}", error_log_display(outcome.error()));
  } else {
    tokens_per_sec = outcome->tokens_per_sec;
  }
  // A reply whose content and reasoning are both whitespace only is not stored. A stop that
  // arrives in the meantime reports cancellation instead of the empty-reply error.
  if (trim_unicode_whitespace(grounded).empty() && trim_unicode_whitespace(reasoning).empty()) {
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    return std::unexpected(coded_error(kEmptyReplyCode, std::string(kEmptyReplyMessage)));
  }
  auto stored = db::save_message_locked(state.database, {.conversation_id = conversation_id,
                                                         .content = std::move(grounded),
                                                         .reasoning = std::move(reasoning),
                                                         .citations = std::move(prompt.citations),
                                                         .tokens_per_sec = tokens_per_sec,
                                                         .web_query = web_outcome.query});
  if (!stored) return std::unexpected(std::move(stored.error()));
  send_chat_event(channel, DoneEvent{std::move(*stored)});
  // Released only after the done event has been sent.
  registration.reset();
  return {};
}

}  // namespace orvek::chat
