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
#include "sql_semantic_compiler/shop_session.h"
#include "support/keel_query_api.h"
#include "support/keel_server.h"

namespace quayside::sql::semantic_compiler::testing {
namespace {

const char* kSchema = "semantic_compiler_e2e";

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    load_shop_data(pg_, kSchema);
    sql::semantic_compiler::testing::open_shop_session(keel_, kSchema, engine_, session_);
  }

  // Rows through resolve_query and execute_resolved, or the error text.
  std::variant<std::vector<quayside::testing::PgRow>, std::string> run(const std::string& sql) {
    return sql::semantic_compiler::testing::run_on_session(*session_, sql);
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
