// Hybrid retrieval on a large library, in one run: a keyed SQLCipher database with the
// program's schema and sqlite-vec, 100,000 chunks in 1,000 documents, each about 1,000
// Arabic-script characters drawn from a Zipf vocabulary, with their real index text and
// 384-wide unit vectors; the question vectors come from a stand-in provider.
// hybrid_retrieve over 50 questions of 2 to 6 words (after one warm-up round) is timed
// against the floor on the same connection: FTS5 alone (MATCH, bm25, LIMIT 20, over the
// whole index) plus a scan of the scope's (id, embedding) rows with the cosine and the
// top 20 taken in C++. Targets: 10 documents (1,000 chunks) in scope, median under 50 ms
// and at most 2x the floor; all 100,000 in scope, at most 2x the floor. Also printed: the
// keyword statement without its `+rowid` on the 10-document scope, for three questions.
//
//   build/bench/retrieval
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "db/database_key.hpp"
#include "db/open_database.hpp"
#include "db/repo/document_repository.hpp"
#include "db/repo/settings_repository.hpp"
#include "db/statement.hpp"
#include "providers/local_provider.hpp"
#include "rag/embedding/embedding_index.hpp"
#include "rag/index_normalise.hpp"
#include "rag/retrieval/hybrid_retrieve.hpp"
#include "rag/retrieval/keyword_query.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include "fail.hpp"
#include "timing.hpp"

namespace {

namespace fs = std::filesystem;

// 1,000 documents of 100 chunks each make the 100,000 chunks, with ids doc-0000 to doc-0999.
constexpr int kDocuments = 1000;
constexpr int kChunksPerDocument = 100;
// Every stored embedding and every question vector has this many floats, so cosine_distance
// compares spans of equal length.
constexpr std::size_t kWidth = 384;
// The number of distinct words, and also the number of entries in the cumulative Zipf table.
constexpr std::size_t kVocabulary = 30000;
constexpr int kQuestions = 50;
// One key serves three uses: it is stored in the embedding index setting, it names the .gguf file
// in the models directory, and it is passed to the embed call of the floor.
constexpr const char* kModelKey = "bench-embed@Q8_0";

// Ends the run through fail, labelled with what, on any failed step.
void check(const orvek::Status& done, std::string_view what) {
  if (!done) fail(what, done.error());
}

// Words of three to eight Arabic letters; the vocabulary is drawn by Zipf's law.
class Vocabulary {
 public:
  explicit Vocabulary(std::mt19937_64& random) {
    std::uniform_int_distribution<int> letter(0x0628, 0x064A);
    std::uniform_int_distribution<int> length(3, 8);
    for (std::size_t i = 0; i < kVocabulary; ++i) {
      std::string word;
      for (int n = length(random); n > 0; --n) {
        int c = letter(random);
        if (c > 0x063A && c < 0x0641) c = 0x0627;  // the unassigned and tatweel block: alef
        orvek::append_utf8(word, static_cast<char32_t>(c));
      }
      words_.push_back(std::move(word));
    }
    // cumulative_[r-1] holds the sum of 1/k^1.07 for k from 1 to r. Rank 1 weighs 1 and rank 2
    // about 0.476, so the first word is drawn about twice as often as the second.
    double total = 0;
    for (std::size_t rank = 1; rank <= kVocabulary; ++rank) {
      total += 1.0 / std::pow(static_cast<double>(rank), 1.07);
      cumulative_.push_back(total);
    }
  }
  // Draws a value in [0, total) and takes the first cumulative entry not below it, so each rank is
  // picked in proportion to its weight. For example, 0.3 picks index 0, and 1.2 picks index 1,
  // whose entry is about 1.476.
  const std::string& draw(std::mt19937_64& random) const {
    std::uniform_real_distribution<double> at(0, cumulative_.back());
    const auto found = std::ranges::lower_bound(cumulative_, at(random));
    return words_[static_cast<std::size_t>(found - cumulative_.begin())];
  }
  // A word of middling frequency, as questions use.
  const std::string& middling(std::mt19937_64& random) const {
    // Picks uniformly among indexes 50 to 5000 inclusive, ignoring the Zipf weights.
    std::uniform_int_distribution<std::size_t> rank(50, 5000);
    return words_[rank(random)];
  }

 private:
  std::vector<std::string> words_;
  std::vector<double> cumulative_;
};

// Draws 384 standard-normal components and divides them by their Euclidean norm, summed in double.
// The result is a random direction of length 1.
std::vector<float> unit_vector(std::mt19937_64& random) {
  std::normal_distribution<float> component;
  std::vector<float> vector(kWidth);
  double norm = 0;
  for (float& x : vector) {
    x = component(random);
    norm += static_cast<double>(x) * x;
  }
  for (float& x : vector) x = static_cast<float>(x / std::sqrt(norm));
  return vector;
}

// The stand-in for the embedding engine: a unit vector seeded by the text.
class QueryVectors final : public orvek::providers::Provider {
 public:
  // Registered under "local" as the default provider, so the embedding calls of retrieval reach
  // this class.
  std::string_view provider_name() const override { return "local"; }
  bool provider_prepare(std::string_view) override { return false; }
  orvek::Result<orvek::providers::ChatOutcome> provider_chat(const orvek::providers::ChatRequest&,
                                                             const orvek::providers::DeltaSink&,
                                                             std::stop_token) override {
    // Chat always fails; only embedding is served.
    return std::unexpected(orvek::message_error("not a chat model"));
  }
  orvek::Result<orvek::providers::Embeddings> provider_embed(std::string_view,
                                                             std::span<const std::string> texts) override {
    orvek::providers::Embeddings vectors;
    for (const std::string& text : texts) {
      // Each text seeds its own generator with std::hash. The same text therefore yields the same
      // vector every time within one run.
      std::mt19937_64 random(std::hash<std::string>{}(text));
      vectors.push_back(unit_vector(random));
    }
    return vectors;
  }
};

void build_library(sqlite3* connection, const Vocabulary& vocabulary, std::mt19937_64& random) {
  // One transaction wraps all 100,000 inserts. The three statements are prepared once and reset
  // before each use.
  check(orvek::db::execute_batch(connection, "BEGIN"), "begin");
  auto document = orvek::db::Statement::prepare(
      connection, "INSERT INTO documents (id, name, path, mime, assistant_id, status, created_at) "
                  "VALUES (?1, ?1, ?1, 'text/plain', 'docs', 'ready', 1)");
  auto chunk = orvek::db::Statement::prepare(
      connection, "INSERT INTO chunks (document_id, ord, page, content, embedding) VALUES (?1, ?2, NULL, ?3, ?4)");
  auto keyword = orvek::db::Statement::prepare(connection, "INSERT INTO chunks_fts (rowid, content_norm) VALUES (?1, ?2)");
  if (!document || !chunk || !keyword) std::exit(1);
  for (int d = 0; d < kDocuments; ++d) {
    const std::string id = fmt::format("doc-{:04}", d);
    check(document->reset(), "reset");
    check(document->bind_text(1, id), "bind");
    // ?1 is bound once and fills id, name and path alike.
    check(document->run(), "document");
    for (int c = 0; c < kChunksPerDocument; ++c) {
      // Words are appended until the chunk holds at least 1,000 characters as count_chars counts
      // them, so a chunk can run slightly over.
      std::string content;
      while (orvek::count_chars(content) < 1000) content += vocabulary.draw(random) + " ";
      const auto blob = orvek::db::embedding_to_blob(unit_vector(random));
      // Each step runs only if the one before succeeded, so a single check reports the first
      // failure.
      orvek::Status done = chunk->reset();
      if (done) done = chunk->bind_text(1, id);
      if (done) done = chunk->bind_int(2, c);
      if (done) done = chunk->bind_text(3, content);
      if (done) done = chunk->bind_blob(4, blob);
      if (done) done = chunk->run();
      if (done) done = keyword->reset();
      // The chunks_fts row takes the rowid of the chunk just inserted. It must be read before any
      // other insert on this connection.
      if (done) done = keyword->bind_int(1, sqlite3_last_insert_rowid(connection));
      // The keyword index stores index_text of the content, the text the program itself indexes.
      if (done) done = keyword->bind_text(2, orvek::rag::index_text(content));
      if (done) done = keyword->run();
      check(done, "chunk");
    }
  }
  check(orvek::db::execute_batch(connection, "COMMIT"), "commit");
}

struct Timing {
  double median = 0;
  double p95 = 0;
};

// Sorts its own copy and takes the sample at index floor(q·n), clamped to n−1. With 50 samples the
// median is index 25 and p95 is index 47.
Timing timing_of(std::vector<double> seconds) {
  std::ranges::sort(seconds);
  const auto at = [&](double q) { return seconds[std::min(seconds.size() - 1, static_cast<std::size_t>(q * seconds.size()))]; };
  return {at(0.5), at(0.95)};
}

float cosine_distance(std::span<const float> a, std::span<const float> b) {
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += static_cast<double>(a[i]) * b[i];
    na += static_cast<double>(a[i]) * a[i];
    nb += static_cast<double>(b[i]) * b[i];
  }
  // Returns 1 minus the cosine of the angle: 0 for the same direction and 2 for opposite ones. The
  // loop runs over a.size(), so b must be at least as long.
  return static_cast<float>(1.0 - dot / std::sqrt(na * nb));
}

// FTS5 over the whole index, then the scope's vectors scanned with the cosine in C++.
void floor_query(sqlite3* connection, const std::string& keywords, const std::string& scope,
                 const std::vector<float>& question) {
  // The statement is prepared inside the timed region, and it searches the whole index with no
  // scope restriction.
  auto fts = orvek::db::Statement::prepare(
      connection, "SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH ?1 ORDER BY bm25(chunks_fts) LIMIT 20");
  if (!fts || !fts->bind_text(1, keywords)) std::exit(1);
  std::vector<std::int64_t> ids;
  while (fts->step().value_or(false)) ids.push_back(fts->column_int(0));
  auto scan = orvek::db::Statement::prepare(
      connection, "SELECT id, embedding FROM chunks WHERE document_id IN (SELECT value FROM json_each(?1))");
  if (!scan || !scan->bind_text(1, scope)) std::exit(1);
  std::vector<std::pair<float, std::int64_t>> nearest;
  while (scan->step().value_or(false)) {
    const auto vector = orvek::db::embedding_from_blob(scan->column_blob(1));
    nearest.emplace_back(cosine_distance(vector, question), scan->column_int(0));
  }
  const std::size_t top = std::min<std::size_t>(20, nearest.size());
  // Puts the 20 smallest distances first, with ties ordered by chunk id.
  std::ranges::partial_sort(nearest, nearest.begin() + static_cast<std::ptrdiff_t>(top));
  if (ids.size() + top > 1000000) std::exit(1);  // keeps the work from being optimised away
}

struct Comparison {
  Timing ours;
  Timing floor;
};

// Runs every question twice but keeps only the second round. Within a question, hybrid_retrieve
// and the floor are timed back to back. An error or an empty result from hybrid_retrieve ends the
// run.
Comparison compare(const orvek::rag::KnowledgeServices& services, sqlite3* connection, QueryVectors& vectors,
                   const std::vector<std::string>& questions, const std::vector<std::string>& document_ids) {
  // For example, ["doc-0007","doc-0107",…].
  const std::string scope = nlohmann::json(document_ids).dump();
  std::vector<double> ours;
  std::vector<double> floor;
  for (int round = 0; round < 2; ++round) {  // the first round warms the caches
    for (const std::string& question : questions) {
      auto start = Clock::now();
      auto found = orvek::rag::hybrid_retrieve(services, question, document_ids, 4);
      const double took = seconds_since(start);
      if (!found || found->empty()) fail("hybrid_retrieve", found ? orvek::message_error("nothing found") : found.error());
      // The MATCH text and the question vector are both made outside the floor's timed region. The
      // floor time therefore leaves out query building and embedding, while the time of
      // hybrid_retrieve includes whatever it does for these.
      const std::string keywords = orvek::rag::keyword_query(question);
      const auto question_vector = vectors.provider_embed(kModelKey, std::span(&question, 1)).value().front();
      start = Clock::now();
      floor_query(connection, keywords, scope, question_vector);
      const double floor_took = seconds_since(start);
      if (round == 1) {
        ours.push_back(took);
        floor.push_back(floor_took);
      }
    }
  }
  return {timing_of(ours), timing_of(floor)};
}

}  // namespace

int main() {
  orvek::test::TempDir dir;
  // A fixed seed gives the same library and the same questions on every run.
  std::mt19937_64 random(20240601);
  const Vocabulary vocabulary(random);

  std::array<unsigned char, orvek::db::kDatabaseKeySize> key{};
  key.fill(0x6b);
  auto connection = orvek::db::open_encrypted_database(dir.path() / "orvekchat.db",
                                                       orvek::db::DatabaseKey::from_bytes(key), ORVEK_BUILD_DIR);
  if (!connection) fail("open", connection.error());
  sqlite3* db = connection->get();
  auto start = Clock::now();
  build_library(db, vocabulary, random);
  check(orvek::db::upsert_setting(db, orvek::rag::kEmbeddingIndexModelSetting, kModelKey), "setting");
  // The file size is divided by 2^20 to give MiB.
  fmt::print("library: {} chunks in {} documents, built in {:.1f} s, {:.0f} MiB\n", kDocuments * kChunksPerDocument,
             kDocuments, seconds_since(start),
             static_cast<double>(fs::file_size(dir.path() / "orvekchat.db")) / (1 << 20));

  // The connection moves into the slot. From here on it is reached through lock_database_slot.
  orvek::db::DatabaseSlot slot(orvek::db::SlotContents{std::move(*connection), false});
  orvek::models::CatalogSlot catalog;
  orvek::models::CatalogModel model;
  model.id = "bench-embed";
  model.kind = orvek::models::ModelKind::embedding;
  // The catalog lists the embedding model with its query prefix, under the id the model key starts
  // with.
  model.query_prefix = "query: ";
  catalog.write()->models.push_back(model);
  fs::create_directories(dir.path() / "models");
  // Writes a small file named after kModelKey into the models directory that the engine below is
  // given.
  orvek::test::write_file(dir.path() / "models" / (std::string(kModelKey) + ".gguf"), "stand-in");
  orvek::models::LocalEngine engine(nullptr, dir.path() / "models", std::nullopt);
  auto vectors = std::make_shared<QueryVectors>();
  orvek::providers::ProviderRegistry registry;
  registry.providers.emplace("local", vectors);
  registry.default_provider = "local";
  orvek::rag::SkippedChunks skipped;
  const orvek::rag::KnowledgeServices services{
      .database = slot, .catalog = catalog, .engine = engine, .providers = registry, .skipped_chunks = skipped};

  std::vector<std::string> questions;
  std::uniform_int_distribution<int> terms(2, 6);
  // Each question has 2 to 6 middling words, each followed by a space.
  for (int q = 0; q < kQuestions; ++q) {
    std::string question;
    for (int t = terms(random); t > 0; --t) question += vocabulary.middling(random) + " ";
    questions.push_back(question);
  }
  std::vector<std::string> ten;
  std::vector<std::string> all;
  for (int d = 0; d < kDocuments; ++d) {
    all.push_back(fmt::format("doc-{:04}", d));
    // Keeps doc-0007, doc-0107 up to doc-0907: 10 documents with 1,000 chunks in all.
    if (d % 100 == 7) ten.push_back(all.back());
  }

  // Seconds are printed as milliseconds. The ratio is ours over the floor; for example, 30 ms over
  // 20 ms prints 1.50.
  const auto print = [](const char* scope, const Comparison& c, const char* target) {
    fmt::print("{}: hybrid_retrieve median {:.1f} ms, p95 {:.1f} ms; floor median {:.1f} ms, p95 {:.1f} ms; "
               "ratio of medians {:.2f} ({})\n",
               scope, c.ours.median * 1e3, c.ours.p95 * 1e3, c.floor.median * 1e3, c.floor.p95 * 1e3,
               c.ours.median / c.floor.median, target);
  };
  sqlite3* shared = orvek::db::lock_database_slot(slot)->connection();  // one thread: nothing else holds it
  print("10 documents in scope", compare(services, shared, *vectors, questions, ten),
        "target: median under 50 ms, ratio at most 2");
  print("all 100,000 chunks in scope", compare(services, shared, *vectors, questions, all), "target: ratio at most 2");

  // The same 10-document scope, as a JSON array.
  const std::string scope = nlohmann::json(ten).dump();
  for (int q = 0; q < 3; ++q) {
    // This statement restricts the search to the scope inside the FTS query, with a plain rowid.
    // It runs for the first three questions only and counts the rows it returns.
    auto unchanged = orvek::db::Statement::prepare(
        shared,
        "SELECT rowid FROM chunks_fts\n"
        "         WHERE chunks_fts MATCH ?1\n"
        "           AND rowid IN (SELECT id FROM chunks WHERE document_id IN (SELECT value FROM json_each(?2)))\n"
        "         ORDER BY bm25(chunks_fts) LIMIT ?3");
    if (!unchanged || !unchanged->bind_text(1, orvek::rag::keyword_query(questions[q])) ||
        !unchanged->bind_text(2, scope) || !unchanged->bind_int(3, 20)) {
      std::exit(1);
    }
    // The timer starts after prepare and binding, so only the stepping is measured.
    start = Clock::now();
    int rows = 0;
    while (unchanged->step().value_or(false)) ++rows;
    fmt::print("keyword statement without +rowid, 10 documents, question {}: {:.2f} s ({} rows)\n", q + 1,
               seconds_since(start), rows);
  }
  return 0;
}
