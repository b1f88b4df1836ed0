#pragma once

// The keel server's query API for the test keel server: "/query" and
// "/schema" run the SQL on the PostgreSQL fixture and answer with an Arrow
// IPC stream built from the result's column types, or a JSON error.
//
//   KeelServer keel;
//   install_query_api(keel, {.dsn = postgres_dsn(), .search_path = "engine_it"});
//
// Column types: smallint Int16, integer Int32, bigint Int64, numeric
// Decimal128 (declared precision and scale, else 38 and 10), real Float32,
// double Float64, boolean Boolean, date Date32, timestamp Timestamp(us),
// timestamptz Timestamp(us, "UTC"), anything else Utf8 (PostgreSQL's text
// form). NULLs stay nulls. "row-limit" in "query_props" caps the rows.

#include <cstddef>
#include <optional>
#include <string>

#include "support/keel_server.h"

namespace quayside::testing {

struct QueryApiConfig {
  std::string dsn;
  // Schema(s) the SQL runs against ("SET search_path").
  std::optional<std::string> search_path;
  // Rows per record batch of an answer.
  std::size_t batch_rows = 8192;
};

void install_query_api(KeelServer& keel, QueryApiConfig config);

// The Arrow IPC stream of a query's result, or the PostgreSQL error text.
struct QueryAnswer {
  bool ok = false;
  std::string body;   // the stream, or the error message
};
QueryAnswer run_query_as_arrow(const QueryApiConfig& config, const std::string& sql,
                               std::optional<long long> row_limit, bool schema_only);

}  // namespace quayside::testing
