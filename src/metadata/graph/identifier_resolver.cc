#include "metadata/graph/identifier_resolver.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "sqlparser/printer.h"
#include "util/ascii.h"

namespace quayside::metadata {

namespace sp = sqlparser;

namespace {

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool is_bigquery_date_part(std::string_view text) {
  static constexpr std::array<std::string_view, 10> kParts = {
      "DAY", "WEEK", "HOUR", "YEAR", "MONTH", "MINUTE", "SECOND", "QUARTER", "MILLISECOND",
      "MICROSECOND"};
  const std::string upper = ascii_upper(text);
  for (std::string_view part : kParts) {
    if (upper == part) return true;
  }
  return false;
}

class Collector {
 public:
  Collector(const ResolutionContext& context, std::vector<IdentifierRef>& out)
      : context_(context), out_(out), bigquery_(util::equals_ignoring_ascii_case(context.platform_name, "bigquery")) {}

  // Iterative: a left-deep chain such as a0 + a1 + ... + an is as deep as it
  // is long, and every name in it must be found.
  // Most expressions are a single name: the root is visited before any
  // stack is needed, so those allocate nothing here.
  void walk(const sp::Expr& root) {
    std::vector<const sp::Expr*> pending;
    std::vector<const sp::Expr*> children;
    visit(root, children);
    for (;;) {
      // Reversed, so that children are taken in order and references keep walk order.
      pending.insert(pending.end(), children.rbegin(), children.rend());
      if (pending.empty()) return;
      const sp::Expr& expr = *pending.back();
      pending.pop_back();
      children.clear();
      visit(expr, children);
    }
  }

 private:
  void visit(const sp::Expr& expr, std::vector<const sp::Expr*>& children) {
    auto add = [&](const sp::Expr& child) { children.push_back(&child); };
    sp::visit_expr_node(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, sp::Identifier>) {
            out_.push_back(classify_unqualified(node.ident.value, context_));
          } else if constexpr (std::is_same_v<T, sp::CompoundIdentifier>) {
            compound(node);
          } else if constexpr (std::is_same_v<T, sp::IsCheck>) {
            if (node.test != sp::IsTest::Unknown) add(*node.expr);
          } else if constexpr (std::is_same_v<T, sp::UnaryOp> || std::is_same_v<T, sp::Nested> ||
                               std::is_same_v<T, sp::Cast>) {
            add(*node.expr);
          } else if constexpr (std::is_same_v<T, sp::BinaryOp>) {
            add(*node.left);
            add(*node.right);
          } else if constexpr (std::is_same_v<T, sp::Between>) {
            add(*node.expr);
            add(*node.low);
            add(*node.high);
          } else if constexpr (std::is_same_v<T, sp::InList>) {
            add(*node.expr);
            for (const sp::Expr& item : node.list) add(item);
          } else if constexpr (std::is_same_v<T, sp::Like>) {
            if (node.kind == sp::LikeKind::Like || node.kind == sp::LikeKind::ILike) {
              add(*node.expr);
              add(*node.pattern);
            }
          } else if constexpr (std::is_same_v<T, sp::Case>) {
            if (node.operand) add(**node.operand);
            for (const sp::CaseWhen& when : node.whens) {
              add(*when.condition);
              add(*when.result);
            }
            if (node.else_result) add(**node.else_result);
          } else if constexpr (std::is_same_v<T, sp::Function>) {
            function_arguments(node, children);
          }
          // Every other node kind names nothing we resolve.
        },
        expr);
  }

  void compound(const sp::CompoundIdentifier& node) {
    if (node.parts.size() != 2) return;
    const std::string& qualifier = node.parts[0].value;
    const std::string& name = node.parts[1].value;
    if (qualifier == context_.entity_name ||
        (context_.source_table && qualifier == *context_.source_table)) {
      out_.push_back(classify_unqualified(name, context_));
    } else if (context_.entity_names && context_.entity_names->count(qualifier)) {
      out_.push_back(IdentifierRef::qualified(qualifier, name));
    } else {
      out_.push_back(IdentifierRef::column(name));
    }
  }

  void function_arguments(const sp::Function& call, std::vector<const sp::Expr*>& children) {
    if (call.args.kind != sp::FunctionArguments::Kind::List) return;
    std::optional<size_t> date_part;
    if (bigquery_) date_part = bq_datepart_arg_index(call);
    const auto& args = call.args.list.args;
    for (size_t i = 0; i < args.size(); ++i) {
      const sp::Expr* value = args[i].value.expr();
      if (value == nullptr) continue;  // wildcard
      if (date_part && *date_part == i && args[i].is_plain()) {
        if (const auto* ident = value->as<sp::Identifier>();
            ident && is_bigquery_date_part(ident->ident.value)) {
          continue;
        }
      }
      children.push_back(value);
    }
    // The expression layer carries these parts into the compiled call, so the
    // names in them are read as much as the arguments are.
    for (const sp::OrderByExpr& order : call.args.list.order_by) children.push_back(&order.expr);
    for (const sp::OrderByExpr& order : call.within_group) children.push_back(&order.expr);
    if (call.filter) children.push_back(&**call.filter);
    if (call.over) {
      if (const auto* spec = std::get_if<sp::WindowSpec>(&call.over->node)) {
        for (const sp::Expr& partition : spec->partition_by) children.push_back(&partition);
        for (const sp::OrderByExpr& order : spec->order_by) children.push_back(&order.expr);
      }
    }
  }

  const ResolutionContext& context_;
  std::vector<IdentifierRef>& out_;
  bool bigquery_;
};

}  // namespace

std::string IdentifierRef::debug_string() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Dimension>) return fmt::format("Dimension(\"{}\")", v.name);
        if constexpr (std::is_same_v<T, Measure>) return fmt::format("Measure(\"{}\")", v.name);
        if constexpr (std::is_same_v<T, Qualified>)
          return fmt::format("Qualified {{ entity: \"{}\", field: \"{}\" }}", v.entity, v.field);
        if constexpr (std::is_same_v<T, Column>) return fmt::format("Column(\"{}\")", v.name);
      },
      value);
}

bool NameSet::contains(std::string_view name) const {
  if (sorted_) return std::binary_search(sorted_->begin(), sorted_->end(), name);
  return set_ && set_->count(std::string(name)) > 0;
}

IdentifierRef classify_unqualified(std::string_view name, const ResolutionContext& context) {
  if (context.current_field && name == *context.current_field) {
    return IdentifierRef::column(std::string(name));
  }
  if (context.dimension_names.contains(name)) return IdentifierRef::dimension(std::string(name));
  if (context.measure_names.contains(name)) return IdentifierRef::measure(std::string(name));
  return IdentifierRef::column(std::string(name));
}

std::optional<size_t> bq_datepart_arg_index(const sp::Function& call) {
  std::string full;
  for (size_t i = 0; i < call.name.parts.size(); ++i) {
    if (i > 0) full += '.';
    full += call.name.parts[i].value;
  }
  const std::string upper = ascii_upper(full);
  if (upper == "LAST_DAY" || upper == "DATE_TRUNC" || upper == "TIME_TRUNC" ||
      upper == "DATETIME_TRUNC" || upper == "TIMESTAMP_TRUNC") {
    return 1;
  }
  if (upper == "DATE_DIFF" || upper == "TIME_DIFF" || upper == "DATETIME_DIFF" ||
      upper == "TIMESTAMP_DIFF") {
    return 2;
  }
  return std::nullopt;
}

void collect_identifiers_from_expr(const sp::Expr& expr, const ResolutionContext& context,
                                   std::vector<IdentifierRef>& out) {
  Collector(context, out).walk(expr);
}

}  // namespace quayside::metadata
