#pragma once
// Snowflake's statement rewrites: TIMESTAMP_TZ for literals that carry a zone,
// IS TRUE/FALSE through COALESCE, CHARACTER_LENGTH as LENGTH.
#include "sqlparser/visitor.h"

namespace quayside::sql::platform::snowflake {

// CAST('... +05:30' AS TIMESTAMP) -> CAST('... +05:30' AS TIMESTAMP_TZ): a
// plain TIMESTAMP would drop the offset the text carries.
class TimestampTzCastRewriter final : public sqlparser::VisitorMut {
 public:
  sqlparser::VisitAction post_visit_expr(sqlparser::Expr& expr) override;
};

// x IS [NOT] TRUE/FALSE -> [NOT] COALESCE(x, TRUE/FALSE).
class IsTrueFalseRewriter final : public sqlparser::VisitorMut {
 public:
  sqlparser::VisitAction post_visit_expr(sqlparser::Expr& expr) override;
};

// character_length(x) -> LENGTH(x).
class CharacterLengthRewriter final : public sqlparser::VisitorMut {
 public:
  sqlparser::VisitAction post_visit_expr(sqlparser::Expr& expr) override;
};

}  // namespace quayside::sql::platform::snowflake
