// Document extraction, in one run:
// - extract_document_text on about 20 MiB of Arabic and Latin text, against reading the
//   file plus two ICU NFKD passes over it (what any import must do at the least: NFKD of
//   the text, and again of every chunk for its index text). Target: ratio at most 5.
// - A generated 300-page PDF through read_pdf_pages (the reader program, frames over a
//   pipe), against poppler-cpp in this process reading the same pages in the same layout.
//   Target: ratio at most 1.25.
// - A 1.3 MB run of combining marks after one letter (acute and grave below in turn, whose
//   canonical order differs from the written one) through extract_document_text, against
//   ordinary text of the same size. Normalisation must stay linear in the run's length.
//   Target: ratio at most 3.
// - A generated 50-page Arabic PDF, which the reader lays out itself, through
//   read_pdf_pages against pdftotext (poppler-utils), the tool a user would reach for, on
//   the same file. Target: ratio at most 1.3.
// The sides take turns for several rounds (twice as many for the PDFs); the best round of
// each is compared.
//
//   build/bench/extract [rounds]   (default 3)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "core/read_whole_file.hpp"
#include "core/search_path.hpp"
#include "core/text.hpp"
#include "rag/extract.hpp"
#include "rag/pdf_text.hpp"
#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/pdf_writer.hpp"
#include "support/sample_text.hpp"
#include "support/temp_dir.hpp"

#include "fail.hpp"
#include "timing.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<orvek::test::PdfPage> pdf_pages(std::size_t count) {
  using orvek::test::PdfLine;
  std::vector<orvek::test::PdfPage> pages(count);
  for (std::size_t p = 0; p < count; ++p) {
    for (int line = 0; line < 40; ++line) {
      if (line % 4 == 3) {
        pages[p].push_back({PdfLine::Font::arabic, "مرحبا بكم في الصفحة الخاصة بالكتاب"});
      } else {
        pages[p].push_back({PdfLine::Font::helvetica,
                            fmt::format("Page {} line {}: the quick brown fox jumps over the lazy dog.", p + 1, line)});
      }
    }
  }
  return pages;
}

// Pages of right-to-left lines only, so that every page is laid out by the reader.
std::vector<orvek::test::PdfPage> arabic_pages(std::size_t count) {
  using orvek::test::PdfLine;
  const char* const lines[] = {
      "يرصد الهلال مساء اليوم التاسع والعشرين من الشهر، فإن لم ير أكمل الشهر ثلاثين يوما",
      "وفي عام ١٤٤٥ تابع الناس إعلان بداية رمضان في المساجد والأسواق والبيوت",
      "ويحدد موعد العيد وفق التقويم الرسمي الذي تنشره الدولة كل عام، ولا يغلق أكثرها قبل الفجر",
      "فلكل ليلة موعد جديد مع الأهل والأصدقاء، لا يفوته أحد منهم ولا يتأخر عنه",
  };
  std::vector<orvek::test::PdfPage> pages(count);
  for (auto& page : pages) {
    for (int line = 0; line < 40; ++line) page.push_back({PdfLine::Font::arabic, lines[line % 4]});
  }
  return pages;
}

struct Best {
  double ours = 1e300;
  double baseline = 1e300;
};

// The two sides take turns, so that a change in the machine's load hits both alike; the
// best round of each counts.
template <typename Ours, typename Baseline>
Best best_of(int rounds, Ours ours, Baseline baseline) {
  Best best;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    ours();
    best.ours = std::min(best.ours, seconds_since(start));
    start = Clock::now();
    baseline();
    best.baseline = std::min(best.baseline, seconds_since(start));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  orvek::test::TempDir dir;

  const fs::path text_file = dir.path() / "mixed.txt";
  orvek::test::write_file(text_file, orvek::test::mixed_text(std::size_t{20} << 20));
  std::size_t chunk_count = 0;
  const Best text = best_of(
      rounds,
      [&] {
        auto chunks = orvek::rag::extract_document_text(text_file);
        if (!chunks) fail("extract_document_text", chunks.error());
        chunk_count = chunks->size();
      },
      [&] {
        auto bytes = orvek::read_whole_file(text_file);
        if (!bytes) fail("read", bytes.error());
        const std::string once = orvek::nfkd(*bytes);
        const std::string twice = orvek::nfkd(once);
        if (twice.empty()) std::exit(1);
      });
  fmt::print("text: {:.1f} MiB, {} chunks\n", static_cast<double>(fs::file_size(text_file)) / (1 << 20), chunk_count);
  fmt::print("text: extract_document_text {:.3f} s, read + 2 x NFKD {:.3f} s, ratio {:.2f} (target <= 5)\n",
             text.ours, text.baseline, text.ours / text.baseline);

  constexpr std::size_t kMarksBytes = 1300000;
  std::string marks = "a";
  while (marks.size() + 4 <= kMarksBytes) marks += "\u0301\u0316";
  const fs::path marks_file = dir.path() / "marks.txt";
  const fs::path same_size_file = dir.path() / "same-size.txt";
  orvek::test::write_file(marks_file, marks);
  orvek::test::write_file(same_size_file, orvek::test::mixed_text(marks.size()));
  const Best run_of_marks = best_of(
      rounds,
      [&] {
        if (auto chunks = orvek::rag::extract_document_text(marks_file); !chunks) fail("marks", chunks.error());
      },
      [&] {
        if (auto chunks = orvek::rag::extract_document_text(same_size_file); !chunks) fail("text", chunks.error());
      });
  fmt::print("marks: {:.2f} MB run {:.3f} s, ordinary text of that size {:.3f} s, ratio {:.2f} (target <= 3)\n",
             static_cast<double>(marks.size()) / 1e6, run_of_marks.ours, run_of_marks.baseline,
             run_of_marks.ours / run_of_marks.baseline);

  const fs::path pdf_file = dir.path() / "pages.pdf";
  orvek::test::write_file(pdf_file, orvek::test::make_pdf(pdf_pages(300)));
  const orvek::rag::PdfReader reader{.program = fs::path(ORVEK_BUILD_DIR) / orvek::rag::kPdfReaderProgram};
  std::size_t page_count = 0;
  poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  const Best pdf = best_of(
      2 * rounds,
      [&] {
        auto pages = orvek::rag::read_pdf_pages(pdf_file, reader);
        if (!pages) fail("read_pdf_pages", pages.error());
        page_count = pages->size();
      },
      [&] {
        auto bytes = orvek::read_whole_file(pdf_file);
        if (!bytes) fail("read", bytes.error());
        poppler::byte_array data(bytes->begin(), bytes->end());
        const std::unique_ptr<poppler::document> document(poppler::document::load_from_data(&data));
        if (!document) std::exit(1);
        std::vector<std::string> texts;
        for (int i = 0; i < document->pages(); ++i) {
          const std::unique_ptr<poppler::page> page(document->create_page(i));
          const auto utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
          texts.emplace_back(utf8.data(), utf8.size());
        }
      });
  // The reader's fixed cost: a fresh process loading the PDF library, on an empty file.
  const fs::path empty_file = dir.path() / "empty.pdf";
  orvek::test::write_file(empty_file, "");
  const Best start_up = best_of(
      2 * rounds, [&] { static_cast<void>(orvek::rag::read_pdf_pages(empty_file, reader)); }, [] {});
  fmt::print("pdf: {} pages, {:.1f} KiB; reader start-up on an empty file {:.3f} s\n", page_count,
             static_cast<double>(fs::file_size(pdf_file)) / 1024, start_up.ours);
  fmt::print("pdf: reader program {:.3f} s, poppler-cpp in process {:.3f} s, ratio {:.2f} (target <= 1.25)\n",
             pdf.ours, pdf.baseline, pdf.ours / pdf.baseline);

  const char* search_path = std::getenv("PATH");
  const auto pdftotext = orvek::find_on_search_path("pdftotext", search_path != nullptr ? search_path : "");
  if (!pdftotext) {
    fmt::print(stderr, "pdftotext (poppler-utils) is not installed\n");
    return 1;
  }
  const fs::path arabic_file = dir.path() / "arabic.pdf";
  orvek::test::write_file(arabic_file, orvek::test::make_pdf(arabic_pages(50)));
  const fs::path pdftotext_out = dir.path() / "arabic.txt";
  const Best arabic = best_of(
      2 * rounds,
      [&] {
        auto pages = orvek::rag::read_pdf_pages(arabic_file, reader);
        if (!pages) fail("read_pdf_pages", pages.error());
        page_count = pages->size();
      },
      [&] {
        if (!orvek::test::run_program({pdftotext->string(), "-q", arabic_file.string(), pdftotext_out.string()},
                                      dir.path() / "pdftotext.log")) {
          std::exit(1);
        }
      });
  fmt::print("arabic pdf: {} pages, {:.1f} KiB\n", page_count, static_cast<double>(fs::file_size(arabic_file)) / 1024);
  fmt::print("arabic pdf: reader program {:.3f} s, pdftotext {:.3f} s, ratio {:.2f} (target <= 1.3)\n", arabic.ours,
             arabic.baseline, arabic.ours / arabic.baseline);
  return 0;
}
