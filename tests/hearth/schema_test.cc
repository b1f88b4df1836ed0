#include "hearth/schema.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace quayside::hearth {
namespace {

TEST(TableReferenceTest, ParseAndDisplay) {
  struct Case {
    std::string text;
    std::vector<std::string> parts;
    std::string quoted;
  };
  const Case cases[] = {
      {"orders", {"orders"}, "orders"},
      {"main.orders", {"main", "orders"}, "main.orders"},
      {"cat.main.orders", {"cat", "main", "orders"}, "cat.main.orders"},
      {"\"My Table\"", {"My Table"}, "\"My Table\""},
      {"\"a.b\".c", {"a.b", "c"}, "\"a.b\".c"},
      {"\"x\"\"y\"", {"x\"y"}, "\"x\"\"y\""},
      {"Orders", {"Orders"}, "\"Orders\""},
  };
  for (const auto& c : cases) {
    auto r = TableReference::parse(c.text);
    EXPECT_EQ(r.parts(), c.parts) << c.text;
    EXPECT_EQ(r.to_quoted_string(), c.quoted) << c.text;
  }
  EXPECT_TRUE(TableReference::bare("orders").resolves_to(TableReference::partial("main", "orders")));
  EXPECT_TRUE(TableReference::partial("main", "orders").resolves_to(TableReference::full("c", "main", "orders")));
  EXPECT_FALSE(TableReference::partial("other", "orders").resolves_to(TableReference::partial("main", "orders")));
}

TEST(ColumnTest, FromQualifiedName) {
  EXPECT_EQ(Column::from_qualified_name("a"), Column("a"));
  EXPECT_EQ(Column::from_qualified_name("t.a"), Column(TableReference::bare("t"), "a"));
  EXPECT_EQ(Column::from_qualified_name("s.t.a").flat_name(), "s.t.a");
  EXPECT_EQ(Column::from_qualified_name("\"t.x\".a").relation()->table(), "t.x");
}

class QualifiedSchemaTest : public ::testing::Test {
 protected:
  QualifiedSchemaPtr two_tables() {
    auto s = QualifiedSchema::make({
        {TableReference::bare("o"), arrow::field("id", arrow::int64(), false)},
        {TableReference::bare("o"), arrow::field("amount", arrow::float64())},
        {TableReference::bare("c"), arrow::field("id", arrow::int64(), false)},
        {TableReference::partial("main", "c"), arrow::field("name", arrow::utf8())},
    });
    EXPECT_TRUE(s.ok());
    return *s;
  }
};

TEST_F(QualifiedSchemaTest, ResolvesQualifiedAndUnqualifiedColumns) {
  auto s = two_tables();
  EXPECT_EQ(*s->index_of_column(Column::from_qualified_name("o.id")), 0u);
  EXPECT_EQ(*s->index_of_column(Column::from_qualified_name("c.id")), 2u);
  EXPECT_EQ(*s->index_of_column(Column("amount")), 1u);
  // A bare qualifier finds a field qualified by schema.table.
  EXPECT_EQ(*s->index_of_column(Column::from_qualified_name("c.name")), 3u);
  EXPECT_EQ(*s->index_of_column(Column::from_qualified_name("main.c.name")), 3u);
}

TEST_F(QualifiedSchemaTest, ResolutionErrors) {
  auto s = two_tables();
  auto ambiguous = s->index_of_column(Column("id"));
  ASSERT_FALSE(ambiguous.ok());
  EXPECT_EQ(ambiguous.error().schema_kind(), SchemaErrorKind::AmbiguousReference);
  EXPECT_EQ(ambiguous.error().to_string(), "Schema error: Ambiguous reference to unqualified field id");

  auto missing = s->index_of_column(Column::from_qualified_name("o.nope"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().schema_kind(), SchemaErrorKind::FieldNotFound);
  EXPECT_EQ(missing.error().to_string(),
            "Schema error: No field named o.nope. Valid fields are o.id, o.amount, c.id, main.c.name.");

  auto wrong_schema = s->index_of_column(Column::from_qualified_name("other.c.name"));
  EXPECT_FALSE(wrong_schema.ok());

  // The quiet lookup answers the same without an error: none for a missing
  // or an ambiguous column.
  for (const auto& [column, expected] : std::vector<std::pair<Column, std::optional<size_t>>>{
           {Column("id"), std::nullopt},
           {Column::from_qualified_name("o.nope"), std::nullopt},
           {Column::from_qualified_name("other.c.name"), std::nullopt},
           {Column::from_qualified_name("c.id"), 2u},
           {Column::from_qualified_name("main.c.name"), 3u}}) {
    EXPECT_EQ(s->maybe_index_of_column(column), expected) << column.flat_name();
    EXPECT_EQ(s->has_column(column), expected.has_value()) << column.flat_name();
  }
}

TEST_F(QualifiedSchemaTest, ResolutionAcrossQualifiedBareAndDottedNames) {
  // A projection can output an unqualified field whose name is dotted
  // ("o.amount"); a qualified reference finds it when no qualified field
  // matches. A bare field shadows same-named qualified ones.
  auto s = QualifiedSchema::make({
                                     {TableReference::bare("o"), arrow::field("id", arrow::int64())},
                                     {std::nullopt, arrow::field("o.amount", arrow::float64())},
                                     {TableReference::bare("c"), arrow::field("id", arrow::int64())},
                                     {std::nullopt, arrow::field("id", arrow::utf8())},
                                     {TableReference::partial("main", "c"), arrow::field("name", arrow::utf8())},
                                     {std::nullopt, arrow::field("amount", arrow::int32())},
                                 })
               .value();
  for (const auto& [column, expected] : std::vector<std::pair<Column, std::optional<size_t>>>{
           {Column::from_qualified_name("o.amount"), 1u},
           {Column("amount"), 5u},
           {Column("o.amount"), 1u},
           {Column::from_qualified_name("c.amount"), std::nullopt},
           {Column::from_qualified_name("o.id"), 0u},
           {Column::from_qualified_name("c.id"), 2u},
           {Column("id"), 3u},
           {Column::from_qualified_name("c.name"), 4u},
           {Column::from_qualified_name("other.c.name"), std::nullopt},
           {Column("nam"), std::nullopt},
           {Column("names"), std::nullopt}}) {
    EXPECT_EQ(s->maybe_index_of_column(column), expected) << column.flat_name();
  }
}

TEST_F(QualifiedSchemaTest, UniqueFieldInTableAgreesWithColumnResolution) {
  auto s = QualifiedSchema::make({
                                     {TableReference::bare("o"), arrow::field("id", arrow::int64())},
                                     {TableReference::bare("c"), arrow::field("id", arrow::int64())},
                                     {TableReference::partial("main", "c"), arrow::field("name", arrow::utf8())},
                                     {TableReference::partial("other", "c"), arrow::field("name", arrow::utf8())},
                                     {std::nullopt, arrow::field("o.total", arrow::float64())},
                                     {TableReference::full("x", "y", "z"), arrow::field("v", arrow::int32())},
                                 })
               .value();
  // "c.name" matches two schemas' c: ambiguous; "o.total" is a dotted bare
  // name, found only by the full resolution; "z.v" matches through the
  // table part of a full reference.
  for (const auto& [table, name, expected] : std::vector<std::tuple<std::string, std::string, std::optional<size_t>>>{
           {"o", "id", 0u},
           {"c", "id", 1u},
           {"c", "name", std::nullopt},
           {"o", "total", std::nullopt},
           {"z", "v", 5u},
           {"y", "v", std::nullopt},
           {"o", "name", std::nullopt}}) {
    auto got = s->unique_index_in_table(table, name);
    EXPECT_EQ(got, expected) << table << "." << name;
    // Where it answers, full resolution of the written column agrees.
    if (got) {
      EXPECT_EQ(s->maybe_index_of_column(Column(TableReference::bare(table), name)), got);
    }
  }
}

TEST_F(QualifiedSchemaTest, DuplicatesAreRefused) {
  auto dup_q = QualifiedSchema::make({{TableReference::bare("t"), arrow::field("a", arrow::int64())},
                                      {TableReference::bare("t"), arrow::field("a", arrow::utf8())}});
  ASSERT_FALSE(dup_q.ok());
  EXPECT_EQ(dup_q.error().to_string(), "Schema error: Schema contains duplicate qualified field name t.a");
  auto dup_u = QualifiedSchema::make({{std::nullopt, arrow::field("a", arrow::int64())},
                                      {std::nullopt, arrow::field("a", arrow::int64())}});
  ASSERT_FALSE(dup_u.ok());
  EXPECT_EQ(dup_u.error().schema_kind(), SchemaErrorKind::DuplicateUnqualifiedField);
  // Same name under different qualifiers is fine, and joins keep both.
  auto s = two_tables();
  auto joined = s->join(*QualifiedSchema::make({{TableReference::bare("x"), arrow::field("id", arrow::int64())}}).value());
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ((*joined)->size(), 5u);
  EXPECT_FALSE(s->join(*s).ok());
}

TEST_F(QualifiedSchemaTest, DuplicatesAcrossRepeatedJoinsAreRefused) {
  // Joined schemas reuse their parts' duplicate-check state: a name that
  // comes back two joins later is still caught, with the exact message.
  auto s = two_tables();
  auto one = QualifiedSchema::make({{TableReference::bare("o"), arrow::field("id", arrow::int64(), false)},
                                    {TableReference::bare("o"), arrow::field("amount", arrow::float64())}});
  ASSERT_TRUE(one.ok());
  auto u = (*one)->with_qualifier(TableReference::bare("u")).value();
  auto su = s->join(*u);
  ASSERT_TRUE(su.ok());
  auto again = (*su)->join(*u);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().schema_kind(), SchemaErrorKind::DuplicateQualifiedField);
  auto bare = QualifiedSchema::make({{std::nullopt, arrow::field("x", arrow::int64())}}).value();
  auto with_bare = (*su)->join(*bare);
  ASSERT_TRUE(with_bare.ok());
  auto twice = (*with_bare)->join(*bare);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().to_string(), "Schema error: Schema contains duplicate unqualified field name x");
  // Re-qualified and metadata-only copies are checked the same way.
  EXPECT_FALSE((*with_bare)->with_metadata({{"k", "v"}})->join(*bare).ok());
  EXPECT_FALSE((*with_bare)->with_qualifier(TableReference::bare("w")).ok());
}

TEST_F(QualifiedSchemaTest, DuplicatesAreFoundAtEveryWidth) {
  // Narrow and wide schemas check their names by different means; each
  // width finds a repeated name wherever it sits, and lets distinct
  // names through, including the same name under many qualifiers.
  for (size_t width : {2u, 15u, 16u, 17u, 64u, 128u, 129u, 300u}) {
    std::vector<QualifiedField> distinct;
    for (size_t i = 0; i < width; ++i) {
      auto q = i % 2 ? std::optional<TableReference>(TableReference::bare("t" + std::to_string(i))) : std::nullopt;
      distinct.push_back({q, arrow::field(i % 2 ? "same" : "c" + std::to_string(i), arrow::int64())});
    }
    EXPECT_TRUE(QualifiedSchema::make(distinct).ok()) << width;
    for (size_t at : {size_t{0}, width / 2, width - 1}) {
      auto fields = distinct;
      fields.push_back(distinct[at]);
      auto made = QualifiedSchema::make(fields);
      ASSERT_FALSE(made.ok()) << width << " " << at;
      EXPECT_EQ(made.error().schema_kind(), at % 2 ? SchemaErrorKind::DuplicateQualifiedField
                                                   : SchemaErrorKind::DuplicateUnqualifiedField)
          << width << " " << at;
      // Joining the repeated field on finds it the same way.
      auto left = QualifiedSchema::make(distinct).value();
      auto right = QualifiedSchema::make({distinct[at]}).value();
      EXPECT_FALSE(left->join(*right).ok()) << width << " " << at;
    }
  }
}

// Lookups scan the fields in groups; a name is found, and a repeated one
// is ambiguous, at every position of schemas of every width around a group.
TEST_F(QualifiedSchemaTest, ColumnsAreFoundAtEveryPositionAndWidth) {
  const auto t = TableReference::bare("t");
  const auto u = TableReference::bare("u");
  for (size_t width = 1; width <= 13; ++width) {
    for (size_t at = 0; at < width; ++at) {
      std::vector<QualifiedField> fields;
      for (size_t i = 0; i < width; ++i) fields.push_back({t, arrow::field("c" + std::to_string(i), arrow::int64())});
      fields[at].field = arrow::field("x", arrow::int64());
      auto one = QualifiedSchema::make(fields).value();
      EXPECT_EQ(one->index_of_column(Column(t, "x")).value(), at) << width << " " << at;
      EXPECT_EQ(one->index_of_column(Column("x")).value(), at) << width << " " << at;
      EXPECT_FALSE(one->maybe_index_of_column(Column(u, "x"))) << width << " " << at;
      for (size_t other = 0; other < width; ++other) {
        if (other == at) continue;
        auto two_fields = fields;
        two_fields[other] = {u, arrow::field("x", arrow::int64())};
        auto two = QualifiedSchema::make(two_fields).value();
        EXPECT_EQ(two->index_of_column(Column(t, "x")).value(), at) << width << " " << at << " " << other;
        EXPECT_EQ(two->index_of_column(Column(u, "x")).value(), other) << width << " " << at << " " << other;
        auto bare = two->index_of_column(Column("x"));
        ASSERT_FALSE(bare.ok()) << width << " " << at << " " << other;
        EXPECT_EQ(bare.error().schema_kind(), SchemaErrorKind::AmbiguousReference) << width << " " << at << " " << other;
      }
    }
  }
}

TEST_F(QualifiedSchemaTest, MetadataSurvivesRequalification) {
  arrow::Metadata md{{"semantic:smdl_type", "float"}};
  auto s = QualifiedSchema::from_arrow(
      arrow::schema({arrow::field("v", arrow::float32(), true, md)}, {{"k", "v"}}), TableReference::bare("t"));
  ASSERT_TRUE(s.ok());
  auto aliased = (*s)->with_qualifier(TableReference::bare("u"));
  ASSERT_TRUE(aliased.ok());
  EXPECT_EQ((*aliased)->field(0)->metadata(), md);
  EXPECT_EQ((*aliased)->metadata().at("k"), "v");
  EXPECT_EQ((*aliased)->to_string(), "[u.v:Float32;N]");
}

}  // namespace
}  // namespace quayside::hearth

namespace quayside::hearth {
namespace {

// The resolution rule written out plainly, field by field: the independent
// answer that the hashed scans (narrow schemas) and the name-hash table
// (schemas of 16 fields and more) must both give.
std::optional<size_t> resolve_plainly(const std::vector<QualifiedField>& fields, const Column& column) {
  std::vector<size_t> hits;
  for (size_t i = 0; i < fields.size(); ++i) {
    const auto& f = fields[i];
    if (f.field->name() != column.name()) continue;
    if (column.relation() ? f.qualifier && column.relation()->resolves_to(*f.qualifier) : true) hits.push_back(i);
  }
  if (column.relation() && hits.empty()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (!fields[i].qualifier && fields[i].field->name() == column.flat_name()) return i;
    }
  }
  if (!column.relation() && hits.size() > 1) {
    std::vector<size_t> bare;
    for (size_t i : hits) {
      if (!fields[i].qualifier) bare.push_back(i);
    }
    if (bare.size() == 1) return bare[0];
  }
  if (hits.size() != 1) return std::nullopt;
  return hits[0];
}

std::optional<size_t> unique_in_table_plainly(const std::vector<QualifiedField>& fields, const std::string& table,
                                              const std::string& name) {
  std::optional<size_t> found;
  size_t count = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const auto& f = fields[i];
    if (f.qualifier && f.qualifier->table() == table && f.field->name() == name && count++ == 0) found = i;
  }
  return count == 1 ? found : std::nullopt;
}

TEST(QualifiedSchemaResolutionTest, EveryWidthResolvesAsThePlainRuleSays) {
  // Generated schemas of 1 to 70 fields: a few names, some dotted, under
  // bare, partial and full qualifiers or none, so that names repeat across
  // qualifiers, bare fields shadow qualified ones and dotted bare names
  // stand in for qualified references. Every column the pools can write is
  // looked up, at every width on both sides of the indexed one.
  const std::vector<std::optional<TableReference>> qualifiers = {
      std::nullopt,
      TableReference::bare("t"),
      TableReference::bare("u"),
      TableReference::partial("main", "t"),
      TableReference::partial("other", "t"),
      TableReference::full("c", "main", "u"),
  };
  const std::vector<std::string> names = {"id", "a", "b", "t.a", "u.id", "order_id", "x"};
  std::mt19937 rng(40);
  for (size_t width = 1; width <= 70; ++width) {
    for (int round = 0; round < 4; ++round) {
      std::vector<QualifiedField> fields;
      std::set<std::pair<std::string, std::string>> taken;
      while (fields.size() < width) {
        const auto& q = qualifiers[rng() % qualifiers.size()];
        // Beyond the pools' pairs, fresh filler names keep wide schemas legal.
        std::string name = rng() % 3 == 0 ? names[rng() % names.size()] : "f" + std::to_string(fields.size());
        if (!taken.emplace(q ? q->to_string() : "", name).second) continue;
        fields.push_back({q, arrow::field(name, arrow::int64())});
      }
      auto schema = QualifiedSchema::make(fields);
      ASSERT_TRUE(schema.ok()) << width << ": " << schema.error().to_string();
      for (const auto& q : qualifiers) {
        for (const auto& name : names) {
          Column column(q, name);
          EXPECT_EQ((*schema)->maybe_index_of_column(column), resolve_plainly(fields, column))
              << width << " " << column.flat_name();
          if (q) {
            EXPECT_EQ((*schema)->unique_index_in_table(q->table(), name), unique_in_table_plainly(fields, q->table(), name))
                << width << " " << column.flat_name();
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace quayside::hearth
