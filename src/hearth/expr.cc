#include "hearth/expr.h"

#include <fmt/format.h>

#include <functional>
#include <unordered_set>

#include "hearth/logical_plan.h"
#include "util/block_pool.h"
#include "hearth/type_coercion.h"

namespace quayside::hearth {

using util::block_pool::PoolAllocator;

using arrow::DataTypePtr;

const char* operator_text(Operator op) {
  switch (op) {
    case Operator::Eq: return "=";
    case Operator::NotEq: return "!=";
    case Operator::Lt: return "<";
    case Operator::LtEq: return "<=";
    case Operator::Gt: return ">";
    case Operator::GtEq: return ">=";
    case Operator::Plus: return "+";
    case Operator::Minus: return "-";
    case Operator::Multiply: return "*";
    case Operator::Divide: return "/";
    case Operator::Modulo: return "%";
    case Operator::And: return "AND";
    case Operator::Or: return "OR";
    case Operator::IsDistinctFrom: return "IS DISTINCT FROM";
    case Operator::IsNotDistinctFrom: return "IS NOT DISTINCT FROM";
    case Operator::RegexMatch: return "~";
    case Operator::RegexIMatch: return "~*";
    case Operator::RegexNotMatch: return "!~";
    case Operator::RegexNotIMatch: return "!~*";
    case Operator::LikeMatch: return "~~";
    case Operator::ILikeMatch: return "~~*";
    case Operator::NotLikeMatch: return "!~~";
    case Operator::NotILikeMatch: return "!~~*";
    case Operator::BitwiseAnd: return "&";
    case Operator::BitwiseOr: return "|";
    case Operator::BitwiseXor: return "BIT_XOR";
    case Operator::BitwiseShiftLeft: return "<<";
    case Operator::BitwiseShiftRight: return ">>";
    case Operator::StringConcat: return "||";
  }
  return "?";
}

bool is_comparison_operator(Operator op) {
  switch (op) {
    case Operator::Eq:
    case Operator::NotEq:
    case Operator::Lt:
    case Operator::LtEq:
    case Operator::Gt:
    case Operator::GtEq:
    case Operator::IsDistinctFrom:
    case Operator::IsNotDistinctFrom: return true;
    default: return false;
  }
}

bool is_logical_operator(Operator op) { return op == Operator::And || op == Operator::Or; }

bool is_arithmetic_operator(Operator op) {
  return op == Operator::Plus || op == Operator::Minus || op == Operator::Multiply || op == Operator::Divide ||
         op == Operator::Modulo;
}

std::optional<Operator> swap_operator(Operator op) {
  switch (op) {
    case Operator::Eq:
    case Operator::NotEq:
    case Operator::IsDistinctFrom:
    case Operator::IsNotDistinctFrom:
    case Operator::And:
    case Operator::Or:
    case Operator::Plus:
    case Operator::Multiply: return op;
    case Operator::Lt: return Operator::Gt;
    case Operator::LtEq: return Operator::GtEq;
    case Operator::Gt: return Operator::Lt;
    case Operator::GtEq: return Operator::LtEq;
    default: return std::nullopt;
  }
}

std::optional<Operator> negate_operator(Operator op) {
  switch (op) {
    case Operator::Eq: return Operator::NotEq;
    case Operator::NotEq: return Operator::Eq;
    case Operator::Lt: return Operator::GtEq;
    case Operator::LtEq: return Operator::Gt;
    case Operator::Gt: return Operator::LtEq;
    case Operator::GtEq: return Operator::Lt;
    case Operator::IsDistinctFrom: return Operator::IsNotDistinctFrom;
    case Operator::IsNotDistinctFrom: return Operator::IsDistinctFrom;
    case Operator::LikeMatch: return Operator::NotLikeMatch;
    case Operator::NotLikeMatch: return Operator::LikeMatch;
    case Operator::ILikeMatch: return Operator::NotILikeMatch;
    case Operator::NotILikeMatch: return Operator::ILikeMatch;
    case Operator::RegexMatch: return Operator::RegexNotMatch;
    case Operator::RegexNotMatch: return Operator::RegexMatch;
    case Operator::RegexIMatch: return Operator::RegexNotIMatch;
    case Operator::RegexNotIMatch: return Operator::RegexIMatch;
    default: return std::nullopt;
  }
}

int operator_precedence(Operator op) {
  switch (op) {
    case Operator::Or: return 5;
    case Operator::And: return 10;
    case Operator::Eq:
    case Operator::NotEq:
    case Operator::Lt:
    case Operator::LtEq:
    case Operator::Gt:
    case Operator::GtEq: return 20;
    case Operator::Plus:
    case Operator::Minus: return 30;
    case Operator::Multiply:
    case Operator::Divide:
    case Operator::Modulo: return 40;
    default: return 0;
  }
}

namespace {

const char* unary_suffix(UnaryOp op) {
  switch (op) {
    case UnaryOp::IsNull: return " IS NULL";
    case UnaryOp::IsNotNull: return " IS NOT NULL";
    case UnaryOp::IsTrue: return " IS TRUE";
    case UnaryOp::IsFalse: return " IS FALSE";
    case UnaryOp::IsUnknown: return " IS UNKNOWN";
    case UnaryOp::IsNotTrue: return " IS NOT TRUE";
    case UnaryOp::IsNotFalse: return " IS NOT FALSE";
    case UnaryOp::IsNotUnknown: return " IS NOT UNKNOWN";
    default: return "";
  }
}

// Names a child either by its kept schema name or by its display text; the
// schema form appends the kept name without copying it first.
struct NameFn {
  bool schema_form;
  std::string operator()(const ExprPtr& c) const { return schema_form ? c->schema_name() : c->to_string(); }
  void append_to(std::string& out, const ExprPtr& c) const {
    if (schema_form) {
      out += c->schema_name();
    } else {
      out += c->to_string();
    }
  }
};

void append_exprs(std::string& out, const std::vector<ExprPtr>& exprs, const NameFn& name, const char* sep) {
  for (size_t i = 0; i < exprs.size(); ++i) {
    if (i) out += sep;
    name.append_to(out, exprs[i]);
  }
}

std::string join_exprs(const std::vector<ExprPtr>& exprs, const NameFn& name, const char* sep) {
  std::string out;
  append_exprs(out, exprs, name, sep);
  return out;
}

std::string sort_list(const std::vector<SortExpr>& sorts, const NameFn& name) {
  std::string out;
  for (size_t i = 0; i < sorts.size(); ++i) {
    if (i) out += ", ";
    name.append_to(out, sorts[i].expr);
    out += sorts[i].asc ? " ASC" : " DESC";
    out += sorts[i].nulls_first ? " NULLS FIRST" : " NULLS LAST";
  }
  return out;
}

const char* null_treatment_text(NullTreatment t) {
  return t == NullTreatment::IgnoreNulls ? " IGNORE NULLS" : " RESPECT NULLS";
}

// Shared renderer for the display and the schema name; they differ in how
// children are named and in a few node kinds.
std::string render(const Expr& e, bool schema_form) {
  const NameFn name{schema_form};
  // A child binary expression of weaker binding gets parentheses.
  auto operand = [&](const ExprPtr& c, int parent_prec) {
    std::string s = name(c);
    if (auto* b = c->as<BinaryExpr>()) {
      if (operator_precedence(b->op) < parent_prec) return "(" + s + ")";
    }
    return s;
  };
  return std::visit(
      [&](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Column>) {
          return n.flat_name();
        } else if constexpr (std::is_same_v<T, OuterReferenceColumn>) {
          return "outer_ref(" + n.column.flat_name() + ")";
        } else if constexpr (std::is_same_v<T, Literal>) {
          return n.value.to_typed_string();
        } else if constexpr (std::is_same_v<T, Alias>) {
          if (schema_form) return n.name;
          std::string target = n.relation ? n.relation->to_string() + "." + n.name : n.name;
          return name(n.expr) + " AS " + target;
        } else if constexpr (std::is_same_v<T, BinaryExpr>) {
          const int prec = operator_precedence(n.op);
          std::string out;
          auto append_operand = [&](const ExprPtr& c, int parent_prec) {
            auto* b = c->as<BinaryExpr>();
            const bool paren = b && operator_precedence(b->op) < parent_prec;
            if (paren) out += '(';
            name.append_to(out, c);
            if (paren) out += ')';
          };
          append_operand(n.left, prec);
          out += ' ';
          out += operator_text(n.op);
          out += ' ';
          append_operand(n.right, prec + 1);
          return out;
        } else if constexpr (std::is_same_v<T, Like>) {
          std::string out = name(n.expr) + (n.negated ? " NOT" : "") + (n.case_insensitive ? " ILIKE " : " LIKE ") +
                            name(n.pattern);
          if (n.escape_char) out += fmt::format(" ESCAPE '{}'", *n.escape_char);
          return out;
        } else if constexpr (std::is_same_v<T, SimilarTo>) {
          std::string out = name(n.expr) + (n.negated ? " NOT" : "") + " SIMILAR TO " + name(n.pattern);
          if (n.escape_char) out += fmt::format(" ESCAPE '{}'", *n.escape_char);
          return out;
        } else if constexpr (std::is_same_v<T, Unary>) {
          if (n.op == UnaryOp::Not) return "NOT " + operand(n.expr, 15);
          if (n.op == UnaryOp::Negative) return "(- " + name(n.expr) + ")";
          return operand(n.expr, 15) + unary_suffix(n.op);
        } else if constexpr (std::is_same_v<T, Between>) {
          return name(n.expr) + (n.negated ? " NOT" : "") + " BETWEEN " + name(n.low) + " AND " + name(n.high);
        } else if constexpr (std::is_same_v<T, InList>) {
          return name(n.expr) + (n.negated ? " NOT" : "") + " IN ([" + join_exprs(n.list, name, ", ") + "])";
        } else if constexpr (std::is_same_v<T, Case>) {
          // Appended in place: a CASE name is long, and temporaries per
          // branch showed when plans name their fields.
          std::string out = "CASE";
          if (n.expr) {
            out += ' ';
            name.append_to(out, n.expr);
          }
          for (const auto& [w, t] : n.when_then) {
            out += " WHEN ";
            name.append_to(out, w);
            out += " THEN ";
            name.append_to(out, t);
          }
          if (n.else_expr) {
            out += " ELSE ";
            name.append_to(out, n.else_expr);
          }
          out += " END";
          return out;
        } else if constexpr (std::is_same_v<T, Cast>) {
          if (schema_form) return name(n.expr);
          return "CAST(" + name(n.expr) + " AS " + n.type->to_string() + ")";
        } else if constexpr (std::is_same_v<T, TryCast>) {
          if (schema_form) return name(n.expr);
          return "TRY_CAST(" + name(n.expr) + " AS " + n.type->to_string() + ")";
        } else if constexpr (std::is_same_v<T, ScalarFunction>) {
          std::string out = n.func->name();
          out += '(';
          append_exprs(out, n.args, name, schema_form ? "," : ", ");
          out += ')';
          return out;
        } else if constexpr (std::is_same_v<T, AggregateFunction>) {
          std::string out = n.func->name();
          out += '(';
          if (n.distinct) out += "DISTINCT ";
          append_exprs(out, n.args, name, schema_form ? "," : ", ");
          out += ')';
          if (n.null_treatment) out += null_treatment_text(*n.null_treatment);
          if (n.filter) out += " FILTER (WHERE " + name(n.filter) + ")";
          if (!n.order_by.empty()) out += " ORDER BY [" + sort_list(n.order_by, name) + "]";
          return out;
        } else if constexpr (std::is_same_v<T, WindowFunction>) {
          std::string out = n.name() + "(" + join_exprs(n.args, name, schema_form ? "," : ", ") + ")";
          if (n.null_treatment) out += null_treatment_text(*n.null_treatment);
          if (!n.partition_by.empty()) out += " PARTITION BY [" + join_exprs(n.partition_by, name, ", ") + "]";
          if (!n.order_by.empty()) out += " ORDER BY [" + sort_list(n.order_by, name) + "]";
          return out + " " + n.frame.to_string();
        } else if constexpr (std::is_same_v<T, ScalarSubquery>) {
          return "(<subquery>)";
        } else if constexpr (std::is_same_v<T, Exists>) {
          return n.negated ? "NOT EXISTS (<subquery>)" : "EXISTS (<subquery>)";
        } else if constexpr (std::is_same_v<T, InSubquery>) {
          return name(n.expr) + (n.negated ? " NOT IN (<subquery>)" : " IN (<subquery>)");
        } else if constexpr (std::is_same_v<T, Placeholder>) {
          return n.id;
        } else if constexpr (std::is_same_v<T, GroupingSet>) {
          if (n.kind == GroupingSet::Kind::GroupingSets) {
            std::string out = "GROUPING SETS (";
            for (size_t i = 0; i < n.sets.size(); ++i) {
              if (i) out += ", ";
              out += "(" + join_exprs(n.sets[i], name, ", ") + ")";
            }
            return out + ")";
          }
          std::string inner = n.sets.empty() ? "" : join_exprs(n.sets[0], name, ", ");
          return (n.kind == GroupingSet::Kind::Rollup ? "ROLLUP (" : "CUBE (") + inner + ")";
        } else if constexpr (std::is_same_v<T, Wildcard>) {
          return n.qualifier ? n.qualifier->to_string() + ".*" : "*";
        }
      },
      e.node());
}

}  // namespace

std::string SortExpr::to_string() const {
  return expr->to_string() + (asc ? " ASC" : " DESC") + (nulls_first ? " NULLS FIRST" : " NULLS LAST");
}

bool SortExpr::operator==(const SortExpr& other) const {
  return asc == other.asc && nulls_first == other.nulls_first && expr_ptr_equal(expr, other.expr);
}

std::string WindowFrameBound::to_string() const {
  if (kind == Kind::CurrentRow) return "CURRENT ROW";
  std::string amount = offset ? offset->to_string() : "UNBOUNDED";
  return amount + (kind == Kind::Preceding ? " PRECEDING" : " FOLLOWING");
}

bool WindowFrameBound::operator==(const WindowFrameBound& other) const {
  if (kind != other.kind || offset.has_value() != other.offset.has_value()) return false;
  return !offset || offset->equals(*other.offset);
}

std::string WindowFrame::to_string() const {
  const char* u = units == Units::Rows ? "ROWS" : units == Units::Range ? "RANGE" : "GROUPS";
  return fmt::format("{} BETWEEN {} AND {}", u, start.to_string(), end.to_string());
}

bool WindowFrame::operator==(const WindowFrame& other) const {
  return units == other.units && start == other.start && end == other.end;
}

const std::string& WindowFunction::name() const {
  if (auto* a = std::get_if<AggregateUDFPtr>(&func)) return (*a)->name();
  return std::get<WindowUDFPtr>(func)->name();
}

std::vector<ExprPtr> GroupingSet::distinct_exprs() const {
  std::vector<ExprPtr> out;
  for (const auto& set : sets) {
    for (const auto& e : set) {
      bool seen = false;
      for (const auto& o : out) seen = seen || expr_ptr_equal(o, e);
      if (!seen) out.push_back(e);
    }
  }
  return out;
}

const char* Expr::variant_name() const {
  static const char* const kNames[] = {
      "Column",   "OuterReferenceColumn", "Literal",    "Alias",          "BinaryExpr",       "Like",
      "SimilarTo", "Unary",               "Between",    "InList",         "Case",             "Cast",
      "TryCast",  "ScalarFunction",       "AggregateFunction", "WindowFunction", "ScalarSubquery", "Exists",
      "InSubquery", "Placeholder",        "GroupingSet", "Wildcard"};
  return kNames[node_.index()];
}

std::vector<ExprPtr> Expr::children() const {
  return std::visit(
      [](const auto& n) -> std::vector<ExprPtr> {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Alias> || std::is_same_v<T, Unary> || std::is_same_v<T, Cast> ||
                      std::is_same_v<T, TryCast>) {
          return {n.expr};
        } else if constexpr (std::is_same_v<T, BinaryExpr>) {
          return {n.left, n.right};
        } else if constexpr (std::is_same_v<T, Like> || std::is_same_v<T, SimilarTo>) {
          return {n.expr, n.pattern};
        } else if constexpr (std::is_same_v<T, Between>) {
          return {n.expr, n.low, n.high};
        } else if constexpr (std::is_same_v<T, InList>) {
          std::vector<ExprPtr> out{n.expr};
          out.insert(out.end(), n.list.begin(), n.list.end());
          return out;
        } else if constexpr (std::is_same_v<T, Case>) {
          std::vector<ExprPtr> out;
          if (n.expr) out.push_back(n.expr);
          for (const auto& [w, t] : n.when_then) {
            out.push_back(w);
            out.push_back(t);
          }
          if (n.else_expr) out.push_back(n.else_expr);
          return out;
        } else if constexpr (std::is_same_v<T, ScalarFunction>) {
          return n.args;
        } else if constexpr (std::is_same_v<T, AggregateFunction>) {
          std::vector<ExprPtr> out = n.args;
          if (n.filter) out.push_back(n.filter);
          for (const auto& s : n.order_by) out.push_back(s.expr);
          return out;
        } else if constexpr (std::is_same_v<T, WindowFunction>) {
          std::vector<ExprPtr> out = n.args;
          out.insert(out.end(), n.partition_by.begin(), n.partition_by.end());
          for (const auto& s : n.order_by) out.push_back(s.expr);
          return out;
        } else if constexpr (std::is_same_v<T, InSubquery>) {
          return {n.expr};
        } else if constexpr (std::is_same_v<T, GroupingSet>) {
          std::vector<ExprPtr> out;
          for (const auto& set : n.sets) out.insert(out.end(), set.begin(), set.end());
          return out;
        } else {
          return {};
        }
      },
      node_);
}

Result<ExprPtr> Expr::with_new_children(std::vector<ExprPtr> c) const {
  // Counted, not listed: every rebuild of a changed expression passes here.
  size_t expected = 0;
  any_child([&expected](const ExprPtr&) {
    ++expected;
    return false;
  });
  if (c.size() != expected) {
    return Err(HearthError::internal(fmt::format("{} expects {} children, got {}", variant_name(), expected, c.size())));
  }
  Node copy = node_;
  size_t i = 0;
  auto next = [&]() { return std::move(c[i++]); };
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Alias> || std::is_same_v<T, Unary> || std::is_same_v<T, Cast> ||
                      std::is_same_v<T, TryCast>) {
          n.expr = next();
        } else if constexpr (std::is_same_v<T, BinaryExpr>) {
          n.left = next();
          n.right = next();
        } else if constexpr (std::is_same_v<T, Like> || std::is_same_v<T, SimilarTo>) {
          n.expr = next();
          n.pattern = next();
        } else if constexpr (std::is_same_v<T, Between>) {
          n.expr = next();
          n.low = next();
          n.high = next();
        } else if constexpr (std::is_same_v<T, InList>) {
          n.expr = next();
          for (auto& e : n.list) e = next();
        } else if constexpr (std::is_same_v<T, Case>) {
          if (n.expr) n.expr = next();
          for (auto& [w, t] : n.when_then) {
            w = next();
            t = next();
          }
          if (n.else_expr) n.else_expr = next();
        } else if constexpr (std::is_same_v<T, ScalarFunction>) {
          for (auto& e : n.args) e = next();
        } else if constexpr (std::is_same_v<T, AggregateFunction>) {
          for (auto& e : n.args) e = next();
          if (n.filter) n.filter = next();
          for (auto& s : n.order_by) s.expr = next();
        } else if constexpr (std::is_same_v<T, WindowFunction>) {
          for (auto& e : n.args) e = next();
          for (auto& e : n.partition_by) e = next();
          for (auto& s : n.order_by) s.expr = next();
        } else if constexpr (std::is_same_v<T, InSubquery>) {
          n.expr = next();
        } else if constexpr (std::is_same_v<T, GroupingSet>) {
          for (auto& set : n.sets) {
            for (auto& e : set) e = next();
          }
        }
      },
      copy);
  return std::allocate_shared<const Expr>(PoolAllocator<Expr>(), std::move(copy));
}

std::string Expr::to_string() const { return render(*this, false); }
namespace {

// The kept name's string object comes from the node pool like the node.
const std::string* new_name(std::string text) {
  PoolAllocator<std::string> a;
  std::string* p = a.allocate(1);
  return new (p) std::string(std::move(text));
}

void delete_name(const std::string* name) {
  if (!name) return;
  name->~basic_string();
  PoolAllocator<std::string>().deallocate(const_cast<std::string*>(name), 1);
}

}  // namespace

Expr::Expr(Node node) : node_(std::move(node)) {
  holds_subquery_ = is<ScalarSubquery>() || is<Exists>() || is<InSubquery>() ||
                    any_child([](const ExprPtr& c) { return c && c->holds_subquery(); });
}

Expr::~Expr() { delete_name(schema_name_.load(std::memory_order_acquire)); }

const std::string& Expr::schema_name() const {
  if (const std::string* known = schema_name_.load(std::memory_order_acquire)) return *known;
  const std::string* made = new_name(render(*this, true));
  const std::string* expected = nullptr;
  // Another thread may have rendered it first; keep theirs.
  if (!schema_name_.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
    delete_name(made);
    return *expected;
  }
  return *made;
}

namespace {

template <typename ChildType>
Result<DataTypePtr> function_type(const FunctionBase& f, const std::vector<ExprPtr>& args,
                                  const ChildType& child_type) {
  std::vector<DataTypePtr> types;
  types.reserve(args.size());
  for (const auto& a : args) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto t, child_type(a));
    types.push_back(std::move(t));
  }
  QUAYSIDE_ASSIGN_OR_RETURN(auto coerced, coerce_arguments(f, types));
  return f.return_type(coerced);
}

// A node's type given how to type its children.
template <typename ChildType>
Result<DataTypePtr> node_type(const Expr::Node& node, const QualifiedSchema& schema, const ChildType& child_type) {
  return std::visit(
      [&](const auto& n) -> Result<DataTypePtr> {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Column>) {
          QUAYSIDE_ASSIGN_OR_RETURN(size_t i, schema.index_of_column(n));
          return schema.field(i)->type();
        } else if constexpr (std::is_same_v<T, OuterReferenceColumn>) {
          return n.type;
        } else if constexpr (std::is_same_v<T, Literal>) {
          return n.value.type();
        } else if constexpr (std::is_same_v<T, Alias>) {
          return child_type(n.expr);
        } else if constexpr (std::is_same_v<T, BinaryExpr>) {
          QUAYSIDE_ASSIGN_OR_RETURN(auto l, child_type(n.left));
          QUAYSIDE_ASSIGN_OR_RETURN(auto r, child_type(n.right));
          QUAYSIDE_ASSIGN_OR_RETURN(auto types, binary_operator_types(l, n.op, r));
          return types.ret;
        } else if constexpr (std::is_same_v<T, Unary>) {
          if (n.op == UnaryOp::Negative) return child_type(n.expr);
          return arrow::boolean();
        } else if constexpr (std::is_same_v<T, Case>) {
          std::vector<DataTypePtr> types;
          types.reserve(n.when_then.size() + 1);
          for (const auto& [w, t] : n.when_then) {
            QUAYSIDE_ASSIGN_OR_RETURN(auto tt, child_type(t));
            types.push_back(std::move(tt));
          }
          if (n.else_expr) {
            QUAYSIDE_ASSIGN_OR_RETURN(auto et, child_type(n.else_expr));
            types.push_back(std::move(et));
          }
          auto common = common_type(types);
          if (!common) {
            std::string list;
            for (const auto& t : types) list += (list.empty() ? "" : ", ") + t->to_string();
            return Err(HearthError::plan(fmt::format("Cannot find a common type for the CASE results: {}", list)));
          }
          return *common;
        } else if constexpr (std::is_same_v<T, Cast> || std::is_same_v<T, TryCast>) {
          return n.type;
        } else if constexpr (std::is_same_v<T, ScalarFunction> || std::is_same_v<T, AggregateFunction>) {
          return function_type(*n.func, n.args, child_type);
        } else if constexpr (std::is_same_v<T, WindowFunction>) {
          if (auto* a = std::get_if<AggregateUDFPtr>(&n.func)) return function_type(**a, n.args, child_type);
          return function_type(*std::get<WindowUDFPtr>(n.func), n.args, child_type);
        } else if constexpr (std::is_same_v<T, ScalarSubquery>) {
          const auto& s = n.subquery.plan->schema();
          if (s->size() != 1) {
            return Err(HearthError::plan(
                fmt::format("Scalar subquery should only return one column, but found {}", s->size())));
          }
          return s->field(0)->type();
        } else if constexpr (std::is_same_v<T, Placeholder>) {
          return n.type ? n.type : arrow::null();
        } else if constexpr (std::is_same_v<T, GroupingSet>) {
          return Err(HearthError::internal("A grouping set has no type of its own"));
        } else if constexpr (std::is_same_v<T, Wildcard>) {
          // Only COUNT(*) keeps a wildcard; it stands for "every row".
          return arrow::null();
        } else {
          // Like, SimilarTo, Between, InList, Exists, InSubquery.
          return arrow::boolean();
        }
      },
      node);
}

}  // namespace

Result<DataTypePtr> Expr::get_type(const QualifiedSchema& schema) const {
  return node_type(node_, schema, [&schema](const ExprPtr& c) { return c->get_type(schema); });
}

Result<DataTypePtr> Expr::get_type(const QualifiedSchema& schema, const ChildTypes& child_type) const {
  return node_type(node_, schema, child_type);
}

Result<bool> Expr::nullable(const QualifiedSchema& schema) const {
  auto any_nullable = [&](const std::vector<ExprPtr>& exprs) -> Result<bool> {
    for (const auto& e : exprs) {
      if (!e) continue;
      QUAYSIDE_ASSIGN_OR_RETURN(bool n, e->nullable(schema));
      if (n) return true;
    }
    return false;
  };
  return std::visit(
      [&](const auto& n) -> Result<bool> {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Column>) {
          QUAYSIDE_ASSIGN_OR_RETURN(size_t i, schema.index_of_column(n));
          return schema.field(i)->nullable();
        } else if constexpr (std::is_same_v<T, Literal>) {
          return n.value.is_null();
        } else if constexpr (std::is_same_v<T, Unary>) {
          if (n.op == UnaryOp::Not || n.op == UnaryOp::Negative) return n.expr->nullable(schema);
          return false;
        } else if constexpr (std::is_same_v<T, Case>) {
          if (!n.else_expr) return true;
          std::vector<ExprPtr> results;
          for (const auto& wt : n.when_then) results.push_back(wt.second);
          results.push_back(n.else_expr);
          return any_nullable(results);
        } else if constexpr (std::is_same_v<T, TryCast> || std::is_same_v<T, OuterReferenceColumn> ||
                             std::is_same_v<T, ScalarSubquery> || std::is_same_v<T, Placeholder> ||
                             std::is_same_v<T, WindowFunction>) {
          return true;
        } else if constexpr (std::is_same_v<T, Exists>) {
          return false;
        } else if constexpr (std::is_same_v<T, ScalarFunction>) {
          std::vector<bool> flags;
          for (const auto& a : n.args) {
            QUAYSIDE_ASSIGN_OR_RETURN(bool f, a->nullable(schema));
            flags.push_back(f);
          }
          return n.func->nullable(flags);
        } else if constexpr (std::is_same_v<T, AggregateFunction>) {
          return n.func->nullable();
        } else {
          return any_nullable(children());
        }
      },
      node_);
}

namespace {

// Metadata an expression passes on to its output field.
Result<std::optional<arrow::Metadata>> expr_metadata(const Expr& e, const QualifiedSchema& schema) {
  if (auto* c = e.as<Column>()) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto f, schema.field_of_column(*c));
    return std::optional<arrow::Metadata>(f.field->metadata());
  }
  if (auto* l = e.as<Literal>()) return l->metadata;
  if (auto* a = e.as<Alias>()) {
    if (a->metadata) return a->metadata;
    return expr_metadata(*a->expr, schema);
  }
  if (auto* c = e.as<Cast>()) return expr_metadata(*c->expr, schema);
  if (auto* c = e.as<TryCast>()) return expr_metadata(*c->expr, schema);
  if (auto* u = e.as<Unary>(); u && u->op == UnaryOp::Negative) return expr_metadata(*u->expr, schema);
  return std::optional<arrow::Metadata>();
}

}  // namespace

namespace {

struct TypeAndNullable {
  DataTypePtr type;
  bool nullable;
};

// Type and nullability of a computed field in one walk: the common nodes
// (columns, arithmetic, CASE, scalar functions) resolve each column once
// for both. Other nodes answer both questions apart, as before.
Result<TypeAndNullable> type_and_nullable(const Expr& e, const QualifiedSchema& schema) {
  if (auto* c = e.as<Column>()) {
    QUAYSIDE_ASSIGN_OR_RETURN(size_t i, schema.index_of_column(*c));
    const FieldPtr& f = schema.field(i);
    return TypeAndNullable{f->type(), f->nullable()};
  }
  if (auto* l = e.as<Literal>()) return TypeAndNullable{l->value.type(), l->value.is_null()};
  if (auto* a = e.as<Alias>()) return type_and_nullable(*a->expr, schema);
  if (auto* b = e.as<BinaryExpr>()) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto l, type_and_nullable(*b->left, schema));
    QUAYSIDE_ASSIGN_OR_RETURN(auto r, type_and_nullable(*b->right, schema));
    QUAYSIDE_ASSIGN_OR_RETURN(auto types, binary_operator_types(l.type, b->op, r.type));
    return TypeAndNullable{std::move(types.ret), l.nullable || r.nullable};
  }
  if (auto* u = e.as<Unary>(); u && u->op == UnaryOp::Negative) return type_and_nullable(*u->expr, schema);
  if (auto* c = e.as<Case>()) {
    std::vector<DataTypePtr> types;
    types.reserve(c->when_then.size() + 1);
    bool any_null = !c->else_expr;
    for (const auto& [w, t] : c->when_then) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto tt, type_and_nullable(*t, schema));
      types.push_back(std::move(tt.type));
      any_null = any_null || tt.nullable;
    }
    if (c->else_expr) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto et, type_and_nullable(*c->else_expr, schema));
      types.push_back(std::move(et.type));
      any_null = any_null || et.nullable;
    }
    auto common = common_type(types);
    if (!common) {
      std::string list;
      for (const auto& t : types) list += (list.empty() ? "" : ", ") + t->to_string();
      return Err(HearthError::plan(fmt::format("Cannot find a common type for the CASE results: {}", list)));
    }
    return TypeAndNullable{*common, any_null};
  }
  if (auto* f = e.as<ScalarFunction>()) {
    std::vector<DataTypePtr> types;
    std::vector<bool> flags;
    types.reserve(f->args.size());
    flags.reserve(f->args.size());
    for (const auto& a : f->args) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto t, type_and_nullable(*a, schema));
      types.push_back(std::move(t.type));
      flags.push_back(t.nullable);
    }
    QUAYSIDE_ASSIGN_OR_RETURN(auto coerced, coerce_arguments(*f->func, types));
    QUAYSIDE_ASSIGN_OR_RETURN(auto ret, f->func->return_type(coerced));
    return TypeAndNullable{std::move(ret), f->func->nullable(flags)};
  }
  QUAYSIDE_ASSIGN_OR_RETURN(auto type, e.get_type(schema));
  QUAYSIDE_ASSIGN_OR_RETURN(bool is_nullable, e.nullable(schema));
  return TypeAndNullable{std::move(type), is_nullable};
}

}  // namespace

Result<QualifiedField> Expr::to_field(const QualifiedSchema& schema) const {
  // A column, or an alias of one, is most of every projection: resolve it
  // once and keep the input's field object when nothing about it changes,
  // instead of resolving it for type, nullability and metadata apart.
  const auto* alias = as<Alias>();
  if (const auto* c = alias ? alias->expr->as<Column>() : as<Column>()) {
    QUAYSIDE_ASSIGN_OR_RETURN(size_t i, schema.index_of_column(*c));
    const QualifiedField& input = schema.at(i);
    const FieldPtr& f = input.field;
    const std::string& name = alias ? alias->name : c->name();
    const arrow::Metadata* md = alias && alias->metadata ? &*alias->metadata : &f->metadata();
    const bool same = name == f->name() && (md == &f->metadata() || *md == f->metadata());
    FieldPtr out = same ? f : arrow::field(name, f->type(), f->nullable(), *md);
    if (alias) return QualifiedField{alias->relation, std::move(out)};
    return QualifiedField{input.qualifier, std::move(out)};
  }
  QUAYSIDE_ASSIGN_OR_RETURN(auto typed, type_and_nullable(*this, schema));
  DataTypePtr type = std::move(typed.type);
  const bool is_nullable = typed.nullable;
  QUAYSIDE_ASSIGN_OR_RETURN(auto metadata, expr_metadata(*this, schema));
  arrow::Metadata md = metadata.value_or(arrow::Metadata{});
  if (auto* c = as<Column>()) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto f, schema.field_of_column(*c));
    return QualifiedField{f.qualifier, arrow::field(c->name(), type, is_nullable, std::move(md))};
  }
  // Most fields here are computed ones, named by the kept schema name: no
  // column is built just to read its parts.
  if (!is<Alias>() && !is<OuterReferenceColumn>()) {
    return QualifiedField{std::nullopt, arrow::field(schema_name(), type, is_nullable, std::move(md))};
  }
  Column out = output_column();
  return QualifiedField{out.relation(), arrow::field(out.name(), type, is_nullable, std::move(md))};
}

Column Expr::output_column() const {
  if (auto* c = as<Column>()) return *c;
  if (auto* a = as<Alias>()) return Column(a->relation, a->name);
  if (auto* o = as<OuterReferenceColumn>()) return o->column;
  return Column(schema_name());
}

namespace {

bool exprs_equal(const std::vector<ExprPtr>& a, const std::vector<ExprPtr>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!expr_ptr_equal(a[i], b[i])) return false;
  }
  return true;
}

bool types_equal(const DataTypePtr& a, const DataTypePtr& b) { return arrow::same_type(a, b); }

bool subqueries_equal(const Subquery& a, const Subquery& b) {
  if (a.plan != b.plan && !(a.plan && b.plan && a.plan->equals(*b.plan))) return false;
  return exprs_equal(a.outer_ref_columns, b.outer_ref_columns);
}

void hash_combine(size_t& seed, size_t v) { seed ^= v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

}  // namespace

bool Expr::equals(const Expr& other) const {
  if (this == &other) return true;
  if (node_.index() != other.node_.index()) return false;
  return std::visit(
      [&](const auto& a) -> bool {
        using T = std::decay_t<decltype(a)>;
        const T& b = std::get<T>(other.node_);
        if constexpr (std::is_same_v<T, Column>) {
          return a == b;
        } else if constexpr (std::is_same_v<T, OuterReferenceColumn>) {
          return a.column == b.column && types_equal(a.type, b.type);
        } else if constexpr (std::is_same_v<T, Literal>) {
          return a.value.equals(b.value) && a.metadata == b.metadata;
        } else if constexpr (std::is_same_v<T, Alias>) {
          return a.name == b.name && a.relation == b.relation && a.metadata == b.metadata &&
                 expr_ptr_equal(a.expr, b.expr);
        } else if constexpr (std::is_same_v<T, BinaryExpr>) {
          return a.op == b.op && expr_ptr_equal(a.left, b.left) && expr_ptr_equal(a.right, b.right);
        } else if constexpr (std::is_same_v<T, Like>) {
          return a.negated == b.negated && a.case_insensitive == b.case_insensitive && a.escape_char == b.escape_char &&
                 expr_ptr_equal(a.expr, b.expr) && expr_ptr_equal(a.pattern, b.pattern);
        } else if constexpr (std::is_same_v<T, SimilarTo>) {
          return a.negated == b.negated && a.escape_char == b.escape_char && expr_ptr_equal(a.expr, b.expr) &&
                 expr_ptr_equal(a.pattern, b.pattern);
        } else if constexpr (std::is_same_v<T, Unary>) {
          return a.op == b.op && expr_ptr_equal(a.expr, b.expr);
        } else if constexpr (std::is_same_v<T, Between>) {
          return a.negated == b.negated && expr_ptr_equal(a.expr, b.expr) && expr_ptr_equal(a.low, b.low) &&
                 expr_ptr_equal(a.high, b.high);
        } else if constexpr (std::is_same_v<T, InList>) {
          return a.negated == b.negated && expr_ptr_equal(a.expr, b.expr) && exprs_equal(a.list, b.list);
        } else if constexpr (std::is_same_v<T, Case>) {
          if (a.when_then.size() != b.when_then.size()) return false;
          for (size_t i = 0; i < a.when_then.size(); ++i) {
            if (!expr_ptr_equal(a.when_then[i].first, b.when_then[i].first) ||
                !expr_ptr_equal(a.when_then[i].second, b.when_then[i].second)) {
              return false;
            }
          }
          return expr_ptr_equal(a.expr, b.expr) && expr_ptr_equal(a.else_expr, b.else_expr);
        } else if constexpr (std::is_same_v<T, Cast>) {
          return types_equal(a.type, b.type) && a.keep == b.keep && expr_ptr_equal(a.expr, b.expr);
        } else if constexpr (std::is_same_v<T, TryCast>) {
          return types_equal(a.type, b.type) && expr_ptr_equal(a.expr, b.expr);
        } else if constexpr (std::is_same_v<T, ScalarFunction>) {
          return a.func->name() == b.func->name() && exprs_equal(a.args, b.args);
        } else if constexpr (std::is_same_v<T, AggregateFunction>) {
          return a.func->name() == b.func->name() && a.distinct == b.distinct && a.null_treatment == b.null_treatment &&
                 exprs_equal(a.args, b.args) && expr_ptr_equal(a.filter, b.filter) && a.order_by == b.order_by;
        } else if constexpr (std::is_same_v<T, WindowFunction>) {
          return a.name() == b.name() && a.func.index() == b.func.index() && exprs_equal(a.args, b.args) &&
                 exprs_equal(a.partition_by, b.partition_by) && a.order_by == b.order_by && a.frame == b.frame &&
                 a.null_treatment == b.null_treatment;
        } else if constexpr (std::is_same_v<T, ScalarSubquery>) {
          return subqueries_equal(a.subquery, b.subquery);
        } else if constexpr (std::is_same_v<T, Exists>) {
          return a.negated == b.negated && subqueries_equal(a.subquery, b.subquery);
        } else if constexpr (std::is_same_v<T, InSubquery>) {
          return a.negated == b.negated && expr_ptr_equal(a.expr, b.expr) && subqueries_equal(a.subquery, b.subquery);
        } else if constexpr (std::is_same_v<T, Placeholder>) {
          return a.id == b.id && types_equal(a.type, b.type);
        } else if constexpr (std::is_same_v<T, GroupingSet>) {
          if (a.kind != b.kind || a.sets.size() != b.sets.size()) return false;
          for (size_t i = 0; i < a.sets.size(); ++i) {
            if (!exprs_equal(a.sets[i], b.sets[i])) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<T, Wildcard>) {
          return a.qualifier == b.qualifier;
        }
      },
      node_);
}

size_t Expr::hash() const {
  size_t seed = node_.index();
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Column>) {
          hash_combine(seed, std::hash<std::string>{}(n.flat_name()));
        } else if constexpr (std::is_same_v<T, Literal>) {
          hash_combine(seed, std::hash<std::string>{}(n.value.to_string()));
        } else if constexpr (std::is_same_v<T, Alias>) {
          hash_combine(seed, std::hash<std::string>{}(n.name));
        } else if constexpr (std::is_same_v<T, BinaryExpr>) {
          hash_combine(seed, static_cast<size_t>(n.op));
        } else if constexpr (std::is_same_v<T, ScalarFunction> || std::is_same_v<T, AggregateFunction>) {
          hash_combine(seed, std::hash<std::string>{}(n.func->name()));
        } else if constexpr (std::is_same_v<T, Placeholder>) {
          hash_combine(seed, std::hash<std::string>{}(n.id));
        }
      },
      node_);
  for (const auto& c : children()) hash_combine(seed, c ? c->hash() : 0);
  return seed;
}

bool expr_ptr_equal(const ExprPtr& a, const ExprPtr& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return a->equals(*b);
}

ExprPtr make_expr(Expr::Node node) { return std::allocate_shared<const Expr>(PoolAllocator<Expr>(), std::move(node)); }
ExprPtr col(std::string_view qualified_name) { return make_expr(Column::from_qualified_name(qualified_name)); }
ExprPtr col(Column column) { return make_expr(std::move(column)); }
ExprPtr ident(std::string name) { return make_expr(Column(std::move(name))); }
ExprPtr outer_col(DataTypePtr type, Column column) {
  return make_expr(OuterReferenceColumn{std::move(type), std::move(column)});
}
ExprPtr lit(ScalarValue value) { return make_expr(Literal{std::move(value), std::nullopt}); }
ExprPtr lit(int64_t value) { return lit(ScalarValue::int64(value)); }
ExprPtr lit(int value) { return lit(ScalarValue::int64(value)); }
ExprPtr lit(double value) { return lit(ScalarValue::float64(value)); }
ExprPtr lit(bool value) { return lit(ScalarValue::boolean(value)); }
ExprPtr lit(const char* value) { return lit(ScalarValue::utf8(value)); }
ExprPtr lit(std::string value) { return lit(ScalarValue::utf8(std::move(value))); }
ExprPtr lit_with_metadata(ScalarValue value, std::optional<arrow::Metadata> metadata) {
  return make_expr(Literal{std::move(value), std::move(metadata)});
}
ExprPtr null_lit() { return lit(ScalarValue()); }
ExprPtr alias(ExprPtr expr, std::string name) {
  return make_expr(Alias{std::move(expr), std::nullopt, std::move(name), std::nullopt});
}
ExprPtr alias_qualified(ExprPtr expr, std::optional<TableReference> relation, std::string name) {
  return make_expr(Alias{std::move(expr), std::move(relation), std::move(name), std::nullopt});
}
ExprPtr binary(ExprPtr left, Operator op, ExprPtr right) {
  return make_expr(BinaryExpr{std::move(left), op, std::move(right)});
}
ExprPtr eq(ExprPtr l, ExprPtr r) { return binary(std::move(l), Operator::Eq, std::move(r)); }
ExprPtr and_(ExprPtr l, ExprPtr r) { return binary(std::move(l), Operator::And, std::move(r)); }
ExprPtr or_(ExprPtr l, ExprPtr r) { return binary(std::move(l), Operator::Or, std::move(r)); }
ExprPtr not_(ExprPtr e) { return unary(UnaryOp::Not, std::move(e)); }
ExprPtr negative(ExprPtr e) { return unary(UnaryOp::Negative, std::move(e)); }
ExprPtr unary(UnaryOp op, ExprPtr e) { return make_expr(Unary{op, std::move(e)}); }
ExprPtr cast(ExprPtr e, DataTypePtr type) { return make_expr(Cast{std::move(e), std::move(type)}); }
ExprPtr kept_cast(ExprPtr e, DataTypePtr type) { return make_expr(Cast{std::move(e), std::move(type), true}); }
ExprPtr try_cast(ExprPtr e, DataTypePtr type) { return make_expr(TryCast{std::move(e), std::move(type)}); }
ExprPtr in_list(ExprPtr e, std::vector<ExprPtr> list, bool negated) {
  return make_expr(InList{std::move(e), std::move(list), negated});
}
ExprPtr between(ExprPtr e, ExprPtr low, ExprPtr high, bool negated) {
  return make_expr(Between{std::move(e), negated, std::move(low), std::move(high)});
}
ExprPtr scalar_fn(ScalarUDFPtr func, std::vector<ExprPtr> args) {
  return make_expr(ScalarFunction{std::move(func), std::move(args)});
}
ExprPtr aggregate_fn(AggregateUDFPtr func, std::vector<ExprPtr> args, bool distinct) {
  return make_expr(AggregateFunction{std::move(func), std::move(args), distinct, nullptr, {}, std::nullopt});
}
ExprPtr placeholder(std::string id, DataTypePtr type) { return make_expr(Placeholder{std::move(id), std::move(type)}); }

ExprPtr conjunction(const std::vector<ExprPtr>& exprs) {
  ExprPtr out;
  for (const auto& e : exprs) out = out ? and_(out, e) : e;
  return out;
}

std::vector<ExprPtr> split_conjunction(const ExprPtr& expr) {
  std::vector<ExprPtr> out;
  // Most predicates are one condition: no work list for those.
  const auto* top = expr->as<BinaryExpr>();
  if (!(top && top->op == Operator::And) && !expr->is<Alias>()) {
    out.push_back(expr);
    return out;
  }
  // The parts stay alive in `expr`, so the work list holds addresses only.
  std::vector<const ExprPtr*> stack;
  stack.reserve(16);
  stack.push_back(&expr);
  while (!stack.empty()) {
    const ExprPtr& e = *stack.back();
    stack.pop_back();
    if (auto* b = e->as<BinaryExpr>(); b && b->op == Operator::And) {
      stack.push_back(&b->right);
      stack.push_back(&b->left);
    } else if (auto* a = e->as<Alias>()) {
      stack.push_back(&a->expr);
    } else {
      out.push_back(e);
    }
  }
  return out;
}

const ExprPtr& unalias(const ExprPtr& expr) {
  const ExprPtr* e = &expr;
  while (auto* a = (*e)->as<Alias>()) e = &a->expr;
  return *e;
}

std::vector<Column> expr_columns(const ExprPtr& expr) {
  std::vector<Column> out;
  std::vector<ExprPtr> stack{expr};
  while (!stack.empty()) {
    ExprPtr e = stack.back();
    stack.pop_back();
    if (auto* c = e->as<Column>()) {
      if (std::find(out.begin(), out.end(), *c) == out.end()) out.push_back(*c);
      continue;
    }
    auto kids = e->children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

}  // namespace quayside::hearth
