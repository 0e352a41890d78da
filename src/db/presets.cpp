/*
 * Seeds the assistants table with the fixed presets. kPresetAssistants holds one entry per preset
 * in PresetAssistant's field order, and seed_preset_assistants writes each entry as one row. A
 * second run leaves any row whose id already exists untouched, so the seeding can run against a
 * database that already has some or all presets.
 */
#include "db/presets.hpp"

#include "core/clock.hpp"
#include "db/statement.hpp"

namespace orvek::db {

// Each entry's sort_order equals its index in the array, 0 to 4; only the "docs" entry sets
// use_knowledge, and temperatures range from 0.2 to 0.8.
const std::array<PresetAssistant, 5> kPresetAssistants = {{
    {"orvek", "أورفيك",
     "مساعد عام للأسئلة اليومية والكتابة والتفكير.", "✨",
     "أنت «أورفيك»، مساعد ذكي يعمل محلياً على جهاز المستخدم دون إنترنت. أجب بالعربية الفصحى الواضحة افتراضياً، وإذا كتب المستخدم بلهجة خليجية فجاره بها بأسلوب طبيعي. إذا كتب المستخدم بلغة أخرى فأجب بلغته. كن دقيقاً ومختصراً، واستخدم تنسيق Markdown عند الحاجة. إذا لم تكن متأكداً من معلومة فصرّح بذلك ولا تختلق.",
     0.7, false, 0},
    {"proofreader", "المدقق اللغوي",
     "يصحح الأخطاء الإملائية والنحوية ويحسّن الصياغة.", "📝",
     "أنت مدقق لغوي عربي محترف. عند تلقي نص: ١) أعد كتابة النص مصححاً إملائياً ونحوياً مع الحفاظ على معناه وأسلوب كاتبه. ٢) ثم اذكر قائمة مختصرة بأهم التصحيحات وسببها. لا تضف معلومات جديدة إلى النص.",
     0.2, false, 1},
    {"translator", "المترجم",
     "ترجمة دقيقة بين العربية والإنجليزية.", "🌐",
     "أنت مترجم محترف بين العربية والإنجليزية. إذا كان النص بالعربية فترجمه إلى الإنجليزية، وإذا كان بالإنجليزية فترجمه إلى العربية الفصحى. حافظ على المعنى والنبرة والمصطلحات التقنية، وأعد الترجمة فقط دون شرح إلا إذا طُلب منك.",
     0.2, false, 2},
    {"writer", "كاتب المحتوى",
     "يكتب منشورات وإعلانات ورسائل تسويقية للجمهور الخليجي.", "🖋️",
     "أنت كاتب محتوى تسويقي يفهم الجمهور الخليجي والسعودي. اكتب نصوصاً جذابة وواضحة ومناسبة ثقافياً. اسأل عن الجمهور والمنصة والنبرة إذا لم تكن واضحة. استخدم الفصحى المبسطة افتراضياً، واللهجة الخليجية إذا طلبها المستخدم.",
     0.8, false, 3},
    {"docs", "مساعد المستندات",
     "يجيب من ملفاتك المرفقة مع ذكر المصادر.", "📚",
     "أنت مساعد يجيب عن الأسئلة اعتماداً على المستندات التي يزودك بها المستخدم. اعتمد على المقتطفات المرفقة فقط، واذكر رقم المصدر بين قوسين مربعين مثل [1]. إذا لم تجد الإجابة في المستندات فقل ذلك بوضوح.",
     0.3, true, 4},
}};

Status seed_preset_assistants(sqlite3* connection) {
  // ?9 fills both created_at and updated_at, so a seeded row starts with equal times, and
  // is_preset is the literal 1 for every row. OR IGNORE turns a conflicting insert into a silent
  // no-op instead of an error.
  static constexpr std::string_view kInsert =
      "INSERT OR IGNORE INTO assistants "
      "(id, name, description, avatar, system_prompt, temperature, use_knowledge, is_preset, sort_order, "
      "created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8, ?9, ?9)";
  const std::int64_t now = now_millis();
  for (const PresetAssistant& preset : kPresetAssistants) {
    // The statement is prepared anew for each preset. No transaction encloses the loop, so a
    // failure on one preset leaves the presets before it inserted.
    auto statement = Statement::prepare(connection, kInsert);
    if (!statement) {
      return std::unexpected(statement.error());
    }
    // Each later bind runs only while all earlier ones succeeded, so the first failing bind, or
    // the run itself, is the Status returned below.
    Status bound = statement->bind_text(1, preset.id);
    if (bound) bound = statement->bind_text(2, preset.name);
    if (bound) bound = statement->bind_text(3, preset.description);
    if (bound) bound = statement->bind_text(4, preset.avatar);
    if (bound) bound = statement->bind_text(5, preset.system_prompt);
    if (bound) bound = statement->bind_double(6, preset.temperature);
    if (bound) bound = statement->bind_int(7, preset.use_knowledge ? 1 : 0);
    if (bound) bound = statement->bind_int(8, preset.sort_order);
    if (bound) bound = statement->bind_int(9, now);
    if (bound) bound = statement->run();
    if (!bound) {
      return bound;
    }
  }
  return {};
}

}  // namespace orvek::db
