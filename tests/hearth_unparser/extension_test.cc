#include <gtest/gtest.h>

#include "hearth/unparser/unparser.h"
#include "plan_fixtures.h"
#include "sqlparser/dialect.h"
#include "sqlparser/parser.h"
#include "sqlparser/printer.h"

namespace quayside::hearth::unparser {
namespace {

using namespace quayside::hearth::testing;  // NOLINT
namespace sql = quayside::sqlparser;

// A leaf that stands for a named SQL query, written as a derived table.
class NamedQueryNode final : public UserDefinedLogicalNode {
 public:
  NamedQueryNode(std::string name, std::string query, QualifiedSchemaPtr schema)
      : name_(std::move(name)), query_(std::move(query)), schema_(std::move(schema)) {}
  std::string name() const override { return "NamedQuery"; }
  std::vector<LogicalPlanPtr> inputs() const override { return {}; }
  QualifiedSchemaPtr schema() const override { return schema_; }
  std::vector<ExprPtr> expressions() const override { return {}; }
  std::string explain_text() const override { return "NamedQuery: " + query_; }
  Result<UserDefinedNodePtr> with_exprs_and_inputs(std::vector<ExprPtr>, std::vector<LogicalPlanPtr>) const override {
    return UserDefinedNodePtr(std::make_shared<NamedQueryNode>(*this));
  }
  bool equals(const UserDefinedLogicalNode& o) const override {
    auto* n = dynamic_cast<const NamedQueryNode*>(&o);
    return n && n->query_ == query_;
  }
  size_t hash() const override { return std::hash<std::string>{}(query_); }

  const std::string& entity() const { return name_; }
  const std::string& query() const { return query_; }

 private:
  std::string name_, query_;
  QualifiedSchemaPtr schema_;
};

class NamedQueryUnparser final : public UserDefinedLogicalNodeUnparser {
 public:
  Result<UnparseWithinStatement> unparse(const UserDefinedLogicalNode& node, Unparser&, QueryBuilder*, SelectBuilder*,
                                         RelationBuilder* relation) const override {
    auto* n = dynamic_cast<const NamedQueryNode*>(&node);
    if (!n) return UnparseWithinStatement::NotHandled;
    if (!relation) return plan_err("cannot be rendered outside a relation");
    auto stmts = sql::Parser::parse_sql(sql::postgres_dialect(), n->query());
    if (!stmts.ok()) return plan_err(stmts.error().to_string());
    relation->derived(*(*stmts)[0].query, false, sql::TableAlias{sql::Ident(n->entity()), {}});
    return UnparseWithinStatement::Handled;
  }
};

// Declines everything within a statement; answers a whole statement at the root.
class RootOnlyUnparser final : public UserDefinedLogicalNodeUnparser {
 public:
  Result<std::optional<sql::Statement>> unparse_to_statement(const UserDefinedLogicalNode& node,
                                                             Unparser&) const override {
    auto* n = dynamic_cast<const NamedQueryNode*>(&node);
    if (!n) return std::optional<sql::Statement>{};
    auto stmts = sql::Parser::parse_sql(sql::postgres_dialect(), n->query());
    return std::optional<sql::Statement>((*stmts)[0]);
  }
};

// Places its node as the first rows of a table: FROM t ... LIMIT n.
class FirstRowsUnparser final : public UserDefinedLogicalNodeUnparser {
 public:
  Result<UnparseWithinStatement> unparse(const UserDefinedLogicalNode& node, Unparser& u, QueryBuilder* query,
                                         SelectBuilder*, RelationBuilder* relation) const override {
    auto* n = dynamic_cast<const NamedQueryNode*>(&node);
    if (!n || !relation || !query) return UnparseWithinStatement::NotHandled;
    relation->table(sql::ObjectName(std::vector<sql::Ident>{u.new_ident("orders")}));
    query->limit() = sql::Expr::literal(sql::Value::number("5"));
    return UnparseWithinStatement::Handled;
  }
};

LogicalPlanPtr entity_node() {
  auto schema = QualifiedSchema::from_arrow(arrow::schema({arrow::field("id", arrow::int64())}),
                                            TableReference::bare("recent_orders"))
                    .value();
  return make(Extension{std::make_shared<NamedQueryNode>("recent_orders", "SELECT id FROM orders WHERE day > 5", schema)});
}

std::string write(const LogicalPlanPtr& plan, std::vector<ExtensionUnparserPtr> exts) {
  Unparser u(default_unparser_dialect());
  u.with_extension_unparsers(std::move(exts));
  auto stmt = u.plan_to_sql(plan);
  return stmt.ok() ? sql::to_sql(*stmt) : "ERROR: " + stmt.error().to_string();
}

TEST(ExtensionUnparserTest, HandledNodeBecomesTheRelation) {
  auto plan = project(filter(entity_node(), binary(col("recent_orders.id"), Operator::Gt, lit(int64_t{1}))),
                      {col("recent_orders.id")});
  EXPECT_EQ(write(plan, {std::make_shared<NamedQueryUnparser>()}),
            "SELECT recent_orders.id FROM (SELECT id FROM orders WHERE day > 5) AS recent_orders WHERE "
            "(recent_orders.id > 1)");
  // Joined like any other relation.
  auto joined = join(orders(), entity_node(), {{col("orders.id"), col("recent_orders.id")}});
  EXPECT_EQ(write(project(joined, {col("orders.region")}), {std::make_shared<NamedQueryUnparser>()}),
            "SELECT orders.region FROM orders JOIN (SELECT id FROM orders WHERE day > 5) AS recent_orders ON "
            "(orders.id = recent_orders.id)");
}

TEST(ExtensionUnparserTest, OnlyTheModelledColumnsLeaveAnEntityInTheirOrder) {
  // The entity's SQL returns more columns, in another order, than its model
  // exposes: a bare * would leak `secret` and put it first.
  auto schema = QualifiedSchema::from_arrow(arrow::schema({arrow::field("id", arrow::int64())}),
                                            TableReference::bare("e"))
                    .value();
  auto entity = make(Extension{std::make_shared<NamedQueryNode>("e", "SELECT secret, id FROM orders", schema)});
  std::vector<ExtensionUnparserPtr> exts{std::make_shared<NamedQueryUnparser>()};
  EXPECT_EQ(write(entity, exts), "SELECT e.id FROM (SELECT secret, id FROM orders) AS e");
  EXPECT_EQ(write(project(entity, {col("e.id")}), exts), "SELECT e.id FROM (SELECT secret, id FROM orders) AS e");
  EXPECT_EQ(write(filter(entity, binary(col("e.id"), Operator::Gt, lit(int64_t{1}))), exts),
            "SELECT e.id FROM (SELECT secret, id FROM orders) AS e WHERE (e.id > 1)");
}

TEST(ExtensionUnparserTest, UnhandledNodesAndExtensionErrors) {
  EXPECT_EQ(write(entity_node(), {}), "ERROR: This feature is not implemented: Unsupported extension node: NamedQuery");
  // The first unparser that handles the node wins; decliners are skipped.
  EXPECT_EQ(write(entity_node(), {std::make_shared<RootOnlyUnparser>(), std::make_shared<NamedQueryUnparser>()}),
            "SELECT id FROM orders WHERE day > 5");
  // A root-only unparser does not help below the root.
  EXPECT_EQ(write(project(entity_node(), {col("recent_orders.id")}), {std::make_shared<RootOnlyUnparser>()}),
            "ERROR: This feature is not implemented: Unsupported extension node: NamedQuery");
  auto bad_schema = QualifiedSchema::from_arrow(arrow::schema({arrow::field("id", arrow::int64())})).value();
  auto bad = make(Extension{std::make_shared<NamedQueryNode>("q", "SELECT (", bad_schema)});
  std::string out = write(bad, {std::make_shared<NamedQueryUnparser>()});
  EXPECT_EQ(out.rfind("ERROR: Error during planning: sql parser error:", 0), 0u) << out;
}

TEST(ExtensionUnparserTest, ExtensionLimitFollowsTheDerivedTableAliasRule) {
  // The extension's LIMIT closes its scope into a derived table; a dialect
  // that requires derived-table aliases gets one there too.
  auto plan = filter(entity_node(), binary(col("recent_orders.id"), Operator::Gt, lit(int64_t{1})));
  Unparser u(postgres_unparser_dialect());
  u.with_extension_unparsers({std::make_shared<FirstRowsUnparser>()});
  auto stmt = u.plan_to_sql(plan);
  ASSERT_TRUE(stmt.ok()) << stmt.error().to_string();
  EXPECT_EQ(sql::to_sql(*stmt),
            "SELECT \"derived_1\".\"id\" FROM (SELECT \"orders\".\"id\" FROM \"orders\" LIMIT 5) AS \"derived_1\" WHERE (\"derived_1\".\"id\" > 1)");
}

}  // namespace
}  // namespace quayside::hearth::unparser
