#include "parsing_common/expression_parser.h"

#include <fmt/format.h>

#include <limits>

#include "util/utf8.h"
#include "sqlparser/parser.h"

namespace quayside::parsing_common {

namespace utf8 = util::utf8;

ExpressionParseError ExpressionParseError::not_scalar(std::string expression) {
  return ExpressionParseError(Kind::NotScalar, std::move(expression), {});
}

ExpressionParseError ExpressionParseError::parse(std::string expression,
                                                 std::string parser_message) {
  return ExpressionParseError(Kind::Parse, std::move(expression), std::move(parser_message));
}

ExpressionParseError ExpressionParseError::trailing_content(std::string expression,
                                                            std::string token) {
  return ExpressionParseError(Kind::TrailingContent, std::move(expression), std::move(token));
}

std::string ExpressionParseError::message() const {
  switch (kind_) {
    case Kind::NotScalar:
      return fmt::format("'{}' is not a scalar expression", expression_);
    case Kind::Parse:
      return fmt::format("failed to parse SQL expression '{}': {}", expression_, detail_);
    case Kind::TrailingContent:
      return fmt::format(
          "failed to parse SQL expression '{}': unexpected trailing content starting at '{}'",
          expression_, detail_);
  }
  return detail_;
}

std::optional<uint64_t> number_after(std::string_view text, std::string_view marker) {
  const size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + marker.size());
  const size_t next_marker = marker.empty() ? std::string_view::npos : rest.find(marker);
  if (next_marker != std::string_view::npos) rest = rest.substr(0, next_marker);
  uint64_t value = 0;
  size_t digits = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') break;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

std::optional<uint32_t> ExpressionParseError::token_byte_offset() const {
  if (kind_ != Kind::Parse) return std::nullopt;
  const auto line = number_after(detail_, "Line: ");
  const auto column = number_after(detail_, "Column: ");
  if (!line || !column || *line != 1 || *column < 1) return std::nullopt;
  const uint64_t characters = *column - 1;
  if (characters >= (uint64_t{1} << 32)) return std::nullopt;
  size_t offset = 0;
  for (uint64_t i = 0; i < characters; ++i) {
    if (offset >= expression_.size()) return std::nullopt;
    offset += utf8::char_length(expression_, offset);
  }
  // The walk must stop on a character of the text, not at or past its end.
  if (offset >= expression_.size()) return std::nullopt;
  return static_cast<uint32_t>(offset);
}

Result<sqlparser::Expr, ExpressionParseError> parse_expression(std::string_view expression,
                                                               const sqlparser::Dialect& dialect) {
  const std::string_view trimmed = utf8::trim_white_space(expression);
  if (trimmed == "*" || (trimmed.size() >= 2 && trimmed.substr(trimmed.size() - 2) == ".*")) {
    return Err(ExpressionParseError::not_scalar(std::string(expression)));
  }
  sqlparser::Parser parser(dialect);
  if (auto tokenized = parser.tokenize(expression); !tokenized.ok()) {
    return Err(ExpressionParseError::parse(std::string(expression), tokenized.error().to_string()));
  }
  auto parsed = parser.parse_expr();
  if (!parsed.ok()) {
    return Err(ExpressionParseError::parse(std::string(expression), parsed.error().to_string()));
  }
  const sqlparser::Token& next = parser.peek_token();
  if (next.kind != sqlparser::TokenKind::Eof) {
    return Err(ExpressionParseError::trailing_content(std::string(expression), next.to_string()));
  }
  return std::move(parsed).value();
}

}  // namespace quayside::parsing_common
