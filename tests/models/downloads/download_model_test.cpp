// download_model against a loopback server: events, resume, digests, cancellation and
// the failures of the transfer.
#include "models/downloads/download_model.hpp"

#include <sys/file.h>

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "models/downloads/digest.hpp"
#include "models/downloads/download_rig.hpp"
#include "support/eventually.hpp"

namespace orvek::models {
namespace {

namespace fs = std::filesystem;
using test::DownloadRig;
using test::FixtureReply;
using test::model_bytes;
using test::read_file;
using test::write_file;

std::string digest_of(const std::string& bytes, const fs::path& scratch) {
  write_file(scratch, bytes);
  auto digest = file_sha256_hex(scratch);
  fs::remove(scratch);
  return digest.value();
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class Download : public DownloadRig {
 protected:
  const std::string body_ = model_bytes(300000);
  std::string digest() { return digest_of(body_, dir_.path() / "scratch"); }
};

// The clock never moves in these tests, so the progress events are deterministic: a start report
// at zero, one report for the first chunk and a final report at the full size.
TEST_F(Download, AFreshDownloadSendsItsEventsInOrderAndInstallsTheFile) {
  offer(kChatId, ModelKind::chat, body_, digest());
  auto key = download();
  ASSERT_TRUE(key) << error_debug(key.error());
  EXPECT_EQ(*key, kChatKey);

  // The clock stands still: the first chunk reports (the last report counts as a second
  // before the start) and no later chunk does.
  const auto events = log_.events();
  // With a digest in the catalogue, a verifying event comes between the last progress report and
  // done. The tests that offer no digest see no verifying event.
  ASSERT_EQ(log_.types(), (std::vector<std::string>{"progress", "progress", "progress", "verifying", "done"}));
  // The first event comes before any byte arrives. It reports offset 0, the total and a rate of
  // zero.
  EXPECT_EQ(events[0].dump(), R"({"type":"progress","downloaded":0,"total":300000,"bytesPerSec":0.0})");
  const std::uint64_t first_chunk = events[1]["downloaded"];
  EXPECT_GT(first_chunk, 0u);
  EXPECT_EQ(events[1]["total"], 300000);
  // now_ stays fixed, so elapsed time is zero and counts as one millisecond. A first chunk of
  // 16384 bytes would report 16384 / 0.001 = 16384000 bytes per second.
  EXPECT_DOUBLE_EQ(events[1]["bytesPerSec"].get<double>(), static_cast<double>(first_chunk) / 0.001);
  EXPECT_EQ(events[2].dump(), R"({"type":"progress","downloaded":300000,"total":300000,"bytesPerSec":0.0})");
  EXPECT_EQ(events[4].dump(), R"({"type":"done","key":"tiny-chat@Q4_K_M"})");

  EXPECT_EQ(read_file(model_file()), body_);
  EXPECT_FALSE(fs::exists(part_file()));
  // A fresh start has nothing on disk to resume from, so the request carries no Range header.
  EXPECT_EQ(range_header(), std::nullopt);
  // A chat model becomes the active model when none is chosen, and it starts no embedding pass.
  EXPECT_EQ(settings_["activeModel"], kChatKey);
  EXPECT_EQ(embedding_passes_, 0);
  // The registry entry for the key is released once the download returns.
  EXPECT_FALSE(registry_busy(registry_));
}

TEST_F(Download, AModelAlreadyInTheReadOnlyDirectoryIsDoneWithoutARequest) {
  offer(kChatId, ModelKind::chat, body_, std::nullopt);
  read_dir_ = dir_.path() / "shared";
  fs::create_directories(*read_dir_);
  // The read-only directory is searched by key plus ".gguf". Its content is not compared with the
  // catalogue: "model" is five bytes, not 300000.
  write_file(*read_dir_ / (std::string(kChatKey) + ".gguf"), "model");

  auto key = download();
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, kChatKey);
  EXPECT_EQ(log_.types(), std::vector<std::string>{"done"});
  // Finding the file there, the download sends only done, makes no request, copies nothing into
  // the models directory and leaves settings alone.
  EXPECT_EQ(server_.requests().size(), 0u);
  EXPECT_FALSE(fs::exists(model_file()));
  EXPECT_TRUE(settings_.empty());
}

TEST_F(Download, AResumeAnswered206AppendsAndReportsFromThePartSize) {
  offer(kChatId, ModelKind::chat, body_, digest());
  // A 100000-byte prefix on disk makes the request ask for bytes=100000- and the first report
  // start from there.
  write_file(part_file(), body_.substr(0, 100000));

  ASSERT_TRUE(download());
  EXPECT_EQ(range_header(), "bytes=100000-");
  const auto events = log_.events();
  EXPECT_EQ(events.front().dump(), R"({"type":"progress","downloaded":100000,"total":300000,"bytesPerSec":0.0})");
  // Bytes kept from the earlier attempt do not count towards the rate.
  EXPECT_DOUBLE_EQ(events[1]["bytesPerSec"].get<double>(),
                   static_cast<double>(events[1]["downloaded"].get<std::uint64_t>() - 100000) / 0.001);
  EXPECT_EQ(read_file(model_file()), body_);
}

TEST_F(Download, AResumeAnswered200StartsTheFileAgain) {
  offer(kChatId, ModelKind::chat, body_, std::nullopt);
  // With ranges off, the fixture ignores Range and sends the whole body. The 100000 'x' bytes must
  // therefore be dropped rather than kept as a prefix.
  server_.route("/tiny-chat.gguf", FixtureReply{.body = body_, .ranges = false});
  write_file(part_file(), std::string(100000, 'x'));

  ASSERT_TRUE(download());
  EXPECT_EQ(range_header(), "bytes=100000-");
  // The first report starts from zero, not from the discarded 100000.
  EXPECT_EQ(log_.events().front().dump(), R"({"type":"progress","downloaded":0,"total":300000,"bytesPerSec":0.0})");
  EXPECT_EQ(read_file(model_file()), body_);
}

TEST_F(Download, AResumeAnswered416FailsAndKeepsThePartFile) {
  // The catalogue expects more than the server has, so the part file is not complete yet.
  offer(kChatId, ModelKind::chat, body_, std::nullopt, body_.size() + 1000);
  // The full 300000-byte body sits in the part file, so the request asks for bytes=300000-, past
  // the end of what the server holds, and is refused with 416.
  write_file(part_file(), body_);

  auto key = download();
  ASSERT_FALSE(key);
  EXPECT_EQ(error_code(key.error()), "http");
  EXPECT_TRUE(error_display(key.error()).starts_with("http: HTTP status 416")) << error_display(key.error());
  const auto events = log_.events();
  // Only the error event is sent, with no progress before it, and its message is the displayed
  // error.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "error");
  EXPECT_EQ(events[0]["message"], error_display(key.error()));
  EXPECT_EQ(read_file(part_file()), body_);
  EXPECT_FALSE(fs::exists(model_file()));
  EXPECT_FALSE(registry_busy(registry_));
}

TEST_F(Download, APartFileLongerThanTheFileIsDiscarded) {
  offer(kChatId, ModelKind::chat, body_, digest());
  // 300008 bytes exceed the catalogue's 300000, so the part file cannot be a prefix. The download
  // starts over without a Range header.
  write_file(part_file(), body_ + "trailing");

  ASSERT_TRUE(download());
  EXPECT_EQ(range_header(), std::nullopt);
  EXPECT_EQ(read_file(model_file()), body_);
}

TEST_F(Download, ACompletePartFileWithAMatchingDigestIsInstalledWithoutARequest) {
  offer(kChatId, ModelKind::chat, body_, upper(digest()));  // the comparison ignores case
  write_file(part_file(), body_);

  ASSERT_TRUE(download());
  // A part file of the catalogue's size is verified as it stands: only verifying and done are
  // sent, and no request is made.
  EXPECT_EQ(log_.types(), (std::vector<std::string>{"verifying", "done"}));
  EXPECT_EQ(server_.requests().size(), 0u);
  EXPECT_EQ(read_file(model_file()), body_);
  EXPECT_FALSE(fs::exists(part_file()));
}

// The part file's bytes are flushed while it still has its own name, and the directory
// after the rename, both for a body fetched now and for one an earlier run completed.
TEST_F(Download, ThePartFileIsSyncedBeforeItsRenameAndTheDirectoryAfter) {
  // Both passes share one fixture. Each pass clears the catalogue, because offer appends an entry,
  // and removes the file the previous pass installed.
  for (const bool completed_earlier : {false, true}) {
    SCOPED_TRACE(completed_earlier ? "part file completed by an earlier run" : "body fetched now");
    fs::remove(model_file());
    catalog_.write()->models.clear();
    offer(kChatId, ModelKind::chat, body_, digest());
    if (completed_earlier) write_file(part_file(), body_);
    // Requests are counted as a difference, since the first pass already made one.
    const std::size_t requests_before = server_.requests().size();

    std::vector<std::string> syncs;
    DownloadContext synced = context();
    // At each call the hook records which path is synced and whether the part and model files
    // exist. It then does the real sync, so the install still completes.
    synced.sync = [&](const fs::path& path) -> Status {
      const auto part = test::file_length(part_file());
      syncs.push_back(fmt::format("{}: part file {}, model file {}", path == models_dir() ? "directory" : path.string(),
                                  part ? std::to_string(*part) : "absent", fs::exists(model_file()) ? "present" : "absent"));
      return sync_path(path);
    };
    ASSERT_TRUE(download_model(synced, kChatId, kQuant, log_.sink()));
    // There are exactly two syncs. The first is the full part file, before any model file exists.
    // The second is the models directory, once the part file has taken the model file's name.
    EXPECT_EQ(syncs, (std::vector<std::string>{part_file().string() + ": part file 300000, model file absent",
                                               "directory: part file absent, model file present"}));
    EXPECT_EQ(server_.requests().size() - requests_before, completed_earlier ? 0u : 1u);
    EXPECT_EQ(read_file(model_file()), body_);
  }
}

// A part file that cannot be made durable is not installed: it stays for the next attempt.
TEST_F(Download, AFailedSyncOfThePartFileInstallsNothing) {
  offer(kChatId, ModelKind::chat, body_, std::nullopt);
  DownloadContext failing = context();
  // Every sync call fails with EIO, and the failure comes back with the code io.
  failing.sync = [](const fs::path&) -> Status { return std::unexpected(io_error_from_errno(EIO)); };
  auto key = download_model(failing, kChatId, kQuant, log_.sink());
  ASSERT_FALSE(key);
  EXPECT_EQ(error_code(key.error()), "io");
  EXPECT_EQ(log_.types().back(), "error");
  EXPECT_FALSE(fs::exists(model_file()));
  // The part file still holds the whole body.
  EXPECT_EQ(read_file(part_file()), body_);
  EXPECT_TRUE(settings_.empty());
}

TEST_F(Download, ACompletePartFileWithAWrongDigestIsDeletedAndTheNextAttemptStartsOver) {
  offer(kChatId, ModelKind::chat, body_, digest());
  std::string corrupt = body_;
  // Flipping one bit at offset 1234 keeps the size right, so only the digest can tell.
  corrupt[1234] ^= 0x01;
  write_file(part_file(), corrupt);

  auto key = download();
  ASSERT_FALSE(key);
  EXPECT_EQ(error_display(key.error()), "checksum: downloaded file is corrupted, please try again");
  // No progress precedes verifying: the part file's size already showed it complete, so no request
  // was made.
  EXPECT_EQ(log_.types(), (std::vector<std::string>{"verifying", "error"}));
  EXPECT_EQ(log_.events()[1]["message"], "checksum: downloaded file is corrupted, please try again");
  EXPECT_FALSE(fs::exists(part_file()));
  EXPECT_FALSE(fs::exists(model_file()));
  EXPECT_TRUE(settings_.empty());

  ASSERT_TRUE(download());
  // Index 0 is the retry's own request, since the first attempt made none. It has no Range header
  // because the corrupt part file was deleted.
  EXPECT_EQ(range_header(0), std::nullopt);
  EXPECT_EQ(read_file(model_file()), body_);
}

TEST_F(Download, ADownloadedBodyWithAWrongDigestFailsAsCorrupted) {
  // 64 'a' characters have a digest's length but not this body's digest.
  offer(kChatId, ModelKind::chat, body_, std::string(64, 'a'));
  auto key = download();
  ASSERT_FALSE(key);
  EXPECT_TRUE(has_code(key.error(), "checksum"));
  EXPECT_EQ(log_.types().back(), "error");
  // A fetched body that fails its digest is deleted, not kept for a resume.
  EXPECT_FALSE(fs::exists(part_file()));
}

TEST_F(Download, CancellingDuringASlowDripKeepsThePartFileAndTheNextCallResumes) {
  // 2 << 20 is 2097152 bytes, sent in 8192-byte pieces 20 ms apart. That is 256 pieces over about
  // five seconds, which leaves time to cancel mid-body.
  const std::string body = model_bytes(2 << 20, 7);
  offer(kChatId, ModelKind::chat, body, digest_of(body, dir_.path() / "scratch"));
  server_.route("/tiny-chat.gguf", FixtureReply{.body = body, .piece_bytes = 8192,
                                                .piece_pause = std::chrono::milliseconds(20)});

  // Starting as an error means a thread that never assigns it fails the assertion below.
  Result<std::string> first = std::unexpected(message_error("not run"));
  // first is written by the thread and read only after join, which orders the write before the
  // reads.
  std::thread running([&] { first = download(); });
  // Wait until some of the body is on disk, then cancel through the registry.
  EXPECT_TRUE(test::eventually([&] { return test::file_length(part_file()).value_or(0) != 0; }));
  EXPECT_TRUE(cancel_registered(registry_, kChatKey));
  running.join();

  ASSERT_FALSE(first);
  EXPECT_EQ(error_display(first.error()), "cancelled: download cancelled");
  EXPECT_EQ(log_.types().back(), "cancelled");
  // kept lies strictly between 0 and the body size, and the part file holds exactly the body's
  // first kept bytes.
  const std::uint64_t kept = test::file_length(part_file()).value_or(0);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, body.size());
  EXPECT_EQ(read_file(part_file()), body.substr(0, kept));
  EXPECT_FALSE(registry_busy(registry_));

  // Rerouting with ranges on lets the second call resume. Its request is index 1 and starts at
  // kept.
  server_.route("/tiny-chat.gguf", FixtureReply{.body = body, .ranges = true});
  ASSERT_TRUE(download());
  EXPECT_EQ(range_header(1), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(read_file(model_file()), body);
}

TEST_F(Download, ASecondDownloadOfTheSameKeyIsBusyWhileAnotherKeyRuns) {
  offer(kChatId, ModelKind::chat, body_, std::nullopt);
  offer(kEmbedId, ModelKind::embedding, model_bytes(5000, 3), std::nullopt);
  // Registering the chat key by hand makes a download of that key look already running.
  auto running = register_job(registry_, kChatKey);
  ASSERT_TRUE(running);

  auto busy = download();
  ASSERT_FALSE(busy);
  EXPECT_EQ(error_display(busy.error()), "busy: download already running");
  // Busy is reported before any event is sent or any request made.
  EXPECT_TRUE(log_.events().empty());
  EXPECT_EQ(server_.request_count("/tiny-chat.gguf"), 0u);

  // A different key is not blocked by the held one.
  EXPECT_TRUE(download(kEmbedId));
  EXPECT_EQ(log_.types().back(), "done");
}

TEST_F(Download, ABodyThatEndsBeforeItsAnnouncedLengthFailsAndKeepsItsBytes) {
  offer(kChatId, ModelKind::chat, body_, std::nullopt);  // no digest to catch it
  // The fixture closes the connection after 120000 of the announced 300000 bytes.
  server_.route("/tiny-chat.gguf", FixtureReply{.body = body_, .close_after = 120000});

  auto key = download();
  ASSERT_FALSE(key);
  EXPECT_EQ(error_display(key.error()), "http: the download ended before the whole file arrived");
  EXPECT_EQ(error_code(key.error()), "http");
  EXPECT_EQ(log_.types().back(), "error");
  EXPECT_EQ(log_.events().back()["message"], "http: the download ended before the whole file arrived");
  EXPECT_FALSE(fs::exists(model_file()));
  // Exactly the 120000 bytes that arrived stay in the part file.
  EXPECT_EQ(read_file(part_file()), body_.substr(0, 120000));
  EXPECT_TRUE(settings_.empty());

  server_.route("/tiny-chat.gguf", FixtureReply{.body = body_, .ranges = true});
  ASSERT_TRUE(download());
  // Index 1 is the resume's request, starting at the kept length.
  EXPECT_EQ(range_header(1), "bytes=120000-");
  EXPECT_EQ(read_file(model_file()), body_);
}

// Without an announced length or a digest, only the catalogue's size tells that the body
// ended early: such a file is not installed, and its bytes wait for a resume.
TEST_F(Download, ABodyWithoutAnnouncedLengthOrDigestThatEndsShortIsNotInstalled) {
  offer(kChatId, ModelKind::chat, body_, std::nullopt);
  // The reply has only 1000 bytes and no Content-Length header, so the closed connection looks
  // like the end of the body.
  server_.route("/tiny-chat.gguf", FixtureReply{.body = body_.substr(0, 1000), .omit_content_length = true});
  auto key = download();
  ASSERT_FALSE(key);
  EXPECT_EQ(error_display(key.error()), "http: the download ended before the whole file arrived");
  EXPECT_EQ(log_.events().front()["total"], 300000);  // the catalogue's size stands in
  EXPECT_FALSE(fs::exists(model_file()));
  EXPECT_EQ(read_file(part_file()), body_.substr(0, 1000));
}

TEST_F(Download, AnHttp10BodyClosedEarlyIsKeptAndTheNextCallResumesFromIt) {
  offer(kChatId, ModelKind::chat, body_, std::nullopt);
  // HTTP/1.0 without Content-Length ends the body by closing the connection, so a close after 10
  // bytes looks like a finished body. It is still kept as a short part file.
  server_.route("/tiny-chat.gguf", FixtureReply{.body = body_, .omit_content_length = true, .protocol = "HTTP/1.0",
                                                .close_after = 10});
  auto key = download();
  ASSERT_FALSE(key);
  EXPECT_EQ(error_display(key.error()), "http: the download ended before the whole file arrived");
  EXPECT_EQ(read_file(part_file()), body_.substr(0, 10));

  server_.route("/tiny-chat.gguf", FixtureReply{.body = body_, .ranges = true});
  ASSERT_TRUE(download());
  EXPECT_EQ(range_header(1), "bytes=10-");
  EXPECT_EQ(read_file(model_file()), body_);
}

// An endless body for a small file stops as soon as it passes the catalogue's size, and
// what it wrote goes.
TEST_F(Download, ABodyLargerThanTheCatalogueSaysIsStoppedAndLeavesNoPartFile) {
  // The catalogue size here is 1000, the length of the offered prefix.
  offer(kChatId, ModelKind::chat, body_.substr(0, 1000), std::nullopt);
  // The fixture sends 50 MiB of chunked body in 64 KiB pieces; the download must stop long before
  // all of it arrives.
  server_.route("/tiny-chat.gguf",
                FixtureReply{.body = std::string(50u << 20, 'x'), .chunked = true, .piece_bytes = 1 << 16});
  auto key = download();
  ASSERT_FALSE(key);
  EXPECT_EQ(error_display(key.error()), "http: the download is larger than the catalogue says");
  EXPECT_EQ(log_.types().back(), "error");
  // Unlike a short body, an oversized one leaves no part file to resume from.
  EXPECT_FALSE(fs::exists(part_file()));
  EXPECT_FALSE(fs::exists(model_file()));
}

// A resume answered with 206 must continue where it was asked to: another start, or none
// given, would splice the wrong bytes onto the part file.
TEST_F(Download, A206ThatDoesNotStartAtTheAskedOffsetLeavesThePartFileAlone) {
  // Each case is a 206 that does not prove it continues at 500: one starts at 0, one has no
  // Content-Range, and one has a start that is not a number.
  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> answers = {
      {"from offset 0", {{"Content-Range", "bytes 0-299999/300000"}}},
      {"without Content-Range", {}},
      {"an unparsable range", {{"Content-Range", "bytes x-299999/300000"}}},
  };
  offer(kChatId, ModelKind::chat, body_, std::nullopt);
  for (const auto& [name, headers] : answers) {
    SCOPED_TRACE(name);
    // Each pass restores the 500-byte prefix, so one case cannot feed the next.
    write_file(part_file(), body_.substr(0, 500));
    server_.route("/tiny-chat.gguf", FixtureReply{.status = 206, .body = body_, .headers = headers});
    auto key = download();
    ASSERT_FALSE(key);
    EXPECT_EQ(error_display(key.error()), "http: the server resumed at the wrong offset");
    // The last request belongs to this pass, and it asked to resume at 500.
    EXPECT_EQ(range_header(server_.requests().size() - 1), "bytes=500-");
    // The prefix is unchanged: nothing from the 206 body was appended.
    EXPECT_EQ(read_file(part_file()), body_.substr(0, 500));
    EXPECT_FALSE(fs::exists(model_file()));
  }
}

TEST_F(Download, RedirectsAreFollowed) {
  offer(kChatId, ModelKind::chat, body_, digest());
  // The catalogue now points at /moved, which answers 302 with a relative Location back to the
  // real file.
  catalog_.write()->models.back().files[0].url = server_.url("/moved");
  server_.route("/moved", FixtureReply{.status = 302, .headers = {{"Location", "/tiny-chat.gguf"}}});
  ASSERT_TRUE(download());
  EXPECT_EQ(read_file(model_file()), body_);
}

TEST_F(Download, AnErrorStatusFailsWithTheHttpError) {
  offer(kChatId, ModelKind::chat, body_, std::nullopt);
  server_.route("/tiny-chat.gguf", FixtureReply{.status = 503, .body = "later"});
  auto key = download();
  ASSERT_FALSE(key);
  EXPECT_TRUE(error_display(key.error()).starts_with("http: HTTP status 503")) << error_display(key.error());
  EXPECT_EQ(log_.types(), std::vector<std::string>{"error"});
  // An error status writes no part file, so there is nothing to resume.
  EXPECT_FALSE(fs::exists(part_file()));
  EXPECT_FALSE(fs::exists(model_file()));
}

TEST_F(Download, AnUnknownModelOrQuantIsNotFoundWithoutEvents) {
  offer(kChatId, ModelKind::chat, body_, std::nullopt);
  // The second pair names a known model with a lowercase quant, so quant lookup is case-sensitive.
  for (auto [model_id, quant] : {std::pair{"missing", "Q4_K_M"}, std::pair{"tiny-chat", "q4_k_m"}}) {
    auto key = download_model(context(), model_id, quant, log_.sink());
    ASSERT_FALSE(key);
    // For example, "not_found: missing@Q4_K_M".
    EXPECT_EQ(error_display(key.error()), std::string("not_found: ") + model_id + "@" + quant);
  }
  // Lookup failures come before any event or request.
  EXPECT_TRUE(log_.events().empty());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Download, AKeyThatCannotNameAFileFailsAsNotFoundWithAnErrorEvent) {
  offer("org/model", ModelKind::chat, body_, std::nullopt);
  // The id exists in the catalogue, but its slash cannot form a file name. Unlike an unknown id,
  // this failure sends an error event.
  auto key = download("org/model");
  ASSERT_FALSE(key);
  EXPECT_EQ(error_display(key.error()), "not_found: org/model@Q4_K_M");
  EXPECT_EQ(log_.types(), std::vector<std::string>{"error"});
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Download, AnEmbeddingModelBecomesTheEmbeddingModelOnlyWhenNoneIsSetAndStartsThePass) {
  offer(kEmbedId, ModelKind::embedding, body_, std::nullopt);
  ASSERT_TRUE(download(kEmbedId));
  // With no embedding model set, the downloaded one takes the role, and activeModel stays unset.
  EXPECT_EQ(settings_["embeddingModel"], "tiny-embed@Q4_K_M");
  EXPECT_FALSE(settings_.contains("activeModel"));
  EXPECT_EQ(embedding_passes_, 1);

  // Removing the installed file makes the second call download again instead of finding it done.
  fs::remove(model_file("tiny-embed@Q4_K_M"));
  settings_["embeddingModel"] = "other@Q8_0";
  ASSERT_TRUE(download(kEmbedId));
  EXPECT_EQ(settings_["embeddingModel"], "other@Q8_0");
  // The existing choice stays, yet the pass starts again although the setting was not changed.
  EXPECT_EQ(embedding_passes_, 2);
}

TEST_F(Download, AChatModelKeepsAnActiveModelAlreadyChosen) {
  offer(kChatId, ModelKind::chat, body_, std::nullopt);
  settings_["activeModel"] = "chosen@Q8_0";
  ASSERT_TRUE(download());
  EXPECT_EQ(settings_["activeModel"], "chosen@Q8_0");
  EXPECT_EQ(embedding_passes_, 0);
}

TEST_F(Download, AFailedSettingWriteFailsTheCommandAfterInstallingWithoutDone) {
  offer(kEmbedId, ModelKind::embedding, body_, std::nullopt);
  // Every settings write now fails with database_busy.
  failing_write_ = true;
  auto key = download(kEmbedId);
  ASSERT_FALSE(key);
  EXPECT_EQ(error_display(key.error()), "database_busy: the database is being restored");
  // There is no digest, so no verifying event. There is also no done: the file is installed, then
  // the write fails, and the embedding pass never starts.
  EXPECT_EQ(log_.types(), (std::vector<std::string>{"progress", "progress", "progress"}));
  EXPECT_TRUE(fs::exists(model_file("tiny-embed@Q4_K_M")));
  EXPECT_EQ(embedding_passes_, 0);
}

TEST_F(Download, APartFileThatCannotBeOpenedFailsWithTheIoError) {
  offer(kChatId, ModelKind::chat, body_, std::nullopt);
  fs::create_directory(part_file());  // a directory where the part file would be
  auto key = download();
  ASSERT_FALSE(key);
  EXPECT_EQ(error_code(key.error()), "io");
  EXPECT_EQ(log_.types().back(), "error");
  // The displayed message starts with the io code.
  EXPECT_TRUE(error_display(key.error()).starts_with("io: ")) << error_display(key.error());
}

// A link where the part file would be is never written through, not even a dangling one.
TEST_F(Download, APartFileThatIsALinkIsNotWrittenThrough) {
  offer(kChatId, ModelKind::chat, body_, std::nullopt);
  const fs::path elsewhere = dir_.path() / "elsewhere";
  // The link points at a path that does not exist, so writing through it would create elsewhere.
  fs::create_symlink(elsewhere, part_file());
  auto key = download();
  ASSERT_FALSE(key);
  EXPECT_EQ(error_code(key.error()), "io");
  // elsewhere still does not exist, so the dangling link was not followed.
  EXPECT_FALSE(fs::exists(elsewhere));
}

}  // namespace
}  // namespace orvek::models
