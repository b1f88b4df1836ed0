// One row per dialect hook: what the default writes and what an override
// changes.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "hearth/unparser/unparser.h"
#include "plan_fixtures.h"
#include "sqlparser/printer.h"

namespace quayside::hearth::unparser {
namespace {

using namespace quayside::hearth::testing;  // NOLINT
namespace sql = quayside::sqlparser;

// A dialect whose hooks answer what a test sets, and the defaults otherwise.
struct TestDialect : UnparserDialect {
  std::optional<char> quote;
  bool quote_set = false;
  std::optional<bool> nulls_in_sort, timestamp_for_date64, derived_alias;
  std::optional<IntervalStyle> intervals;
  std::optional<DateFieldExtractStyle> date_parts;
  std::optional<CharacterLengthStyle> lengths;
  std::optional<sql::DataType> float64, utf8, large_utf8, int64, int32, date32;
  std::function<sql::DataType(arrow::TimeUnit, const std::optional<std::string>&)> timestamps;
  std::optional<sql::BinaryOperator> division;
  std::function<bool(std::string_view)> frames;
  std::function<std::optional<std::string>(int64_t, arrow::TimeUnit, const std::string&)> zone_text;
  std::function<std::optional<std::string>(std::string_view)> aliases;

  std::optional<char> identifier_quote_style(std::string_view id) const override {
    return quote_set ? quote : UnparserDialect::identifier_quote_style(id);
  }
  bool supports_nulls_first_in_sort() const override { return nulls_in_sort.value_or(true); }
  bool use_timestamp_for_date64() const override { return timestamp_for_date64.value_or(false); }
  bool requires_derived_table_alias() const override { return derived_alias.value_or(false); }
  IntervalStyle interval_style() const override { return intervals.value_or(IntervalStyle::PostgresVerbose); }
  DateFieldExtractStyle date_field_extract_style() const override {
    return date_parts.value_or(DateFieldExtractStyle::DatePart);
  }
  CharacterLengthStyle character_length_style() const override {
    return lengths.value_or(CharacterLengthStyle::CharacterLength);
  }
  sql::DataType float64_ast_dtype() const override { return float64.value_or(UnparserDialect::float64_ast_dtype()); }
  sql::DataType utf8_cast_dtype() const override { return utf8.value_or(UnparserDialect::utf8_cast_dtype()); }
  sql::DataType large_utf8_cast_dtype() const override {
    return large_utf8.value_or(UnparserDialect::large_utf8_cast_dtype());
  }
  sql::DataType int64_cast_dtype() const override { return int64.value_or(UnparserDialect::int64_cast_dtype()); }
  sql::DataType int32_cast_dtype() const override { return int32.value_or(UnparserDialect::int32_cast_dtype()); }
  sql::DataType date32_cast_dtype() const override { return date32.value_or(UnparserDialect::date32_cast_dtype()); }
  sql::DataType timestamp_cast_dtype(arrow::TimeUnit u, const std::optional<std::string>& tz) const override {
    return timestamps ? timestamps(u, tz) : UnparserDialect::timestamp_cast_dtype(u, tz);
  }
  sql::BinaryOperator division_operator() const override { return division.value_or(sql::BinaryOperator::Divide); }
  bool window_func_support_window_frame(std::string_view name, const WindowFrameBound& s,
                                        const WindowFrameBound& e) const override {
    return frames ? frames(name) : UnparserDialect::window_func_support_window_frame(name, s, e);
  }
  std::optional<std::string> timestamp_with_tz_to_string(int64_t v, arrow::TimeUnit u,
                                                         const std::string& tz) const override {
    return zone_text ? zone_text(v, u, tz) : std::nullopt;
  }
  std::optional<std::string> col_alias_overrides(std::string_view alias) const override {
    return aliases ? aliases(alias) : std::nullopt;
  }
};

struct HookCase {
  const char* hook;
  std::function<void(TestDialect&)> configure;  // null: the default
  std::function<LogicalPlanPtr()> plan;
  const char* sql;
};

std::string write(const LogicalPlanPtr& plan, const UnparserDialect& dialect) {
  Unparser u(dialect);
  auto stmt = u.plan_to_sql(plan);
  return stmt.ok() ? sql::to_sql(*stmt) : "ERROR: " + stmt.error().to_string();
}

LogicalPlanPtr select_expr(ExprPtr e) { return project(orders(), {alias(std::move(e), "x")}); }

ScalarValue interval_mdn(int32_t months, int32_t days, int64_t nanos) {
  unsigned __int128 v = (static_cast<unsigned __int128>(static_cast<uint32_t>(months)) << 96) |
                        (static_cast<unsigned __int128>(static_cast<uint32_t>(days)) << 64) |
                        static_cast<uint64_t>(nanos);
  return ScalarValue(arrow::interval(arrow::IntervalUnit::MonthDayNano), static_cast<__int128>(v));
}

ExprPtr ranked() {
  return window("row_number", {}, {}, {asc(col("orders.id"))},
                WindowFrame{WindowFrame::Units::Rows, {WindowFrameBound::Kind::Preceding, std::nullopt},
                            {WindowFrameBound::Kind::CurrentRow, std::nullopt}});
}

LogicalPlanPtr windowed() {
  auto w = window_plan(orders(), {ranked()});
  return project(w, {alias(col(w->schema()->field(5)->name()), "rn")});
}

// 2024-01-31 10:00:00 UTC in microseconds.
constexpr int64_t kInstant = 1706695200000000;

const HookCase kHooks[] = {
    {"identifier_quote_style", nullptr,
     [] { return project(alias_plan(orders(), "Order"), {alias(col("Order.id"), "select")}); },
     "SELECT \"Order\".id AS \"select\" FROM orders AS \"Order\""},
    // Words that would read as a literal, a function or a clause are quoted
    // by default too.
    {"identifier_quote_style", nullptr,
     [] {
       auto t = alias_plan(orders(), "table");
       return project(t, {alias(col("table.id"), "null"), alias(col("table.region"), "current_date"),
                          alias(col("table.amount"), "distinct"), alias(col("table.id"), "case")});
     },
     "SELECT \"table\".id AS \"null\", \"table\".region AS \"current_date\", \"table\".amount AS \"distinct\", "
     "\"table\".id AS \"case\" FROM orders AS \"table\""},
    {"identifier_quote_style", [](TestDialect& d) { d.quote_set = true, d.quote = '`'; },
     [] { return project(orders(), {col("orders.id")}); }, "SELECT `orders`.`id` FROM `orders`"},
    {"supports_nulls_first_in_sort", nullptr, [] { return sort(orders(), {desc(col("orders.id"), false)}); },
     "SELECT orders.id, orders.customer_id, orders.region, orders.amount, orders.order_date FROM orders ORDER BY orders.id DESC NULLS LAST"},
    {"supports_nulls_first_in_sort", [](TestDialect& d) { d.nulls_in_sort = false; },
     [] { return sort(orders(), {desc(col("orders.id"), false)}); }, "SELECT orders.id, orders.customer_id, orders.region, orders.amount, orders.order_date FROM orders ORDER BY orders.id DESC"},
    {"use_timestamp_for_date64", nullptr,
     [] { return select_expr(lit(ScalarValue(arrow::date64(), int64_t{86400000}))); },
     "SELECT CAST('1970-01-02 00:00:00' AS DATETIME) AS x FROM orders"},
    {"use_timestamp_for_date64", [](TestDialect& d) { d.timestamp_for_date64 = true; },
     [] { return select_expr(cast(col("orders.id"), arrow::date64())); },
     "SELECT CAST(orders.id AS TIMESTAMP) AS x FROM orders"},
    {"interval_style", nullptr, [] { return select_expr(lit(interval_mdn(14, 3, 3723500000000))); },
     "SELECT INTERVAL '1 YEARS 2 MONS 3 DAYS 1 HOURS 2 MINS 3.5 SECS' AS x FROM orders"},
    {"interval_style", [](TestDialect& d) { d.intervals = IntervalStyle::SqlStandard; },
     [] { return select_expr(lit(interval_mdn(0, 0, 7200000000000))); },
     "SELECT INTERVAL '2' HOUR AS x FROM orders"},
    {"interval_style", [](TestDialect& d) { d.intervals = IntervalStyle::MySql; },
     [] { return select_expr(lit(interval_mdn(24, 0, 0))); }, "SELECT INTERVAL 2 YEAR AS x FROM orders"},
    {"date_field_extract_style", nullptr,
     [] { return select_expr(fn("date_part", {lit("year"), col("orders.order_date")})); },
     "SELECT date_part('year', orders.order_date) AS x FROM orders"},
    {"date_field_extract_style", [](TestDialect& d) { d.date_parts = DateFieldExtractStyle::Extract; },
     [] { return select_expr(fn("date_part", {lit("Month"), col("orders.order_date")})); },
     "SELECT EXTRACT(MONTH FROM orders.order_date) AS x FROM orders"},
    // The part comes from query text: one that is not a plain word stays a
    // quoted argument instead of becoming raw SQL after EXTRACT(.
    {"date_field_extract_style", [](TestDialect& d) { d.date_parts = DateFieldExtractStyle::Extract; },
     [] { return select_expr(fn("date_part", {lit("year FROM now()) --"), col("orders.order_date")})); },
     "SELECT date_part('year FROM now()) --', orders.order_date) AS x FROM orders"},
    {"date_field_extract_style", [](TestDialect& d) { d.date_parts = DateFieldExtractStyle::Strftime; },
     [] { return select_expr(fn("date_part", {lit("day"), col("orders.order_date")})); },
     "SELECT strftime('%d', orders.order_date) AS x FROM orders"},
    {"character_length_style", nullptr, [] { return select_expr(fn("character_length", {col("orders.region")})); },
     "SELECT character_length(orders.region) AS x FROM orders"},
    {"character_length_style", [](TestDialect& d) { d.lengths = CharacterLengthStyle::Length; },
     [] { return select_expr(fn("char_length", {col("orders.region")})); },
     "SELECT length(orders.region) AS x FROM orders"},
    {"cast types", nullptr,
     [] {
       return project(orders(), {alias(cast(col("orders.id"), arrow::float64()), "a"),
                                 alias(cast(col("orders.id"), arrow::utf8()), "b"),
                                 alias(cast(col("orders.id"), arrow::large_utf8()), "c"),
                                 alias(cast(col("orders.region"), arrow::int64()), "d"),
                                 alias(cast(col("orders.region"), arrow::int32()), "e"),
                                 alias(cast(col("orders.region"), arrow::date32()), "f"),
                                 alias(cast(col("orders.region"), arrow::timestamp(arrow::TimeUnit::Microsecond)), "g"),
                                 alias(cast(col("orders.region"), arrow::timestamp(arrow::TimeUnit::Second, "UTC")), "h"),
                                 alias(cast(col("orders.id"), arrow::float32()), "i"),
                                 alias(cast(col("orders.id"), arrow::decimal128(10, 2)), "j")});
     },
     "SELECT CAST(orders.id AS DOUBLE) AS a, CAST(orders.id AS VARCHAR) AS b, CAST(orders.id AS TEXT) AS c, "
     "CAST(orders.region AS BIGINT) AS d, CAST(orders.region AS INTEGER) AS e, CAST(orders.region AS DATE) AS f, "
     "CAST(orders.region AS TIMESTAMP) AS g, CAST(orders.region AS TIMESTAMP WITH TIME ZONE) AS h, "
     "CAST(orders.id AS FLOAT) AS i, CAST(orders.id AS DECIMAL(10,2)) AS j FROM orders"},
    {"cast types",
     [](TestDialect& d) {
       d.float64 = sql::DataType::custom("FLOAT64");
       d.utf8 = sql::DataType(sql::DataTypeKind::String);
       d.large_utf8 = sql::DataType(sql::DataTypeKind::String);
       d.int64 = sql::DataType::custom("INT64");
       d.int32 = sql::DataType(sql::DataTypeKind::Int);
       d.date32 = sql::DataType::custom("DAYDATE");
       d.timestamps = [](arrow::TimeUnit, const std::optional<std::string>&) {
         return sql::DataType::with_precision(sql::DataTypeKind::Timestamp, 9);
       };
     },
     [] {
       return project(orders(), {alias(cast(col("orders.id"), arrow::float64()), "a"),
                                 alias(cast(col("orders.id"), arrow::utf8()), "b"),
                                 alias(cast(col("orders.id"), arrow::large_utf8()), "c"),
                                 alias(cast(col("orders.region"), arrow::int64()), "d"),
                                 alias(cast(col("orders.region"), arrow::int32()), "e"),
                                 alias(cast(col("orders.region"), arrow::date32()), "f"),
                                 alias(cast(col("orders.region"), arrow::timestamp(arrow::TimeUnit::Second, "UTC")), "g")});
     },
     "SELECT CAST(orders.id AS FLOAT64) AS a, CAST(orders.id AS STRING) AS b, CAST(orders.id AS STRING) AS c, "
     "CAST(orders.region AS INT64) AS d, CAST(orders.region AS INT) AS e, CAST(orders.region AS DAYDATE) AS f, "
     "CAST(orders.region AS TIMESTAMP(9)) AS g FROM orders"},
    {"cast types",
     [](TestDialect& d) {
       // Warehouse type names with modifiers, lengths and zones.
       auto number = sql::DataType::custom("NUMBER");
       number.custom_modifiers = {"19", "0"};
       auto varchar2 = sql::DataType::custom("VARCHAR2");
       varchar2.custom_modifiers = {"4000"};
       auto nvarchar_max = sql::DataType(sql::DataTypeKind::Nvarchar);
       nvarchar_max.max_length = true;
       d.float64 = sql::DataType::with_precision(sql::DataTypeKind::Float, 53);
       d.utf8 = varchar2;
       d.large_utf8 = nvarchar_max;
       d.int64 = number;
       d.int32 = sql::DataType::with_precision(sql::DataTypeKind::Nvarchar, 16000);
       d.timestamps = [](arrow::TimeUnit, const std::optional<std::string>& tz) {
         if (!tz) return sql::DataType::custom("DATETIME2");
         auto t = sql::DataType::with_precision(sql::DataTypeKind::Timestamp, 9);
         t.timezone = sql::TimezoneInfo::WithTimeZone;
         return t;
       };
     },
     [] {
       return project(orders(), {alias(cast(col("orders.id"), arrow::float64()), "a"),
                                 alias(cast(col("orders.id"), arrow::utf8()), "b"),
                                 alias(cast(col("orders.id"), arrow::large_utf8()), "c"),
                                 alias(cast(col("orders.region"), arrow::int64()), "d"),
                                 alias(cast(col("orders.region"), arrow::int32()), "e"),
                                 alias(cast(col("orders.region"), arrow::timestamp(arrow::TimeUnit::Second)), "f"),
                                 alias(cast(col("orders.region"), arrow::timestamp(arrow::TimeUnit::Second, "UTC")), "g")});
     },
     "SELECT CAST(orders.id AS FLOAT(53)) AS a, CAST(orders.id AS VARCHAR2(4000)) AS b, CAST(orders.id AS "
     "NVARCHAR(MAX)) AS c, CAST(orders.region AS NUMBER(19, 0)) AS d, CAST(orders.region AS NVARCHAR(16000)) AS e, "
     "CAST(orders.region AS DATETIME2) AS f, CAST(orders.region AS TIMESTAMP(9) WITH TIME ZONE) AS g FROM orders"},
    {"requires_derived_table_alias", nullptr, [] { return project(limit(orders(), 0, 1), {col("orders.id")}); },
     "SELECT orders.id FROM orders LIMIT 1"},
    {"requires_derived_table_alias", [](TestDialect& d) { d.derived_alias = true; },
     [] { return filter(limit(orders(), 0, 1), eq(col("orders.id"), lit(int64_t{1}))); },
     "SELECT derived_1.id, derived_1.customer_id, derived_1.region, derived_1.amount, derived_1.order_date FROM (SELECT orders.id, orders.customer_id, orders.region, orders.amount, orders.order_date FROM orders LIMIT 1) AS derived_1 WHERE (derived_1.id = 1)"},
    {"division_operator", nullptr, [] { return select_expr(binary(col("orders.id"), Operator::Divide, lit(int64_t{2}))); },
     "SELECT (orders.id / 2) AS x FROM orders"},
    {"division_operator", [](TestDialect& d) { d.division = sql::BinaryOperator::IntegerDivide; },
     [] { return select_expr(binary(col("orders.id"), Operator::Divide, lit(int64_t{2}))); },
     "SELECT (orders.id DIV 2) AS x FROM orders"},
    {"window_func_support_window_frame", nullptr, windowed,
     "SELECT row_number() OVER (ORDER BY orders.id ASC NULLS LAST ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT "
     "ROW) AS rn FROM orders"},
    {"window_func_support_window_frame",
     [](TestDialect& d) { d.frames = [](std::string_view name) { return name != "row_number"; }; }, windowed,
     "SELECT row_number() OVER (ORDER BY orders.id ASC NULLS LAST) AS rn FROM orders"},
    {"timestamp_with_tz_to_string", nullptr,
     [] { return select_expr(lit(ScalarValue(arrow::timestamp(arrow::TimeUnit::Microsecond, "+05:30"), kInstant))); },
     "SELECT CAST('2024-01-31 15:30:00 +05:30' AS TIMESTAMP WITH TIME ZONE) AS x FROM orders"},
    {"timestamp_with_tz_to_string",
     [](TestDialect& d) {
       d.zone_text = [](int64_t, arrow::TimeUnit, const std::string&) { return std::optional<std::string>("utc!"); };
     },
     [] { return select_expr(lit(ScalarValue(arrow::timestamp(arrow::TimeUnit::Microsecond, "+05:30"), kInstant))); },
     "SELECT CAST('utc!' AS TIMESTAMP WITH TIME ZONE) AS x FROM orders"},
    {"col_alias_overrides", nullptr, [] { return select_expr(lit(int64_t{1})); }, "SELECT 1 AS x FROM orders"},
    {"col_alias_overrides",
     [](TestDialect& d) { d.aliases = [](std::string_view a) { return std::optional<std::string>("c_" + std::string(a)); }; },
     [] { return select_expr(lit(int64_t{1})); }, "SELECT 1 AS c_x FROM orders"},
};

class DialectHooks : public ::testing::TestWithParam<HookCase> {};

TEST_P(DialectHooks, WriteTheirAnswer) {
  const auto& c = GetParam();
  TestDialect dialect;
  if (c.configure) c.configure(dialect);
  EXPECT_EQ(write(c.plan(), dialect), c.sql) << c.hook << (c.configure ? " (overridden)" : " (default)");
}

INSTANTIATE_TEST_SUITE_P(EachHook, DialectHooks, ::testing::ValuesIn(kHooks),
                         [](const auto& info) {
                           // Stable, readable test names: the case text plus its index.
                           std::string name;
                           for (char c : std::string(info.param.hook)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name + "_" + std::to_string(info.index);
                         });

TEST(PostgresUnparserDialectTest, WritesPostgresForms) {
  const auto& pg = postgres_unparser_dialect();
  EXPECT_EQ(write(project(orders(), {alias(fn("round", {col("orders.amount"), lit(int64_t{2})}), "r"),
                                     alias(fn("round", {cast(col("orders.id"), arrow::float64())}), "s"),
                                     alias(cast(col("orders.id"), arrow::float64()), "d"),
                                     alias(cast(col("orders.id"), arrow::date64()), "e")}),
                  pg),
            "SELECT round(CAST(\"orders\".\"amount\" AS NUMERIC), 2) AS \"r\", round(CAST(\"orders\".\"id\" AS "
            "NUMERIC)) AS \"s\", CAST(\"orders\".\"id\" AS DOUBLE PRECISION) AS \"d\", CAST(\"orders\".\"id\" AS "
            "TIMESTAMP) AS \"e\" FROM \"orders\"");
  // Wall-clock time in the value's zone, with its offset.
  auto ny = lit(ScalarValue(arrow::timestamp(arrow::TimeUnit::Millisecond, "America/New_York"), int64_t{1706695200123}));
  EXPECT_EQ(write(select_expr(ny), pg),
            "SELECT CAST('2024-01-31 05:00:00.123 -05:00' AS TIMESTAMP WITH TIME ZONE) AS \"x\" FROM \"orders\"");
}

TEST(ZoneTextTest, FixedAndNamedZones) {
  EXPECT_EQ(format_timestamp_with_offset(0, arrow::TimeUnit::Second, "UTC"), "1970-01-01 00:00:00 +00:00");
  EXPECT_EQ(format_timestamp_with_offset(-1, arrow::TimeUnit::Nanosecond, "-08:00"),
            "1969-12-31 15:59:59.999999999 -08:00");
  EXPECT_EQ(format_timestamp_with_offset(kInstant / 1000000, arrow::TimeUnit::Second, "Europe/Berlin"),
            "2024-01-31 11:00:00 +01:00");
  EXPECT_FALSE(format_timestamp_with_offset(0, arrow::TimeUnit::Second, "Not/AZone").has_value());
}

}  // namespace
}  // namespace quayside::hearth::unparser
