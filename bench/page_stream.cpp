// The page while a long reply streams into it: the 95th percentile of the gaps between
// animation frames while a reply arrives through send_message, streamed by a stand-in engine
// (the supervisor tests' fake engine playing a recorded 3000-delta reply of Arabic prose,
// two code blocks, a table and math at 100 deltas a second), against the same page idle in
// the same run. Prints both and their ratio (target: at most 2).
//
//   bench/page_stream
//
// Needs a display and a D-Bus session with an unlocked keyring, for example:
//   xvfb-run -a dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock
//     --components=secrets >/dev/null; build/bench/page_stream'   (as one line)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_profile.hpp"
#include "support/tiny_model.hpp"
#include "support/webdriver_session.hpp"

namespace {

namespace fs = std::filesystem;
using orvek::test::WebDriverSession;

constexpr int kDeltas = 3000;
constexpr int kDeltasPerSecond = 100;
constexpr double kTargetRatio = 2.0;
constexpr auto kIdle = std::chrono::seconds(5);
constexpr std::string_view kModelKey = "tiny-chat@F32";
constexpr std::string_view kEnter = "\xEE\x80\x87";  // WebDriver's Enter key, U+E007

// The recorded reply: Arabic prose with a heading and a list, two fenced code blocks, a
// table and math, long enough that 3000 deltas carry a few letters each, like tokens.
std::string recorded_reply() {
  const std::string prose =
      "تعتمد خطة تحليل البيانات على جمع المصادر الموثوقة أولاً، ثم تنظيف النصوص وتوحيد صيغ التواريخ والأرقام "
      "قبل أي حساب. بعد ذلك نقارن النتائج بالقيم المرجعية ونوثّق كل خطوة حتى يسهل على الفريق مراجعتها لاحقاً. "
      "وإذا ظهرت قيم شاذة فإننا نعود إلى المصدر الأصلي بدل حذفها مباشرة، لأن بعضها يكشف خطأً في الإدخال.\n\n";
  std::string text = "## خطة المشروع\n\n";
  for (int i = 0; i < 6; ++i) text += prose;
  text += "1. جمع البيانات من المصادر الرسمية.\n2. تنظيف النصوص وتوحيدها.\n3. حساب المؤشرات ومراجعتها.\n\n";
  text +=
      "```python\nimport csv\n\ndef load(path):\n    with open(path, encoding=\"utf-8\") as source:\n"
      "        rows = list(csv.DictReader(source))\n    return [row for row in rows if row[\"value\"]]\n\n"
      "def average(rows):\n    values = [float(row[\"value\"]) for row in rows]\n"
      "    return sum(values) / len(values) if values else 0.0\n```\n\n";
  for (int i = 0; i < 5; ++i) text += prose;
  text +=
      "| المرحلة | المدة | المسؤول |\n|---|---|---|\n| التحليل | أسبوعان | فريق البيانات |\n"
      "| التنفيذ | ثلاثة أسابيع | فريق التطوير |\n| المراجعة | أسبوع | الجودة |\n| Launch | 2 days | Ops |\n\n";
  text += "يُحسب المتوسط بالعلاقة $\\bar{x} = \\frac{1}{n}\\sum_{i=1}^{n} x_i$ والانحراف المعياري كما يلي:\n\n";
  text += "$$\n\\sigma = \\sqrt{\\frac{1}{n}\\sum_{i=1}^{n} (x_i - \\bar{x})^2}\n$$\n\n";
  for (int i = 0; i < 5; ++i) text += prose;
  text +=
      "```sql\nSELECT region, AVG(value) AS mean, COUNT(*) AS samples\nFROM readings\nWHERE value IS NOT NULL\n"
      "GROUP BY region\nORDER BY mean DESC;\n```\n\n";
  for (int i = 0; i < 6; ++i) text += prose;
  return text;
}

// The text cut into `count` pieces of nearly equal length, never inside a character.
nlohmann::json as_deltas(const std::string& text, int count) {
  std::vector<std::size_t> starts;  // byte offset of every character
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  nlohmann::json deltas = nlohmann::json::array();
  for (int piece = 0; piece < count; ++piece) {
    const std::size_t from = starts[starts.size() * piece / count];
    const std::size_t to = piece + 1 == count ? text.size() : starts[starts.size() * (piece + 1) / count];
    deltas.push_back(text.substr(from, to - from));
  }
  return deltas;
}

// A copy of the program whose resource directory holds the stand-in engine and vec0.so.
fs::path program_with_stand_in_engine(const fs::path& dir) {
  const fs::path app = dir / "app";
  fs::create_directories(app / "llama");
  fs::copy_file(ORVEK_PROGRAM, app / "orvekchat");
  fs::copy_file(fs::path(ORVEK_BUILD_DIR) / "vec0.so", app / "vec0.so");
  fs::copy_file(ORVEK_FAKE_ENGINE, app / "llama" / "llama-server");
  orvek::test::write_file(app / "llama" / "behaviour", fmt::format("stream {}\n", kDeltasPerSecond));
  orvek::test::write_file(app / "llama" / "reply.json", as_deltas(recorded_reply(), kDeltas).dump());
  return app / "orvekchat";
}

double percentile95(std::vector<double> gaps) {
  if (gaps.empty()) return 0;
  std::ranges::sort(gaps);
  const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(gaps.size())));
  return gaps[std::max<std::size_t>(rank, 1) - 1];
}

// Gaps between the recorded frame times that fall between `from` and `to`.
std::vector<double> gaps_between(const nlohmann::json& frames, double from, double to) {
  std::vector<double> gaps;
  double last = -1;
  for (const auto& frame : frames) {
    const double time = frame.get<double>();
    if (time < from || time > to) continue;
    if (last >= 0) gaps.push_back(time - last);
    last = time;
  }
  return gaps;
}

// Starts recording animation frame times into window.__frames.
constexpr std::string_view kRecordFrames = R"js(
  window.__frames = []; window.__recording = true;
  const tick = (time) => { window.__frames.push(time); if (window.__recording) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  return null;
)js";

// Marks, in frame time, when the reply begins to draw and when it is stored.
constexpr std::string_view kMarkStream = R"js(
  window.__streamStart = null; window.__streamEnd = null;
  new MutationObserver(() => {
    if (window.__streamStart === null && document.querySelector('[data-streaming]')) window.__streamStart = performance.now();
    if (window.__streamStart !== null && window.__streamEnd === null
        && document.querySelector('[data-role=assistant]:not([data-streaming]) [data-actions]')) window.__streamEnd = performance.now();
  }).observe(document.body, { subtree: true, childList: true, characterData: true });
  return null;
)js";

}  // namespace

int main() {
  const orvek::test::TempDir dir;
  const orvek::test::TempDir logs;
  const fs::path root = orvek::test::marked_test_profile(dir.path());
  fs::create_directories(root / "models");
  fs::copy_file(orvek::test::tiny_model(orvek::test::TinyModel::chat), root / "models" / (std::string(kModelKey) + ".gguf"));
  const fs::path program = program_with_stand_in_engine(dir.path());

  WebDriverSession session(program, {"ORVEK_PROFILE=test", "ORVEK_DATA_DIR=" + root.string()}, logs.path());
  if (!session.open()) {
    fmt::print(stderr, "no WebDriver session: {}\n", session.failure());
    return 1;
  }
  for (const auto& [key, value] : {std::pair{"onboarded", "true"}, {"language", "ar"}, {"activeModel", kModelKey.data()}}) {
    session.invoke("set_setting", {{"key", key}, {"value", value}});
  }
  // Also starts the window's frame clock, which without a window manager hardly ticks until
  // the window has been configured once.
  session.post("/window/rect", {{"width", 1200}, {"height", 800}});
  session.post("/refresh", nlohmann::json::object());
  if (session.wait_for("document.querySelector('[data-root-view]')?.dataset.rootView === 'main'",
                       std::chrono::seconds(60)) != true) {
    fmt::print(stderr, "the main layout did not show\n");
    return 1;
  }
  session.invoke("create_conversation", {{"assistantId", nullptr}});
  session.post("/refresh", nlohmann::json::object());
  session.wait_for("document.querySelector('[data-conversation-id] button') !== null", std::chrono::seconds(60));
  session.execute("document.querySelector('[data-conversation-id] button').click(); return null");
  session.wait_for("document.querySelector('select[aria-label]') !== null", std::chrono::seconds(30));

  // Idle: the same chat screen, nothing arriving.
  session.execute(std::string(kRecordFrames));
  std::this_thread::sleep_for(kIdle);
  const auto idle_frames = session.execute("window.__recording = false; return window.__frames");
  const auto idle = gaps_between(idle_frames, 0, 1e300);

  // Streaming: frames from the first drawn delta until the reply is stored.
  session.execute(std::string(kMarkStream));
  session.execute(std::string(kRecordFrames));
  const auto input = session.find_element("textarea");
  session.send_keys(input, "اكتب خطة تحليل البيانات" + std::string(kEnter));
  const int limit = kDeltas / kDeltasPerSecond + 120;
  if (session.wait_for("window.__streamEnd !== null", std::chrono::seconds(limit)) != true) {
    fmt::print(stderr, "the reply did not finish: {}\n",
               session.execute("return document.querySelector('[role=alert]')?.textContent ?? 'no error shown'").dump());
    return 1;
  }
  const auto marks = session.execute(
      "window.__recording = false; return [window.__frames, window.__streamStart, window.__streamEnd]");
  const double start = marks[1].get<double>();
  const double end = marks[2].get<double>();
  const auto streaming = gaps_between(marks[0], start, end);

  const double idle_p95 = percentile95(idle);
  const double streaming_p95 = percentile95(streaming);
  fmt::print("reply: {} deltas at {} a second, drawn for {:.1f} s\n", kDeltas, kDeltasPerSecond, (end - start) / 1000);
  fmt::print("idle:      {} frame gaps, 95th percentile {:.1f} ms\n", idle.size(), idle_p95);
  fmt::print("streaming: {} frame gaps, 95th percentile {:.1f} ms\n", streaming.size(), streaming_p95);
  fmt::print("ratio streaming/idle: {:.2f} (target <= {:.0f})\n", idle_p95 > 0 ? streaming_p95 / idle_p95 : 0.0,
             kTargetRatio);
  return 0;
}
