/*
 * Sends generated SQL to the keel server as a JSON POST and turns the answer into Arrow data. Both
 * operations take the same path: build the JSON body, wrap it with build_request, refuse a spent
 * deadline, open the exchange, check it with handle_arrow_response, then let a KeelAnswerReader
 * consume the schema message. The query operation hands that reader on to a KeelBatchStream, which
 * pulls batches on demand; the schema operation drops it once the schema is known. Failures after
 * the client exists come back as the engine's execution error.
 */
#include "sql/engine/http_query_executor.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "http/curl_client.h"
#include "sql/engine/keel_answer_reader.h"
#include "sql/engine/log.h"
#include "util/cancellation.h"

namespace quayside::sql::engine {

namespace {

constexpr std::string_view kArrowStreamType = "application/vnd.apache.arrow.stream";

// The first "content-type" value, when every byte is a tab or printable
// ASCII; otherwise it counts as absent (and prints as empty).
std::string content_type_of(const http::Headers& headers) {
  auto value = headers.find("content-type");
  if (!value) return "";
  for (unsigned char c : *value) {
    // One byte outside the range voids the whole value instead of being stripped: a DEL (0x7F) or
    // a UTF-8 byte such as 0xC3 makes the result empty, which then matches neither accepted type.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return "";
  }
  return std::string(*value);
}

// Only transport failures get their wording here, because schema and batch reads share it. Format
// failures are worded by the caller, which knows which step was running.
std::string read_error_text(const AnswerReadError& error) {
  return error.kind == AnswerReadError::Kind::Transport ? fmt::format("Failed to read response bytes: {}", error.message)
                                                        : error.message;
}

// Reads a bounded body for an error answer.
Result<std::string, std::string> read_small_body(http::ResponseStream& body, std::size_t limit) {
  std::string text;
  std::vector<std::uint8_t> chunk(16 * 1024);
  for (;;) {
    auto got = body.read(chunk);
    if (!got) return Err(got.error().message);
    if (got.value() == 0) return text;
    // Checked before appending, so the text never grows past the limit. With a limit of 1048576, a
    // body of exactly that size is returned and one more byte makes it an error.
    if (text.size() + got.value() > limit) return Err(fmt::format("the error body exceeds {} bytes", limit));
    text.append(reinterpret_cast<const char*>(chunk.data()), got.value());
  }
}

// Checks status and content type. Success leaves the Arrow body unread, to
// be streamed; every failure is the engine's execution error.
hearth::Status handle_arrow_response(http::ResponseStream& response, std::size_t max_error_body) {
  const std::string content_type = content_type_of(response.headers());
  const int status = response.status();
  if (status >= 200 && status <= 299) {
    if (content_type == kArrowStreamType) return Unit{};
    return hearth::exec_err(fmt::format("Expected Arrow IPC stream, got content-type: {}", content_type));
  }
  // From here on the status lies outside 200 to 299. The status code itself does not appear in the
  // error text; only the content type or the JSON body explains the failure.
  if (content_type != "application/json") {
    return hearth::exec_err(fmt::format("Expected JSON error response, got content-type: {}", content_type));
  }
  auto body = read_small_body(response, max_error_body);
  if (!body) return hearth::exec_err(fmt::format("Error response parse error: {}", body.error()));
  // The last argument turns parse exceptions off, so malformed JSON yields a discarded value that
  // the next check must catch before any lookup.
  auto parsed = nlohmann::json::parse(body.value(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return hearth::exec_err("Error response parse error: the body is not a JSON object");
  }
  auto error = parsed.find("error");
  auto message = parsed.find("message");
  // `error` has to be present as a string for the answer to count as well formed, but its text is
  // not passed on: {"error": "X", "message": "no such table"} fails with just "no such table".
  if (error == parsed.end() || !error->is_string()) {
    return hearth::exec_err("Error response parse error: missing field `error`");
  }
  if (message == parsed.end() || !message->is_string()) {
    return hearth::exec_err("Error response parse error: missing field `message`");
  }
  return hearth::exec_err(message->get<std::string>());
}

// Batches read from the answer as the caller pulls them.
class KeelBatchStream final : public hearth::RecordBatchStream {
 public:
  // Expects a reader that has already consumed the schema message. The schema is kept separately,
  // so schema() still works after the reader has been released.
  KeelBatchStream(arrow::SchemaPtr schema, std::unique_ptr<KeelAnswerReader> reader)
      : schema_(std::move(schema)), reader_(std::move(reader)) {}

  arrow::SchemaPtr schema() const override { return schema_; }

  hearth::Result<std::optional<arrow::RecordBatchPtr>> next() override {
    // A null reader marks a finished stream, whether it ended normally or failed. An error is
    // therefore reported once, and later calls report the end.
    if (!reader_) return std::optional<arrow::RecordBatchPtr>();
    auto batch = reader_->next_batch();
    if (!batch) {
      reader_.reset();  // ends the exchange now
      const auto& error = batch.error();
      if (error.kind == AnswerReadError::Kind::Transport) return hearth::exec_err(read_error_text(error));
      return hearth::exec_err(fmt::format("Failed to read Arrow batches: {}", error.message));
    }
    // A null batch is the reader's end signal. Dropping the reader here releases the response
    // without waiting for the stream itself to be destroyed.
    if (!batch.value()) {
      reader_.reset();
      return std::optional<arrow::RecordBatchPtr>();
    }
    return std::optional<arrow::RecordBatchPtr>(std::move(batch).value());
  }

 private:
  arrow::SchemaPtr schema_;
  std::unique_ptr<KeelAnswerReader> reader_;
};

}  // namespace

Result<std::shared_ptr<HttpQueryExecutor>, std::string> HttpQueryExecutor::create(std::string endpoint,
                                                                                 HttpQueryExecutorOptions options) {
  http::CurlClientOptions client_options;
  // The same limit is also kept in the executor's options, because build_request sets a timeout on
  // each request after fitting it to the call's deadline.
  client_options.default_timeout = options.request_timeout;
  auto client = http::make_curl_client(client_options);
  if (!client) return Err(std::string("Failed to create HTTP client"));
  return std::make_shared<HttpQueryExecutor>(std::move(endpoint), std::move(client).value(), options);
}

std::string HttpQueryExecutor::debug_string() const {
  return fmt::format("HttpQueryExecutor {{ endpoint: {:?}, client: Client {{ .. }} }}", endpoint_);
}

// The ordered JSON type keeps keys in insertion order, so the order of the assignments below is
// the order on the wire.
std::string HttpQueryExecutor::query_request_body(const context::SqlRequestContext& request, const std::string& sql) {
  nlohmann::ordered_json body;
  body["layer_reference"] = request.layer_reference.to_json();
  body["sql"] = sql;
  // Starts as an empty object, not null, so without a row limit the body still ends with
  // "query_props":{}. Of the context's properties only "row-limit" is forwarded.
  nlohmann::ordered_json props = nlohmann::ordered_json::object();
  const auto& properties = request.global_context.properties;
  if (auto found = properties.find("row-limit"); found != properties.end()) props["row-limit"] = found->second;
  body["query_props"] = std::move(props);
  // The replace handler turns invalid UTF-8 in the SQL or the properties into U+FFFD; the
  // library's default handler would throw here. The indent of -1 keeps the text on one line.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Differs from the query body in leaving out query_props, so a row limit plays no part in a schema
// request.
std::string HttpQueryExecutor::schema_request_body(const context::SqlRequestContext& request, const std::string& sql) {
  nlohmann::ordered_json body;
  body["layer_reference"] = request.layer_reference.to_json();
  body["sql"] = sql;
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Shared by both operations; `is_schema` changes only the wording of the log line. The endpoint
// and path are joined with one slash, so the endpoint is expected to come without a trailing one.
http::Request HttpQueryExecutor::build_request(const context::SqlRequestContext& request, std::string path,
                                               std::string body, bool is_schema) const {
  const auto& context = request.global_context;
  http::Request out;
  out.method = "POST";
  out.url = fmt::format("{}/{}", endpoint_, path);
  out.body = std::move(body);
  out.headers.add("Content-Type", "application/json");
  if (context.auth_token) {
    out.headers.add("Authorization", fmt::format("Bearer {}", *context.auth_token));
    // The message records that a header was added, not the token's value.
    query_executor_log().debug(is_schema ? "Added authorization header to schema HTTP request"
                                         : "Added authorization header to HTTP request");
  }
  if (context.requested_tenant) out.headers.add("X-Tenant", *context.requested_tenant);
  // Combines the executor's own limit with the call's deadline. Both callers read a result of zero
  // as a deadline that has already passed and must test for it before opening the request.
  out.timeout = util::bounded_by_deadline(options_.request_timeout, context.deadline);
  out.cancellation = context.cancellation;
  return out;
}

hearth::Result<hearth::RecordBatchStreamPtr> HttpQueryExecutor::execute_query(const context::SqlRequestContext& request,
                                                                              const std::string& sql) const {
  query_executor_log().debug("HttpQueryExecutor: Executing query: {}", sql);
  http::Request http_request = build_request(request, "query", query_request_body(request, sql), false);
  // Stops before anything is sent. The zero must not travel further as a timeout, since libcurl
  // takes a timeout of 0 to mean no limit at all.
  if (http_request.timeout && http_request.timeout->count() == 0) {
    return hearth::exec_err("HTTP request failed: the call's deadline has passed");
  }
  auto response = client_->open(http_request);
  if (!response) return hearth::exec_err(fmt::format("HTTP request failed: {}", response.error().message));
  // Must run before the response is moved into the reader: it looks at the status and headers and,
  // on failure, uses up the body for the error text.
  QUAYSIDE_TRY(handle_arrow_response(*response.value(), options_.max_error_body_bytes));
  auto reader = std::make_unique<KeelAnswerReader>(std::move(response).value(), options_.max_message_bytes);
  // Read now and not on the first pull, because the stream needs its schema at construction. A
  // malformed start of the answer thus fails this call instead of surfacing later from next().
  auto schema = reader->read_schema();
  if (!schema) {
    const auto& error = schema.error();
    if (error.kind == AnswerReadError::Kind::Transport) return hearth::exec_err(read_error_text(error));
    return hearth::exec_err(fmt::format("Failed to parse Arrow IPC stream: {}", error.message));
  }
  return hearth::RecordBatchStreamPtr(std::make_unique<KeelBatchStream>(std::move(schema).value(), std::move(reader)));
}

hearth::Result<arrow::SchemaPtr> HttpQueryExecutor::get_query_schema(const context::SqlRequestContext& request,
                                                                     const std::string& sql) const {
  query_executor_log().debug("HttpQueryExecutor: Getting schema for query: {}", sql);
  http::Request http_request = build_request(request, "schema", schema_request_body(request, sql), true);
  if (http_request.timeout && http_request.timeout->count() == 0) {
    return hearth::exec_err("HTTP request failed: the call's deadline has passed");
  }
  auto response = client_->open(http_request);
  if (!response) return hearth::exec_err(fmt::format("HTTP request failed: {}", response.error().message));
  QUAYSIDE_TRY(handle_arrow_response(*response.value(), options_.max_error_body_bytes));
  // The reader is a local that owns the response, so returning ends the exchange; whatever follows
  // the schema message is left undecoded.
  KeelAnswerReader reader(std::move(response).value(), options_.max_message_bytes);
  auto schema = reader.read_schema();
  if (!schema) {
    const auto& error = schema.error();
    if (error.kind == AnswerReadError::Kind::Transport) return hearth::exec_err(read_error_text(error));
    return hearth::exec_err(fmt::format("Failed to parse Arrow stream: {}", error.message));
  }
  query_executor_log().debug("Read schema from the stream");
  return std::move(schema).value();
}

}  // namespace quayside::sql::engine
