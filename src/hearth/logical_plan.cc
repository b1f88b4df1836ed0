#include "hearth/logical_plan.h"

#include <fmt/format.h>

#include <algorithm>

#include "util/block_pool.h"
#include "hearth/schema_memo.h"
#include "hearth/tree_node.h"

namespace quayside::hearth {

using util::block_pool::PoolAllocator;

namespace {

class SchemaSource final : public TableSource {
 public:
  explicit SchemaSource(arrow::SchemaPtr schema) : schema_(std::move(schema)) {}
  arrow::SchemaPtr schema() const override { return schema_; }

 private:
  arrow::SchemaPtr schema_;
};

std::string join_texts(const std::vector<ExprPtr>& exprs) {
  std::string out;
  for (size_t i = 0; i < exprs.size(); ++i) {
    if (i) out += ", ";
    out += exprs[i]->to_string();
  }
  return out;
}

// The schema with every field nullable (the outer side of joins). Fields
// that already are keep their object, and a schema that already is all
// nullable (the usual case) is shared rather than rebuilt.
Result<QualifiedSchemaPtr> all_nullable(const QualifiedSchemaPtr& s) {
  bool all = true;
  for (const auto& f : s->fields()) all = all && f.field->nullable();
  if (all) return s;
  std::vector<QualifiedField> fields;
  fields.reserve(s->size());
  for (const auto& f : s->fields()) {
    fields.push_back({f.qualifier, f.field->nullable() ? f.field : f.field->with_nullable(true)});
  }
  return QualifiedSchema::make(std::move(fields), s->metadata());
}

Result<QualifiedSchemaPtr> exprs_schema(const std::vector<ExprPtr>& exprs, const QualifiedSchema& input,
                                        std::vector<QualifiedField> prefix = {}) {
  prefix.reserve(prefix.size() + exprs.size());
  for (const auto& e : exprs) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto f, e->to_field(input));
    prefix.push_back(std::move(f));
  }
  return QualifiedSchema::make(std::move(prefix), input.metadata());
}

Result<QualifiedSchemaPtr> derive_schema(const LogicalPlan::Node& node) {
  return std::visit(
      [](const auto& n) -> Result<QualifiedSchemaPtr> {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Projection>) {
          return projection_schema(n.exprs, *n.input->schema());
        } else if constexpr (std::is_same_v<T, Filter> || std::is_same_v<T, Sort> || std::is_same_v<T, Limit> ||
                             std::is_same_v<T, Distinct>) {
          return n.input->schema();
        } else if constexpr (std::is_same_v<T, Subquery>) {
          return n.plan->schema();
        } else if constexpr (std::is_same_v<T, Aggregate>) {
          const auto& input = *n.input->schema();
          std::vector<QualifiedField> fields;
          fields.reserve(n.group_expr.size() + n.aggr_expr.size());
          for (const auto& g : n.group_expr) {
            if (auto* gs = g->template as<GroupingSet>()) {
              // Columns missing from some grouping set come out as NULL.
              for (const auto& e : gs->distinct_exprs()) {
                QUAYSIDE_ASSIGN_OR_RETURN(auto f, e->to_field(input));
                f.field = f.field->with_nullable(true);
                fields.push_back(std::move(f));
              }
            } else {
              QUAYSIDE_ASSIGN_OR_RETURN(auto f, g->to_field(input));
              fields.push_back(std::move(f));
            }
          }
          return exprs_schema(n.aggr_expr, input, std::move(fields));
        } else if constexpr (std::is_same_v<T, Join>) {
          const auto& l = n.left->schema();
          const auto& r = n.right->schema();
          switch (n.join_type) {
            case JoinType::LeftSemi:
            case JoinType::LeftAnti: return l;
            case JoinType::RightSemi:
            case JoinType::RightAnti: return r;
            case JoinType::Left: {
              QUAYSIDE_ASSIGN_OR_RETURN(auto rn, all_nullable(r));
              return schema_memo::joined(l, rn);
            }
            case JoinType::Right: {
              QUAYSIDE_ASSIGN_OR_RETURN(auto ln, all_nullable(l));
              return schema_memo::joined(ln, r);
            }
            case JoinType::Full: {
              QUAYSIDE_ASSIGN_OR_RETURN(auto ln, all_nullable(l));
              QUAYSIDE_ASSIGN_OR_RETURN(auto rn, all_nullable(r));
              return schema_memo::joined(ln, rn);
            }
            case JoinType::Inner: return schema_memo::joined(l, r);
          }
          return schema_memo::joined(l, r);
        } else if constexpr (std::is_same_v<T, CrossJoin>) {
          return schema_memo::joined(n.left->schema(), n.right->schema());
        } else if constexpr (std::is_same_v<T, TableScan>) {
          auto source = n.source->schema();
          if (n.projection) {
            std::vector<QualifiedField> fields;
            fields.reserve(n.projection->size());
            for (size_t i : *n.projection) {
              if (i >= source->num_fields()) {
                return Err(HearthError::plan(fmt::format("Projection index {} is out of range for table {}", i,
                                                         n.table_name.to_string())));
              }
              fields.push_back({n.table_name, source->field(i)});
            }
            return QualifiedSchema::make(std::move(fields), source->metadata());
          }
          return schema_memo::table_schema(source, n.table_name);
        } else if constexpr (std::is_same_v<T, SubqueryAlias>) {
          return n.input->schema()->with_qualifier(n.alias);
        } else if constexpr (std::is_same_v<T, Union>) {
          if (n.inputs.size() < 2) return Err(HearthError::plan("A union needs at least two inputs"));
          const auto& first = *n.inputs[0]->schema();
          std::vector<QualifiedField> fields = first.fields();
          for (size_t k = 1; k < n.inputs.size(); ++k) {
            const auto& other = *n.inputs[k]->schema();
            if (other.size() != first.size()) {
              return Err(HearthError::plan(fmt::format(
                  "UNION queries have different number of columns: left has {} columns whereas right has {} columns",
                  first.size(), other.size())));
            }
            for (size_t i = 0; i < fields.size(); ++i) {
              if (other.field(i)->nullable()) fields[i].field = fields[i].field->with_nullable(true);
            }
          }
          return QualifiedSchema::make(std::move(fields), first.metadata());
        } else if constexpr (std::is_same_v<T, Window>) {
          const auto& input = *n.input->schema();
          return exprs_schema(n.window_expr, input, input.fields());
        } else if constexpr (std::is_same_v<T, Extension>) {
          return n.node->schema();
        } else {
          // EmptyRelation and Values need make_with_schema.
          return Err(HearthError::internal("This plan node needs an explicit schema"));
        }
      },
      node);
}

}  // namespace

bool LogicalPlan::find_subquery_expressions() const {
  // The node's expressions as `expressions()` lists them, without building
  // that list (a join's keys would become new equality nodes).
  auto any = [](const ExprPtr& e) { return e && e->holds_subquery(); };
  auto any_of = [&any](const std::vector<ExprPtr>& exprs) { return std::any_of(exprs.begin(), exprs.end(), any); };
  bool found = std::visit(
      [&](const auto& n) -> bool {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Projection>) {
          return any_of(n.exprs);
        } else if constexpr (std::is_same_v<T, Filter>) {
          return any(n.predicate);
        } else if constexpr (std::is_same_v<T, Aggregate>) {
          return any_of(n.group_expr) || any_of(n.aggr_expr);
        } else if constexpr (std::is_same_v<T, Sort>) {
          return std::any_of(n.exprs.begin(), n.exprs.end(), [&](const SortExpr& s) { return any(s.expr); });
        } else if constexpr (std::is_same_v<T, Join>) {
          for (const auto& [l, r] : n.on) {
            if (any(l) || any(r)) return true;
          }
          return any(n.filter);
        } else if constexpr (std::is_same_v<T, TableScan>) {
          return any_of(n.filters);
        } else if constexpr (std::is_same_v<T, Window>) {
          return any_of(n.window_expr);
        } else if constexpr (std::is_same_v<T, Values>) {
          return std::any_of(n.rows.begin(), n.rows.end(), any_of);
        } else if constexpr (std::is_same_v<T, Subquery>) {
          return any_of(n.outer_ref_columns);
        } else if constexpr (std::is_same_v<T, Extension>) {
          return any_of(n.node->expressions());
        } else {
          return false;
        }
      },
      node_);
  has_subquery_.store(found ? 1 : 0, std::memory_order_relaxed);
  return found;
}

TableSourcePtr schema_table_source(arrow::SchemaPtr schema) { return std::make_shared<SchemaSource>(std::move(schema)); }

std::vector<Column> UserDefinedLogicalNode::prevent_predicate_push_down_columns() const {
  return schema()->columns();
}

const char* join_type_text(JoinType type) {
  switch (type) {
    case JoinType::Inner: return "Inner";
    case JoinType::Left: return "Left";
    case JoinType::Right: return "Right";
    case JoinType::Full: return "Full";
    case JoinType::LeftSemi: return "LeftSemi";
    case JoinType::RightSemi: return "RightSemi";
    case JoinType::LeftAnti: return "LeftAnti";
    case JoinType::RightAnti: return "RightAnti";
  }
  return "?";
}

Result<QualifiedSchemaPtr> projection_schema(const std::vector<ExprPtr>& exprs, const QualifiedSchema& input) {
  return exprs_schema(exprs, input);
}

LogicalPlanPtr LogicalPlan::create(Node node, QualifiedSchemaPtr schema) {
  return std::allocate_shared<const LogicalPlan>(PoolAllocator<LogicalPlan>(), Key{}, std::move(node), std::move(schema));
}

Result<LogicalPlanPtr> LogicalPlan::make(Node node) {
  if (auto* e = std::get_if<Extension>(&node); e && !e->node) {
    return Err(HearthError::internal("Extension node without implementation"));
  }
  QUAYSIDE_ASSIGN_OR_RETURN(auto schema, derive_schema(node));
  return create(std::move(node), std::move(schema));
}

Result<LogicalPlanPtr> LogicalPlan::make_with_schema(Node node, QualifiedSchemaPtr schema) {
  if (!schema) return Err(HearthError::internal("Plan node without schema"));
  if (auto* v = std::get_if<Values>(&node)) {
    for (const auto& row : v->rows) {
      if (row.size() != schema->size()) {
        return Err(HearthError::plan(
            fmt::format("Inconsistent data length across values list: got {} values in a row but expected {}",
                        row.size(), schema->size())));
      }
    }
  }
  return create(std::move(node), std::move(schema));
}

std::string LogicalPlan::display_name() const {
  static const char* const kNames[] = {"Projection",    "Filter",   "Aggregate", "Sort",     "Limit",
                                       "Join",          "CrossJoin", "TableScan", "SubqueryAlias", "Subquery",
                                       "Union",         "Window",   "Distinct",  "EmptyRelation", "Values",
                                       "Extension"};
  if (auto* e = as<Extension>()) return e->node->name();
  return kNames[node_.index()];
}

std::vector<LogicalPlanPtr> LogicalPlan::inputs() const {
  return std::visit(
      [](const auto& n) -> std::vector<LogicalPlanPtr> {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Join> || std::is_same_v<T, CrossJoin>) {
          return {n.left, n.right};
        } else if constexpr (std::is_same_v<T, Union>) {
          return n.inputs;
        } else if constexpr (std::is_same_v<T, Subquery>) {
          return {n.plan};
        } else if constexpr (std::is_same_v<T, Extension>) {
          return n.node->inputs();
        } else if constexpr (std::is_same_v<T, TableScan> || std::is_same_v<T, EmptyRelation> ||
                             std::is_same_v<T, Values>) {
          return {};
        } else {
          return {n.input};
        }
      },
      node_);
}

std::vector<ExprPtr> LogicalPlan::expressions() const {
  return std::visit(
      [](const auto& n) -> std::vector<ExprPtr> {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Projection>) {
          return n.exprs;
        } else if constexpr (std::is_same_v<T, Filter>) {
          return {n.predicate};
        } else if constexpr (std::is_same_v<T, Aggregate>) {
          std::vector<ExprPtr> out = n.group_expr;
          out.insert(out.end(), n.aggr_expr.begin(), n.aggr_expr.end());
          return out;
        } else if constexpr (std::is_same_v<T, Sort>) {
          std::vector<ExprPtr> out;
          for (const auto& s : n.exprs) out.push_back(s.expr);
          return out;
        } else if constexpr (std::is_same_v<T, Join>) {
          std::vector<ExprPtr> out;
          for (const auto& [l, r] : n.on) out.push_back(eq(l, r));
          if (n.filter) out.push_back(n.filter);
          return out;
        } else if constexpr (std::is_same_v<T, TableScan>) {
          return n.filters;
        } else if constexpr (std::is_same_v<T, Window>) {
          return n.window_expr;
        } else if constexpr (std::is_same_v<T, Values>) {
          std::vector<ExprPtr> out;
          for (const auto& row : n.rows) out.insert(out.end(), row.begin(), row.end());
          return out;
        } else if constexpr (std::is_same_v<T, Subquery>) {
          return n.outer_ref_columns;
        } else if constexpr (std::is_same_v<T, Extension>) {
          return n.node->expressions();
        } else {
          return {};
        }
      },
      node_);
}

namespace {

// How many expressions `expressions()` lists, without building the list.
size_t expression_count(const LogicalPlan::Node& node) {
  return std::visit(
      [](const auto& n) -> size_t {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Projection>) {
          return n.exprs.size();
        } else if constexpr (std::is_same_v<T, Filter>) {
          return 1;
        } else if constexpr (std::is_same_v<T, Aggregate>) {
          return n.group_expr.size() + n.aggr_expr.size();
        } else if constexpr (std::is_same_v<T, Sort>) {
          return n.exprs.size();
        } else if constexpr (std::is_same_v<T, Join>) {
          return n.on.size() + (n.filter ? 1 : 0);
        } else if constexpr (std::is_same_v<T, TableScan>) {
          return n.filters.size();
        } else if constexpr (std::is_same_v<T, Window>) {
          return n.window_expr.size();
        } else if constexpr (std::is_same_v<T, Values>) {
          size_t k = 0;
          for (const auto& row : n.rows) k += row.size();
          return k;
        } else if constexpr (std::is_same_v<T, Subquery>) {
          return n.outer_ref_columns.size();
        } else if constexpr (std::is_same_v<T, Extension>) {
          return n.node->expressions().size();
        } else {
          return 0;
        }
      },
      node);
}

}  // namespace

size_t LogicalPlan::expression_count() const { return hearth::expression_count(node_); }

Result<LogicalPlanPtr> LogicalPlan::with_new_exprs(std::vector<ExprPtr> exprs, std::vector<LogicalPlanPtr> inputs) const {
  const size_t want_exprs = hearth::expression_count(node_);
  size_t want_inputs = 0;
  if (is<Extension>()) {
    want_inputs = this->inputs().size();
  } else {
    any_input([&want_inputs](const LogicalPlanPtr&) {
      ++want_inputs;
      return false;
    });
  }
  if (exprs.size() != want_exprs || inputs.size() != want_inputs) {
    return Err(HearthError::internal(fmt::format("{} expects {} expressions and {} inputs, got {} and {}",
                                                 display_name(), want_exprs, want_inputs, exprs.size(),
                                                 inputs.size())));
  }
  Node copy = node_;
  bool explicit_schema = false;
  Status status = std::visit(
      [&](auto& n) -> Status {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Projection>) {
          n.exprs = std::move(exprs);
          n.input = inputs[0];
        } else if constexpr (std::is_same_v<T, Filter>) {
          n.predicate = exprs[0];
          n.input = inputs[0];
        } else if constexpr (std::is_same_v<T, Aggregate>) {
          size_t groups = n.group_expr.size();
          n.group_expr.assign(exprs.begin(), exprs.begin() + static_cast<std::ptrdiff_t>(groups));
          n.aggr_expr.assign(exprs.begin() + static_cast<std::ptrdiff_t>(groups), exprs.end());
          n.input = inputs[0];
        } else if constexpr (std::is_same_v<T, Sort>) {
          for (size_t i = 0; i < n.exprs.size(); ++i) n.exprs[i].expr = exprs[i];
          n.input = inputs[0];
        } else if constexpr (std::is_same_v<T, Limit> || std::is_same_v<T, Distinct>) {
          n.input = inputs[0];
        } else if constexpr (std::is_same_v<T, Join>) {
          for (size_t i = 0; i < n.on.size(); ++i) {
            const auto* b = unalias(exprs[i])->template as<BinaryExpr>();
            if (!b || b->op != Operator::Eq) {
              return Err(HearthError::internal(
                  fmt::format("A join key must stay an equality, got {}", exprs[i]->to_string())));
            }
            n.on[i] = {b->left, b->right};
          }
          if (n.filter) n.filter = exprs[n.on.size()];
          n.left = inputs[0];
          n.right = inputs[1];
        } else if constexpr (std::is_same_v<T, CrossJoin>) {
          n.left = inputs[0];
          n.right = inputs[1];
        } else if constexpr (std::is_same_v<T, TableScan>) {
          n.filters = std::move(exprs);
        } else if constexpr (std::is_same_v<T, SubqueryAlias>) {
          n.input = inputs[0];
        } else if constexpr (std::is_same_v<T, Subquery>) {
          n.plan = inputs[0];
          n.outer_ref_columns = std::move(exprs);
        } else if constexpr (std::is_same_v<T, Union>) {
          n.inputs = std::move(inputs);
        } else if constexpr (std::is_same_v<T, Window>) {
          n.window_expr = std::move(exprs);
          n.input = inputs[0];
        } else if constexpr (std::is_same_v<T, EmptyRelation>) {
          explicit_schema = true;
        } else if constexpr (std::is_same_v<T, Values>) {
          size_t k = 0;
          for (auto& row : n.rows) {
            for (auto& e : row) e = exprs[k++];
          }
          explicit_schema = true;
        } else if constexpr (std::is_same_v<T, Extension>) {
          QUAYSIDE_ASSIGN_OR_RETURN(n.node, n.node->with_exprs_and_inputs(std::move(exprs), std::move(inputs)));
        }
        return Unit{};
      },
      copy);
  QUAYSIDE_TRY(status);
  if (explicit_schema) {
    // Values keep their declared schema unless a rewrite changed the types.
    if (auto* v = std::get_if<Values>(&copy); v && !v->rows.empty()) {
      std::vector<QualifiedField> fields;
      for (size_t i = 0; i < schema_->size(); ++i) {
        QUAYSIDE_ASSIGN_OR_RETURN(auto t, v->rows[0][i]->get_type(*QualifiedSchema::empty()));
        fields.push_back({schema_->qualifier(i), schema_->field(i)->with_type(t)});
      }
      QUAYSIDE_ASSIGN_OR_RETURN(auto s, QualifiedSchema::make(std::move(fields), schema_->metadata()));
      return make_with_schema(std::move(copy), std::move(s));
    }
    return make_with_schema(std::move(copy), schema_);
  }
  return make(std::move(copy));
}

Result<LogicalPlanPtr> LogicalPlan::with_new_inputs(std::vector<LogicalPlanPtr> inputs) const {
  // Extensions rebuild themselves; Values and EmptyRelation have no inputs.
  if (is<Extension>() || is<Values>() || is<EmptyRelation>()) return with_new_exprs(expressions(), std::move(inputs));
  // A node's schema follows from its own fields and its inputs' schemas, so
  // when every input keeps an equal schema (a rewrite below changed only
  // expressions) the node keeps its schema instead of deriving it again.
  // The old inputs are visited in place rather than listed.
  size_t count = 0;
  bool same_schemas = true;
  any_input([&](const LogicalPlanPtr& old) {
    if (count < inputs.size() && same_schemas) {
      const auto& now = inputs[count]->schema();
      const auto& was = old->schema();
      same_schemas = now == was || now->equals(*was);
    }
    ++count;
    return false;
  });
  if (inputs.size() != count) return with_new_exprs(expressions(), std::move(inputs));
  Node copy = node_;
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Join> || std::is_same_v<T, CrossJoin>) {
          n.left = std::move(inputs[0]);
          n.right = std::move(inputs[1]);
        } else if constexpr (std::is_same_v<T, Union>) {
          n.inputs = std::move(inputs);
        } else if constexpr (std::is_same_v<T, Subquery>) {
          n.plan = std::move(inputs[0]);
        } else if constexpr (std::is_same_v<T, TableScan> || std::is_same_v<T, EmptyRelation> ||
                             std::is_same_v<T, Values> || std::is_same_v<T, Extension>) {
        } else {
          n.input = std::move(inputs[0]);
        }
      },
      copy);
  LogicalPlanPtr out;
  if (same_schemas) {
    out = create(std::move(copy), schema_);
  } else {
    QUAYSIDE_ASSIGN_OR_RETURN(out, make(std::move(copy)));
  }
  // Same expressions, so the same answer on subqueries: walks ask every
  // rebuilt node again.
  out->has_subquery_.store(has_subquery_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  return out;
}

Result<LogicalPlanPtr> LogicalPlan::recompute_schema() const { return with_new_exprs(expressions(), inputs()); }

std::string LogicalPlan::node_text() const {
  return std::visit(
      [&](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Projection>) {
          return "Projection: " + join_texts(n.exprs);
        } else if constexpr (std::is_same_v<T, Filter>) {
          return "Filter: " + n.predicate->to_string();
        } else if constexpr (std::is_same_v<T, Aggregate>) {
          return "Aggregate: groupBy=[[" + join_texts(n.group_expr) + "]], aggr=[[" + join_texts(n.aggr_expr) + "]]";
        } else if constexpr (std::is_same_v<T, Sort>) {
          std::string out = "Sort: ";
          for (size_t i = 0; i < n.exprs.size(); ++i) {
            if (i) out += ", ";
            out += n.exprs[i].to_string();
          }
          if (n.fetch) out += fmt::format(", fetch={}", *n.fetch);
          return out;
        } else if constexpr (std::is_same_v<T, Limit>) {
          return fmt::format("Limit: skip={}, fetch={}", n.skip, n.fetch ? std::to_string(*n.fetch) : "None");
        } else if constexpr (std::is_same_v<T, Join>) {
          if (n.join_type == JoinType::Inner && n.on.empty() && !n.filter) return std::string("Cross Join: ");
          std::string out = std::string(join_type_text(n.join_type)) + " Join: ";
          if (n.constraint == JoinConstraint::Using) out += "Using ";
          for (size_t i = 0; i < n.on.size(); ++i) {
            if (i) out += ", ";
            out += n.on[i].first->to_string() + " = " + n.on[i].second->to_string();
          }
          if (n.filter) out += (n.on.empty() ? "Filter: " : " Filter: ") + n.filter->to_string();
          if (n.null_equals_null) out += " (null equals null)";
          return out;
        } else if constexpr (std::is_same_v<T, CrossJoin>) {
          return "Cross Join: ";
        } else if constexpr (std::is_same_v<T, TableScan>) {
          std::string out = "TableScan: " + n.table_name.to_string();
          if (n.projection) {
            auto source = n.source->schema();
            std::string cols;
            for (size_t i : *n.projection) {
              if (!cols.empty()) cols += ", ";
              cols += i < source->num_fields() ? source->field(i)->name() : "?";
            }
            out += " projection=[" + cols + "]";
          }
          if (!n.filters.empty()) out += ", partial_filters=[" + join_texts(n.filters) + "]";
          if (n.fetch) out += fmt::format(", fetch={}", *n.fetch);
          return out;
        } else if constexpr (std::is_same_v<T, SubqueryAlias>) {
          return "SubqueryAlias: " + n.alias.to_string();
        } else if constexpr (std::is_same_v<T, Subquery>) {
          return "Subquery:";
        } else if constexpr (std::is_same_v<T, Union>) {
          return "Union";
        } else if constexpr (std::is_same_v<T, Window>) {
          return "WindowAggr: windowExpr=[[" + join_texts(n.window_expr) + "]]";
        } else if constexpr (std::is_same_v<T, Distinct>) {
          return "Distinct:";
        } else if constexpr (std::is_same_v<T, EmptyRelation>) {
          return n.produce_one_row ? "EmptyRelation: rows=1" : "EmptyRelation: rows=0";
        } else if constexpr (std::is_same_v<T, Values>) {
          std::string out = "Values: ";
          for (size_t i = 0; i < n.rows.size(); ++i) {
            if (i) out += ", ";
            out += "(" + join_texts(n.rows[i]) + ")";
          }
          return out;
        } else if constexpr (std::is_same_v<T, Extension>) {
          return n.node->explain_text();
        }
      },
      node_);
}

namespace {

std::string display_tree(const LogicalPlan& root, bool with_schema) {
  std::string out;
  std::vector<std::pair<const LogicalPlan*, size_t>> stack{{&root, 0}};
  while (!stack.empty()) {
    auto [plan, depth] = stack.back();
    stack.pop_back();
    if (!out.empty()) out += '\n';
    out += std::string(depth * 2, ' ');
    out += plan->node_text();
    if (with_schema) out += " " + plan->schema()->to_string();
    auto inputs = plan->inputs();
    for (auto it = inputs.rbegin(); it != inputs.rend(); ++it) stack.push_back({it->get(), depth + 1});
  }
  return out;
}

}  // namespace

std::string LogicalPlan::display_indent() const { return display_tree(*this, false); }
std::string LogicalPlan::display_indent_schema() const { return display_tree(*this, true); }

bool LogicalPlan::equals(const LogicalPlan& other) const {
  std::vector<std::pair<const LogicalPlan*, const LogicalPlan*>> stack{{this, &other}};
  while (!stack.empty()) {
    auto [a, b] = stack.back();
    stack.pop_back();
    if (a == b) continue;
    if (a->node_.index() != b->node_.index()) return false;
    if (auto* ea = a->as<Extension>()) {
      if (!ea->node->equals(*b->as<Extension>()->node)) return false;
      continue;
    }
    if (!a->schema_->equals(*b->schema_)) return false;
    auto ae = a->expressions(), be = b->expressions();
    if (ae.size() != be.size()) return false;
    for (size_t i = 0; i < ae.size(); ++i) {
      if (!expr_ptr_equal(ae[i], be[i])) return false;
    }
    if (a->node_text() != b->node_text()) return false;
    auto ai = a->inputs(), bi = b->inputs();
    if (ai.size() != bi.size()) return false;
    for (size_t i = 0; i < ai.size(); ++i) stack.push_back({ai[i].get(), bi[i].get()});
  }
  return true;
}

}  // namespace quayside::hearth
