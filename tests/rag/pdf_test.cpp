#include "rag/pdf_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/child_process.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"
#include "rag/extract.hpp"
#include "rag/pdf_frames.hpp"
#include "support/files.hpp"
#include "support/pdf_writer.hpp"
#include "support/program_process.hpp"
#include "support/temp_dir.hpp"

namespace orvek::rag {
namespace {

using namespace std::chrono_literals;
using test::PdfLine;

const PdfReader kRealReader{.program = std::filesystem::path(ORVEK_BUILD_DIR) / "orvekchat-pdf-text"};

PdfLine latin(std::string text) { return {PdfLine::Font::helvetica, std::move(text)}; }
PdfLine arabic(std::string text) { return {PdfLine::Font::arabic, std::move(text)}; }

std::string trimmed(std::string_view text) { return std::string(trim_unicode_whitespace(text)); }

class Pdf : public ::testing::Test {
 protected:
  std::filesystem::path pdf_file(const std::vector<test::PdfPage>& pages, const std::string& name = "file.pdf") {
    const auto path = dir_.path() / name;
    test::write_file(path, test::make_pdf(pages));
    return path;
  }

  test::TempDir dir_;
};

TEST_F(Pdf, BlankPagesAreDroppedButKeepTheirNumbers) {
  const auto pages = read_pdf_pages(pdf_file({{}, {latin("Hello world"), latin("Second line")}, {}}), kRealReader);
  ASSERT_TRUE(pages.has_value()) << error_debug(pages.error());
  ASSERT_EQ(pages->size(), 1u);
  EXPECT_EQ((*pages)[0].page, 2u);
  EXPECT_EQ(trimmed((*pages)[0].text), "Hello world\nSecond line");
}

TEST_F(Pdf, ArabicDrawnRightToLeftComesInLogicalOrderWithoutBidiControls) {
  const auto pages = read_pdf_pages(pdf_file({{arabic("مرحبا بالعالم"), arabic("إلى الكتاب")}}), kRealReader);
  ASSERT_TRUE(pages.has_value()) << error_debug(pages.error());
  ASSERT_EQ(pages->size(), 1u);
  EXPECT_EQ(trimmed((*pages)[0].text), "مرحبا بالعالم\nإلى الكتاب");
}

TEST_F(Pdf, APdfWithoutTextHasNoText) {
  const auto pages = read_pdf_pages(pdf_file({{}, {}}), kRealReader);
  ASSERT_FALSE(pages.has_value());
  EXPECT_EQ(error_display(pages.error()), "no_text: PDF has no extractable text (scanned image?)");
}

TEST_F(Pdf, AFileThatIsNoPdfIsAPdfErrorWithTheLibrarysLastMessage) {
  const std::pair<std::string, std::string> cases[] = {
      {"this is not a PDF at all", "parse_failed: PDF error: Couldn't read xref table"},
      {"%PDF-1.4\n1 0 obj << /Type /Catalog", "parse_failed: PDF error: Couldn't read xref table"},
      {"", "parse_failed: PDF error: the file is not a readable PDF"},  // the library says nothing
  };
  for (const auto& [bytes, display] : cases) {
    SCOPED_TRACE(bytes);
    test::write_file(dir_.path() / "bad.pdf", bytes);
    const auto pages = read_pdf_pages(dir_.path() / "bad.pdf", kRealReader);
    ASSERT_FALSE(pages.has_value());
    EXPECT_EQ(error_display(pages.error()), display);
  }
}

TEST_F(Pdf, ALockedPdfIsAPdfError) {
  test::write_file(dir_.path() / "locked.pdf", test::make_pdf({{latin("secret")}}, {.locked = true}));
  EXPECT_EQ(error_display(read_pdf_pages(dir_.path() / "locked.pdf", kRealReader).error()),
            "parse_failed: PDF error: the document is encrypted");
}

TEST_F(Pdf, TheReaderReportsAFailedReadOfItsInput) {
  UniqueFd directory(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  UniqueFd output(::open((dir_.path() / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  auto reader = ChildProcess::spawn(
      SpawnRequest{.program = kRealReader.program, .input_fd = directory.get(), .output_fd = output.get()});
  ASSERT_TRUE(reader.has_value());
  const auto status = reader->wait_for(30s);
  ASSERT_TRUE(status.has_value() && status->has_value());
  EXPECT_TRUE((*status)->success());
  const std::string failure = "IO error: Is a directory";
  EXPECT_EQ(test::read_file(dir_.path() / "out"),
            pdf_frame_header(PdfFrameKind::failure, static_cast<std::uint32_t>(failure.size())) + failure);
}

// Read while the reader waits for the rest of its input.
TEST_F(Pdf, TheReaderLimitsItsAddressSpaceAndWritesNoCoreFile) {
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  UniqueFd input_read(input[0]);
  UniqueFd input_write(input[1]);
  auto reader = ChildProcess::spawn(SpawnRequest{.program = kRealReader.program, .input_fd = input_read.get()});
  ASSERT_TRUE(reader.has_value());
  const auto limits_file = "/proc/" + std::to_string(reader->pid()) + "/limits";
  std::string limits;
  for (int i = 0; i < 250 && limits.find("4294967296") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    limits = test::read_file(limits_file);
  }
  EXPECT_NE(limits.find("Max core file size        0                    0"), std::string::npos) << limits;
  EXPECT_NE(limits.find("Max address space         4294967296           4294967296"), std::string::npos) << limits;
}

TEST_F(Pdf, MissingFileOrReaderIsAnInputError) {
  EXPECT_EQ(error_display(read_pdf_pages(dir_.path() / "missing.pdf", kRealReader).error()),
            "io: No such file or directory");
  const auto file = pdf_file({{latin("text")}});
  EXPECT_EQ(error_display(read_pdf_pages(file, PdfReader{.program = dir_.path() / "no-reader"}).error()),
            "io: orvekchat-pdf-text: No such file or directory");
}

TEST_F(Pdf, ExtractionNumbersChunksByTheirPdfPage) {
  const auto lines = [](const std::string& page) {
    std::vector<PdfLine> page_lines;
    for (int i = 0; i < 30; ++i) page_lines.push_back(latin("Line " + std::to_string(i) + " of page " + page + "."));
    return page_lines;
  };
  const auto path = pdf_file({{}, lines("two"), {}, lines("four")}, "Scan.PDF");
  ExtractOptions options;
  options.pdf_reader = kRealReader;
  const auto chunks = extract_document_text(path, options);
  ASSERT_TRUE(chunks.has_value()) << error_debug(chunks.error());
  ASSERT_GE(chunks->size(), 2u);
  EXPECT_EQ(chunks->front().page, 2u);
  EXPECT_TRUE(chunks->front().content.starts_with("Line 0 of page two."));
  EXPECT_EQ(chunks->back().page, 4u);
  EXPECT_TRUE(chunks->back().content.ends_with("Line 29 of page four."));
}

// Stand-in readers: shell scripts that write a prepared answer, then end as told. Each
// writes its pid first, so the test can see that no reader is left running.
class StandInReader : public ::testing::Test {
 protected:
  static std::string frame(PdfFrameKind kind, std::string_view payload) {
    return pdf_frame_header(kind, static_cast<std::uint32_t>(payload.size())) + std::string(payload);
  }

  Result<std::vector<PageText>> run(const std::string& answer, const std::string& then,
                                    std::chrono::milliseconds limit = 30s) {
    const auto answer_file = dir_.path() / "answer";
    const auto pid_file = dir_.path() / "pid";
    const auto script = dir_.path() / "reader";
    test::write_file(answer_file, answer);
    test::write_file(script, "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\n/bin/cat '" + answer_file.string() +
                                 "'\n" + then + "\n");
    ::chmod(script.c_str(), 0700);
    test::write_file(dir_.path() / "in.pdf", "%PDF-1.4\n");
    auto pages = read_pdf_pages(dir_.path() / "in.pdf", PdfReader{.program = script, .time_limit = limit});
    const std::string pid = test::read_file(pid_file);
    EXPECT_FALSE(pid.empty());
    if (!pid.empty()) {
      EXPECT_TRUE(test::process_gone(std::stoi(pid))) << "reader left running";
    }
    return pages;
  }

  test::TempDir dir_;
};

TEST_F(StandInReader, PagesLoseTheirBidiControlsAndBlankOnesAreDroppedAfterThat) {
  const std::string answer = frame(PdfFrameKind::page, "\u202Bمرحبا\u202C\n\f") + frame(PdfFrameKind::page, "\f") +
                             frame(PdfFrameKind::page, " \u2067\u2069\u202A\u202E\n") +
                             frame(PdfFrameKind::page, "x\u202Ay\u2066z \u200F") + frame(PdfFrameKind::end, "");
  const auto pages = run(answer, "exit 0");
  ASSERT_TRUE(pages.has_value()) << error_debug(pages.error());
  ASSERT_EQ(pages->size(), 2u);
  EXPECT_EQ((*pages)[0].page, 1u);
  EXPECT_EQ((*pages)[0].text, "مرحبا\n\f");
  EXPECT_EQ((*pages)[1].page, 4u);
  EXPECT_EQ((*pages)[1].text, "xyz \u200F");  // other format characters stay
}

TEST_F(StandInReader, ReportedFailuresKeepTheirTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"PDF error: Couldn't read xref table", "parse_failed: PDF error: Couldn't read xref table"},
      {"IO error: Bad file descriptor", "parse_failed: IO error: Bad file descriptor"},
      {"Formating error: bad text", "parse_failed: Formating error: bad text"},
      {"something else", "parse_failed: PDF parser crashed"},
  };
  for (const auto& [failure, display] : cases) {
    SCOPED_TRACE(failure);
    const auto pages = run(frame(PdfFrameKind::failure, failure), "exit 0");
    ASSERT_FALSE(pages.has_value());
    EXPECT_EQ(error_display(pages.error()), display);
  }
}

TEST_F(StandInReader, AnythingButACleanAnswerIsACrash) {
  const std::string page = frame(PdfFrameKind::page, "text");
  const std::string end = frame(PdfFrameKind::end, "");
  struct Case {
    std::string name;
    std::string answer;
    std::string then;
  };
  const Case cases[] = {
      {"killed by SIGSEGV", page, "kill -SEGV $$"},
      {"aborts after its answer", page + end, "kill -ABRT $$"},
      {"non-zero exit after its answer", page + end, "exit 3"},
      {"exit 0 without end marker", page, "exit 0"},
      {"truncated frame", page + pdf_frame_header(PdfFrameKind::page, 100) + "short", "exit 0"},
      {"truncated header", page + "P\x01", "exit 0"},
      {"bytes after the end marker", page + end + "P", "exit 0"},
      {"unknown frame kind", frame(static_cast<PdfFrameKind>('X'), "?") + end, "exit 0"},
      {"end marker with a payload", page + frame(PdfFrameKind::end, "x"), "exit 0"},
      {"failure after pages, then a crash", page + frame(PdfFrameKind::failure, "PDF error: x"), "kill -SEGV $$"},
      {"nothing at all", "", "exit 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pages = run(c.answer, c.then);
    ASSERT_FALSE(pages.has_value());
    EXPECT_EQ(error_display(pages.error()), "parse_failed: PDF parser crashed");
  }
}

TEST_F(StandInReader, AReaderStillRunningAtItsLimitIsKilledAndCountsAsCrashed) {
  const std::string page = frame(PdfFrameKind::page, "text");
  for (const std::string then : {"exec /bin/sleep 60", "exec /bin/sleep 60 >&-"}) {
    SCOPED_TRACE(then);
    const auto started = std::chrono::steady_clock::now();
    const auto pages = run(page, then, 1s);
    ASSERT_FALSE(pages.has_value());
    EXPECT_EQ(error_display(pages.error()), "parse_failed: PDF parser crashed");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  }
}

}  // namespace
}  // namespace orvek::rag
