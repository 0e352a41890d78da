/*
 * Tests the reading of PDF files into page texts through a separate reader program: the real one
 * built with the project, and shell scripts that write a prepared answer. read_pdf_pages checks
 * the file's size, starts the reader with the file as its standard input and parses its answer, a
 * run of frames (a header holding a kind and a payload size, then the payload) of page, failure
 * and end kinds. Pages become PageText values numbered by their place in the file; blank ones are
 * dropped and bidi controls removed, and every refusal comes back as an error whose display text
 * the tests compare. DirectReader drives the real program through pipes, so that its confinement
 * can be read from /proc, its frames parsed and its exit checked. The Pdf fixture writes generated
 * PDFs into a temporary directory; StandInReader writes scripts and checks that each has ended
 * once the read returns.
 */
#include "rag/pdf_text.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "core/child_process.hpp"
#include "core/error.hpp"
#include "core/file_ops.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"
#include "rag/extract.hpp"
#include "rag/pdf_frames.hpp"
#include "rag/pdf_reader_arguments.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/pdf_writer.hpp"
#include "support/program_process.hpp"
#include "support/temp_dir.hpp"

namespace orvek::rag {
namespace {

using namespace std::chrono_literals;
using test::PdfLine;

// Tests that need a reader that fails to start build their own PdfReader with another program
// path, leaving this one for the real program.
const PdfReader kRealReader{.program = std::filesystem::path(ORVEK_BUILD_DIR) / "orvekchat-pdf-text"};

// The reader is given this process's pid as its expected parent; the test at the arguments case
// table shows that it ends unread under any other parent, so a reader spawned directly by the test
// must name the test itself.
std::vector<std::string> reader_arguments(std::size_t text_limit = kDocumentTextLimit) {
  return pdf_reader_arguments(text_limit, ::getpid());
}

// The real reader started by the test itself, which holds both ends of its input pipe
// and the reading end of its output.
class DirectReader {
 public:
  // With `input`, the reader reads that descriptor instead of the pipe.
  explicit DirectReader(std::vector<std::string> arguments, int input = -1) {
    // Both pipes are close-on-exec, so no spawned program inherits the test's ends; the reader
    // gets only the descriptors named in its SpawnRequest.
    int input_pipe[2];
    int output_pipe[2];
    EXPECT_EQ(::pipe2(input_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(output_pipe, O_CLOEXEC), 0);
    // The read end of the input is kept after the spawn so that unread_input can later see what
    // the reader left in the pipe, the proof that it ended without reading.
    input_read_ = UniqueFd(input_pipe[0]);
    input_ = UniqueFd(input_pipe[1]);
    output_ = UniqueFd(output_pipe[0]);
    // Held only in this local, the test's copy of the output's write end closes when the
    // constructor returns; otherwise read_to_end in answer() would never see end-of-file after the
    // reader exits.
    UniqueFd output_write(output_pipe[1]);
    auto child = ChildProcess::spawn(SpawnRequest{.program = kRealReader.program,
                                                  .arguments = std::move(arguments),
                                                  .input_fd = input >= 0 ? input : input_read_.get(),
                                                  .output_fd = output_write.get(),
                                                  .error_fd = -1});
    // A constructor cannot ASSERT; when the spawn fails process_ stays empty, so pid() gives -1
    // and end() gives nullopt, which the tests then assert against.
    EXPECT_TRUE(child.has_value()) << error_debug(child.error());
    if (child) process_.emplace(std::move(*child));
  }

  pid_t pid() const { return process_ ? process_->pid() : -1; }
  // Writes the bytes to the reader's input, then closes it.
  void feed(std::string_view bytes) {
    // Closing the write end after writing is what lets the reader see end-of-file; the read end
    // stays open in input_read_ for unread_input.
    EXPECT_TRUE(write_all(input_.get(), bytes).has_value());
    input_.reset();
  }
  // What is still in the input pipe, taken without waiting.
  std::string unread_input() {
    // Non-blocking, the read loop ends as soon as the pipe is empty even while a write end is
    // still open, instead of waiting for more input.
    EXPECT_EQ(::fcntl(input_read_.get(), F_SETFL, O_NONBLOCK), 0);
    return read_to_end(input_read_.get());
  }
  // Everything the reader wrote, up to its end.
  std::string answer() { return read_to_end(output_.get()); }
  std::optional<ExitStatus> end() {
    if (!process_) return std::nullopt;
    // A failed wait and an empty result both come back as nullopt, so callers test only
    // has_value().
    auto status = process_->wait_for(30s);
    return status ? *status : std::nullopt;
  }

 private:
  static std::string read_to_end(int fd) {
    std::string bytes;
    char buffer[1 << 16];
    // The loop stops on end-of-file (0) or on any error (-1, including EAGAIN once non-blocking);
    // what was read before is kept.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(got));
    return bytes;
  }

  UniqueFd input_read_;
  UniqueFd input_;
  UniqueFd output_;
  std::optional<ChildProcess> process_;
};

// The reader's frames, as kind and payload.
std::vector<std::pair<PdfFrameKind, std::string>> frames_of(std::string_view answer) {
  std::vector<std::pair<PdfFrameKind, std::string>> frames;
  // The first header byte is the frame's kind. A payload cut short keeps what is there, since
  // substr clamps, and the min in remove_prefix then ends the loop; trailing bytes shorter than a
  // header are ignored. For example, a page header with payload "text" followed by an end header
  // gives two frames.
  while (answer.size() >= kPdfFrameHeaderSize) {
    const std::size_t size = pdf_frame_payload_size(answer);
    frames.emplace_back(static_cast<PdfFrameKind>(answer.front()), answer.substr(kPdfFrameHeaderSize, size));
    answer.remove_prefix(std::min(answer.size(), kPdfFrameHeaderSize + size));
  }
  return frames;
}

// /proc/<pid>/status once it shows the system call filter, or as it last read.
std::string status_once_confined(pid_t pid) {
  const auto status_file = "/proc/" + std::to_string(pid) + "/status";
  std::string status;
  // Seccomp mode 2 in /proc status is Linux's filter mode; the last status read is returned even
  // if it never shows, so the caller's EXPECT can print it.
  test::eventually([&] {
    status = test::read_file(status_file);
    return status.find("Seccomp:\t2\n") != std::string::npos;
  });
  return status;
}

PdfLine latin(std::string text) { return {PdfLine::Font::helvetica, std::move(text)}; }
PdfLine arabic(std::string text) { return {PdfLine::Font::arabic, std::move(text)}; }

// Page texts are compared trimmed because a page may end in whitespace, such as the newline and
// form feed seen in the answers of the StandInReader tests.
std::string trimmed(std::string_view text) { return std::string(trim_unicode_whitespace(text)); }

class Pdf : public ::testing::Test {
 protected:
  // Writing under the same name replaces the previous file, which the looping tests rely on.
  std::filesystem::path pdf_file(const std::vector<test::PdfPage>& pages, const std::string& name = "file.pdf") {
    const auto path = dir_.path() / name;
    test::write_file(path, test::make_pdf(pages));
    return path;
  }

  test::TempDir dir_;
};

TEST_F(Pdf, BlankPagesAreDroppedButKeepTheirNumbers) {
  // Page numbers are positions in the file: only the second of three pages has text, so the one
  // page returned is numbered 2.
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

// A Latin line that ends in a hyphen runs on into the next, as the library joins them,
// on a page of Latin text and on one with more Arabic, laid out from where its glyphs lie.
TEST_F(Pdf, ALatinLineEndingInAHyphenJoinsTheNextWhateverThePagesDirection) {
  const std::vector<PdfLine> hyphenated = {latin("read the docu-"), latin("ment here")};
  const std::vector<PdfLine> arabic_lines = {arabic("مرحبا بالعالم في هذا الكتاب الجديد"),
                                             arabic("إلى الكتاب الذي كتبه المؤلف")};
  test::PdfPage arabic_page = arabic_lines;
  arabic_page.insert(arabic_page.end(), hyphenated.begin(), hyphenated.end());
  const struct {
    test::PdfPage page;
    std::string text;
  } cases[] = {
      {hyphenated, "read the document here"},
      {arabic_page, "مرحبا بالعالم في هذا الكتاب الجديد\nإلى الكتاب الذي كتبه المؤلف\nread the document here"},
  };
  for (const auto& c : cases) {
    const auto pages = read_pdf_pages(pdf_file({c.page}), kRealReader);
    ASSERT_TRUE(pages.has_value()) << error_debug(pages.error());
    ASSERT_EQ(pages->size(), 1u);
    EXPECT_EQ(trimmed((*pages)[0].text), c.text);
  }
}

// The library sorts a page's text blocks with the C library's qsort, which asks the system
// how much memory it has once the array passes a kilobyte: a page of more than 128 blocks
// reads whole under the reader's confinement.
TEST_F(Pdf, APageOfManyTextBlocksIsReadWhole) {
  // The grid has 20 rows of 10 words named w<row>x<col>, 200 blocks in all; the four corner words
  // show that nothing was lost at either end.
  test::write_file(dir_.path() / "grid.pdf", test::make_word_grid_pdf(10, 20));
  const auto pages = read_pdf_pages(dir_.path() / "grid.pdf", kRealReader);
  ASSERT_TRUE(pages.has_value()) << error_debug(pages.error());
  ASSERT_EQ(pages->size(), 1u);
  for (const char* word : {"w0x0", "w0x9", "w19x0", "w19x9"}) {
    EXPECT_NE((*pages)[0].text.find(word), std::string::npos) << word;
  }
}

TEST_F(Pdf, APdfWithoutTextHasNoText) {
  const auto pages = read_pdf_pages(pdf_file({{}, {}}), kRealReader);
  // A PDF whose pages are all blank is an error rather than an empty list of pages.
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
  // A directory opened read-only is a descriptor that reading fails on; the reader reports it in a
  // failure frame and still exits successfully, since a reported failure is not a crash.
  UniqueFd directory(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DirectReader reader(reader_arguments(), directory.get());
  const std::string failure = "IO error: Is a directory";
  EXPECT_EQ(reader.answer(), pdf_frame_header(PdfFrameKind::failure, static_cast<std::uint32_t>(failure.size())) + failure);
  const auto status = reader.end();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
}

// Read while the reader waits for the rest of its input.
TEST_F(Pdf, TheReaderLimitsItsAddressSpaceAndWritesNoCoreFile) {
  int input[2];
  // The test keeps the input's write end open, so the reader waits for input while its limits are
  // read.
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  UniqueFd input_read(input[0]);
  UniqueFd input_write(input[1]);
  auto reader = ChildProcess::spawn(SpawnRequest{
      .program = kRealReader.program, .arguments = reader_arguments(), .input_fd = input_read.get()});
  ASSERT_TRUE(reader.has_value());
  const auto limits_file = "/proc/" + std::to_string(reader->pid()) + "/limits";
  std::string limits;
  // 4294967296 bytes is 4 GiB; polling until it appears waits for the reader to have set its
  // limits.
  test::eventually([&] {
    limits = test::read_file(limits_file);
    return limits.find("4294967296") != std::string::npos;
  });
  // The lines are matched in /proc's fixed-width columns, the same layout that limit_line builds
  // for the later test.
  EXPECT_NE(limits.find("Max core file size        0                    0"), std::string::npos) << limits;
  EXPECT_NE(limits.find("Max address space         4294967296           4294967296"), std::string::npos) << limits;
}

// A missing PDF gives the plain I/O error, while a missing reader gives an error that names the
// program.
TEST_F(Pdf, MissingFileOrReaderIsAnInputError) {
  EXPECT_EQ(error_display(read_pdf_pages(dir_.path() / "missing.pdf", kRealReader).error()),
            "io: No such file or directory");
  const auto file = pdf_file({{latin("text")}});
  EXPECT_EQ(error_display(read_pdf_pages(file, PdfReader{.program = dir_.path() / "no-reader"}).error()),
            "io: orvekchat-pdf-text: No such file or directory");
}

// The size is read from the open file: a sparse file (no bytes on disk) past the cap is
// refused before anything is read or the reader starts; one at the cap goes on to the
// reader, here a missing one, without being read into this process.
TEST_F(Pdf, APdfAboveTheSizeCapIsRefusedFromItsSize) {
  // A missing reader makes the at-cap case end at the spawn, which shows that the file passed the
  // size check without being read.
  const PdfReader missing{.program = dir_.path() / "no-reader"};
  const std::pair<std::uint64_t, std::string> cases[] = {
      {kPdfSizeLimit + 1, "parse_failed: the PDF file is larger than 1 GiB"},
      {kPdfSizeLimit, "io: orvekchat-pdf-text: No such file or directory"},
  };
  for (const auto& [size, display] : cases) {
    SCOPED_TRACE(size);
    const auto path = dir_.path() / "sparse.pdf";
    test::write_file(path, "");
    // Extending an empty file leaves a hole, so a file above 1 GiB costs no disk space.
    std::filesystem::resize_file(path, size);  // sparse: no bytes on disk
    const auto pages = read_pdf_pages(path, missing);
    ASSERT_FALSE(pages.has_value());
    EXPECT_EQ(error_display(pages.error()), display);
  }
  // extract_document_text applies the same size refusal to a PDF it is asked to extract.
  ExtractOptions options;
  options.pdf_reader = missing;
  std::filesystem::resize_file(dir_.path() / "sparse.pdf", kPdfSizeLimit + 1);
  EXPECT_EQ(error_display(extract_document_text(dir_.path() / "sparse.pdf", options).error()),
            "parse_failed: the PDF file is larger than 1 GiB");
}

TEST_F(Pdf, ExtractionNumbersChunksByTheirPdfPage) {
  // Thirty numbered lines per page; the first chunk must open with page two's first line and the
  // last must close with page four's last, so the blank pages one and three add no chunks and
  // shift no numbers.
  const auto lines = [](const std::string& page) {
    std::vector<PdfLine> page_lines;
    for (int i = 0; i < 30; ++i) page_lines.push_back(latin("Line " + std::to_string(i) + " of page " + page + "."));
    return page_lines;
  };
  // The upper-case ".PDF" name still goes through the PDF reader in extract_document_text.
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

// A page of Latin lines that every page of a repeated-page PDF draws.
std::vector<std::string> repeated_lines() {
  // Eighty numbered lines, drawn on every page of a repeated-page PDF so that all its pages have
  // text of the same size.
  std::vector<std::string> lines;
  for (int i = 0; i < 80; ++i) lines.push_back("Line " + std::to_string(i) + " of the page that every page draws.");
  return lines;
}

// The line of /proc/<pid>/limits for a limit whose soft and hard values are both `value`.
std::string limit_line(std::string_view name, std::string_view value) {
  // The name is padded to 25 columns and each value to 20, as in "Max open files" followed by 8 in
  // two columns.
  return fmt::format("{:<25} {:<20} {:<20}", name, value, value);
}

// Read while the reader waits for its input, then fed a PDF: confined, it still reads it.
TEST_F(Pdf, TheReaderIsConfinedBeforeItReadsItsInput) {
  DirectReader reader(reader_arguments());
  // Confinement is read before any input is fed, so it is shown to be in place while the reader
  // still waits to read.
  const std::string status = status_once_confined(reader.pid());
  EXPECT_NE(status.find("NoNewPrivs:\t1\n"), std::string::npos) << status;
  EXPECT_NE(status.find("Seccomp:\t2\n"), std::string::npos) << status;
  const std::string limits = test::read_file("/proc/" + std::to_string(reader.pid()) + "/limits");
  // Ten minutes of CPU time, no file may be written beyond zero bytes, no new processes and at
  // most eight open files.
  for (const auto& [name, value] : {std::pair{"Max cpu time", "600"}, {"Max file size", "0"},
                                    {"Max processes", "0"}, {"Max open files", "8"}}) {
    EXPECT_NE(limits.find(limit_line(name, value)), std::string::npos) << limits;
  }

  reader.feed(test::make_pdf({{latin("Hello world")}, {arabic("مرحبا بالعالم")}}));
  const auto frames = frames_of(reader.answer());
  // Two pages, one Latin and one Arabic, then the end frame.
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(trimmed(frames[0].second), "Hello world");
  EXPECT_NE(frames[1].second.find("مرحبا بالعالم"), std::string::npos);  // the page text still converts to UTF-8
  EXPECT_EQ(frames[2].first, PdfFrameKind::end);
  const auto ended = reader.end();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->success());
}

TEST_F(Pdf, TheReaderEndsUnreadWithoutItsArgumentsOrWhenItsParentIsNotTheOneNamed) {
  const std::string pid = std::to_string(::getpid());
  // No arguments, one, three, a text limit that is no number, a negative limit, and a parent pid
  // of 0 or 1. Each ends with status 2, writing nothing and reading nothing.
  const std::vector<std::string> cases[] = {
      {}, {"1048576"}, {"1048576", pid, "more"}, {"a lot", pid}, {"-1", pid}, {"1048576", "0"},
      {"1048576", "1"},  // a parent that ended before the reader started has left it to pid 1
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(arguments, " ")));
    DirectReader reader(arguments);
    // Fed before the answer is read, so the reader is not left waiting for input; the bytes that
    // remain in the pipe show that it read none.
    reader.feed("%PDF-1.4\n");
    EXPECT_EQ(reader.answer(), "");
    const auto ended = reader.end();
    ASSERT_TRUE(ended.has_value());
    EXPECT_FALSE(ended->signaled);
    EXPECT_EQ(ended->value, 2);
    EXPECT_EQ(reader.unread_input(), "%PDF-1.4\n");
  }
}

// The reader's parent is a shell that the test kills; the reader, orphaned, comes back to
// this process (a subreaper for the test) to be waited for.
TEST_F(Pdf, TheReaderDoesNotOutliveItsParent) {
  // As a subreaper this process adopts the orphaned reader, which lets it wait for that pid
  // itself.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
  const auto script = dir_.path() / "parent";
  // A background command in a non-interactive shell gets /dev/null as its input, so the shell's
  // input is saved on descriptor 3 and handed to the reader. $$ names the shell as the reader's
  // parent, and $! echoes the reader's pid.
  test::write_file(script, "#!/bin/sh\nexec 3<&0\n'" + kRealReader.program.string() +
                               "' 1048576 $$ <&3 3<&- &\necho $!\nwait\n");
  ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
  int input[2];
  int output[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  UniqueFd input_read(input[0]);
  UniqueFd input_write(input[1]);  // held open: the reader waits for its input until it is killed
  UniqueFd output_read(output[0]);
  UniqueFd output_write(output[1]);
  auto parent = ChildProcess::spawn(SpawnRequest{
      .program = script, .input_fd = input_read.get(), .output_fd = output_write.get(), .error_fd = -1});
  ASSERT_TRUE(parent.has_value());
  // With the test's write end closed, the read below ends at end-of-file if the shell dies before
  // it writes a line.
  output_write.reset();
  std::string line;
  char c = 0;
  while (::read(output_read.get(), &c, 1) == 1 && c != '\n') line += c;
  ASSERT_FALSE(line.empty());
  const pid_t reader = std::stoi(line);
  // Waiting for confinement makes sure the reader has started and checked its parent before that
  // parent is killed.
  EXPECT_NE(status_once_confined(reader).find("Seccomp:\t2\n"), std::string::npos);

  ASSERT_TRUE(parent->kill().has_value());
  ASSERT_TRUE(parent->wait_for(30s).has_value());
  int status = 0;
  pid_t waited = 0;
  // waitpid with WNOHANG gives 0 while the reader still runs; the poll stops at any other result.
  test::eventually([&] {
    waited = ::waitpid(reader, &status, WNOHANG);
    return waited != 0;
  });
  // A reader still running is killed and reaped here, so no process outlives the test.
  if (waited != reader) {
    ::kill(reader, SIGKILL);
    ::waitpid(reader, &status, 0);
    FAIL() << "the reader outlived its parent";
  }
  // The reader must end by SIGKILL rather than by exiting on its own.
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

// Code that took over the PDF library, stood in for by a library preloaded into the reader.
TEST_F(Pdf, ACallTheReadersConfinementForbidsEndsItAsACrashOrFails) {
  // The "create" case does not crash, but this file must still not exist, so the forbidden
  // creation has to fail.
  const auto created = dir_.path() / "created";
  const auto pdf = pdf_file({{latin("Hello world")}});
  const std::pair<std::string, bool> cases[] = {
      {"socket", true}, {"exec", true}, {"fork", true}, {"executable memory", true}, {"create", false},
  };
  for (const auto& [call, crashes] : cases) {
    SCOPED_TRACE(call);
    const auto script = dir_.path() / "reader";
    // The script runs the real reader with the preloaded library, telling it through its
    // environment which call to make; "$@" passes on the reader's arguments.
    test::write_file(script, "#!/bin/sh\nLD_PRELOAD='" + std::string(ORVEK_READER_TRESPASS) + "' TRESPASS='" + call +
                                 "' TRESPASS_FILE='" + created.string() + "' exec '" + kRealReader.program.string() +
                                 "' \"$@\"\n");
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
    const auto pages = read_pdf_pages(pdf, PdfReader{.program = script});
    // Sockets, exec, fork and executable memory end the reader, which is reported as a crash;
    // creating a file is refused as a failing call and the page is still read.
    if (crashes) {
      ASSERT_FALSE(pages.has_value());
      EXPECT_EQ(error_display(pages.error()), "parse_failed: PDF parser crashed");
    } else {
      ASSERT_TRUE(pages.has_value()) << error_debug(pages.error());
      EXPECT_EQ(trimmed((*pages)[0].text), "Hello world");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(created));
}

// One content stream drawn on each of 10000 pages: a file under 1 MB whose text is 48 MB.
TEST_F(Pdf, TheReaderStopsAfterThePageThatPassesItsTextLimit) {
  // With every page the same size p, the reader writes pages until their total passes the limit.
  // For p = 3000, 33 pages make 99000 and the 34th passes 100000, so there are 34 page frames and
  // an end: 100000 / 3000 + 2 = 35.
  constexpr std::size_t kLimit = 100000;
  DirectReader reader(reader_arguments(kLimit));
  reader.feed(test::make_repeated_page_pdf(10000, repeated_lines()));
  const auto frames = frames_of(reader.answer());
  ASSERT_GE(frames.size(), 2u);
  const std::size_t page_size = frames[0].second.size();
  // Pages over 1000 bytes keep the page count small, so the answer stays well under the file's
  // 10000 pages.
  ASSERT_GT(page_size, 1000u);
  EXPECT_EQ(frames.size(), kLimit / page_size + 2);  // the pages up to the one past the limit, then the end
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
    EXPECT_EQ(frames[i].first, PdfFrameKind::page);
    EXPECT_EQ(frames[i].second.size(), page_size);
  }
  EXPECT_EQ(frames.back().first, PdfFrameKind::end);
  const auto ended = reader.end();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->success());
}

TEST_F(Pdf, PagesWhoseTextPassesTheLimitAreRefused) {
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  test::write_file(dir_.path() / "one.pdf", test::make_repeated_page_pdf(1, repeated_lines()));
  const auto one = read_pdf_pages(dir_.path() / "one.pdf", kRealReader);
  ASSERT_TRUE(one.has_value()) << error_debug(one.error());
  // fitting is the most pages whose total text stays within 1 MiB; one more page passes the limit.
  const std::size_t fitting = kLimit / (*one)[0].text.size();
  const std::pair<std::size_t, bool> cases[] = {{fitting, true}, {fitting + 1, false}, {10000, false}};
  for (const auto& [pages, fits] : cases) {
    SCOPED_TRACE(pages);
    test::write_file(dir_.path() / "many.pdf", test::make_repeated_page_pdf(pages, repeated_lines()));
    const auto read = read_pdf_pages(dir_.path() / "many.pdf", kRealReader, kLimit);
    if (fits) {
      ASSERT_TRUE(read.has_value()) << error_debug(read.error());
      EXPECT_EQ(read->size(), pages);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(error_display(read.error()), "parse_failed: the document's text is larger than 1 MiB");
    }
  }
  ExtractOptions options;
  options.pdf_reader = kRealReader;
  options.text_limit = kLimit;
  // many.pdf here holds the 10000-page case, refused with the same text on the extraction path.
  EXPECT_EQ(error_display(extract_document_text(dir_.path() / "many.pdf", options).error()),
            "parse_failed: the document's text is larger than 1 MiB");
}

// Stand-in readers: shell scripts that write a prepared answer, then end as told. Each
// writes its pid first, so the test can see that no reader is left running.
class StandInReader : public ::testing::Test {
 protected:
  // A frame as the reader writes it: header with the kind and payload size, then the payload.
  static std::string frame(PdfFrameKind kind, std::string_view payload) {
    return pdf_frame_header(kind, static_cast<std::uint32_t>(payload.size())) + std::string(payload);
  }

  // The reader answers only when `condition` holds; else it ends without a word.
  Result<std::vector<PageText>> run(const std::string& answer, const std::string& then,
                                    std::chrono::milliseconds limit = 30s, const std::string& condition = "true") {
    const auto answer_file = dir_.path() / "answer";
    const auto pid_file = dir_.path() / "pid";
    const auto script = dir_.path() / "reader";
    test::write_file(answer_file, answer);
    // The script records its pid, ends silently with status 0 unless the condition holds, writes
    // the prepared answer and then runs `then`, which decides how it ends.
    test::write_file(script, "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\n" + condition + " || exit 0\n/bin/cat '" +
                                 answer_file.string() + "'\n" + then + "\n");
    ::chmod(script.c_str(), 0700);
    // Written on each run, this is both the file given to read_pdf_pages and the script's standard
    // input.
    test::write_file(input(), "%PDF-1.4\n");
    auto pages = read_pdf_pages(input(), PdfReader{.program = script, .time_limit = limit});
    const std::string pid = test::read_file(pid_file);
    EXPECT_FALSE(pid.empty());
    if (!pid.empty()) {
      // The script must have ended by the time read_pdf_pages returns, including when it was
      // killed at its time limit.
      EXPECT_TRUE(test::process_gone(std::stoi(pid))) << "reader left running";
    }
    return pages;
  }

  std::filesystem::path input() const { return dir_.path() / "in.pdf"; }

  test::TempDir dir_;
};

// Not a copy: the reader's standard input is the file that was checked, at its start.
TEST_F(StandInReader, TheReaderReadsTheCheckedFileItselfAsItsInput) {
  const std::string answer = frame(PdfFrameKind::page, "text") + frame(PdfFrameKind::end, "");
  const std::string file = (std::filesystem::canonical(dir_.path()) / "in.pdf").string();
  // The canonical path is needed because readlink gives the resolved path; cmp reading "-"
  // compares the input from its current offset, so a match also shows that it was at the file's
  // start.
  const auto pages = run(answer, "exit 0", 30s,
                         "[ \"$(readlink /proc/$$/fd/0)\" = '" + file + "' ] && /usr/bin/cmp -s - '" + file + "'");
  ASSERT_TRUE(pages.has_value()) << error_debug(pages.error());
  ASSERT_EQ(pages->size(), 1u);
  EXPECT_EQ((*pages)[0].text, "text");
}

TEST_F(StandInReader, PagesLoseTheirBidiControlsAndBlankOnesAreDroppedAfterThat) {
  // U+202A to U+202E and U+2066 to U+2069 are removed. Page two is only a form feed and page three
  // only whitespace and controls, so both are blank and dropped; the remaining pages keep their
  // numbers 1 and 4.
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
  // As these cases show, failure texts opening as the reader's known errors are kept, while any
  // other text is shown as a crash.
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
  // A signal, a non-zero exit, a missing or non-empty end frame, a short frame or header, bytes
  // after the end, an unknown kind, a crash after a failure, or no answer at all: each counts as a
  // crash.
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
  // The second form closes standard output, so the answer ends at once and the kill can only come
  // from the time limit; finishing well under 20 seconds shows that the one-second limit, not the
  // 60-second sleep, ended the reader.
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
