#pragma once
// Databricks: its literal writer (backslash-escaped strings, a DOUBLE marker
// on decimals too long for DECIMAL) and its function forms.
#include "hearth/unparser/unparser.h"
#include "sqlparser/visitor.h"

namespace quayside::sql::platform::databricks {

// Every literal of the statement the way Databricks reads it.
class LiteralWriter final : public sqlparser::VisitorMut {
 public:
  // One literal, in place.
  static void rewrite(sqlparser::Value& value);
  sqlparser::VisitAction post_visit_expr(sqlparser::Expr& expr) override;
};

hearth::Result<std::optional<sqlparser::Expr>> function_overrides(hearth::unparser::Unparser& unparser,
                                                                  std::string_view name,
                                                                  const std::vector<hearth::ExprPtr>& args);

}  // namespace quayside::sql::platform::databricks
