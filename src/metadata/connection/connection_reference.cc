#include "metadata/connection/connection_reference.h"

#include <fmt/format.h>

#include <map>

#include "metadata/connection/connection_params.h"
#include "util/utf8.h"
#include "sqlparser/visitor.h"

namespace quayside::metadata {

namespace sp = sqlparser;

namespace {

constexpr std::string_view kPrefix = "connection.params.";
constexpr std::string_view kReserved = "\xEE\x80\x80";  // U+E000

std::string placeholder_text(std::string_view name) {
  return std::string(kReserved) + std::string(name);
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view trimmed(std::string_view text) { return util::utf8::trim_white_space(text); }

void replace_all(std::string& text, std::string_view from, std::string_view to,
                 bool whole_placeholder) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    const size_t end = at + from.size();
    if (whole_placeholder && end < text.size() && is_name_char(text[end])) {
      at = end;
      continue;
    }
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

std::string restore_references(std::string text, const std::set<std::string>& names) {
  for (const std::string& name : names) {
    const std::string canonical = fmt::format("${{connection.params.{}}}", name);
    replace_all(text, "'" + placeholder_text(name) + "'", canonical, false);
    replace_all(text, placeholder_text(name), canonical, true);
  }
  return text;
}

struct ScannedReference {
  std::string name;
  size_t start;
  size_t end;
};

}  // namespace

std::string DomainFilterSqlError::message() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ReservedCharacter>) {
          return "expression contains the reserved character U+E000";
        } else if constexpr (std::is_same_v<T, QuotedReference>) {
          return fmt::format(
              "connection parameter reference '{}' is inside a quoted string or identifier; write "
              "it outside quotes, where a value can stand",
              v.reference);
        } else if constexpr (std::is_same_v<T, InvalidReference>) {
          return fmt::format(
              "invalid connection parameter reference '{}': a parameter name starts with a "
              "lowercase letter and contains only lowercase letters, digits and '_'",
              v.reference);
        } else if constexpr (std::is_same_v<T, UnterminatedReference>) {
          return "unterminated connection parameter reference";
        } else if constexpr (std::is_same_v<T, InvalidExpression>) {
          return fmt::format("invalid SQL expression: {}", v.error.message());
        } else if constexpr (std::is_same_v<T, ReferenceNotValue>) {
          return fmt::format(
              "connection parameter '{}' is used where a value cannot stand; use it as an "
              "operand, for example 'entity.field = ${{connection.params.{}}}'",
              v.name, v.name);
        } else {
          return fmt::format("connection parameter '{}' has no value", v.name);
        }
      },
      payload_);
}

bool is_connection_parameter_name(std::string_view name) {
  if (name.empty() || name[0] < 'a' || name[0] > 'z') return false;
  for (char c : name) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

Result<DomainFilterSql, DomainFilterSqlError> DomainFilterSql::parse(
    std::string_view text, const sp::Dialect& dialect) {
  if (text.find(kReserved) != std::string_view::npos) {
    return Err(DomainFilterSqlError(DomainFilterSqlError::ReservedCharacter{}));
  }
  const bool backslash_escapes = dialect.settings().backslash_escapes;
  enum class Quote { None, Single, Double, Backtick };
  Quote quote = Quote::None;
  std::vector<ScannedReference> found;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '$' && i + 1 < text.size() && text[i + 1] == '{') {
      const size_t close = text.find('}', i + 2);
      if (close == std::string_view::npos) {
        if (trimmed(text.substr(i + 2)).substr(0, kPrefix.size()) == kPrefix) {
          return Err(DomainFilterSqlError(DomainFilterSqlError::UnterminatedReference{}));
        }
        ++i;
        continue;
      }
      const std::string_view inner = trimmed(text.substr(i + 2, close - i - 2));
      if (inner.substr(0, kPrefix.size()) == kPrefix) {
        std::string reference(text.substr(i, close + 1 - i));
        if (quote != Quote::None) {
          return Err(DomainFilterSqlError(DomainFilterSqlError::QuotedReference{reference}));
        }
        const std::string_view name = inner.substr(kPrefix.size());
        if (!is_connection_parameter_name(name)) {
          return Err(DomainFilterSqlError(DomainFilterSqlError::InvalidReference{reference}));
        }
        found.push_back(ScannedReference{std::string(name), i, close + 1});
        i = close + 1;
        continue;
      }
      ++i;
      continue;
    }
    if (quote == Quote::None) {
      if (c == '\'') quote = Quote::Single;
      else if (c == '"') quote = Quote::Double;
      else if (c == '`') quote = Quote::Backtick;
      ++i;
      continue;
    }
    if (quote == Quote::Single && backslash_escapes && c == '\\') {
      i += 2;
      continue;
    }
    const char closer = quote == Quote::Single ? '\'' : quote == Quote::Double ? '"' : '`';
    if (c == closer) {
      if (i + 1 < text.size() && text[i + 1] == closer) {
        i += 2;
        continue;
      }
      quote = Quote::None;
    }
    ++i;
  }

  DomainFilterSql out;
  for (const ScannedReference& ref : found) {
    out.references.push_back(ref.name);
    out.connection_params.insert(ref.name);
  }
  if (found.empty()) {
    auto parsed = parsing_common::parse_expression(text, dialect);
    if (!parsed.ok()) {
      return Err(DomainFilterSqlError(DomainFilterSqlError::InvalidExpression{parsed.error()}));
    }
    out.expr = std::move(parsed).value();
    return out;
  }
  std::string neutral;
  size_t copied = 0;
  for (const ScannedReference& ref : found) {
    neutral.append(text.substr(copied, ref.start - copied));
    neutral += "'" + placeholder_text(ref.name) + "'";
    copied = ref.end;
  }
  neutral.append(text.substr(copied));
  auto parsed = parsing_common::parse_expression(neutral, dialect);
  if (!parsed.ok()) {
    using Kind = parsing_common::ExpressionParseError::Kind;
    const parsing_common::ExpressionParseError& e = parsed.error();
    std::string original(text);
    parsing_common::ExpressionParseError restored =
        e.kind() == Kind::NotScalar
            ? parsing_common::ExpressionParseError::not_scalar(original)
        : e.kind() == Kind::Parse
            ? parsing_common::ExpressionParseError::parse(
                  original, restore_references(e.detail(), out.connection_params))
            : parsing_common::ExpressionParseError::trailing_content(
                  original, restore_references(e.detail(), out.connection_params));
    return Err(DomainFilterSqlError(DomainFilterSqlError::InvalidExpression{std::move(restored)}));
  }
  out.expr = std::move(parsed).value();
  return out;
}

Result<sp::Expr, DomainFilterSqlError> DomainFilterSql::bind(
    DomainFilterSql filter, const ConnectionValueSupplier& supplier) {
  if (filter.references.empty()) return std::move(filter.expr);
  std::map<std::string, size_t> replaced;
  std::optional<std::string> missing;
  sp::rewrite_exprs_post_order(filter.expr, [&](sp::Expr& node) {
    const auto* literal = node.as<sp::Literal>();
    if (!literal || !literal->value.is_single_quoted_string()) return sp::VisitAction::Continue;
    const std::string& text = literal->value.text;
    if (text.compare(0, kReserved.size(), kReserved) != 0) return sp::VisitAction::Continue;
    std::string name = text.substr(kReserved.size());
    std::optional<sp::Expr> value = supplier(name);
    if (!value) {
      missing = std::move(name);
      return sp::VisitAction::Break;
    }
    node = std::move(*value);
    ++replaced[name];
    return sp::VisitAction::Continue;
  });
  if (missing) return Err(DomainFilterSqlError(DomainFilterSqlError::MissingValue{*missing}));
  std::map<std::string, size_t> expected;
  for (const std::string& name : filter.references) ++expected[name];
  for (const auto& [name, count] : expected) {
    if (replaced[name] != count) {
      return Err(DomainFilterSqlError(DomainFilterSqlError::ReferenceNotValue{name}));
    }
  }
  return std::move(filter.expr);
}

ConnectionValueSupplier session_value_supplier(const ConnectionParams& params) {
  return [&params](const std::string& name) -> std::optional<sp::Expr> {
    const ConnectionParamValue* value = params.get(name);
    if (!value) return std::nullopt;
    return value->to_sql_ast();
  };
}

sp::Expr typed_null(error::ParameterValueType type) {
  sp::DataTypeKind kind = sp::DataTypeKind::Varchar;
  if (type == error::ParameterValueType::Number) kind = sp::DataTypeKind::BigInt;
  if (type == error::ParameterValueType::Bool) kind = sp::DataTypeKind::Boolean;
  return sp::Expr::cast(sp::Expr::literal(sp::Value::null()), sp::DataType(kind));
}

std::vector<std::string> connection_references(std::string_view text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (true) {
    const size_t open = text.find("${", at);
    if (open == std::string_view::npos) break;
    const size_t close = text.find('}', open + 2);
    if (close == std::string_view::npos) break;
    at = close + 1;
    const std::string_view inner = trimmed(text.substr(open + 2, close - open - 2));
    if (inner.substr(0, kPrefix.size()) != kPrefix) continue;
    const std::string_view name = inner.substr(kPrefix.size());
    if (is_connection_parameter_name(name)) out.emplace_back(name);
  }
  return out;
}

std::set<std::string> connection_reference_set(std::string_view text) {
  std::vector<std::string> names = connection_references(text);
  return std::set<std::string>(names.begin(), names.end());
}

std::string with_neutral_connection_references(std::string_view text) {
  std::string out;
  size_t at = 0;
  while (true) {
    const size_t open = text.find("${", at);
    if (open == std::string_view::npos) break;
    const size_t close = text.find('}', open + 2);
    if (close == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    const std::string_view inner = trimmed(text.substr(open + 2, close - open - 2));
    if (inner.substr(0, kPrefix.size()) == kPrefix) {
      out += "NULL";
    } else {
      out.append(text.substr(open, close + 1 - open));
    }
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace quayside::metadata
