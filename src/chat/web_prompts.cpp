/*
 * Builds the web step's query prompts by filling fixed templates. fill walks a template and puts
 * each value, in order, into the next "{}". The earlier questions and the result titles go through
 * the chat tokens' defuse first. The question and the previous query are inserted unchanged.
 * off_topic_retry_prompt also lists up to five result titles, one per line.
 */
#include "chat/web_prompts.hpp"

#include <algorithm>
#include <initializer_list>

namespace orvek::chat {

namespace {

// Each "{}" takes the next value in order.
constexpr std::string_view kQueryPrompt =
    "إذا كان السؤال عن هذه المحادثة أو عن ردك السابق، أو يطلب تلخيصاً أو إعادة صياغة أو ترجمة لما قيل هنا، اكتب فقط: "
    "تخطى\n"
    "وإلا حوّل السؤال الأخير إلى استعلام بحث واحد لمحرك بحث.\n"
    "استبدل الضمائر (مثل: مقارنته، هذا، it) باسم المنتج أو الموضوع من المحادثة.\n"
    "اكتب الاستعلام فقط في سطر واحد، بلغة السؤال، بلا شرح وبدون علامات اقتباس.\n"
    "اكتب أسماء المنتجات كما تُبحث عادة، مثل ChatGPT وClaude، ولا تترجمها.\n"
    "مثال: «اعطني ملخص لهذه المحادثة» الجواب: تخطى\n"
    "مثال: إذا سأل المستخدم عن ChatGPT ثم «هل يمكنك مقارنته مع آخر إصدارات الشركات المنافسة» فالاستعلام: أحدث إصدارات "
    "ChatGPT مقارنة بالمنافسين\n"
    "\n"
    "أسئلة المستخدم السابقة:\n"
    "{}\n"
    "\n"
    "السؤال الأخير:\n"
    "{}";
constexpr std::string_view kNoResultsPrompt =
    "البحث لم يُرجع نتائج. اكتب استعلام بحث واحد أقصر يذكر الاسم الصريح للموضوع.\n"
    "اكتب أسماء المنتجات كما تُبحث عادة، مثل ChatGPT وClaude، ولا تترجمها. سطر واحد فقط بلا شرح.\n"
    "الاستعلام السابق: {}\n"
    "أسئلة المستخدم:\n"
    "{}\n"
    "\n"
    "السؤال:\n"
    "{}";
constexpr std::string_view kOffTopicPrompt =
    "نتائج البحث لا تذكر الموضوع. اكتب استعلام بحث واحد يذكر الاسم الصريح للمنتج أو الشركة من أسئلة المستخدم.\n"
    "اكتب أسماء المنتجات كما تُبحث عادة، مثل ChatGPT وClaude، ولا تترجمها.\n"
    "لا تكرر الاستعلام السابق. سطر واحد فقط بلا شرح.\n"
    "الاستعلام السابق: {}\n"
    "النتائج:\n"
    "{}\n"
    "أسئلة المستخدم:\n"
    "{}\n"
    "\n"
    "السؤال:\n"
    "{}";

// Caps the titles placed in the off-topic retry prompt: with 8 results only the first 5 are
// listed, and with 2 results both are.
constexpr std::size_t kRetryTitles = 5;

// Copies the template piece by piece. Once the values run out or no "{}" remains, the rest of the
// template is copied verbatim. Extra placeholders therefore stay as a literal "{}" and extra
// values are dropped. For example, "a{}b{}" with {"X"} gives "aXb{}".
std::string fill(std::string_view prompt, std::initializer_list<std::string_view> values) {
  std::string text;
  auto value = values.begin();
  for (std::size_t at = 0;;) {
    const std::size_t slot = prompt.find("{}", at);
    if (slot == std::string_view::npos || value == values.end()) {
      text += prompt.substr(at);
      return text;
    }
    text += prompt.substr(at, slot - at);
    text += *value++;
    // Placeholders are searched for only in the template, never in the inserted text, so a "{}"
    // inside a question or title is never replaced.
    at = slot + 2;
  }
}

}  // namespace

std::string query_writing_prompt(std::string_view previous_questions, std::string_view question,
                                 const rag::ChatTokens& tokens) {
  return fill(kQueryPrompt, {tokens.defuse(previous_questions), question});
}

std::string no_results_retry_prompt(std::string_view previous_query, std::string_view previous_questions,
                                    std::string_view question, const rag::ChatTokens& tokens) {
  return fill(kNoResultsPrompt, {previous_query, tokens.defuse(previous_questions), question});
}

std::string off_topic_retry_prompt(std::string_view previous_query, std::span<const web_search::WebResult> results,
                                   std::string_view previous_questions, std::string_view question,
                                   const rag::ChatTokens& tokens) {
  std::string titles;
  for (std::size_t at = 0; at < std::min(results.size(), kRetryTitles); ++at) {
    // The line feed goes before every title but the first, so none follows the last: two results
    // give "- A\n- B".
    if (at > 0) titles += '\n';
    titles += "- ";
    titles += tokens.defuse(results[at].title);
  }
  return fill(kOffTopicPrompt, {previous_query, titles, tokens.defuse(previous_questions), question});
}

}  // namespace orvek::chat
