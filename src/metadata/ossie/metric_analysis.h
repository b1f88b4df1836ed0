#pragma once

// What a metric's SQL amounts to against the entities of its model: one
// placeable aggregate (ParsedMetric), or a formula over distinct aggregate
// leaves (CompositeMetric). Refusals are reason texts that metric import
// puts into the message with which it skips the metric.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "metadata/ossie/model_translation.h"
#include "sqlparser/ast.h"
#include "sqlparser/dialect.h"

namespace quayside::metadata::ossie {

using Adjacency = std::map<std::string, std::set<std::string>>;
using DimensionOwners = std::map<std::string, std::vector<std::string>>;

// The entity a cross-entity aggregate belongs to, from the vendor payload.
struct Anchor {
  std::string entity;
  const Adjacency* adjacency = nullptr;
};

struct ParsedMetric {
  std::string dataset;
  std::string expr;
  std::optional<std::string> filter;
  std::string_view aggregation;

  bool operator==(const ParsedMetric&) const = default;
};

struct CompositeLeaf {
  std::string dataset;
  std::string expr;
  std::optional<std::string> filter;
  std::string_view aggregation;
  std::string placeholder;

  bool operator==(const CompositeLeaf&) const = default;
};

struct CompositeMetric {
  std::string formula;
  std::vector<CompositeLeaf> leaves;
};

template <typename T>
using Analysis = Result<T, std::string>;

// Resolves column references to entities, adding them to `referenced`.
std::optional<std::string> validate_inner(const sqlparser::Expr& expr, const std::set<std::string>& entity_names,
                                          const DimensionOwners& owners, const std::optional<std::string>& default_entity,
                                          std::set<std::string>& referenced);

Analysis<ParsedMetric> parse_aggregate_call(const sqlparser::Function& call, const std::set<std::string>& entity_names,
                                            const DimensionOwners& owners,
                                            const std::optional<std::string>& index_anchor,
                                            const std::optional<Anchor>& anchor);

void strip_qualifier(sqlparser::Expr& expr, std::string_view entity);

bool entity_local(std::string_view text, std::string_view entity, const sqlparser::Dialect& dialect);
bool filter_resolves(std::string_view text, std::string_view entity, const std::set<std::string>& entity_names,
                     const sqlparser::Dialect& dialect);
bool related(const Adjacency& adjacency, std::string_view from, std::string_view to);

Analysis<CompositeMetric> parse_composite_metric(const sqlparser::Expr& expr, std::string_view reserved,
                                                 const ModelIndex& index);

}  // namespace quayside::metadata::ossie
