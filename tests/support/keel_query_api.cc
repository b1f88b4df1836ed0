/*
 * Runs a request's SQL over a new PostgreSQL connection and re-encodes the text result as an Arrow
 * IPC stream. handle() checks the JSON body and row limit; run_query_as_arrow() connects, wraps
 * and executes the statement, derives the schema from the column oids and fills one builder per
 * column for each batch. A failed step comes back as a QueryAnswer with ok false, which handle()
 * turns into a JSON 400. The two routes differ only in the schema_only flag.
 */
#include "support/keel_query_api.h"

#include <libpq-fe.h>

#include <charconv>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "arrow/builder.h"
#include "arrow/ipc/writer.h"
#include "arrow/record_batch.h"
#include "hearth/scalar.h"

namespace quayside::testing {

namespace {

// PostgreSQL type oids (pg_type.dat).
constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701, kNumeric = 1700,
              kDate = 1082, kTimestamp = 1114, kTimestampTz = 1184;

// The modifier counts only for numeric. Types not listed become utf8, for which append_value()
// passes PostgreSQL's text through unchanged.
arrow::DataTypePtr arrow_type_of(Oid type, int modifier) {
  switch (type) {
    case kBool: return arrow::boolean();
    case kInt2: return arrow::int16();
    case kInt4: return arrow::int32();
    case kInt8: return arrow::int64();
    case kFloat4: return arrow::float32();
    case kFloat8: return arrow::float64();
    case kDate: return arrow::date32();
    case kTimestamp: return arrow::timestamp(arrow::TimeUnit::Microsecond);
    case kTimestampTz: return arrow::timestamp(arrow::TimeUnit::Microsecond, "UTC");
    case kNumeric:
      // PostgreSQL packs a declared numeric size as ((precision << 16) | scale) + 4 and reports -1
      // when none was declared. numeric(10,2) arrives as 655366: less 4 that is 655362, whose high
      // half is 10 and low half 2.
      if (modifier >= 4) {
        int precision = ((modifier - 4) >> 16) & 0xffff;
        int scale = (modifier - 4) & 0xffff;
        // Decimal128 holds at most 38 digits, so a wider precision, or a scale above the
        // precision, takes the fallback below.
        if (precision >= 1 && precision <= 38 && scale <= precision) return arrow::decimal128(precision, scale);
      }
      return arrow::decimal128(38, 10);
    default: return arrow::utf8();
  }
}

// "-12.345" at scale 2 -> -1234 (extra digits are cut).
__int128 parse_decimal(std::string_view text, int scale) {
  bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  __int128 value = 0;
  // -1 means that no point has been seen; from 0 on this counts the fraction digits taken into
  // value.
  int fraction_digits = -1;
  for (char c : text) {
    if (c == '.') {
      fraction_digits = 0;
      continue;
    }
    // Any other character ends the parse with the digits gathered so far.
    if (c < '0' || c > '9') break;
    if (fraction_digits >= 0) {
      if (fraction_digits == scale) continue;
      ++fraction_digits;
    }
    value = value * 10 + (c - '0');
  }
  // Pads up to the scale. "7.5" at scale 3 leaves value 75 with one fraction digit, and two rounds
  // make it 7500. Text without a point gets the full number of zeros.
  for (int i = std::max(fraction_digits, 0); i < scale; ++i) value *= 10;
  return negative ? -value : value;
}

// The casts are unchecked, so builder must have been made from this same type, as the caller does
// with make_builder(). text is a non-null value in PostgreSQL's text format; the std::sto*
// conversions throw if it does not start with a number.
void append_value(arrow::ArrayBuilder& builder, const arrow::DataType& type, const std::string& text) {
  using arrow::TypeId;
  switch (type.id()) {
    case TypeId::Boolean:
      // PostgreSQL prints booleans as "t" and "f".
      static_cast<arrow::BooleanBuilder&>(builder).append(text == "t");
      return;
    case TypeId::Int16:
      static_cast<arrow::PrimitiveBuilder&>(builder).append<int16_t>(static_cast<int16_t>(std::stol(text)));
      return;
    case TypeId::Int32:
      static_cast<arrow::PrimitiveBuilder&>(builder).append<int32_t>(static_cast<int32_t>(std::stol(text)));
      return;
    case TypeId::Int64:
      static_cast<arrow::PrimitiveBuilder&>(builder).append<int64_t>(std::stoll(text));
      return;
    case TypeId::Float32:
      static_cast<arrow::PrimitiveBuilder&>(builder).append<float>(std::stof(text));
      return;
    case TypeId::Float64:
      static_cast<arrow::PrimitiveBuilder&>(builder).append<double>(std::stod(text));
      return;
    case TypeId::Date32:
      static_cast<arrow::PrimitiveBuilder&>(builder).append<int32_t>(hearth::parse_date(text).value_or(0));
      return;
    case TypeId::Timestamp: {
      // The search for the offset starts at index 10, behind the date, so "2024-01-02 03:04:05+00"
      // is cut to "2024-01-02 03:04:05". Text without an offset stays whole.
      std::string plain = text;
      // timestamptz prints its offset ("+00" in UTC); the value is UTC.
      if (auto plus = plain.find('+', 10); plus != std::string::npos) plain.resize(plus);
      int64_t nanos = hearth::parse_timestamp_nanos(plain).value_or(0);
      // The column's unit is microseconds, so 1500000 nanoseconds are stored as 1500.
      static_cast<arrow::PrimitiveBuilder&>(builder).append<int64_t>(nanos / 1000);
      return;
    }
    case TypeId::Decimal128: {
      // The scale is part of the column type, so the builder receives only the unscaled integer.
      __int128 unscaled = parse_decimal(text, type.scale());
      static_cast<arrow::PrimitiveBuilder&>(builder).append_bytes(&unscaled);
      return;
    }
    default:
      static_cast<arrow::BinaryBuilder&>(builder).append(text);
      return;
  }
}

std::string error_json(std::string_view code, const std::string& message) {
  nlohmann::ordered_json body;
  body["error"] = code;
  body["message"] = message;
  return body.dump();
}

KeelResponse arrow_answer(std::string body) {
  KeelResponse response;
  response.status = 200;
  response.content_type = "application/vnd.apache.arrow.stream";
  response.body = std::move(body);
  return response;
}

KeelResponse handle(const QueryApiConfig& config, const RecordedRequest& request, bool schema_only) {
  // With exceptions turned off, malformed JSON comes back as a discarded value instead of
  // throwing, and the condition below tests for that first.
  auto parsed = nlohmann::json::parse(request.body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("sql") || !parsed["sql"].is_string() ||
      !parsed.contains("layer_reference") || !parsed["layer_reference"].is_object()) {
    return KeelResponse::error(400, "bad_request", "the body must hold \"layer_reference\" and \"sql\"");
  }
  std::optional<long long> row_limit;
  // For "/schema" the row limit is not even validated, since no rows are returned there.
  if (!schema_only && parsed.contains("query_props") && parsed["query_props"].is_object()) {
    const auto& props = parsed["query_props"];
    if (props.contains("row-limit")) {
      if (!props["row-limit"].is_string()) return KeelResponse::error(400, "bad_request", "row-limit must be text");
      const std::string text = props["row-limit"].get<std::string>();
      long long limit = 0;
      // from_chars takes no leading space or plus sign and reports where it stopped. "10x" parses
      // as 10 but is refused because end is short of the text's end; a number too large for long
      // long sets ec. 0 is accepted.
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
      if (ec != std::errc() || end != text.data() + text.size() || limit < 0) {
        return KeelResponse::error(400, "bad_request", "row-limit must be a non-negative integer");
      }
      row_limit = limit;
    }
  }
  QueryAnswer answer = run_query_as_arrow(config, parsed["sql"].get<std::string>(), row_limit, schema_only);
  if (!answer.ok) return KeelResponse::json(400, error_json("query_failed", answer.body));
  return arrow_answer(std::move(answer.body));
}

}  // namespace

QueryAnswer run_query_as_arrow(const QueryApiConfig& config, const std::string& sql,
                               std::optional<long long> row_limit, bool schema_only) {
  // A failed connection still yields an object that must go through PQfinish, which the deleter
  // sees to; the error text is copied into the answer before that. Each call has its own
  // connection, so its settings do not reach other queries.
  std::unique_ptr<PGconn, void (*)(PGconn*)> conn(PQconnectdb(config.dsn.c_str()), PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK) return {false, PQerrorMessage(conn.get())};
  // With the session in UTC, timestamptz values print with the "+00" offset that append_value()
  // cuts off.
  std::string setup = "SET TimeZone = 'UTC'";
  // The quotes keep the name's case, which PostgreSQL would otherwise fold to lower case. PQexec
  // stops at the first failing statement and returns the last result, so one status check covers
  // both SETs.
  if (config.search_path) setup += "; SET search_path TO \"" + *config.search_path + "\"";
  std::unique_ptr<PGresult, void (*)(PGresult*)> set(PQexec(conn.get(), setup.c_str()), PQclear);
  if (PQresultStatus(set.get()) != PGRES_COMMAND_OK) return {false, PQresultErrorMessage(set.get())};

  std::string text = sql;
  // LIMIT 0 yields the column names and types without rows. Since sql becomes a subquery here and
  // in the limited case, it must be a single query with no trailing semicolon.
  if (schema_only) {
    text = "SELECT * FROM (" + sql + ") AS keel_schema LIMIT 0";
  } else if (row_limit) {
    text = "SELECT * FROM (" + sql + ") AS keel_limited LIMIT " + std::to_string(*row_limit);
  }
  std::unique_ptr<PGresult, void (*)(PGresult*)> result(PQexec(conn.get(), text.c_str()), PQclear);
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) return {false, PQresultErrorMessage(result.get())};

  const int columns = PQnfields(result.get());
  std::vector<arrow::FieldPtr> fields;
  for (int c = 0; c < columns; ++c) {
    fields.push_back(arrow::field(PQfname(result.get(), c), arrow_type_of(PQftype(result.get(), c), PQfmod(result.get(), c))));
  }
  auto schema = arrow::schema(std::move(fields));
  auto writer = arrow::ipc::StreamWriter::open(schema);
  if (!writer) return {false, writer.error().message};
  const int rows = PQntuples(result.get());
  // With 20000 rows and 8192 per batch, the batches start at 0, 8192 and 16384, and the last holds
  // 3616 rows. batch_rows must be positive, as start advances by it. An empty result writes no
  // batch, leaving just the schema.
  for (int start = 0; start < rows; start += static_cast<int>(config.batch_rows)) {
    const int end = std::min(rows, start + static_cast<int>(config.batch_rows));
    std::vector<arrow::Array> arrays;
    for (int c = 0; c < columns; ++c) {
      const auto& type = schema->field(static_cast<size_t>(c))->type();
      auto builder = arrow::make_builder(type);
      for (int r = start; r < end; ++r) {
        // PQgetvalue gives an empty string for a null, so only this test tells a null from empty
        // text.
        if (PQgetisnull(result.get(), r, c)) {
          builder->append_null();
        } else {
          append_value(*builder, *type, std::string(PQgetvalue(result.get(), r, c), PQgetlength(result.get(), r, c)));
        }
      }
      arrays.push_back(builder->finish());
    }
    auto batch = arrow::RecordBatch::make(schema, std::move(arrays), end - start);
    if (!batch) return {false, batch.error().message};
    if (auto written = writer.value().write(*batch.value()); !written) return {false, written.error().message};
  }
  auto bytes = writer.value().finish();
  return {true, std::string(bytes.begin(), bytes.end())};
}

void install_query_api(KeelServer& keel, QueryApiConfig config) {
  // Both handlers share this one const copy, which lives as long as they do.
  auto shared = std::make_shared<const QueryApiConfig>(std::move(config));
  keel.route("POST", "/query", [shared](const RecordedRequest& request, const std::vector<std::string>&) {
    return handle(*shared, request, false);
  });
  keel.route("POST", "/schema", [shared](const RecordedRequest& request, const std::vector<std::string>&) {
    return handle(*shared, request, true);
  });
}

}  // namespace quayside::testing
