/*
 * Pins the small rules an import applies to names, table sources, synonyms, extension data and
 * type or dialect mappings. Most checks are tables that pair an input with the expected reason,
 * where an absent reason means the input is accepted. Functions that can drop something also
 * append to a diagnostics vector supplied by the caller, so those tests clear it between steps and
 * check both the returned value and the messages. The message texts are compared in full, so
 * rewording one means changing it here too.
 */
#include <gtest/gtest.h>

#include "metadata/ossie/import_rules.h"

namespace quayside::metadata::ossie {
namespace {

// Several rows fix the order of the checks. " \t" is reported as empty although a tab is a control
// character, and ".." as a reserved component although it also ends with a dot. Device names match
// without regard to case and up to the first dot, so "COM1.x.y" is refused, while "com10" is an
// ordinary name. The bytes c2 85 are one control character, U+0085, so the check has to decode
// UTF-8.
TEST(ImportRules, NamesForFilesAndFolders) {
  const std::string forbidden = "name contains a character that is not allowed in file names (< > \" | ? * :)";
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"orders", std::nullopt},
      {"com10", std::nullopt},
      {"2020_sales", std::nullopt},
      {"", "name is empty"},
      {" \t", "name is empty"},
      {"a/b", "name contains a path separator"},
      {"a\\b", "name contains a path separator"},
      {"a:b", forbidden},
      {"a\"b", forbidden},
      {"a*", forbidden},
      {std::string("a\x01"), "name contains a control character"},
      {"a\xc2\x85", "name contains a control character"},
      {".", "name is a reserved path component"},
      {"..", "name is a reserved path component"},
      {"sales ", "name ends with a dot or a space"},
      {"sales.", "name ends with a dot or a space"},
      {"con", "name is a reserved device name on Windows"},
      {"Con.archive", "name is a reserved device name on Windows"},
      {"lpt9", "name is a reserved device name on Windows"},
      {"COM1.x.y", "name is a reserved device name on Windows"},
  };
  for (const auto& [name, reason] : cases) EXPECT_EQ(invalid_name_reason(name), reason) << name;
}

// Stricter than the file name rule: "2020_sales" passes there but fails here because of its first
// character. Letters and digits are judged by Unicode, not ASCII. A single space is not treated as
// empty; it fails the first-character rule instead.
TEST(ImportRules, SmdlIdentifiers) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"orders", std::nullopt},
      {"_x9", std::nullopt},
      {"caf\xc3\xa9_\xd9\xa3", std::nullopt},  // Arabic-Indic digit three is numeric
      {"\xe6\x97\xa5\xe6\x9c\xac", std::nullopt},
      {"", "name is empty"},
      {" ", "name must start with a letter or an underscore"},
      {"2020_sales", "name must start with a letter or an underscore"},
      {"a-b", "name must hold only letters, digits and underscores"},
      {"a b", "name must hold only letters, digits and underscores"},
  };
  for (const auto& [name, reason] : cases) EXPECT_EQ(invalid_identifier_reason(name), reason) << name;
}

TEST(ImportRules, ClassifiesSources) {
  using Table = SourceKind::Table;
  // Arguments run from the innermost name outwards, the reverse of the written source:
  // `db`."sch".t becomes table("t", "sch", "db").
  const auto table = [](std::string t, std::optional<std::string> s = {}, std::optional<std::string> d = {}) {
    return SourceKind{Table{std::move(t), std::move(s), std::move(d)}};
  };
  const auto query = [](std::string text) { return SourceKind{SourceKind::Query{std::move(text)}}; };
  // One to three dotted parts make a table, with spaces around the parts and quotes removed. Four
  // parts, an empty part, or a quoted part holding a space or a dot fall back to a query, which
  // keeps its text exactly, outer spaces included. A lone SELECT or WITH in either case is also a
  // query, not a table of that name.
  const std::vector<std::pair<std::string, SourceKind>> cases = {
      {"orders", table("orders")},
      {" sales . orders ", table("orders", "sales")},
      {"`db`.\"sch\".t", table("t", "sch", "db")},
      {"my-db.$s.t_1", table("t_1", "$s", "my-db")},
      {"a.b.c.d", query("a.b.c.d")},
      {"a..b", query("a..b")},
      {"\"my table\"", query("\"my table\"")},
      {"my table", query("my table")},
      {"`a.b`", query("`a.b`")},
      {"SELECT * FROM t", query("SELECT * FROM t")},
      {" select ", query(" select ")},
      {"WITH", query("WITH")},
      {"", SourceKind{SourceKind::Empty{}}},
      {"  \n", SourceKind{SourceKind::Empty{}}},
  };
  for (const auto& [source, kind] : cases) EXPECT_EQ(classify_source(source), kind) << source;
}

// A blank part counts as unset, and that is a different reason from a part that has text but is
// padded.
TEST(ImportRules, TarnReferences) {
  EXPECT_EQ(tarn_ref_reason(TarnRef{"p", "b"}), std::nullopt);
  EXPECT_EQ(tarn_ref_reason(TarnRef{"p", " "}), "package and block must both be set");
  EXPECT_EQ(tarn_ref_reason(TarnRef{"", "b"}), "package and block must both be set");
  EXPECT_EQ(tarn_ref_reason(TarnRef{" p", "b"}), "package and block must not be padded with whitespace");
}

TEST(ImportRules, SynonymsFromAiContext) {
  std::vector<Diagnostic> diagnostics;
  // The third name comes back as the diagnostic's item.
  const DiagnosticNames names{"m", "d", "f"};
  EXPECT_TRUE(take_synonyms(std::nullopt, names, diagnostics).empty());
  EXPECT_TRUE(diagnostics.empty());

  EXPECT_TRUE(take_synonyms(AiContext{"text"}, names, diagnostics).empty());
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].code, "dropped_ai_context");
  EXPECT_EQ(diagnostics[0].message, "plain-string ai_context have no .smdl equivalent and were dropped");
  EXPECT_EQ(diagnostics[0].model, "m");
  EXPECT_EQ(diagnostics[0].item, "f");

  diagnostics.clear();
  // Duplicates are found ignoring case but without trimming. "revenue" repeats "Revenue" and is
  // dropped, while " revenue" differs by its leading space and stays. Survivors keep their
  // spelling and order.
  const AiContext structured{StructuredAiContext{"", {"Revenue", "revenue", " revenue", "  ", "Sales"}, {}}};
  EXPECT_EQ(take_synonyms(structured, names, diagnostics),
            (std::vector<std::string>{"Revenue", " revenue", "Sales"}));
  std::vector<std::string> messages;
  for (const auto& d : diagnostics) messages.push_back(d.message);
  // The note about instructions and examples comes first, then the dropped synonyms in input
  // order.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "ai_context instructions/examples have no .smdl equivalent and were dropped",
                          "duplicate synonym 'revenue' was dropped (case-insensitive)",
                          "empty synonym was dropped"}));
}

TEST(ImportRules, RestoredNamesAndExtensionReports) {
  std::vector<Diagnostic> diagnostics;
  // Without a stored original name the document's name is used, and a valid stored name replaces
  // it; neither case is reported.
  EXPECT_EQ(restored_name(std::nullopt, "doc_name", "metric", "m", diagnostics), "doc_name");
  EXPECT_EQ(restored_name(std::string("revenue"), "orders_revenue", "metric", "m", diagnostics), "revenue");
  EXPECT_TRUE(diagnostics.empty());
  // "bad name" breaks the identifier rule through its space, so the document's name is kept and
  // the reason is quoted in the message.
  EXPECT_EQ(restored_name(std::string("bad name"), "r1", "relationship", std::nullopt, diagnostics), "r1");
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].message,
            "relationship 'r1': QUORVANE extension original_name 'bad name' was ignored: name must hold only "
            "letters, digits and underscores");
  EXPECT_EQ(diagnostics[0].item, "r1");
  EXPECT_FALSE(diagnostics[0].model);

  diagnostics.clear();
  ExtensionScan scan;
  scan.foreign = {{"alpha", 2}, {"ALPHA", 1}};
  scan.problems = {"p1", "p2"};
  report_extensions(scan, DiagnosticNames{std::nullopt, "orders", std::nullopt}, diagnostics);
  // Foreign vendors share one diagnostic, with their counts in scan order, and each problem gets
  // its own after it: 1 + 2 = 3, which puts "p2" at index 2.
  ASSERT_EQ(diagnostics.size(), 3u);
  EXPECT_EQ(diagnostics[0].code, "foreign_extension_dropped");
  EXPECT_EQ(diagnostics[0].message, ".smdl cannot preserve custom extensions; dropped entries from: alpha (2), ALPHA (1)");
  EXPECT_EQ(diagnostics[0].dataset, "orders");
  EXPECT_EQ(diagnostics[2].message, "QUORVANE extension payload is not valid JSON and was ignored: p2");
  EXPECT_EQ(diagnostics[2].severity, Severity::Warning);
}

TEST(ImportRules, DialectDataTypeAndAggregateMappings) {
  // Platform names match ignoring case but are not trimmed, and a platform without a dialect of
  // its own gives no preference.
  EXPECT_EQ(preferred_dialect("BigQuery"), OssieDialect::Bigquery);
  EXPECT_EQ(preferred_dialect("SNOWFLAKE"), OssieDialect::Snowflake);
  EXPECT_EQ(preferred_dialect("databricks"), OssieDialect::Databricks);
  EXPECT_EQ(preferred_dialect(" bigquery"), std::nullopt);
  EXPECT_EQ(preferred_dialect("postgres"), std::nullopt);
  EXPECT_EQ(preferred_dialect(""), std::nullopt);

  // A missing type and a plain time both become text, and a zoned date-time maps to the same
  // "datetime" without its zone.
  EXPECT_EQ(map_datatype(std::nullopt), "text");
  EXPECT_EQ(map_datatype(OssieDataType::Time), "text");
  EXPECT_EQ(map_datatype(OssieDataType::Boolean), "bool");
  EXPECT_EQ(map_datatype(OssieDataType::DateTimeTz), "datetime");

  using sqlparser::Ident;
  // The last part of a qualified name decides, in lower case. A quoted name is not taken as an
  // aggregate even when it spells one, and an empty name gives nothing.
  EXPECT_EQ(aggregate_name({Ident("count")}), "count");
  EXPECT_EQ(aggregate_name({Ident("Count")}), "count");
  EXPECT_EQ(aggregate_name({Ident("schema"), Ident("COUNT")}), "count");
  EXPECT_EQ(aggregate_name({Ident("median")}), "median");
  EXPECT_EQ(aggregate_name({Ident("SUM", '"')}), std::nullopt);
  EXPECT_EQ(aggregate_name({Ident("count_distinct")}), std::nullopt);
  EXPECT_EQ(aggregate_name({}), std::nullopt);
}

}  // namespace
}  // namespace quayside::metadata::ossie
