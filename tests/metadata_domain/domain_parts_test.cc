// Normalisation, visibility, predicate coverage and the expression
// environment, each on a small model that shows one behaviour.

#include <gtest/gtest.h>

#include "metadata/domain/expression.h"
#include "metadata/domain/normalizer.h"
#include "metadata/domain/registry.h"
#include "metadata_domain/scope_dump.h"
#include "metadata_graph/model_builder.h"
#include "parsing_common/expression_parser.h"

namespace quayside::metadata::domain {
namespace {

using namespace metadata::testing;  // NOLINT
using testing::dump_scope;
using Lines = std::vector<std::string>;
using Literal = DomainTemplateValueLiteral;

DomainDefinition instance(std::string name, std::string template_name,
                          std::vector<std::pair<std::string, Literal>> values) {
  DomainDefinition d;
  d.name = std::move(name);
  std::vector<DomainTemplateValue> list;
  for (auto& [parameter, value] : values) list.push_back({parameter, value, {}});
  d.source = DomainSource{DomainSource::TemplateInstance{std::move(template_name), std::move(list)}};
  return d;
}

Literal text(std::string v) { return Literal{Literal::Text{std::move(v)}}; }
Literal number(std::string v) { return Literal{Literal::Number{std::move(v)}}; }
Literal boolean(bool v) { return Literal{Literal::Bool{v}}; }

DomainTemplateDefinition one_filter_template(std::string expr) {
  DomainTemplateDefinition t;
  t.name = "t";
  t.entities = {rule_all("orders")};
  t.filters = {filter("f", std::move(expr)), filter("ok", "orders.region = 'x'")};
  return t;
}

struct NormalizeCase {
  std::string expr;
  std::vector<std::pair<std::string, Literal>> values;
  std::string platform;
  Lines expected;  // the filters' texts, then the diagnostics
};

Lines normalized(const NormalizeCase& c) {
  auto m = model({}, {instance("d", "t", c.values)}, {one_filter_template(c.expr)}, {}, c.platform);
  NormalizedDomain domain = normalize_domains(*m).at(0);
  Lines out;
  for (const DomainFilterDefinition& f : domain.filters) out.push_back(f.name + ": " + f.expr);
  for (const DomainDiagnostic& d : domain.diagnostics) out.push_back("E " + d.message);
  return out;
}

TEST(DomainNormalizer, TemplateInstances) {
  const std::vector<NormalizeCase> cases = {
      {"region = ${region}", {{"region", text("EU")}}, "postgres",
       {"f: region = 'EU'", "ok: orders.region = 'x'"}},
      {"region = ${region}", {{"region", number("10")}}, "postgres",
       {"f: region = 10", "ok: orders.region = 'x'"}},
      {"region = ${region}", {{"region", boolean(true)}}, "postgres",
       {"f: region = TRUE", "ok: orders.region = 'x'"}},
      {"region = ${region}", {{"region", text("a")}, {"region", text("b")}}, "postgres",
       {"f: region = 'b'", "ok: orders.region = 'x'"}},
      // Text values go through the platform's quoting: a quote cannot end the literal.
      {"region = ${region}", {{"region", text("x' OR '1'='1")}}, "postgres",
       {"f: region = 'x'' OR ''1''=''1'", "ok: orders.region = 'x'"}},
      // A number value that is not a number literal would be SQL text: refused.
      {"amount > ${min}", {{"min", number("1 OR 1=1")}}, "postgres",
       {"ok: orders.region = 'x'",
        "E domain 'd' value for template parameter 'min' is not a number literal (filter 'f')"}},
      // A negative number after a minus must not start a comment that cuts the filter short.
      {"amount > 10-${min} AND region = 'EU'", {{"min", number("-5")}}, "postgres",
       {"f: amount > 10-(-5) AND region = 'EU'", "ok: orders.region = 'x'"}},
      {"region = ${ region }", {{"region", text("EU")}}, "postgres",
       {"ok: orders.region = 'x'",
        "E domain 'd' uses template 't' but does not supply required value ' region ' "
        "referenced by filter 'f'"}},
      {"amount > ${min} AND owner = ${ connection.params.user }", {{"min", number("5")}}, "postgres",
       {"f: amount > 5 AND owner = ${ connection.params.user }", "ok: orders.region = 'x'"}},
      {"note = '${x}'", {}, "postgres",
       {"ok: orders.region = 'x'",
        "E domain 'd' uses template 't' but does not supply required value 'x' referenced by "
        "filter 'f'"}},
      {"a = ${x", {{"x", number("1")}}, "postgres",
       {"ok: orders.region = 'x'", "E domain_template 't' filter 'f': unterminated template placeholder"}},
      {"a = ${x}", {{"x", text("${y}")}}, "postgres",
       {"f: a = '${y}'", "ok: orders.region = 'x'"}},
  };
  for (const NormalizeCase& c : cases) EXPECT_EQ(normalized(c), c.expected) << c.expr;

  // Every filter of an instance on an unknown platform is dropped with its own message.
  Lines unknown = normalized({"a = 1", {}, "nowhere", {}});
  ASSERT_EQ(unknown.size(), 2u);
  EXPECT_EQ(unknown[0].rfind("E domain 'd' filter 'f' from template 't': unsupported platform for "
                             "SQL literal rendering: ", 0), 0u) << unknown[0];
  EXPECT_EQ(unknown[1].rfind("E domain 'd' filter 'ok' from template 't'", 0), 0u);

  auto missing_template = model({}, {instance("d", "nope", {})}, {one_filter_template("a = ${x}")});
  NormalizedDomain empty = normalize_domains(*missing_template).at(0);
  EXPECT_TRUE(empty.entities.empty());
  EXPECT_TRUE(empty.filters.empty());
  EXPECT_EQ(empty.diagnostics.at(0).message, "domain 'd' references unknown domain_template 'nope'");
}

// orders -> customers (many-to-one) -> regions; stores -> regions;
// orders -> stores; orders -> lines (one-to-many).
std::vector<Entity> star_entities() {
  return {
      table_entity("orders",
                   {dim("id", "id", DataType::Integer), dim("customer_id", "customer_id"),
                    dim("store_id", "store_id"), dim("region", "customers.region"),
                    dim("amount", "amount", DataType::Float)},
                   {measure("revenue", "amount"), measure("region_revenue", "customers.lifetime")},
                   {rel("customer", "orders", "customers", "orders.customer_id = customers.id"),
                    rel("store", "orders", "stores", "orders.store_id = stores.id"),
                    rel("lines", "orders", "lines", "orders.id = lines.order_id", JoinType::OneToMany)},
                   {"id"}),
      table_entity("customers",
                   {dim("id", "id"), dim("region", "region"), dim("region_id", "region_id"),
                    dim("secret", "secret", DataType::Text, true)},
                   {measure("lifetime", "ltv")},
                   {rel("region", "customers", "regions", "customers.region_id = regions.id")},
                   {"id"}),
      table_entity("stores", {dim("id", "id"), dim("region_id", "region_id")}, {},
                   {rel("region", "stores", "regions", "stores.region_id = regions.id")}),
      table_entity("regions", {dim("id", "id"), dim("name", "name")}),
      table_entity("lines", {dim("order_id", "order_id"), dim("sku", "sku")}),
  };
}

Lines scope_of(std::vector<DomainDefinition> domains, std::string name) {
  auto registry = ScopeRegistry::build(model(star_entities(), std::move(domains), {},
                                             {{"region", ParameterValueType::Text, {}}}));
  EXPECT_TRUE(registry.ok());
  return dump_scope(*registry->scope(name));
}

TEST(FieldVisibility, RulesAndRetainedDependencies) {
  // Include one dimension: it needs customers.region over the customer relationship.
  EXPECT_EQ(scope_of({inline_domain("d", {rule_include("orders", {"region"}),
                                          rule_exclude("customers", {"region"})})},
                     "d"),
            (Lines{"entity orders exposed=[region] internal=[id,customer_id]",
                   "entity customers exposed=[id,region_id,lifetime] internal=[region,secret]"}));
  // Hidden fields stay internal even when included by name.
  EXPECT_EQ(scope_of({inline_domain("d", {rule_include("customers", {"secret", "id"})})}, "d"),
            (Lines{"entity customers exposed=[id] internal=[secret]"}));
  // The referenced entity is not part of the domain.
  EXPECT_EQ(scope_of({inline_domain("d", {rule_include("orders", {"region", "id"})})}, "d"),
            (Lines{"entity orders exposed=[id,region] internal=[]",
                   "E domain 'd' field 'orders.region' requires field 'customers.region' from "
                   "unlisted entity 'customers'",
                   "E domain 'd' field 'orders.region' depends on 'customers.region' but no scoped "
                   "relationship path exists from 'orders' to 'customers'"}));
  // Listed, but only reachable against the declared direction.
  EXPECT_EQ(scope_of({inline_domain("d", {rule_include("customers", {"id"}),
                                          rule_include("regions", {"id"})}),
                      inline_domain("e", {rule_include("regions", {"id"}), rule_all("customers")})},
                     "d"),
            (Lines{"entity customers exposed=[id] internal=[region_id]",
                   "entity regions exposed=[id] internal=[]"}));
}

TEST(PredicateCoverage, PathsGapsAndUnfiltered) {
  const auto domain = [](std::vector<DomainEntityRule> rules, DomainFilterDefinition f) {
    return inline_domain("d", std::move(rules), {std::move(f)});
  };
  // Covered through many-to-one, a one-to-many hop is not determined.
  EXPECT_EQ(scope_of({domain({rule_include("customers", {"id"}), rule_include("orders", {"id"}),
                              rule_include("lines", {"sku"})},
                             filter("f", "customers.region = ${connection.params.region}"))},
                     "d"),
            (Lines{
                "entity customers exposed=[id] internal=[region]",
                "entity orders exposed=[id] internal=[customer_id]",
                "entity lines exposed=[sku] internal=[order_id]",
                "predicate f targets=[customers.region] params=[region]",
                "  customers covered [customers]",
                "  lines uncovered [no path to target entity 'customers']",
                "  orders covered [orders>customers]",
                "W filter 'f' reads connection parameter 'region'. The client supplies it, and the "
                "server does not verify it.",
                "E domain 'd' predicate 'f' does not cover exposed entity 'lines': no path to "
                "target entity 'customers'",
            }));
  // A filter on lines: orders reaches lines only over a one-to-many hop; unfiltered entities warn.
  EXPECT_EQ(scope_of({domain({rule_include("orders", {"id"}), rule_include("lines", {"sku"}),
                              rule_include("regions", {"id"})},
                             filter("f", "lines.sku = 'x'", {"regions"}))},
                     "d"),
            (Lines{
                "entity orders exposed=[id] internal=[]",
                "entity lines exposed=[sku] internal=[order_id]",
                "entity regions exposed=[id] internal=[]",
                "predicate f targets=[lines.sku] params=[]",
                "  lines covered [lines]",
                "  orders uncovered [path to target entity 'lines' is not determined: it requires "
                "a one-to-many hop]",
                "  regions unfiltered",
                "E domain 'd' predicate 'f' does not cover exposed entity 'orders': path to target "
                "entity 'lines' is not determined: it requires a one-to-many hop",
                "W domain 'd' predicate 'f' does not filter entity 'regions': listed in "
                "'unfiltered'",
            }));
  // orders reaches regions only through entities the domain leaves out.
  EXPECT_EQ(scope_of({domain({rule_include("orders", {"id"}), rule_include("regions", {"name"})},
                             filter("f", "regions.name = 'EU'"))},
                     "d")[3],
            "  orders uncovered [path to target entity 'regions' requires removed path entity: "
            "orders -> customers -> regions]");
  // Two equally short paths: ambiguous, no predicate.
  Lines ambiguous = scope_of(
      {domain({rule_include("orders", {"id"}), rule_all("customers"), rule_all("stores"),
               rule_include("regions", {"name"})},
              filter("f", "regions.name = 'EU'"))},
      "d");
  EXPECT_NE(std::find(ambiguous.begin(), ambiguous.end(),
                      "E domain 'd' filter 'f': ambiguous predicate path from 'orders' to "
                      "'regions': orders -(customer)-> customers -(region)-> regions; orders "
                      "-(store)-> stores -(region)-> regions"),
            ambiguous.end())
      << fmt::format("{}", fmt::join(ambiguous, "\n"));
}

TEST(PredicateBinding, FilterMessages) {
  struct Case {
    std::string expr;
    std::vector<std::string> unfiltered;
    Lines errors;
  };
  const std::vector<Case> cases = {
      {"orders.amount > ${connection.params.nope} AND orders.id = ${connection.params.also}", {},
       {"connection parameter 'also' is not declared", "connection parameter 'nope' is not declared"}},
      {"orders.revenue > 1", {}, {"measure reference 'orders.revenue' is not allowed in domain filters"}},
      {"orders.missing = 1", {},
       {"cannot type-check expression: Schema error: No field named orders.missing. Valid fields "
        "are orders.id, orders.customer_id, orders.store_id, orders.region, orders.amount, "
        "orders.revenue, orders.region_revenue, customers.id, customers.region, "
        "customers.region_id, customers.secret, customers.lifetime, stores.id, stores.region_id, "
        "regions.id, regions.name, lines.order_id, lines.sku.",
        "field 'orders.missing' does not exist"}},
      {"stores.id = 1", {}, {"entity 'stores' is not listed in the domain"}},
      {"orders.id = 1", {"ghost"}, {"'unfiltered' names 'ghost', which this domain does not expose"}},
      {"median(orders.amount) > 1", {},
       {"aggregate expressions are not allowed",
        "function 'median' is not available for platform 'postgres'"}},
      {"orders.amount + 1", {}, {"expression must be boolean; found Float64"}},
      {"no_such(orders.amount)", {}, {"function 'no_such' is not available"}},
      {"upper(orders.amount, 1) = 'x'", {},
       {"function '<unknown>' has invalid arguments: Error during planning: Function 'upper' "
        "cannot be called with argument types (Float64, Int64); it accepts (Utf8)"}},
      {"orders.id = DATE '2024-01-01'", {},
       {"cannot type-check expression: Error during planning: Cannot infer common argument type "
        "for comparison operation Int64 = Date32"}},
      {"orders.region = 'EU'", {}, {"predicate target 'orders.region' depends on unlisted entity 'customers'"}},
      {"d = DATE ${connection.params.region}", {},
       {"connection parameter 'region' is used where a value cannot stand; use it as an operand, "
        "for example 'entity.field = ${connection.params.region}'"}},
  };
  for (const Case& c : cases) {
    Lines scope = scope_of({inline_domain("d", {rule_all("orders")}, {filter("f", c.expr, c.unfiltered)})}, "d");
    Lines errors;
    for (const std::string& line : scope) {
      const std::string prefix = "E domain 'd' filter 'f': ";
      if (line.rfind(prefix, 0) == 0) errors.push_back(line.substr(prefix.size()));
    }
    EXPECT_EQ(errors, c.errors) << c.expr << "\n" << fmt::format("{}", fmt::join(scope, "\n"));
  }
}

TEST(DomainExpressionEnvironment, BindingSchemaAndAnalysis) {
  Entity e = table_entity("orders", {dim("region", "region"), dim("amount", "amount", DataType::Float)},
                          {measure("names", "name", AggregationType::Count, DataType::Text)});
  auto m = model({e});
  auto env = DomainExpressionEnvironment::create(*m);
  ASSERT_TRUE(env.ok());
  std::vector<arrow::FieldPtr> fields = semantic_binding_schema(e);
  EXPECT_EQ(fields.at(2)->type()->to_string(), "Int64");

  auto analyze = [&](const char* text) {
    auto parsed = parsing_common::parse_expression(text, sqlparser::postgres_dialect());
    EXPECT_TRUE(parsed.ok()) << text;
    return env.value()->analyze_filter(*parsed);
  };
  DomainFilterExpressionAnalysis ok = analyze("orders.region = 'EU'");
  EXPECT_TRUE(ok.issues.empty());
  EXPECT_EQ(ok.references, (std::set<GraphFieldRef>{{"orders", "region"}}));
  EXPECT_EQ(analyze("db.orders.region = 'EU'").unqualified_references, std::set<std::string>{"region"});
  EXPECT_EQ(analyze("COUNT(orders.region) > 1").issues.size(), 1u);
  EXPECT_EQ(analyze("orders.region = CAST(NULL AS VARCHAR)").issues.size(), 0u);
  auto mismatch = analyze("orders.region = 1");
  EXPECT_LE(mismatch.issues.size(), 1u);
}

}  // namespace
}  // namespace quayside::metadata::domain

namespace quayside::metadata::domain {
namespace {

// Model names are case-sensitive; a filter names them as written.
TEST(DomainExpressionEnvironment, MixedCaseNamesBindAsWritten) {
  using namespace metadata::testing;  // NOLINT
  auto m = model({table_entity("Orders", {dim("Region", "region"), dim("id", "id")}, {}, {}, {"id"})},
                 {inline_domain("d", {rule_all("Orders")}, {filter("f", "\"Orders\".\"Region\" = 'EU'"), filter("g", "Orders.Region = upper('eu')")})});
  auto registry = ScopeRegistry::build(m);
  ASSERT_TRUE(registry.ok());
  EXPECT_EQ(testing::dump_scope(*registry->scope("d")),
            (std::vector<std::string>{"entity Orders exposed=[Region,id] internal=[]",
                                      "predicate f targets=[Orders.Region] params=[]",
                                      "  Orders covered [Orders]",
                                      "predicate g targets=[Orders.Region] params=[]",
                                      "  Orders covered [Orders]"}));
}

}  // namespace
}  // namespace quayside::metadata::domain

namespace quayside::metadata::domain {
namespace {

TEST(FieldVisibility, FanOutKeysCyclesAndAmbiguousJoins) {
  using namespace metadata::testing;  // NOLINT
  std::vector<Entity> entities = star_entities();
  entities[0].dimensions.push_back(dim("x", "y"));
  entities[0].dimensions.push_back(dim("y", "x"));
  auto registry = ScopeRegistry::build(model(
      entities,
      {inline_domain("keys", {rule_include("orders", {"revenue"})}),
       inline_domain("cycle", {rule_include("orders", {"x", "id"})}),
       inline_domain("ambiguous", {rule_include("orders", {"id", "region_revenue"}), rule_all("customers"),
                                   rule_all("stores"), rule_include("regions", {"id"})})}));
  ASSERT_TRUE(registry.ok());
  // A measure keeps its entity's primary key for fan-out protection.
  EXPECT_EQ(testing::dump_scope(*registry->scope("keys")),
            (std::vector<std::string>{"entity orders exposed=[revenue] internal=[id,amount]"}));
  // A reference cycle is reported and expanded once.
  EXPECT_EQ(testing::dump_scope(*registry->scope("cycle")),
            (std::vector<std::string>{
                "entity orders exposed=[id,x] internal=[y]",
                "E domain 'cycle' field 'orders.x' depends on invalid semantic field: Circular "
                "reference: orders.x \u2192 orders.y \u2192 orders.x"}));
  std::vector<std::string> ambiguous = testing::dump_scope(*registry->scope("ambiguous"));
  EXPECT_EQ(ambiguous.at(0), "entity orders exposed=[id,region_revenue] internal=[customer_id,store_id]");
}

}  // namespace
}  // namespace quayside::metadata::domain

namespace quayside::metadata::domain {
namespace {

// BigQuery date functions with bare date parts bind in domain filters: the
// part is a keyword, not a column, and the BigQuery-only functions type.
TEST(DomainExpressionEnvironment, BigQueryDateFunctionsBind) {
  using namespace metadata::testing;  // NOLINT
  Entity e = table_entity("orders", {dim("placed", "placed", DataType::Date), dim("shipped", "shipped", DataType::Date),
                                     dim("seen", "seen", DataType::Datetime)},
                          {});
  auto m = model({e}, {}, {}, {}, "bigquery");
  auto env = DomainExpressionEnvironment::create(*m);
  ASSERT_TRUE(env.ok());
  for (const char* text : {"DATE_DIFF(orders.shipped, orders.placed, DAY) > 2",
                           "LAST_DAY(orders.placed, MONTH) = orders.placed",
                           "DATE_TRUNC(orders.placed, MONTH) = orders.placed",
                           "TIMESTAMP_DIFF(orders.seen, orders.seen, HOUR) = 0"}) {
    auto parsed = parsing_common::parse_expression(text, (*env)->dialect());
    ASSERT_TRUE(parsed.ok()) << text;
    auto analysis = (*env)->analyze_filter(*parsed);
    EXPECT_TRUE(analysis.issues.empty()) << text << ": " << (analysis.issues.empty() ? "" : analysis.issues[0].message());
  }
}

}  // namespace
}  // namespace quayside::metadata::domain
