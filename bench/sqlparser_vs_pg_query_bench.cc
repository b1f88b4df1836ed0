// Our SQL parser beside PostgreSQL's own grammar (libpg_query's raw parse)
// on the same texts in the same process, so the ratio holds whatever the
// machine's load. Only texts both parsers accept are timed.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "sqlparser/corpus.h"  // tests/sqlparser/corpus.h
#include "sqlparser/parser.h"

// libpg_query's raw parse is declared in a header that needs the server's
// own headers; the few entry points used here are plain C.
extern "C" {
struct PgQueryError;
struct PgQueryRawParseOutcome {
  void* tree;
  char* stderr_buffer;
  PgQueryError* error;
};
PgQueryRawParseOutcome pg_query_raw_parse(const char* input);
void* pg_query_enter_memory_context();
void pg_query_exit_memory_context(void* ctx);
void pg_query_free_error(PgQueryError* error);
}

namespace quayside::sqlparser {
namespace {

bool pg_parses(const std::string& sql) {
  void* ctx = pg_query_enter_memory_context();
  PgQueryRawParseOutcome out = pg_query_raw_parse(sql.c_str());
  const bool ok = out.error == nullptr;
  if (out.error != nullptr) pg_query_free_error(out.error);
  pg_query_exit_memory_context(ctx);  // frees the tree and the captured stderr
  return ok;
}

// The corpus texts both parsers accept, repeated to a size that makes one
// pass long enough to time on its own.
const std::vector<std::string>& shared_texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (const auto& q : testing::bi_query_corpus()) {
      if (Parser::parse_sql(postgres_dialect(), q).ok() && pg_parses(q)) out.push_back(q);
    }
    return out;
  }();
  return texts;
}

size_t shared_bytes() {
  size_t n = 0;
  for (const auto& q : shared_texts()) n += q.size();
  return n;
}

void parse_ours() {
  for (const auto& q : shared_texts()) {
    auto stmts = Parser::parse_sql(postgres_dialect(), q);
    benchmark::DoNotOptimize(stmts);
  }
}

// The memory context is entered once per text, as a caller parsing one
// query at a time would; leaving it frees the tree, which our parser also
// pays for when its result is destroyed.
void parse_pg() {
  for (const auto& q : shared_texts()) {
    void* ctx = pg_query_enter_memory_context();
    PgQueryRawParseOutcome out = pg_query_raw_parse(q.c_str());
    benchmark::DoNotOptimize(out.tree);
    if (out.error != nullptr) pg_query_free_error(out.error);
    pg_query_exit_memory_context(ctx);
  }
}

void BM_ParseOurs(benchmark::State& state) {
  for (auto _ : state) parse_ours();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * shared_bytes()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * shared_texts().size()));
}
BENCHMARK(BM_ParseOurs);

void BM_ParsePgQueryRaw(benchmark::State& state) {
  for (auto _ : state) parse_pg();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * shared_bytes()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * shared_texts().size()));
}
BENCHMARK(BM_ParsePgQueryRaw);

// Both parsers in alternation within each iteration: the counters give each
// one's throughput and ours relative to PostgreSQL's (above 1 means faster).
void BM_ParseSideBySide(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  double ours_seconds = 0;
  double pg_seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    parse_ours();
    const auto t1 = Clock::now();
    parse_pg();
    const auto t2 = Clock::now();
    ours_seconds += std::chrono::duration<double>(t1 - t0).count();
    pg_seconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double megabytes = static_cast<double>(state.iterations() * shared_bytes()) / 1e6;
  state.counters["texts"] = static_cast<double>(shared_texts().size());
  state.counters["ours_MBps"] = megabytes / ours_seconds;
  state.counters["pg_MBps"] = megabytes / pg_seconds;
  state.counters["ours_over_pg"] = pg_seconds / ours_seconds;
}
BENCHMARK(BM_ParseSideBySide)->MinTime(1.0);

}  // namespace
}  // namespace quayside::sqlparser
