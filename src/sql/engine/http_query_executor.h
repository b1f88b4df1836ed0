#pragma once

// The QueryExecutor on the keel server's query API: POST "{endpoint}/query"
// and "{endpoint}/schema" with a JSON body, answered by an Arrow IPC stream
// ("application/vnd.apache.arrow.stream") or a JSON error
// ({"error": ..., "message": ...}).

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "http/http.h"
#include "sql/engine/query_executor.h"
#include "util/result.h"

namespace quayside::sql::engine {

struct HttpQueryExecutorOptions {
  // Upper bound of one keel exchange, from sending to the last byte of the
  // answer; the call's own deadline may end it earlier.
  std::chrono::milliseconds request_timeout = std::chrono::minutes(10);
  // Largest single IPC message (one batch) the reader accepts.
  std::size_t max_message_bytes = std::size_t{512} << 20;
  // Largest JSON error body read.
  std::size_t max_error_body_bytes = std::size_t{1} << 20;
};

class HttpQueryExecutor final : public QueryExecutor {
 public:
  // Builds its own libcurl client (1 MiB read-ahead for streamed answers);
  // fails with "Failed to create HTTP client".
  static Result<std::shared_ptr<HttpQueryExecutor>, std::string> create(std::string endpoint,
                                                                       HttpQueryExecutorOptions options = {});
  // Over a given client (tests script one).
  HttpQueryExecutor(std::string endpoint, std::shared_ptr<http::Client> client, HttpQueryExecutorOptions options = {})
      : endpoint_(std::move(endpoint)), client_(std::move(client)), options_(options) {}

  const std::string& endpoint() const { return endpoint_; }
  const HttpQueryExecutorOptions& options() const { return options_; }

  std::string debug_string() const override;
  hearth::Result<hearth::RecordBatchStreamPtr> execute_query(const context::SqlRequestContext& request,
                                                             const std::string& sql) const override;
  hearth::Result<arrow::SchemaPtr> get_query_schema(const context::SqlRequestContext& request,
                                                    const std::string& sql) const override;

  // The JSON bodies sent, compact, keys in their fixed order.
  static std::string query_request_body(const context::SqlRequestContext& request, const std::string& sql);
  static std::string schema_request_body(const context::SqlRequestContext& request, const std::string& sql);

 private:
  http::Request build_request(const context::SqlRequestContext& request, std::string path, std::string body,
                              bool is_schema) const;

  std::string endpoint_;
  std::shared_ptr<http::Client> client_;
  HttpQueryExecutorOptions options_;
};

}  // namespace quayside::sql::engine
