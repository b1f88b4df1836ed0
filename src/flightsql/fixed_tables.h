#pragma once

// The fixed answers of the metadata commands: the SqlInfo and XDBC type
// tables, the result schemas of the browse and key commands and the table
// types. Each is built once, on first use, and then shared read-only.

#include <cstdint>
#include <optional>
#include <vector>

#include "arrow/record_batch.h"
#include "arrow/type.h"

namespace quayside::flightsql {

// SqlInfo: (info_name uint32, value dense union), eight rows by id.
const arrow::RecordBatchPtr& sql_info_table();
// The rows whose id is listed (all for an empty list), in table order.
arrow::RecordBatchPtr select_sql_info(const std::vector<uint32_t>& ids);

// XDBC type info: 18 rows ordered by data_type, then type_name.
const arrow::RecordBatchPtr& xdbc_type_info_table();
// The rows of one data type (all when absent), in table order.
arrow::RecordBatchPtr select_xdbc_type_info(std::optional<int32_t> data_type);

const arrow::SchemaPtr& catalogs_schema();
const arrow::SchemaPtr& db_schemas_schema();
const arrow::SchemaPtr& tables_schema(bool include_schema);
const arrow::SchemaPtr& table_types_schema();
const arrow::SchemaPtr& primary_keys_schema();
const arrow::SchemaPtr& imported_exported_and_cross_reference_keys_schema();

// "TABLE" and "VIEW".
const arrow::RecordBatchPtr& table_types_batch();

// The rows of `batch` at `rows`, in that order.
arrow::RecordBatchPtr take_rows(const arrow::RecordBatchPtr& batch, const std::vector<int64_t>& rows);

}  // namespace quayside::flightsql
