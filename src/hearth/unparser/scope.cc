#include "hearth/unparser/scope.h"

namespace quayside::hearth::unparser {

namespace sql = quayside::sqlparser;

OutputColumn OutputColumn::of_relation(RelationName relation, const std::string& column, std::optional<char> quote,
                                       const std::string& plan_name) {
  return OutputColumn(std::move(relation), column, quote, plan_name);
}

namespace {

sql::Expr relation_column(const std::vector<sql::Ident>& relation, const std::string& column,
                          std::optional<char> quote) {
  std::vector<sql::Ident> parts;
  parts.reserve(relation.size() + 1);
  parts.insert(parts.end(), relation.begin(), relation.end());
  parts.emplace_back(column, quote);
  return sql::Expr::compound(std::move(parts));
}

}  // namespace

sql::Expr OutputColumn::sql() const {
  if (auto* e = built()) return *e;
  return relation_column(*relation_, *column_, quote_);
}

sql::Expr OutputColumn::take_sql() {
  if (sql_) return std::move(**sql_);
  return relation_column(*relation_, *column_, quote_);
}

bool OutputColumn::is_reference() const {
  auto* e = built();
  return !e || e->is<sql::Identifier>() || e->is<sql::CompoundIdentifier>();
}

bool OutputColumn::is_simple() const { return is_reference() || built()->is<sql::Literal>(); }

bool OutputColumn::is_qualified_reference() const {
  auto* e = built();
  if (!e) return true;
  auto* compound = e->as<sql::CompoundIdentifier>();
  return compound && !compound->parts.empty();
}

const std::string* OutputColumn::last_ident() const {
  auto* e = built();
  if (!e) return column_;
  if (auto* i = e->as<sql::Identifier>()) return &i->ident.value;
  if (auto* c = e->as<sql::CompoundIdentifier>(); c && !c->parts.empty()) return &c->parts.back().value;
  return nullptr;
}

void OutputColumn::requalify(const RelationName& alias) {
  if (!sql_) {
    relation_ = alias;
    return;
  }
  // alias.column in place of table.column, reusing the column's name.
  auto& parts = (*sql_)->as<sql::CompoundIdentifier>()->parts;
  if (parts.size() > 2) parts.erase(parts.begin(), parts.end() - 2);
  if (parts.size() == 2) {
    parts.front() = alias->front();
  } else {
    parts.insert(parts.begin(), alias->front());
  }
}

}  // namespace quayside::hearth::unparser
