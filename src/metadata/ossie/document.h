#pragma once

// The interchange document records of the OSI 0.1.1 and Ossie 0.2.0.dev0
// formats. Members bear the names of their keys and are declared in the
// order the writer emits them. The records are plain owned values; reading
// and writing are the only behaviour they have.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace quayside::metadata::ossie {

enum class OssieDataType : std::uint8_t {
  String,
  Integer,
  Decimal,
  Float,
  Boolean,
  Date,
  Time,
  DateTime,
  DateTimeTz,
  Opaque,
};

enum class OssieDialect : std::uint8_t {
  AnsiSql,
  Snowflake,
  Mdx,
  Tableau,
  Databricks,
  Maql,
  Bigquery,
  Sigma,
  Thoughtspot,
  Dax,
  HolisticsAql,
  OssieSql2026,
};

// Wire spellings ("DateTimeTz", "ANSI_SQL", ...) and their inverse; the
// parsers compare case-sensitively.
std::string_view to_string(OssieDataType type);
std::string_view to_string(OssieDialect dialect);
std::optional<OssieDataType> parse_data_type(std::string_view text);
std::optional<OssieDialect> parse_dialect(std::string_view text);
const std::vector<OssieDataType>& all_data_types();
const std::vector<OssieDialect>& all_dialects();

struct StructuredAiContext {
  std::optional<std::string> instructions;
  std::vector<std::string> synonyms;
  std::vector<std::string> examples;

  bool operator==(const StructuredAiContext&) const = default;
};

// A plain text or the structured mapping; the wire carries no tag.
struct AiContext {
  using Text = std::string;
  using Structured = StructuredAiContext;

  std::variant<Text, Structured> value;

  bool is_text() const { return value.index() == 0; }
  bool operator==(const AiContext&) const = default;
};

struct CustomExtension {
  std::string vendor_name;
  std::string data;  // the vendor's JSON text

  bool operator==(const CustomExtension&) const = default;
};

struct DialectExpression {
  OssieDialect dialect = OssieDialect::AnsiSql;
  std::string expression;

  bool operator==(const DialectExpression&) const = default;
};

struct Expression {
  std::vector<DialectExpression> dialects;

  bool operator==(const Expression&) const = default;
};

struct DimensionMeta {
  std::optional<bool> is_time;

  bool operator==(const DimensionMeta&) const = default;
};

struct Field {
  std::string name;
  Expression expression;
  std::optional<DimensionMeta> dimension;
  std::optional<std::string> label;
  std::optional<std::string> description;
  std::optional<OssieDataType> datatype;
  std::optional<AiContext> ai_context;
  std::vector<CustomExtension> custom_extensions;

  bool operator==(const Field&) const = default;
};

struct Dataset {
  std::string name;
  std::string source;
  std::vector<std::string> primary_key;
  std::vector<std::vector<std::string>> unique_keys;
  std::optional<std::string> description;
  std::optional<AiContext> ai_context;
  std::vector<Field> fields;
  std::vector<CustomExtension> custom_extensions;

  bool operator==(const Dataset&) const = default;
};

struct Relationship {
  std::string name;
  std::string from;
  std::string to;
  std::vector<std::string> from_columns;
  std::vector<std::string> to_columns;
  std::optional<AiContext> ai_context;
  std::vector<CustomExtension> custom_extensions;

  bool operator==(const Relationship&) const = default;
};

struct Metric {
  std::string name;
  Expression expression;
  std::optional<std::string> description;
  std::optional<OssieDataType> datatype;
  std::optional<AiContext> ai_context;
  std::vector<CustomExtension> custom_extensions;

  bool operator==(const Metric&) const = default;
};

struct SemanticModel {
  std::string name;
  std::optional<std::string> description;
  std::optional<AiContext> ai_context;
  std::vector<Dataset> datasets;
  std::vector<Relationship> relationships;
  std::vector<Metric> metrics;
  std::vector<CustomExtension> custom_extensions;

  bool operator==(const SemanticModel&) const = default;
};

// Why a value tree could not be read into the records: one message, no
// partial result ("missing field `name`", "invalid type: ...").
struct DocumentReadError {
  std::string message;

  bool operator==(const DocumentReadError&) const = default;
};

// Why a document could not be written as YAML.
struct DocumentWriteError {
  std::string message;

  bool operator==(const DocumentWriteError&) const = default;
};

// A 0.2.0.dev0 document: the version and one model whose keys stand at the
// root beside it. The only form the system writes.
struct OssieDocument {
  std::string version;
  SemanticModel model;

  static Result<OssieDocument, DocumentReadError> deserialize(const util::Json& root);
  Result<std::string, DocumentWriteError> serialize() const;

  bool operator==(const OssieDocument&) const = default;
};

// A 0.1.1 document: a list of models under `semantic_model`. Only read.
struct WrappedOssieDocument {
  std::vector<SemanticModel> semantic_model;

  static Result<WrappedOssieDocument, DocumentReadError> deserialize(const util::Json& root);

  bool operator==(const WrappedOssieDocument&) const = default;
};

}  // namespace quayside::metadata::ossie
