// Generated expressions and statements, in every dialect: whatever parses
// prints as text that parses back to the same tree and prints the same.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "sqlparser/parser.h"
#include "sqlparser/printer.h"

namespace quayside::sqlparser {
namespace {

class SqlText {
 public:
  explicit SqlText(uint32_t seed) : rng_(seed) {}

  std::string expr(int depth) {
    if (depth <= 0) return leaf();
    switch (pick(14)) {
      case 0: return expr(depth - 1) + " " + op() + " " + expr(depth - 1);
      case 1: return "(" + expr(depth - 1) + ")";
      case 2: return "-" + expr(depth - 1);
      case 3: return "NOT " + expr(depth - 1);
      case 4: return "CAST(" + expr(depth - 1) + " AS " + type() + ")";
      case 5: return "CASE WHEN " + expr(depth - 1) + " THEN " + expr(depth - 1) + " ELSE " + expr(depth - 1) + " END";
      case 6: return "f(" + expr(depth - 1) + ", " + expr(depth - 1) + ")";
      case 7: return expr(depth - 1) + " IN (" + expr(depth - 1) + ", " + leaf() + ")";
      case 8: return expr(depth - 1) + " BETWEEN " + leaf() + " AND " + leaf();
      case 9: return number() + " ." + name();  // a field of a number
      case 10: return "(" + expr(depth - 1) + ")." + name();
      case 11: return expr(depth - 1) + " IS NOT NULL";
      case 12: {
        std::string out = leaf();
        for (int i = 0, n = 2 + pick(40); i < n; ++i) out += " " + op() + " " + leaf();
        return out;
      }
      default: return leaf();
    }
  }

  std::string statement() {
    static const char* kStarts[] = {"SET", "USE", "INSERT INTO t VALUES", "CREATE TABLE", "DELETE FROM", "GRANT"};
    std::string out = kStarts[pick(std::size(kStarts))];
    for (int i = 0, n = 1 + pick(6); i < n; ++i) {
      static const char* kBits[] = {" x", " =", " 'a''b'", " '\\\\'", " \"\\\"I\"\"\"", " [", " ]", "\f", "\n",
                                    "  ", " (1, 'x')", " $1", " -- c\n", " /* c */", " E'\\n'", " x'0A'"};
      out += kBits[pick(std::size(kBits))];
    }
    return out;
  }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::string number() {
    static const char* kNumbers[] = {"2", "2.", "0", "1.5", "10", ".5", "1e3"};
    return kNumbers[pick(std::size(kNumbers))];
  }
  std::string name() {
    static const char* kNames[] = {"e1", "x", "E", "e", "abc", "\"q\""};
    return kNames[pick(std::size(kNames))];
  }
  std::string leaf() {
    static const char* kLeaves[] = {"a", "t.b", "1", "2.50", "1e-3", "'it''s'", "'back\\\\slash'", "'\\''",
                                    "x'0A'", "X'\\\\\\\\'", "NULL", "TRUE", "$1", ":name", "@p", "?",
                                    "\"Quoted\"", "INTERVAL '1' DAY", "DATE '2024-01-01'", "N'n'", "E'e\\n'"};
    return kLeaves[pick(std::size(kLeaves))];
  }
  std::string op() {
    static const char* kOps[] = {"+", "-", "*", "/", "%", "=", "<>", "<", ">=", "AND", "OR", "||"};
    return kOps[pick(std::size(kOps))];
  }
  std::string type() {
    static const char* kTypes[] = {"INT", "BIGINT UNSIGNED", "DECIMAL(10,2)", "VARCHAR(5)", "DOUBLE PRECISION"};
    return kTypes[pick(std::size(kTypes))];
  }

  std::mt19937 rng_;
};

const Dialect* const kDialects[] = {&generic_dialect(),  &postgres_dialect(), &redshift_dialect(),
                                    &bigquery_dialect(), &snowflake_dialect(), &mssql_dialect(),
                                    &databricks_dialect(), &native_dialect()};

TEST(RoundTripProperty, GeneratedExpressionsPrintAndReadBackTheSame) {
  SqlText gen(20261218);
  int parsed_count = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string sql = "SELECT " + gen.expr(1 + i % 4);
    for (const Dialect* d : kDialects) {
      auto parsed = Parser::parse_sql(*d, sql);
      if (!parsed.ok() || parsed->size() != 1) continue;
      ++parsed_count;
      std::string printed = to_sql((*parsed)[0]);
      auto again = Parser::parse_sql(*d, printed);
      ASSERT_TRUE(again.ok()) << d->name() << ": " << sql << "\nprinted: " << printed << "\n"
                              << again.error().to_string();
      ASSERT_EQ(again->size(), 1u) << d->name() << ": " << printed;
      EXPECT_TRUE((*again)[0] == (*parsed)[0]) << d->name() << ": " << sql << "\nprinted: " << printed
                                               << "\nreads back as: " << to_sql((*again)[0]);
      EXPECT_EQ(to_sql((*again)[0]), printed) << d->name() << ": " << sql;
    }
  }
  EXPECT_GT(parsed_count, 5000);
}

TEST(RoundTripProperty, GeneratedStatementsPrintAndReadBackTheSame) {
  SqlText gen(1218);
  for (int i = 0; i < 2000; ++i) {
    std::string sql = gen.statement();
    for (const Dialect* d : kDialects) {
      auto parsed = Parser::parse_sql(*d, sql);
      if (!parsed.ok()) continue;
      std::string printed;
      for (const auto& s : *parsed) printed += (printed.empty() ? "" : ";\n") + to_sql(s);
      auto again = Parser::parse_sql(*d, printed);
      ASSERT_TRUE(again.ok()) << d->name() << ": " << sql << "\nprinted: " << printed << "\n"
                              << again.error().to_string();
      ASSERT_EQ(again->size(), parsed->size()) << d->name() << ": " << sql << "\nprinted: " << printed;
      for (size_t k = 0; k < parsed->size(); ++k) {
        EXPECT_TRUE((*again)[k] == (*parsed)[k]) << d->name() << ": " << sql << "\nprinted: " << printed;
      }
    }
  }
}

}  // namespace
}  // namespace quayside::sqlparser
