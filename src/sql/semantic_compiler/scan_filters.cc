// Tenant filters and domain predicates of entity scans.

#include <fmt/format.h>

#include <charconv>

#include "hearth/plan_builder.h"
#include "metadata/connection/connection_reference.h"
#include "sql/platform/registry.h"
#include "sql/semantic_compiler/logical_plan_emitter.h"
#include "sql/semantic_compiler/semantic_scan_builder.h"

namespace quayside::sql::semantic_compiler {

using hearth::ExprPtr;
using hearth::LogicalPlanPtr;
using hearth::Result;

namespace {

// Optional sign, then decimal digits only; anything else is no number.
std::optional<int64_t> parse_tenant_integer(const std::string& key) {
  std::string_view text(key);
  bool negative = false;
  // The sign is taken off by hand because from_chars does not accept a leading '+': "+42" gives
  // 42. A second sign, as in "+-5", then fails the digit check.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // The minus goes back on before parsing, so the smallest int64_t is accepted; its digits alone
  // would overflow.
  std::string digits = negative ? "-" + std::string(text) : std::string(text);
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Digits beyond the range, such as 9223372036854775808, give no number instead of a clipped one.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::string gap_list(const std::vector<metadata::domain::PredicateGap>& gaps) {
  std::string out = "[";
  for (size_t i = 0; i < gaps.size(); ++i) {
    if (i) out += ", ";
    out += gaps[i].text();
  }
  return out + "]";
}

}  // namespace

// Puts an equality filter on the tenant field above `plan`. Once tenancy is declared and the
// entity is not shared, whatever prevents the filter from being built is an error, so no
// unfiltered plan is returned in its place.
Result<LogicalPlanPtr> SemanticScanBuilder::apply_tenant_filter(const metadata::Entity& entity,
                                                                const std::string& qualifier,
                                                                LogicalPlanPtr plan) const {
  if (!metadata_->tenancy()) return plan;
  // Shared entities hold no tenant's rows, so they need no binding.
  const auto& row_filter = metadata_->tenancy()->row_filter;
  for (const auto& shared : row_filter.shared_entities) {
    if (shared == entity.name) return plan;
  }
  if (!tenant_binding_) {
    return hearth::plan_err(fmt::format(
        "tenancy is declared but this session has no tenant binding; refusing to scan '{}'", entity.name));
  }
  // The first override for this entity replaces the default field; later ones for the same entity
  // are ignored.
  std::string field = row_filter.default_field;
  for (const auto& override_ : row_filter.entity_overrides) {
    if (override_.entity == entity.name) {
      field = override_.field;
      break;
    }
  }
  const auto* dimension = find_dimension(entity, field);
  if (!dimension) {
    return hearth::plan_err(fmt::format("tenant field '{}' is not a dimension on entity '{}'", field, entity.name));
  }
  // The tenant dimension may be defined over other dimensions.
  ResolutionState state;
  QUAYSIDE_ASSIGN_OR_RETURN(auto expr, field_expr_builder_.resolve(hearth::Column(field), entity, qualifier,
                                                                   *metadata_, *graph_, false, state));
  ExprPtr value;
  // The key is text, and the literal takes the type the dimension declares: "007" stays "007" for
  // a text field and becomes 7 for an integer one.
  switch (dimension->data_type) {
    case metadata::DataType::Text: value = hearth::lit(tenant_binding_->key); break;
    case metadata::DataType::Integer: {
      auto number = parse_tenant_integer(tenant_binding_->key);
      if (!number) {
        return hearth::plan_err(fmt::format("tenant key '{}' is not an integer, but {}.{} is declared 'integer'",
                                            tenant_binding_->key, entity.name, field));
      }
      value = hearth::lit(*number);
      break;
    }
    default:
      return hearth::plan_err(fmt::format(
          "{}.{} is declared '{}' and cannot be a tenant field; only 'text' and 'integer' are supported", entity.name,
          field, metadata::debug_name(dimension->data_type)));
  }
  // By SQL's rules a row whose tenant field is NULL does not satisfy the equality, so the filter
  // drops it.
  return hearth::PlanBuilder::from(std::move(plan)).filter(hearth::eq(expr, value)).build();
}

// Joins what the predicates need while looping over them and collects their conditions, then puts
// one filter above all the joins, where the columns of every joined entity can be reached.
// `joined` belongs to the caller and grows with each join added.
Result<LogicalPlanPtr> SemanticScanBuilder::apply_domain_predicates(const metadata::Entity& entity,
                                                                    const std::string& qualifier,
                                                                    LogicalPlanPtr plan,
                                                                    std::unordered_set<std::string>& joined) const {
  // Past this line the domain is present, which the dereference in the parameter check below
  // relies on.
  if (!scope_->domain || scope_->predicates.empty()) return plan;
  std::vector<ExprPtr> kept;
  for (const auto& predicate : scope_->predicates) {
    const auto* coverage = predicate.coverage.find(entity.name);
    // A missing entry is an error, not "unfiltered": an entity is exempt from a predicate only
    // when its coverage says so.
    if (!coverage) {
      return hearth::plan_err(fmt::format("Domain predicate '{}' has no coverage entry for entity '{}'",
                                          predicate.name, entity.name));
    }
    if (std::holds_alternative<metadata::domain::PredicateCoverage::Unfiltered>(coverage->value)) continue;
    if (const auto* uncovered = std::get_if<metadata::domain::PredicateCoverage::Uncovered>(&coverage->value)) {
      return hearth::plan_err(fmt::format("Domain predicate '{}' does not cover entity '{}' in semantic scope: {}",
                                          predicate.name, entity.name, gap_list(uncovered->gaps)));
    }
    const auto& covered = std::get<metadata::domain::PredicateCoverage::Covered>(coverage->value);
    for (const auto& path : covered.paths) {
      QUAYSIDE_ASSIGN_OR_RETURN(plan, join_domain_predicate_path(entity, qualifier, std::move(plan), path, joined));
    }
    // These paths are joined like the covered ones but add nothing to `allowed` below, so an
    // entity found only on them cannot be named in the predicate's own text.
    for (const auto& path : predicate.dependency_paths) {
      QUAYSIDE_ASSIGN_OR_RETURN(plan, join_domain_predicate_path(entity, qualifier, std::move(plan), path, joined));
    }
    auto platform = platform::platform_for(platform_);
    if (!platform.ok()) {
      return hearth::plan_err("Unsupported platform for SQL expression parsing: " + platform.error().message());
    }
    // The text is parsed anew for each scan, in the dialect of the target platform.
    auto parsed = metadata::DomainFilterSql::parse(predicate.expr, (*platform)->dialect().parser_dialect());
    if (!parsed.ok()) {
      return hearth::plan_err(fmt::format("Domain predicate '{}': {}", predicate.name, parsed.error().message()));
    }
    // Checked before binding, with the names the parser collected. A failure is passed on through
    // external_of, not reworded as a plan message like those around it.
    auto required = connection_params_->require(*scope_->domain, parsed->connection_params);
    if (!required.ok()) return Err(hearth::HearthError::external_of(std::move(required).error()));
    // Parameter values enter as literal nodes of the syntax tree, never as text.
    auto bound = metadata::DomainFilterSql::bind(std::move(*parsed), metadata::session_value_supplier(*connection_params_));
    if (!bound.ok()) {
      return hearth::plan_err(fmt::format("Domain predicate '{}': {}", predicate.name, bound.error().message()));
    }
    QUAYSIDE_ASSIGN_OR_RETURN(auto expr, field_expr_builder_.convert(*bound));
    // `allowed` answers the membership test; `path_lists` keeps the same entities path by path,
    // for the error text only.
    std::set<std::string> allowed;
    std::vector<std::vector<std::string>> path_lists;
    for (const auto& path : covered.paths) {
      allowed.insert(path.entities.begin(), path.entities.end());
      path_lists.push_back(path.entities);
    }
    // Replaces each column with the compiled expression of its dimension. The column must be
    // qualified, lie on a covered path and name a dimension of a known entity; the first one that
    // fails ends the whole call.
    QUAYSIDE_ASSIGN_OR_RETURN(auto resolved, rewrite_columns(expr, [&](const hearth::Column& c) -> Result<ExprPtr> {
      const std::string* table = column_table(c);
      if (!table) {
        return hearth::plan_err(
            fmt::format("Domain predicate '{}' contains unqualified field '{}'", predicate.name, c.name()));
      }
      if (!allowed.count(*table)) {
        std::string paths = "[";
        for (size_t i = 0; i < path_lists.size(); ++i) {
          if (i) paths += ", ";
          paths += debug_list(path_lists[i]);
        }
        paths += "]";
        return hearth::plan_err(fmt::format("Domain predicate '{}' references '{}.{}' outside coverage paths {}",
                                            predicate.name, *table, c.name(), paths));
      }
      const auto* target = metadata_->find_entity(*table);
      if (!target) return hearth::plan_err(fmt::format("Entity '{}' not found", *table));
      // The scanned entity goes by its qualifier in the query, the joined ones by their own names.
      // With `orders` scanned as `o`, orders.status is compiled under `o` and customers.region
      // under `customers`.
      std::string field_qualifier = target->name == entity.name ? qualifier : target->name;
      if (!find_dimension(*target, c.name())) {
        return hearth::plan_err(
            fmt::format("Domain predicate field '{}.{}' is not a dimension", target->name, c.name()));
      }
      LocalDimensions local;
      // Every dimension of the target counts as local, whatever the query itself selects.
      for (const auto& d : target->dimensions) local.insert(d.name);
      ResolutionState state;
      QUAYSIDE_ASSIGN_OR_RETURN(auto compiled, field_expr_builder_.compile_dimension_expr(
                                                   *target, c.name(), field_qualifier, local, *metadata_, *graph_, state));
      return std::move(compiled.expr);
    }));
    kept.push_back(std::move(resolved));
  }
  auto condition = and_predicates(kept);
  // If each predicate was unfiltered for this entity, nothing was kept and the plan goes back
  // without a filter.
  if (!condition) return plan;
  return hearth::PlanBuilder::from(std::move(plan)).filter(std::move(condition)).build();
}

Result<LogicalPlanPtr> SemanticScanBuilder::join_domain_predicate_path(const metadata::Entity& entity,
                                                                       const std::string& qualifier,
                                                                       LogicalPlanPtr plan,
                                                                       const metadata::domain::PredicatePath& path,
                                                                       std::unordered_set<std::string>& joined) const {
  // A path must start at the scanned entity or at one joined earlier, so the order of paths
  // matters: one starting at `customers` works only after another has brought `customers` in.
  if (path.from_entity != entity.name && !joined.count(path.from_entity)) {
    return hearth::plan_err(fmt::format("Domain predicate path starts at entity '{}' before it is joined to scan entity '{}'",
                                        path.from_entity, entity.name));
  }
  SemanticJoinPlanner planner(relationship_graph());
  QUAYSIDE_ASSIGN_OR_RETURN(auto steps, planner.plan_resolved_entity_path(path.entities));
  for (const auto& step : steps) {
    // Paths may share a beginning: after orders-customers, the path orders-customers-regions joins
    // only `regions`. A second join of `customers` would repeat the relation under the same name.
    if (joined.count(step.to_entity)) continue;
    // The inner join drops rows of the scan that have no partner on the path.
    QUAYSIDE_ASSIGN_OR_RETURN(
        plan, join_edge(entity, qualifier, std::move(plan), step, hearth::JoinType::Inner,
                        fmt::format("Domain predicates cannot be propagated through query-based entity '{}'",
                                    step.to_entity),
                        false));
    // Marked only once the join has succeeded, so that `joined` names just the entities present in
    // the plan.
    joined.insert(step.to_entity);
  }
  return plan;
}

}  // namespace quayside::sql::semantic_compiler
