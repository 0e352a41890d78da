// The special tokens and the chat template of a GGUF vocabulary, read from the tiny test
// model and from metadata written byte by byte, and the bounds that keep an untrusted file
// from stalling the reader or making it allocate what the file merely claims.
#include "models/vocabulary/gguf_vocabulary.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/gguf_writer.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"

namespace orvek::test {
namespace {

using models::gguf_vocabulary;
using models::read_gguf_vocabulary;
using models::SpecialToken;
using Strings = std::vector<std::string>;
using Tokens = std::vector<SpecialToken>;

// This is one more token than 2^21, that is 2,097,153.
constexpr std::size_t kTooManyTokens = (std::size_t{1} << 21) + 1;

// Builds the token table pair, keyed as the reader expects, with a string array as its value.
std::string tokens_pair(const Strings& tokens) {
  return gguf_pair("tokenizer.ggml.tokens", GgufType::array, gguf_string_array(tokens));
}
// Builds the matching token type pair as an int32 array, one entry per token.
std::string types_pair(const std::vector<std::int32_t>& types) {
  return gguf_pair("tokenizer.ggml.token_type", GgufType::array, gguf_int32_array(types));
}

TEST(GgufVocabulary, TheTinyModelsVocabularyHasItsUnknownAndSentenceMarksAndItsTemplate) {
  // The llama SentencePiece vocabulary, with the ChatML template the generator adds.
  const auto vocabulary = read_gguf_vocabulary(tiny_model(TinyModel::chat));
  ASSERT_TRUE(vocabulary.has_value()) << error_debug(vocabulary.error());
  // Both sentence marks have type 3, and the unknown mark has type 2.
  EXPECT_EQ(vocabulary->special_tokens, (Tokens{{"<unk>", 2}, {"<s>", 3}, {"</s>", 3}}));
  EXPECT_TRUE(vocabulary->chat_template.starts_with("{% for message in messages %}")) << vocabulary->chat_template;
}

TEST(GgufVocabulary, KeepsUnknownControlAndUserDefinedTokensInVocabularyOrder) {
  // Types: 1 normal, 2 unknown, 3 control, 4 user-defined, 5 unused, 6 byte.
  const std::string file = gguf_with_vocabulary({"<unk>", "<|endoftext|>", "hello", "<tool_call>", "<0x0A>", "<eos>",
                                                 "<unused0>", "</s><s>"},
                                                {2, 3, 1, 4, 6, 3, 5, 4}, "{{ '<tool_call>' }}");
  // gguf_vocabulary parses bytes held in memory, while read_gguf_vocabulary opens a path.
  const auto vocabulary = gguf_vocabulary(file);
  ASSERT_TRUE(vocabulary.has_value()) << error_debug(vocabulary.error());
  // Only types 2, 3 and 4 are kept, at indices 0, 1, 3, 5 and 7. The normal, byte and unused
  // tokens are dropped.
  EXPECT_EQ(vocabulary->special_tokens,
            (Tokens{{"<unk>", 2}, {"<|endoftext|>", 3}, {"<tool_call>", 4}, {"<eos>", 3}, {"</s><s>", 4}}));
  EXPECT_EQ(vocabulary->chat_template, "{{ '<tool_call>' }}");

  // The tables and the template may come in any order, after keys of every kind; version 2
  // reads alike; a file without a template has the empty one.
  const std::string reordered =
      gguf_header(7, 2) + gguf_pair("a.flag", GgufType::boolean, std::string(1, '\1')) +
      gguf_pair("a.byte", GgufType::uint8, std::string(1, '\7')) +
      gguf_pair("tokenizer.chat_template", GgufType::string, gguf_string("[|Human|]")) +
      gguf_pair("a.numbers", GgufType::array, gguf_int32_array({1, 2, 3})) + types_pair({1, 3}) +
      gguf_pair("a.name", GgufType::string, gguf_string("x")) + tokens_pair({"a", "<|im_end|>"});
  // The header promises seven pairs, and seven follow: boolean, uint8, string and int32-array keys
  // come before and between the two tables.
  const auto read = gguf_vocabulary(reordered);
  ASSERT_TRUE(read.has_value()) << error_debug(read.error());
  EXPECT_EQ(read->special_tokens, (Tokens{{"<|im_end|>", 3}}));
  EXPECT_EQ(read->chat_template, "[|Human|]");
  // With no template key, the template comes back as the empty string rather than as an error.
  const auto without = gguf_vocabulary(gguf_with_vocabulary({"<s>"}, {3}));
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(without->chat_template, "");
}

TEST(GgufVocabulary, RefusesMalformedMetadata) {
  const std::string good_tail = tokens_pair({"a", "<s>"}) + types_pair({1, 3});
  // A length of UINT64_MAX claims far more bytes than any of these buffers hold; the reader must
  // refuse it rather than reserve that much or read past the end.
  const std::string huge = gguf_u64(UINT64_MAX);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each case breaks one thing in an otherwise readable file. For the count case, each of the
  // 2,097,153 tokens is an 8-byte zero length, so the file really holds them all (16,777,224
  // bytes) and is refused for its count alone. The 5000-character token and the template of
  // 1,048,577 characters, one byte over 1 MiB, likewise exceed their caps.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"other magic", "GGML" + gguf_header(2).substr(4) + good_tail},
      {"version 1", gguf_header(2, 1) + good_tail},
      {"version 4", gguf_header(2, 4) + good_tail},
      {"big-endian version", gguf_header(2, 0x03000000) + good_tail},
      {"too many keys", gguf_header(UINT64_MAX) + good_tail},
      {"no tables", gguf_header(1) + gguf_pair("general.name", GgufType::string, gguf_string("x"))},
      {"no types", gguf_header(1) + tokens_pair({"<s>"})},
      {"tables of other lengths", gguf_header(2) + tokens_pair({"a", "<s>"}) + types_pair({3})},
      {"tokens not an array", gguf_header(2) + gguf_pair("tokenizer.ggml.tokens", GgufType::string, gguf_string("x")) +
                                  types_pair({3})},
      {"types not int32", gguf_header(2) + tokens_pair({"<s>"}) +
                              gguf_pair("tokenizer.ggml.token_type", GgufType::array, gguf_string_array({"3"}))},
      {"nested array", gguf_header(3) +
                           gguf_pair("a.nested", GgufType::array,
                                     gguf_u32(static_cast<std::uint32_t>(GgufType::array)) + gguf_u64(0)) +
                           good_tail},
      {"unknown value type", gguf_header(3) + gguf_string("a.odd") + gguf_u32(13) + gguf_u32(0) + good_tail},
      {"key longer than the file", gguf_header(2) + huge + good_tail},
      {"string longer than the file",
       gguf_header(3) + gguf_string("a.name") + gguf_u32(static_cast<std::uint32_t>(GgufType::string)) + huge +
           good_tail},
      {"array longer than the file", gguf_header(3) + gguf_string("a.list") +
                                         gguf_u32(static_cast<std::uint32_t>(GgufType::array)) +
                                         gguf_u32(static_cast<std::uint32_t>(GgufType::uint64)) + huge + good_tail},
      {"string array longer than the file", gguf_header(3) + gguf_string("a.words") +
                                                gguf_u32(static_cast<std::uint32_t>(GgufType::array)) +
                                                gguf_u32(static_cast<std::uint32_t>(GgufType::string)) +
                                                gguf_u64(1000) + gguf_string("x") + good_tail},
      // As many empty tokens as the file holds, more than any vocabulary has.
      {"token count beyond any vocabulary",
       gguf_header(2) + gguf_string("tokenizer.ggml.tokens") + gguf_u32(static_cast<std::uint32_t>(GgufType::array)) +
           gguf_u32(static_cast<std::uint32_t>(GgufType::string)) + gguf_u64(kTooManyTokens) +
           std::string(kTooManyTokens * 8, '\0')},
      {"token longer than any token", gguf_header(2) + tokens_pair({std::string(5000, 'x')}) + types_pair({3})},
      {"template not a string",
       gguf_header(3) + gguf_pair("tokenizer.chat_template", GgufType::uint8, std::string(1, '\1')) + good_tail},
      {"template longer than any template",
       gguf_header(3) +
           gguf_pair("tokenizer.chat_template", GgufType::string, gguf_string(std::string((1 << 20) + 1, 'x'))) +
           good_tail},
  };
  // Each refusal is tagged with its case name, so a failing case can be found.
  for (const Case& c : cases) EXPECT_FALSE(gguf_vocabulary(c.bytes).has_value()) << c.name;
  // Cut anywhere before its end, a good file is refused, never read past what is there.
  const std::string whole = gguf_header(2) + good_tail;
  ASSERT_TRUE(gguf_vocabulary(whole).has_value());
  // Every prefix, from 0 bytes to one short of whole, is tried, so every field is cut off at each
  // of its bytes.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    EXPECT_FALSE(gguf_vocabulary(whole.substr(0, size)).has_value()) << size;
  }
}

TEST(GgufVocabulary, ReadsOnlyTheFirst64MiBOfAFile) {
  // A sparse file: a 70 MiB array of bytes comes first, the tables after it. The same
  // array 10 MiB long leaves them within reach.
  TempDir dir;
  // Only the head and the tail are written, leaving the padding as an unwritten hole, so even 70
  // MiB costs little disk.
  const auto write_sparse = [&](const std::string& name, std::uint64_t padding) {
    const std::string head = gguf_header(3) + gguf_string("a.blob") +
                             gguf_u32(static_cast<std::uint32_t>(GgufType::array)) +
                             gguf_u32(static_cast<std::uint32_t>(GgufType::uint8)) + gguf_u64(padding);
    const std::string tail = tokens_pair({"a", "</s>"}) + types_pair({1, 3});
    const auto path = dir.path() / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(head.size() + padding)),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
    return path;
  };
  // 10 << 20 is 10 MiB of padding, which leaves the tables inside the first 64 MiB. With 70 << 20
  // they lie beyond it, and the file is refused.
  const auto near = read_gguf_vocabulary(write_sparse("near.gguf", std::uint64_t{10} << 20));
  ASSERT_TRUE(near.has_value()) << error_debug(near.error());
  EXPECT_EQ(near->special_tokens, (Tokens{{"</s>", 3}}));
  EXPECT_FALSE(read_gguf_vocabulary(write_sparse("far.gguf", std::uint64_t{70} << 20)).has_value());
}

TEST(GgufVocabulary, RefusesWhatIsNotARegularFileWithoutWaiting) {
  TempDir dir;
  const auto fifo = dir.path() / "model.gguf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A blocking open of a FIFO with no writer would never return, so the refusal has to come
  // without opening for read in the usual way.
  const auto from_fifo = read_gguf_vocabulary(fifo);  // no writer: a blocking open would never return
  ASSERT_FALSE(from_fifo.has_value());
  EXPECT_EQ(error_display(from_fifo.error()), "io: not a regular file: Invalid argument");
  // A directory and a missing path are refused as well.
  EXPECT_FALSE(read_gguf_vocabulary(dir.path()).has_value());
  EXPECT_FALSE(read_gguf_vocabulary(dir.path() / "missing.gguf").has_value());

  // A link counts as what it leads to.
  write_file(dir.path() / "real.gguf", gguf_with_vocabulary({"<s>"}, {3}));
  // The link is followed, and the file it leads to is read normally.
  std::filesystem::create_symlink(dir.path() / "real.gguf", dir.path() / "link.gguf");
  const auto through_link = read_gguf_vocabulary(dir.path() / "link.gguf");
  ASSERT_TRUE(through_link.has_value());
  EXPECT_EQ(through_link->special_tokens, (Tokens{{"<s>", 3}}));
}

}  // namespace
}  // namespace orvek::test
