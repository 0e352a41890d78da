// The knowledge commands through the command table on a profile set up by the real setup
// (run under scripts/run-tests for the keyring), with a page stand-in that records what a
// call delivers: its channel's envelopes and its answer, in arrival order.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/invoke_handler.hpp"
#include "commands/chat/chat_fixture.hpp"
#include "rag/pdf_text.hpp"
#include "support/files.hpp"
#include "support/pdf_writer.hpp"
#include "support/temp_dir.hpp"

namespace orvek::test {

class PageRecord : public shell::ChannelSink, public shell::Responder {
 public:
  bool deliver(std::uint64_t, nlohmann::ordered_json envelope) override {
    add({{"envelope", std::move(envelope)}});
    return true;
  }
  void resolve(nlohmann::ordered_json result) override { add({{"ok", std::move(result)}}, true); }
  void reject(nlohmann::ordered_json error) override { add({{"err", std::move(error)}}, true); }

  // {"ok": result} or {"err": error} once the call has answered; null after two minutes.
  nlohmann::json answer() {
    std::unique_lock hold(mutex_);
    if (!changed_.wait_for(hold, std::chrono::minutes(2), [this] { return answered_; })) return nullptr;
    return entries_.back();
  }
  // Everything delivered, in order: {"envelope": …} entries, then the answer; keys in the
  // order they were sent.
  std::vector<nlohmann::ordered_json> ordered_entries() {
    std::lock_guard hold(mutex_);
    return entries_;
  }
  std::vector<nlohmann::json> entries() {
    std::vector<nlohmann::json> entries;
    for (const auto& entry : ordered_entries()) entries.emplace_back(entry);
    return entries;
  }
  // The channel's messages, in order.
  std::vector<nlohmann::json> messages() {
    std::vector<nlohmann::json> messages;
    for (const auto& entry : entries()) {
      if (entry.contains("envelope") && entry["envelope"].contains("message")) {
        messages.push_back(entry["envelope"]["message"]);
      }
    }
    return messages;
  }

 private:
  void add(nlohmann::ordered_json entry, bool answer = false) {
    std::lock_guard hold(mutex_);
    entries_.push_back(std::move(entry));
    answered_ = answered_ || answer;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::ordered_json> entries_;
  bool answered_ = false;
};

class KnowledgeCommands : public ChatCommands {
 protected:
  // Starts a command that takes the channel `onEvent`; the record fills as it runs.
  std::shared_ptr<PageRecord> start(const std::string& command, nlohmann::json arguments) {
    auto page = std::make_shared<PageRecord>();
    arguments["onEvent"] = "__CHANNEL__:1";
    shell::Invocation invocation{command, std::move(arguments), page, page};
    auto handler = invoke_handler([held = state] { return held; });
    EXPECT_TRUE(handler(invocation)) << command;
    return page;
  }

  // add_documents of `paths` for `owner` ({"assistantId": …} and/or {"conversationId": …}).
  std::shared_ptr<PageRecord> add(const std::vector<std::filesystem::path>& paths, nlohmann::json owner) {
    nlohmann::json arguments = std::move(owner);
    arguments["paths"] = nlohmann::json::array();
    for (const auto& path : paths) arguments["paths"].push_back(path.string());
    return start("add_documents", std::move(arguments));
  }

  nlohmann::json list(nlohmann::json scope = {{"kind", "all"}}) { return ok("list_documents", {{"scope", scope}}); }

  std::filesystem::path file(const std::string& name, const std::string& bytes) {
    write_file(files.path() / name, bytes);
    return files.path() / name;
  }

  // A named pipe that nothing writes to.
  std::filesystem::path pipe(const std::string& name) {
    const auto path = files.path() / name;
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
  }

  // A PDF whose import waits in its reader until release_held_pdf: imports from now on
  // read PDFs through a stand-in that waits on a named pipe, then runs the real reader.
  std::filesystem::path held_pdf(const std::string& name) {
    const auto hold = pipe("hold");
    const auto reader = files.path() / "held-reader";
    write_file(reader, "#!/bin/sh\nread go < '" + hold.string() + "'\nexec '" +
                           rag::default_pdf_reader().program.string() + "' \"$@\"\n");
    EXPECT_EQ(::chmod(reader.c_str(), 0700), 0);
    state->extraction.pdf_reader.program = reader;
    return file(name, make_pdf({{{PdfLine::Font::helvetica, "Text read once the hold is released."}}}));
  }
  // Lets the reader of held_pdf go on, once it waits.
  void release_held_pdf() {
    const auto hold = files.path() / "hold";
    for (int attempt = 0; attempt < 6000; ++attempt) {
      const int fd = ::open(hold.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        EXPECT_EQ(::write(fd, "go\n", 3), 3);
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no reader waits on " << hold;
  }

  // The listed documents once there are `count` of them (an import in progress adds them).
  nlohmann::json wait_for_documents(std::size_t count) {
    for (int attempt = 0; attempt < 6000; ++attempt) {
      auto listed = list();
      if (listed.size() >= count) return listed;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "fewer than " << count << " documents";
    return nlohmann::json::array();
  }

  TempDir files;
};

}  // namespace orvek::test
