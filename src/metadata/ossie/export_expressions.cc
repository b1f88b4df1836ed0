/*
 * Turns the expressions of dimensions and measures into SQL text whose field references are
 * expanded or qualified by entity name. row_level_sql and dimension_sql call each other until only
 * columns remain, and metric_expression wraps that result in an aggregate. derived_expression does
 * the same one level up, calling itself through leaf_sql for measures built on other measures.
 * Each step parses the stored text, rewrites the tree and prints it, with finished SQL held back
 * behind placeholder identifiers until printing is done. The stacks passed along carry the names
 * being expanded, so a cycle ends in an error instead of endless recursion.
 */
#include "metadata/ossie/export_expressions.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "parsing_common/expression_parser.h"
#include "sqlparser/printer.h"
#include "sqlparser/visitor.h"
#include "util/unicode.h"

namespace quayside::metadata::ossie {

namespace {

using sqlparser::Expr;
using sqlparser::VisitAction;

bool ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
// Accepts more than decimal digits: a superscript two, for example, is in the "other number"
// category and counts.
bool unicode_numeric(char32_t c) {
  const auto category = u_charType(static_cast<UChar32>(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// Decides whether a name can stand without quotes: a letter or underscore first, then letters,
// underscores or numerics. "order_2" passes, while "2_order", "order id" and the empty name do
// not.
bool plain_identifier(std::string_view name) {
  if (name.empty()) return false;
  bool first = true;
  for (std::size_t i = 0; i < name.size();) {
    const auto ch = util::decode_utf8(name, i);
    const char32_t c = ch.code_point;
    // A real U+FFFD takes three bytes in UTF-8, so a replacement character of length 1 marks a
    // byte that could not be decoded. Such a name counts as not plain and gets quoted.
    const bool valid = !(c == util::kReplacementCharacter && ch.length == 1);
    const bool letter = valid && (ascii_letter(c) || c == '_' || util::is_alphabetic(c));
    if (first ? !letter : !(letter || ascii_digit(c) || (valid && unicode_numeric(c)))) return false;
    first = false;
    i += ch.length;
  }
  return true;
}

Expr qualified(const ExportContext& context, const std::string& entity, const std::string& column) {
  return Expr::compound({qualifier(entity, context.identifier_quote), qualifier(column, context.identifier_quote)});
}

// Renders a rewritten tree and splices the recorded texts in.
class Replacements {
 public:
  explicit Replacements(const ExportContext& context) : context_(context) {}

  // Returns the name to put in the tree in place of `sql`. The text is already printed SQL, with
  // its own parentheses where needed, so it is kept out of the tree until render.
  std::string record(std::string sql) {
    // The number is the count of pairs so far, and the closing underscores keep number 1 from
    // matching inside number 10. The prefix must not occur in the expressions themselves, because
    // render searches plain text.
    std::string placeholder = fmt::format("{}{}__", context_.placeholder_prefix, pairs_.size());
    pairs_.emplace_back(placeholder, std::move(sql));
    return placeholder;
  }

  // Nested expansions use their own Replacements and are rendered before being recorded here, so
  // numbering that restarts at 0 in each one does not clash.
  std::string render(const Expr& tree) const {
    std::string text = sqlparser::to_sql(tree);
    for (const auto& [placeholder, sql] : pairs_) {
      // The search resumes after the inserted text, so a replacement is not scanned again for its
      // own placeholder.
      for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + sql.size())) {
        text.replace(at, placeholder.size(), sql);
      }
    }
    return text;
  }

 private:
  // Held by reference, so the context must outlive this object.
  const ExportContext& context_;
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// An entity answers to its own name and to the name of its table. For a TarnBlock source the table
// name is known only once resolved; until then just the entity name matches. Comparison is exact,
// including case.
bool refers_to_own(const std::string& q, const Entity& entity) {
  if (q == entity.name) return true;
  if (!entity.source) return false;
  if (const auto* table = std::get_if<EntitySource::Table>(&entity.source->value)) return q == table->table_name;
  if (const auto* tarn = std::get_if<EntitySource::TarnBlock>(&entity.source->value); tarn && tarn->resolution) {
    if (const auto* resolved = std::get_if<TarnResolution::Resolved>(&tarn->resolution->value)) {
      return q == resolved->table_name;
    }
  }
  return false;
}

// The referenced name of a node that names a field of `entity`.
std::optional<std::string> own_reference(const Expr& node, const Entity& entity) {
  if (const auto* identifier = node.as<sqlparser::Identifier>()) return identifier->ident.value;
  if (const auto* compound = node.as<sqlparser::CompoundIdentifier>();
      compound && compound->parts.size() == 2 && refers_to_own(compound->parts[0].value, entity)) {
    return compound->parts[1].value;
  }
  return std::nullopt;
}

// The first match wins, and the pointer refers into the entity's own list. Null means the caller
// has to treat the name as something else.
const Dimension* find_dimension(const Entity& entity, std::string_view name) {
  for (const auto& dimension : entity.dimensions) {
    if (dimension.name == name) return &dimension;
  }
  return nullptr;
}

const Measure* find_measure(const Entity& entity, std::string_view name) {
  for (const auto& measure : entity.measures) {
    if (measure.name == name) return &measure;
  }
  return nullptr;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// CountDistinct shares COUNT here; metric_expression adds the DISTINCT. Custom has no function
// name and yields an empty result.
std::optional<std::string_view> aggregate_text(AggregationType type) {
  switch (type) {
    case AggregationType::Sum:
      return "SUM";
    case AggregationType::Count:
    case AggregationType::CountDistinct:
      return "COUNT";
    case AggregationType::Avg:
      return "AVG";
    case AggregationType::Min:
      return "MIN";
    case AggregationType::Max:
      return "MAX";
    case AggregationType::Median:
      return "MEDIAN";
    case AggregationType::Custom:
      return std::nullopt;
  }
  return std::nullopt;
}

// SQL for a measure referenced from a derived one, with the flag derived_expression reports.
// Errors leave here already prefixed by through, so the caller must not prefix them again.
ExportText<std::pair<std::string, bool>> leaf_sql(const std::vector<const Entity*>& exported, const Entity& entity,
                                                  const Measure& measure, const ExportContext& context,
                                                  DerivationStack& stack) {
  if (!measure.aggregation_type) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto derived, derived_expression(exported, entity, measure, context, stack));
    // Parentheses keep the derived expression whole inside its parent: with margin = revenue -
    // cost, margin / revenue must divide the difference, not just cost. A plain aggregate call
    // needs none.
    return std::pair<std::string, bool>(fmt::format("({})", derived.first), derived.second);
  }
  auto simple = metric_expression(entity, measure, context);
  if (!simple) {
    return Err(through(stack, fmt::format("referenced measure '{}.{}' was excluded: {}", entity.name, measure.name,
                                          simple.error())));
  }
  if (!*simple) {
    return Err(through(stack, fmt::format("it references measure '{}.{}', which uses a custom aggregation", entity.name,
                                          measure.name)));
  }
  return std::pair<std::string, bool>(std::move(**simple), false);
}

}  // namespace

sqlparser::Ident qualifier(const std::string& name, char quote) {
  return plain_identifier(name) ? sqlparser::Ident(name) : sqlparser::Ident(name, quote);
}

// Expands the entity's dimensions within one row-level expression and qualifies the remaining own
// names as columns. References with another qualifier, or with more than two parts, stay as
// written. `own_name` is the field whose expression this is.
ExportText<std::string> row_level_sql(const Expr& expr, const Entity& entity, const std::string& own_name,
                                      const ExportContext& context, DimensionStack& stack) {
  Expr tree = expr;
  Replacements replacements(context);
  std::optional<std::string> error;
  sqlparser::rewrite_exprs_post_order(tree, [&](Expr& node) {
    const auto name = own_reference(node, entity);
    if (!name) return VisitAction::Continue;
    // A field that mentions its own name means the column beneath it, so a dimension amount
    // defined as "amount" becomes orders.amount in entity orders rather than a cycle.
    const Dimension* dimension = *name != own_name ? find_dimension(entity, *name) : nullptr;
    if (dimension != nullptr) {
      auto sql = dimension_sql(entity, *dimension, context, stack);
      if (!sql) {
        // The callback can only return a VisitAction, so the error is kept outside and checked
        // after the walk.
        error = std::move(sql).error();
        return VisitAction::Break;
      }
      node = Expr::identifier(replacements.record(std::move(sql).value()));
    } else {
      // The entity name replaces whatever qualifier was written, so a reference through the table
      // name comes out the same as an unqualified one.
      node = qualified(context, entity.name, *name);
    }
    return VisitAction::Continue;
  });
  if (error) return Err(std::move(*error));
  return replacements.render(tree);
}

ExportText<std::string> dimension_sql(const Entity& entity, const Dimension& dimension, const ExportContext& context,
                                      DimensionStack& stack) {
  // Catches longer loops: if a uses b and b uses a, expanding a reaches it again with the stack at
  // a, b and reports "a -> b -> a".
  for (const auto& name : stack) {
    if (name == dimension.name) {
      return Err(fmt::format("dimension '{}.{}' is circular ({} -> {})", entity.name, dimension.name,
                             joined(stack, " -> "), dimension.name));
    }
  }
  auto parsed = parsing_common::parse_expression(dimension.expr, *context.dialect);
  if (!parsed) {
    return Err(fmt::format("dimension '{}.{}' does not parse: {}", entity.name, dimension.name, parsed.error().message()));
  }
  stack.push_back(dimension.name);
  auto text = row_level_sql(*parsed, entity, dimension.name, context, stack);
  // Popped before the result is checked, so the caller's stack is restored on failure too.
  stack.pop_back();
  if (!text) return text;
  // Judged on the parsed form, not the output: a bare reference to another dimension passes on
  // text that is already parenthesised if it needs to be, while "x + 1" becomes "(orders.x + 1)".
  const bool plain = parsed->is<sqlparser::Identifier>() || parsed->is<sqlparser::CompoundIdentifier>();
  return plain ? std::move(text).value() : fmt::format("({})", *text);
}

// Has three outcomes: an error, an empty value for a custom aggregation, or the aggregate SQL. The
// custom case returns before parsing, so its expression is not checked here.
ExportText<std::optional<std::string>> metric_expression(const Entity& entity, const Measure& measure,
                                                         const ExportContext& context) {
  if (!measure.aggregation_type) return Err(std::string("a derived measure has no aggregate of its own"));
  const auto aggregate = aggregate_text(*measure.aggregation_type);
  if (!aggregate) return std::optional<std::string>();
  auto parsed = parsing_common::parse_expression(measure.expr, *context.dialect);
  if (!parsed) return Err(fmt::format("expression does not parse: {}", parsed.error().message()));
  DimensionStack stack;
  QUAYSIDE_ASSIGN_OR_RETURN(std::string argument, row_level_sql(*parsed, entity, measure.name, context, stack));
  if (measure.filter) {
    auto filter = parsing_common::parse_expression(*measure.filter, *context.dialect);
    if (!filter) return Err(fmt::format("filter does not parse: {}", filter.error().message()));
    DimensionStack filter_stack;
    QUAYSIDE_ASSIGN_OR_RETURN(std::string condition, row_level_sql(*filter, entity, measure.name, context, filter_stack));
    // Without an ELSE, rows that fail the filter give NULL, which the aggregates skip. A sum of
    // amount filtered on paid becomes SUM(CASE WHEN orders.paid THEN orders.amount END).
    argument = fmt::format("CASE WHEN {} THEN {} END", condition, argument);
  }
  if (*measure.aggregation_type == AggregationType::CountDistinct) {
    return std::optional<std::string>(fmt::format("{}(DISTINCT {})", *aggregate, argument));
  }
  return std::optional<std::string>(fmt::format("{}({})", *aggregate, argument));
}

// Names the measures between the exported one and the failure. The first stack entry is the
// exported measure itself and is left out, so a stack of orders.ratio, orders.margin gives
// "through orders.margin, ...".
std::string through(const DerivationStack& stack, const std::string& message) {
  if (stack.size() <= 1) return message;
  return fmt::format("through {}, {}", joined(std::vector<std::string>(stack.begin() + 1, stack.end()), " -> "), message);
}

// Expands a measure that combines other measures. The returned flag is true when this expression,
// or a derived measure it uses, refers to another exported entity.
ExportText<std::pair<std::string, bool>> derived_expression(const std::vector<const Entity*>& exported,
                                                            const Entity& entity, const Measure& measure,
                                                            const ExportContext& context, DerivationStack& stack) {
  // Keys carry the entity name because measures of different entities may share a name.
  const std::string key = fmt::format("{}.{}", entity.name, measure.name);
  for (const auto& existing : stack) {
    if (existing == key) return Err(fmt::format("its derivation is circular ({} -> {})", joined(stack, " -> "), key));
  }
  stack.push_back(key);
  // Pops on every return below, early errors included, which keeps the stack balanced for sibling
  // references.
  struct Pop {
    DerivationStack& stack;
    ~Pop() { stack.pop_back(); }
  } pop{stack};

  if (measure.filter) return Err(through(stack, "a derived measure cannot carry a filter"));
  auto parsed = parsing_common::parse_expression(measure.expr, *context.dialect);
  if (!parsed) return Err(through(stack, fmt::format("expression does not parse: {}", parsed.error().message())));

  Expr tree = std::move(parsed).value();
  Replacements replacements(context);
  bool flag = false;
  std::optional<std::string> error;
  sqlparser::rewrite_exprs_post_order(tree, [&](Expr& node) {
    const Entity* target = nullptr;
    std::string name;
    if (const auto* identifier = node.as<sqlparser::Identifier>()) {
      target = &entity;
      name = identifier->ident.value;
    } else if (const auto* compound = node.as<sqlparser::CompoundIdentifier>(); compound && compound->parts.size() == 2) {
      const std::string& q = compound->parts[0].value;
      name = compound->parts[1].value;
      if (refers_to_own(q, entity)) {
        target = &entity;
      } else {
        // Other entities are matched by entity name alone, not by table name, and only among the
        // exported ones.
        for (const Entity* candidate : exported) {
          if (candidate->name == q) {
            target = candidate;
            break;
          }
        }
        if (target == nullptr) {
          error = through(stack, fmt::format("it references '{}.{}', and entity '{}' is not exported", q, name, q));
          return VisitAction::Break;
        }
        flag = true;
      }
    } else {
      return VisitAction::Continue;
    }
    const bool other = target != &entity;
    // As in row_level_sql, the measure's own name means a column, but only within its own entity;
    // orders.total may refer to customers.total as a measure.
    if (other || name != measure.name) {
      // Dimensions are tried first, so a name shared by a dimension and a measure resolves to the
      // dimension.
      if (const Dimension* dimension = find_dimension(*target, name)) {
        // The dimension stack holds bare names, so each reference starts an empty one; names from
        // another entity would otherwise look like a cycle.
        DimensionStack fresh;
        auto sql = dimension_sql(*target, *dimension, context, fresh);
        if (!sql) {
          error = through(stack, sql.error());
          return VisitAction::Break;
        }
        node = Expr::identifier(replacements.record(std::move(sql).value()));
        return VisitAction::Continue;
      }
      if (const Measure* referenced = find_measure(*target, name)) {
        auto sql = leaf_sql(exported, *target, *referenced, context, stack);
        if (!sql) {
          error = std::move(sql).error();
          return VisitAction::Break;
        }
        flag = flag || sql->second;
        node = Expr::identifier(replacements.record(std::move(sql->first)));
        return VisitAction::Continue;
      }
      // A name that is no known field of the other entity stays as written, already carrying that
      // entity's name.
      if (other) return VisitAction::Continue;
    }
    node = qualified(context, entity.name, name);
    return VisitAction::Continue;
  });
  if (error) return Err(std::move(*error));
  return std::pair<std::string, bool>(replacements.render(tree), flag);
}

}  // namespace quayside::metadata::ossie
