#pragma once

// Remote execution: the system never connects to a warehouse itself. The
// keel server runs the generated SQL and answers with an Arrow IPC stream.
// `QueryExecutor` is that remote execution; `HttpQueryExecutor`
// (http_query_executor.h) its production implementation.
//
// Both operations block the calling thread for one keel exchange, bounded
// by the executor's time limit, the call's deadline and its cancellation
// token (all carried by the request context). `execute_query` returns as
// soon as the answer's schema has arrived; its stream then reads the answer
// batch by batch, so memory stays bounded by about one batch.

#include <memory>
#include <string>

#include "arrow/type.h"
#include "context/context.h"
#include "hearth/error.h"
#include "hearth/execution/execution_plan.h"

namespace quayside::sql::engine {

class QueryExecutor {
 public:
  virtual ~QueryExecutor() = default;
  virtual std::string debug_string() const = 0;
  // Runs the SQL; a stream over the answer's batches (its schema is the
  // answer's), or the engine's execution error.
  virtual hearth::Result<hearth::RecordBatchStreamPtr> execute_query(const context::SqlRequestContext& request,
                                                                     const std::string& sql) const = 0;
  // The schema of the SQL's result, or the engine's execution error.
  virtual hearth::Result<arrow::SchemaPtr> get_query_schema(const context::SqlRequestContext& request,
                                                            const std::string& sql) const = 0;
};
using QueryExecutorPtr = std::shared_ptr<const QueryExecutor>;

}  // namespace quayside::sql::engine
