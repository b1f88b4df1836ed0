#pragma once

// Interchange export of model expressions: a measure's or dimension's SQL,
// written against its own entity, becomes self-contained SQL over
// dataset-qualified columns, with dimension references expanded and the
// measures a derived measure combines inlined. Problems are error texts
// that leave the measure out of the export.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "metadata/model.h"
#include "sqlparser/ast.h"
#include "sqlparser/dialect.h"
#include "util/result.h"

namespace quayside::metadata::ossie {

struct ExportContext {
  // Occurs in no name, expression or filter of the exported entities.
  std::string placeholder_prefix;
  const sqlparser::Dialect* dialect = nullptr;
  // How the layer's platform delimits identifiers: '"', or '`' for the
  // platforms that read double quotes as strings.
  char identifier_quote = '"';
};

using DimensionStack = std::vector<std::string>;
using DerivationStack = std::vector<std::string>;

// SQL text, or the error text that excludes the measure.
template <typename T>
using ExportText = Result<T, std::string>;

// The identifier for a name: bare when it is a plain identifier, else
// delimited with `quote`.
sqlparser::Ident qualifier(const std::string& name, char quote = '"');

ExportText<std::string> row_level_sql(const sqlparser::Expr& expr, const Entity& entity, const std::string& own_name,
                                      const ExportContext& context, DimensionStack& stack);

ExportText<std::string> dimension_sql(const Entity& entity, const Dimension& dimension, const ExportContext& context,
                                      DimensionStack& stack);

// Nothing for a custom aggregation.
ExportText<std::optional<std::string>> metric_expression(const Entity& entity, const Measure& measure,
                                                         const ExportContext& context);

// The text and whether it draws on another dataset.
ExportText<std::pair<std::string, bool>> derived_expression(const std::vector<const Entity*>& exported,
                                                            const Entity& entity, const Measure& measure,
                                                            const ExportContext& context, DerivationStack& stack);

std::string through(const DerivationStack& stack, const std::string& message);

}  // namespace quayside::metadata::ossie
