// The three prompts with which the web step asks the chat model for a search query: the
// first query of a follow-up question, and one retry after no results or results that
// miss the topic. Lines joined by line feeds, none after the last. The earlier questions and
// the page titles come from outside the question: their chat tokens are defused.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "rag/chat_tokens.hpp"
#include "web_search/web_result.hpp"

namespace orvek::chat {

// Asks for one self-contained search query, or "تخطى" when the question is about the chat.
std::string query_writing_prompt(std::string_view previous_questions, std::string_view question,
                                 const rag::ChatTokens& tokens = rag::ChatTokens::fixed());

// After a search without results: a shorter query naming the topic.
std::string no_results_retry_prompt(std::string_view previous_query, std::string_view previous_questions,
                                    std::string_view question,
                                    const rag::ChatTokens& tokens = rag::ChatTokens::fixed());

// After results that miss the topic: the first five titles ("- title"), and a query naming
// the product or company.
std::string off_topic_retry_prompt(std::string_view previous_query, std::span<const web_search::WebResult> results,
                                   std::string_view previous_questions, std::string_view question,
                                   const rag::ChatTokens& tokens = rag::ChatTokens::fixed());

}  // namespace orvek::chat
