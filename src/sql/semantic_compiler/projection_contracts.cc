// The projection at the end of every entity scan, and the relationship
// helpers that scans and joins share.

#include <fmt/format.h>

#include <algorithm>

#include "hearth/tree_node.h"
#include "sql/semantic_compiler/measure_aggregate.h"
#include "sql/semantic_compiler/semantic_scan_builder.h"

namespace quayside::sql::semantic_compiler {

using hearth::Column;
using hearth::ExprPtr;
using hearth::Result;
using metadata::IdentifierRef;

namespace {

// There is no ELSE branch, so a row that fails the condition yields NULL, which aggregates such as
// SUM skip. With amounts 10 and 5 where only the first row passes, the column holds 10 and NULL
// and the sum is 10.
ExprPtr case_when(ExprPtr condition, ExprPtr value) {
  hearth::Case c;
  c.when_then.emplace_back(std::move(condition), std::move(value));
  return hearth::make_expr(std::move(c));
}
}  // namespace

// Unions the other entities that the requested fields refer to, as the graph records them. An
// entity missing from the graph gives an empty set, and requested names the graph does not hold
// are ignored.
std::set<std::string> SemanticScanBuilder::detect_cross_entity_refs(const metadata::Entity& entity,
                                                                    const FieldSet& fields) const {
  std::set<std::string> out;
  const auto* node = graph_->entity(entity.name);
  if (!node) return out;
  for (const auto& [name, field] : node->fields) {
    if (!fields.count(name)) continue;
    auto others = field_cross_entities(entity.name, field);
    out.insert(others.begin(), others.end());
  }
  return out;
}

// Prefers the condition the graph has already parsed, looked up by relationship name and both
// ends, and parses the text only when the graph has none.
Result<ExprPtr> SemanticScanBuilder::parse_relationship_expr(const std::string& relationship, const std::string& from,
                                                             const std::string& to, const std::string& text) const {
  if (const auto* parsed = graph_->parsed_relationship_expr(relationship, from, to)) {
    return field_expr_builder_.convert_graph_expr(*graph_, *parsed);
  }
  return field_expr_builder_.parse_text(text);
}

// Collects the entity's own fields from the condition of each declared relationship it takes part
// in, on either end. For orders.customer_id = customers.id the result is customer_id when asked
// for orders and id when asked for customers.
Result<std::set<std::string>> SemanticScanBuilder::relationship_key_fields(const std::string& entity) const {
  if (scan_cache_) {
    if (auto known = scan_cache_->find_relationship_keys(entity)) return std::move(*known);
  }
  std::set<std::string> out;
  for (const auto& [from, edges] : metadata_->relationship_graph().declared_edges()) {
    for (const auto& edge : edges) {
      if (edge.from_entity != entity && edge.to_entity != entity) continue;
      // The graph already knows the entity.field names of parsed conditions.
      if (const auto* refs = graph_->relationship_dependencies(edge.relationship_name, edge.from_entity, edge.to_entity)) {
        for (const auto& ref : *refs) {
          if (ref.entity == entity) out.insert(ref.field);
        }
        continue;
      }
      QUAYSIDE_ASSIGN_OR_RETURN(auto expr, parse_relationship_expr(edge.relationship_name, edge.from_entity,
                                                                   edge.to_entity, edge.expression));
      // Only columns qualified with the entity's name count; an unqualified column cannot be
      // assigned to either end and adds nothing.
      for (const auto& c : hearth::expr_columns(expr)) {
        if (const auto* table = column_table(c); table && *table == entity) out.insert(c.name());
      }
    }
  }
  // Results are cached only for entities the metadata knows, so an unknown name leaves no entry
  // behind.
  if (scan_cache_ && metadata_->find_entity(entity)) scan_cache_->insert_relationship_keys(entity, out);
  return out;
}

// Turns an entity's field name into the expression behind it, read under the given qualifier. A
// dimension wins over a measure of the same name, and a name that is neither gives an error
// listing what the entity has.
Result<ExprPtr> SemanticScanBuilder::resolve_column_via_entity(const std::string& field, const metadata::Entity& entity,
                                                               const std::string& qualifier) const {
  const std::string* text = nullptr;
  if (const auto* d = find_dimension(entity, field)) text = &d->expr;
  else if (const auto* m = find_measure(entity, field)) text = &m->expr;
  if (!text) {
    std::vector<std::string> dims, measures;
    for (const auto& d : entity.dimensions) dims.push_back(d.name);
    for (const auto& m : entity.measures) measures.push_back(m.name);
    return hearth::plan_err(fmt::format("Field '{}' not found in entity '{}'. Available dimensions: [{}], measures: [{}]",
                                        field, entity.name, fmt::join(dims, ", "), fmt::join(measures, ", ")));
  }
  if (find_dimension(entity, field)) {
    // A key dimension may be defined over other dimensions.
    ResolutionState state;
    return field_expr_builder_.resolve(Column(field), entity, qualifier, *metadata_, *graph_, false, state);
  }
  // A measure's text is not resolved through other fields: its bare columns just receive the
  // qualifier.
  QUAYSIDE_ASSIGN_OR_RETURN(auto parsed, field_expr_builder_.parse_text(*text));
  return qualify_unqualified_columns(parsed, qualifier);
}

// Rewrites a condition from entity fields to the expressions behind them, each end under its own
// scan qualifier. If customer_id is defined as cust_id and the from side is scanned as o,
// orders.customer_id becomes o.cust_id. Columns qualified with neither entity pass through
// unchanged.
Result<ExprPtr> SemanticScanBuilder::translate_relationship_to_physical(const std::string& relationship,
                                                                        const std::string& text,
                                                                        const metadata::Entity& from,
                                                                        const ScanQualifier& from_qualifier,
                                                                        const metadata::Entity& to,
                                                                        const ScanQualifier& to_qualifier) const {
  QUAYSIDE_ASSIGN_OR_RETURN(auto expr, parse_relationship_expr(relationship, from.name, to.name, text));
  return rewrite_columns(expr, [&](const Column& c) -> Result<ExprPtr> {
    const std::string* table = column_table(c);
    if (table && *table == from.name) return resolve_column_via_entity(c.name(), from, from_qualifier.text);
    if (table && *table == to.name) return resolve_column_via_entity(c.name(), to, to_qualifier.text);
    return hearth::col(c);
  });
}

// The final true asks for the measure's filter instead of its expression, so callers check that
// the measure has a filter first. Requirements found on the way collect in the caller's state.
Result<ExprPtr> SemanticScanBuilder::resolve_measure_filter(const metadata::Entity& entity, const std::string& measure,
                                                            const std::string& qualifier, ResolutionState& state) const {
  QUAYSIDE_ASSIGN_OR_RETURN(auto filter, field_expr_builder_.parsed_field_expr(*graph_, entity.name, measure, true));
  // A filter belongs to no field: each of its names is a dimension where the
  // entity has one.
  return rewrite_columns(filter, [&](const Column& c) {
    return field_expr_builder_.resolve(c, entity, qualifier, *metadata_, *graph_, false, state);
  });
}

// Builds the row-level value that a measure aggregates, not the aggregate itself. Custom measures
// are unwrapped first, measures with purely local references take the local compiler, and the rest
// are resolved column by column. Each route applies the measure's filter.
Result<ExprPtr> SemanticScanBuilder::compile_measure_input(const metadata::Entity& entity,
                                                           const metadata::Measure& measure,
                                                           const std::string& qualifier, const LocalDimensions& local,
                                                           ResolutionState& state, Requirements& contract) const {
  auto resolve_all = [&](const ExprPtr& e) {
    return rewrite_columns(e, [&](const Column& c) {
      // Unlike in a filter, the measure's own name is passed along, so resolve knows which field's
      // expression it is working on.
      return field_expr_builder_.resolve(c, entity, qualifier, *metadata_, *graph_, false, state, &measure.name);
    });
  };
  auto with_filter = [&](ExprPtr input) -> Result<ExprPtr> {
    if (!measure.filter) return input;
    QUAYSIDE_ASSIGN_OR_RETURN(auto filter, resolve_measure_filter(entity, measure.name, qualifier, state));
    return case_when(std::move(filter), std::move(input));
  };
  // A custom measure's expression contains its aggregate call, so the projection takes just the
  // argument: SUM(price * qty) contributes price * qty.
  if (measure.aggregation_type == metadata::AggregationType::Custom) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto parsed, field_expr_builder_.parsed_field_expr(*graph_, entity.name, measure.name, false));
    const auto* call = parsed->as<hearth::AggregateFunction>();
    if (!call) return hearth::plan_err("Custom measure expression must be an aggregate function, got: " + measure.expr);
    // The measure gets a single column in the projection, so a call such as CORR(x, y), with two
    // arguments, has no place to put the second.
    if (call->args.size() != 1) {
      return hearth::plan_err(fmt::format("Custom measure expression must have exactly 1 argument, got {}: {}",
                                          call->args.size(), measure.expr));
    }
    QUAYSIDE_ASSIGN_OR_RETURN(auto input, resolve_all(call->args[0]));
    return with_filter(std::move(input));
  }
  const auto* node = graph_->field_refs(entity.name, measure.name);
  // References are local when each one is a physical column or a dimension that can itself be
  // compiled locally. Anything else, such as a reference to another entity, sends the measure to
  // the general route.
  auto locally = [&](const metadata::ExpressionRefs& refs) {
    for (const auto& ref : refs.identifiers) {
      if (std::holds_alternative<IdentifierRef::Column>(ref.value)) continue;
      if (const auto* d = std::get_if<IdentifierRef::Dimension>(&ref.value)) {
        if (FieldExprBuilder::can_use_local_dimension_compilation(*graph_, entity.name, d->name)) continue;
      }
      return false;
    }
    return true;
  };
  bool local_case = node && locally(node->refs);
  // The filter has to qualify as well, because the local compiler handles both in one step. Where
  // the graph records filter references for a measure that has no filter, the two disagree and the
  // general route is taken.
  if (local_case) {
    if (measure.filter) {
      local_case = !node->filter_refs || locally(*node->filter_refs);
    } else {
      local_case = !node->filter_refs;
    }
  }
  if (local_case) {
    QUAYSIDE_ASSIGN_OR_RETURN(
        auto compiled, measure.filter ? field_expr_builder_.compile_filtered_local_row_expr_with_local_refs(
                                            entity, measure.name, qualifier, local, *graph_)
                                      : field_expr_builder_.compile_local_row_expr_with_local_refs(
                                            entity, measure.name, qualifier, local, *graph_));
    // The local compiler returns its requirements with the expression, so they are merged here.
    // The other routes leave theirs in state, which build_semantic_projection_contracts merges at
    // its end.
    contract.merge(std::move(compiled.requirements));
    return std::move(compiled.expr);
  }
  QUAYSIDE_ASSIGN_OR_RETURN(auto parsed, field_expr_builder_.parsed_field_expr(*graph_, entity.name, measure.name, false));
  QUAYSIDE_ASSIGN_OR_RETURN(auto input, resolve_all(parsed));
  return with_filter(std::move(input));
}

// Produces the scan's output columns and the requirements behind them. Columns come in a fixed
// order: dimensions and then measures as the entity declares them, then pass-through fields sorted
// by target field. The contract grows throughout, and its sources are worked out last from what
// has gathered in it.
Result<std::pair<std::vector<ExprPtr>, Requirements>> SemanticScanBuilder::build_semantic_projection_contracts(
    const metadata::Entity& entity, const std::string& qualifier, const FieldSet& fields) const {
  Requirements contract;
  // Requirements cover the whole query, so only the pass-throughs that belong to this entity are
  // taken over.
  for (const auto& [key, spec] : requirements_.pass_throughs) {
    if (key.entity == entity.name) contract.pass_throughs.insert_or_assign(key, spec);
  }
  auto inherited = requirements_.entity_fields.find(entity.name);
  if (inherited != requirements_.entity_fields.end()) contract.entity_fields[entity.name] = inherited->second;
  LocalDimensions local;
  for (const auto& d : entity.dimensions) local.insert(d.name);
  ResolutionState state;
  std::vector<ExprPtr> projection;
  // Every output field of the scan carries the entity as its qualifier: one
  // shared reference, so resolving against it compares identities first.
  const auto entity_ref = hearth::TableReference::bare(entity.name);
  auto typed_alias = [&](ExprPtr expr, const std::string& name, metadata::DataType type) {
    return hearth::make_expr(hearth::Alias{std::move(expr), entity_ref, name, smdl_type_metadata(type)});
  };

  // Relationship keys are projected even when hidden: the joins along the
  // entity's relationships read them from this projection.
  QUAYSIDE_ASSIGN_OR_RETURN(auto keys, relationship_key_fields(entity.name));
  for (const auto& d : entity.dimensions) {
    if (!fields.count(d.name)) continue;
    // A hidden dimension is projected only if it is a relationship key or the requirements name it
    // for this entity. A hidden field that was merely requested is skipped.
    if (d.hidden && !keys.count(d.name) &&
        (inherited == requirements_.entity_fields.end() || !inherited->second.count(d.name))) {
      continue;
    }
    QUAYSIDE_ASSIGN_OR_RETURN(auto compiled, field_expr_builder_.compile_dimension_expr(
                                                 entity, d.name, qualifier, local, *metadata_, *graph_, state));
    contract.merge(std::move(compiled.requirements));
    projection.push_back(typed_alias(std::move(compiled.expr), d.name, d.data_type));
  }
  if (!entity.measures.empty() && !fields.empty()) {
    for (const auto& m : entity.measures) {
      // A measure without an aggregation type has no input column to offer and is left out, even
      // when it was requested.
      if (!fields.count(m.name) || !m.aggregation_type) continue;
      QUAYSIDE_ASSIGN_OR_RETURN(auto input, compile_measure_input(entity, m, qualifier, local, state, contract));
      // The column carries the measure's name but holds unaggregated row values; the aggregation
      // happens above the scan.
      projection.push_back(typed_alias(std::move(input), m.name, m.data_type));
    }
  }
  // Primary keys of pass-through targets, so fan-out protection can bind them.
  std::set<std::string> targets;
  // The target names are collected first because the loop below adds entries to pass_throughs.
  for (const auto& [key, spec] : contract.pass_throughs) targets.insert(spec.field.entity);
  for (const auto& target_name : targets) {
    const auto* target = metadata_->find_entity(target_name);
    const auto* usage = field_usages_.find(target_name);
    if (!target || !usage) continue;
    for (const auto& pk : target->primary_key) {
      // A key is added only if the query uses it: with a two-part key (region, id) and only id
      // among the used names, just id is passed through. Usage of the whole entity includes both.
      bool include = usage->is_all();
      if (const auto* named = std::get_if<EntityFieldUsage::Fields>(&usage->value)) include = named->names.count(pk) > 0;
      if (!include) continue;
      PassThroughKey key{entity.name, target_name, pk};
      // An entry that already exists is kept, together with the alias it was given.
      if (!contract.pass_throughs.count(key)) {
        FieldRef ref{target_name, pk};
        contract.pass_throughs.emplace(key, PassThroughSpec{entity.name, ref, aliases::pass_through(ref)});
      }
    }
  }
  // These pointers refer into contract.pass_throughs, so that map must not change until the
  // projection loop below has finished.
  std::vector<const PassThroughSpec*> specs;
  for (const auto& [key, spec] : contract.pass_throughs) specs.push_back(&spec);
  // Sorting by target field fixes the column order, and the stable sort keeps entries for the same
  // field in map order.
  std::stable_sort(specs.begin(), specs.end(), [](const PassThroughSpec* a, const PassThroughSpec* b) {
    return a->field < b->field;
  });
  for (const PassThroughSpec* spec : specs) {
    QUAYSIDE_TRY(field_expr_builder_.validate_dependency_visibility(spec->field));
    const auto* target = metadata_->find_entity(spec->field.entity);
    if (!target) return hearth::plan_err(fmt::format("Cross-entity target '{}' not found", spec->field.entity));
    // Stays null when the field is a dimension, so the custom-measure and filter steps below apply
    // to measures only.
    const metadata::Measure* measure = nullptr;
    const std::string* text = nullptr;
    if (const auto* d = find_dimension(*target, spec->field.field)) {
      text = &d->expr;
    } else if ((measure = find_measure(*target, spec->field.field))) {
      text = &measure->expr;
    } else {
      return hearth::plan_err(fmt::format("Field '{}' not found on '{}'", spec->field.field, target->name));
    }
    QUAYSIDE_ASSIGN_OR_RETURN(auto expr, field_expr_builder_.parse_text(*text));
    // The target's columns are read under its entity name, unlike the scanned entity's own, which
    // use the qualifier passed in.
    expr = qualify_unqualified_columns(expr, target->name);
    if (measure && measure->aggregation_type == metadata::AggregationType::Custom) {
      const auto* call = expr->as<hearth::AggregateFunction>();
      if (!call || call->args.size() != 1) {
        return hearth::plan_err(fmt::format(
            "Custom measure '{}' on '{}' must be a single-argument aggregate function for cross-entity reference: {}",
            measure->name, target->name, measure->expr));
      }
      // As in compile_measure_input, only the argument of the aggregate call is projected.
      expr = call->args[0];
    }
    // Each pass-through resolves with a state of its own, so names from the target do not mix with
    // the scanned entity's state.
    ResolutionState fresh;
    QUAYSIDE_ASSIGN_OR_RETURN(expr, rewrite_columns(expr, [&](const Column& c) {
                                return field_expr_builder_.resolve(c, *target, target->name, *metadata_, *graph_,
                                                                   false, fresh, &spec->field.field);
                              }));
    // The filter belongs to the target's measure and is therefore resolved against the target,
    // before unmatched rows are turned to NULL.
    if (measure && measure->filter) {
      QUAYSIDE_ASSIGN_OR_RETURN(auto filter, resolve_measure_filter(*target, measure->name, target->name, fresh));
      expr = case_when(std::move(filter), std::move(expr));
    }
    // The target is read through the scan's left join.
    QUAYSIDE_ASSIGN_OR_RETURN(expr, field_expr_builder_.null_where_unmatched(std::move(expr), *target, target->name,
                                                                             *metadata_, *graph_, fresh));
    // The column takes the spec's alias because it shares the scanned entity's qualifier: a target
    // field called name would otherwise clash with the entity's own name column.
    projection.push_back(hearth::alias_qualified(std::move(expr), entity_ref, spec->alias));
  }
  // This has to come before the loops below, so that physical columns found during resolution also
  // contribute their sources.
  contract.merge(std::move(state.requirements));
  const SourceRegistry& source_registry = sources();
  // Names without a binding in the registry add no source and raise no error.
  for (const auto& [name, columns] : contract.physical_columns) {
    if (auto it = source_registry.bindings.find(name); it != source_registry.bindings.end()) {
      contract.sources.insert(it->second.source);
    }
  }
  // Pass-through targets count as well, since the scan reads their tables through its joins.
  for (const auto& [key, spec] : contract.pass_throughs) {
    if (auto it = source_registry.bindings.find(key.target_entity); it != source_registry.bindings.end()) {
      contract.sources.insert(it->second.source);
    }
  }
  return std::make_pair(std::move(projection), std::move(contract));
}

}  // namespace quayside::sql::semantic_compiler
