// The whole road with the compiler installed: an engine over the test keel
// server serves the shop layer, sessions compile the corpus, resolve the
// schema through "/schema" and stream the rows of "/query", which run on
// the PostgreSQL fixture. Rows equal the per-entity truth; refusals arrive
// as planning errors with their texts.

#include <gtest/gtest.h>

#include "arrow/scalar.h"
#include "metadata/http_reader/http_metadata_reader.h"
#include "metadata/provider/metadata_provider.h"
#include "sql/engine/engine.h"
#include "sql/engine/http_query_executor.h"
#include "sql/semantic_compiler/install/install.h"
#include "sql_semantic_compiler/corpus.h"
#include "sql_semantic_compiler/pg_support.h"
#include "support/keel_query_api.h"
#include "support/keel_server.h"

namespace quayside::sql::semantic_compiler::testing {
namespace {

const char* kSchema = "semantic_compiler_e2e";

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    load_shop_data(pg_, kSchema);
    quayside::testing::LayerFixture layer;
    layer.project = "shop";
    layer.layer_name = "shop";
    layer.name = "shop";
    layer.platform = "postgres";
    keel_.add_layer_from_folder(layer, "tests/sql_semantic_compiler/fixtures/shop");
    quayside::testing::CallerAccess everything;
    everything.granted_domains = "*";
    keel_.set_caller("all", everything);
    quayside::testing::install_query_api(keel_, {quayside::testing::postgres_dsn(), kSchema});
    auto reader = metadata::HttpMetadataReader::create(keel_.base_url());
    auto provider = std::make_shared<const metadata::MetadataProvider>(
        metadata::MetadataProvider::with_cache_max_entries(std::move(reader).value(), 10));
    engine_ = std::make_shared<engine::Engine>(provider, engine::HttpQueryExecutor::create(keel_.base_url()).value(),
                                               engine::SessionOptions{entity_generation_rule_factory()});
    context::Context context = context::Context::create();
    context.auth_token = "all";
    auto session = engine_->create_session(context, context::LayerReference{"shop", "shop", std::nullopt});
    ASSERT_TRUE(session.ok()) << session.error().message();
    session_ = session.value();
  }

  // Rows through resolve_query and execute_resolved, or the error text.
  std::variant<std::vector<quayside::testing::PgRow>, std::string> run(const std::string& sql) {
    auto resolved = session_->resolve_query(sql, std::nullopt);
    if (!resolved.ok()) return resolved.error().message();
    auto stream = session_->execute_resolved(resolved.value().sql, resolved.value().schema);
    if (!stream.ok()) return stream.error().message();
    std::vector<quayside::testing::PgRow> rows;
    for (;;) {
      auto item = stream.value()->next();
      if (!item.ok()) return item.error().to_string();
      if (!item.value()) break;
      const auto& batch = **item.value();
      for (int64_t r = 0; r < batch.num_rows(); ++r) {
        quayside::testing::PgRow row;
        for (size_t c = 0; c < batch.num_columns(); ++c) {
          const auto& column = batch.column(c);
          if (column.is_null(r)) {
            row.push_back(std::nullopt);
          } else {
            row.push_back(arrow::scalar_at(column, r).value().to_string());
          }
        }
        rows.push_back(std::move(row));
      }
    }
    return rows;
  }

  quayside::testing::PgConnection pg_;
  quayside::testing::KeelServer keel_;
  std::shared_ptr<engine::Engine> engine_;
  std::shared_ptr<engine::Session> session_;
};

TEST_F(EndToEnd, CorpusThroughTheKeelServer) {
  for (const auto& c : kCorpus) {
    SCOPED_TRACE(c.semantic);
    auto got = run(c.semantic);
    if (!c.truth) {
      const auto* error = std::get_if<std::string>(&got);
      ASSERT_NE(error, nullptr);
      std::string refusal = c.refusal;
      refusal = refusal.substr(refusal.find(": ") + 2);
      EXPECT_NE(error->find(refusal), std::string::npos) << *error;
      continue;
    }
    const auto* rows = std::get_if<std::vector<quayside::testing::PgRow>>(&got);
    ASSERT_NE(rows, nullptr) << std::get<std::string>(got);
    EXPECT_EQ(normalize_rows(*rows, c.ordered), normalize_rows(pg_.query(c.truth), c.ordered));
  }
}

}  // namespace
}  // namespace quayside::sql::semantic_compiler::testing
