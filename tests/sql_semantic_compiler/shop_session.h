#pragma once

// The shop layer served by a test keel server whose "/query" runs on the
// PostgreSQL fixture, and an engine session on it with the compiler
// installed: the road the end-to-end tests drive.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "arrow/scalar.h"
#include "metadata/http_reader/http_metadata_reader.h"
#include "metadata/provider/metadata_provider.h"
#include "sql/engine/engine.h"
#include "sql/engine/http_query_executor.h"
#include "sql/semantic_compiler/install/install.h"
#include "sql_semantic_compiler/pg_support.h"
#include "support/keel_query_api.h"
#include "support/keel_server.h"

namespace quayside::sql::semantic_compiler::testing {

// Serves the shop layer from `keel` with its queries run in `schema`, and
// opens a session for a caller granted every domain. Call it from SetUp: a
// failed session is a fatal failure there.
inline void open_shop_session(quayside::testing::KeelServer& keel, const char* schema,
                              std::shared_ptr<engine::Engine>& engine_out, std::shared_ptr<engine::Session>& session_out) {
  quayside::testing::LayerFixture layer;
  layer.project = "shop";
  layer.layer_name = "shop";
  layer.name = "shop";
  layer.platform = "postgres";
  keel.add_layer_from_folder(layer, "tests/sql_semantic_compiler/fixtures/shop");
  quayside::testing::CallerAccess everything;
  everything.granted_domains = "*";
  keel.set_caller("all", everything);
  quayside::testing::install_query_api(keel, {quayside::testing::postgres_dsn(), schema});
  auto reader = metadata::HttpMetadataReader::create(keel.base_url());
  auto provider = std::make_shared<const metadata::MetadataProvider>(
      metadata::MetadataProvider::with_cache_max_entries(std::move(reader).value(), 10));
  engine_out = std::make_shared<engine::Engine>(provider, engine::HttpQueryExecutor::create(keel.base_url()).value(),
                                            engine::SessionOptions{entity_generation_rule_factory()});
  context::Context context = context::Context::create();
  context.auth_token = "all";
  auto opened = engine_out->create_session(context, context::LayerReference{"shop", "shop", std::nullopt});
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  session_out = opened.value();
}

// Rows through resolve_query and execute_resolved, or the error text.
inline std::variant<std::vector<quayside::testing::PgRow>, std::string> run_on_session(engine::Session& session,
                                                                                       const std::string& sql) {
  auto resolved = session.resolve_query(sql, std::nullopt);
  if (!resolved.ok()) return resolved.error().message();
  auto stream = session.execute_resolved(resolved.value().sql, resolved.value().schema);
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

}  // namespace quayside::sql::semantic_compiler::testing
