#pragma once

// The schemas that planning derives over and over, kept per thread.
//
// A warm layer plans the same tables and the same cross joins query after
// query, and deriving a wide scan's or join's schema hashes and checks
// every field, then the plan's teardown releases every field again. Schemas
// are immutable, so an equal one already derived is shared instead. Each
// thread keeps the last few of each kind; an entry holds its inputs, so
// the objects its key points at stay the same objects while it is kept.

#include "arrow/type.h"
#include "hearth/error.h"
#include "hearth/schema.h"
#include "hearth/table_reference.h"

namespace quayside::hearth::schema_memo {

// Every field of `source` under the qualifier `table`.
Result<QualifiedSchemaPtr> table_schema(const arrow::SchemaPtr& source, const TableReference& table);

// `left`'s fields followed by `right`'s (`QualifiedSchema::join`).
Result<QualifiedSchemaPtr> joined(const QualifiedSchemaPtr& left, const QualifiedSchemaPtr& right);

}  // namespace quayside::hearth::schema_memo
