#include "sql/platform/alias_repair.h"

#include <map>
#include <set>
#include <vector>

#include "sqlparser/printer.h"
#include "sqlparser/visitor.h"
#include "util/unicode.h"

namespace quayside::sql::platform::alias_repair {

using sqlparser::VisitAction;

namespace {

// The select-item aliases of a body, left operand before right.
template <typename Fn>
void for_each_projection_alias(sqlparser::SetExpr& body, Fn&& fn) {
  if (auto* op = body.as<sqlparser::SetOperation>()) {
    for_each_projection_alias(*op->left, fn);
    for_each_projection_alias(*op->right, fn);
  } else if (auto* select = body.as<sqlparser::Select>()) {
    for (auto& item : select->projection) {
      if (item.kind == sqlparser::SelectItem::Kind::Expr && item.alias) fn(*item.alias);
    }
  }
}

std::string key_of(const sqlparser::Ident& ident) {
  return ident.quote_style ? ident.value : util::to_upper(ident.value);
}

class Collect final : public sqlparser::VisitorMut {
 public:
  std::vector<sqlparser::Ident> aliases;
  VisitAction pre_visit_query(sqlparser::Query& query) override {
    for_each_projection_alias(*query.body, [&](sqlparser::Ident& alias) { aliases.push_back(alias); });
    return VisitAction::Continue;
  }
  VisitAction pre_visit_table_factor(sqlparser::TableFactor& factor) override {
    if (auto* alias = factor.alias(); alias && *alias) {
      for (auto& column : (*alias)->columns) aliases.push_back(column);
    }
    return VisitAction::Continue;
  }
};

class Replace final : public sqlparser::VisitorMut {
 public:
  explicit Replace(const std::map<std::string, std::string>& renamed) : renamed_(renamed) {}
  void ident(sqlparser::Ident& ident) const {
    auto it = renamed_.find(key_of(ident));
    if (it != renamed_.end()) ident.value = it->second;
  }
  VisitAction pre_visit_query(sqlparser::Query& query) override {
    for_each_projection_alias(*query.body, [&](sqlparser::Ident& alias) { ident(alias); });
    return VisitAction::Continue;
  }
  VisitAction pre_visit_table_factor(sqlparser::TableFactor& factor) override {
    if (auto* alias = factor.alias(); alias && *alias) {
      for (auto& column : (*alias)->columns) ident(column);
    }
    return VisitAction::Continue;
  }
  VisitAction post_visit_expr(sqlparser::Expr& expr) override {
    if (auto* id = expr.as<sqlparser::Identifier>()) {
      ident(id->ident);
    } else if (auto* compound = expr.as<sqlparser::CompoundIdentifier>(); compound && !compound->parts.empty()) {
      ident(compound->parts.back());
    }
    return VisitAction::Continue;
  }

 private:
  const std::map<std::string, std::string>& renamed_;
};

// Byte length cut back to the start of a UTF-8 character.
size_t utf8_boundary(const std::string& text, size_t cut) {
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

bool is_invalid_alias(const sqlparser::Ident& alias) {
  return alias.value.size() > 128 || alias.value.find('"') != std::string::npos;
}

void rewrite_invalid_aliases(sqlparser::Statement& statement) {
  Collect collect;
  sqlparser::walk(statement, collect);
  std::vector<sqlparser::Ident> invalid;
  for (auto& alias : collect.aliases) {
    if (is_invalid_alias(alias)) invalid.push_back(std::move(alias));
  }
  if (invalid.empty()) return;
  const std::string statement_text = util::to_upper(sqlparser::to_sql(statement));
  std::map<std::string, std::string> renamed;
  std::set<std::string> given_out;
  for (const auto& alias : invalid) {
    std::string key = key_of(alias);
    if (renamed.count(key)) continue;
    std::string base = alias.value;
    for (auto& c : base) {
      if (c == '"') c = '_';
    }
    for (uint64_t i = 0;; ++i) {
      std::string suffix = i == 0 ? "" : "_" + std::to_string(i);
      size_t cut = utf8_boundary(base, std::min(base.size(), 128 - suffix.size()));
      std::string candidate = base.substr(0, cut) + suffix;
      std::string upper = util::to_upper(candidate);
      if (statement_text.find(upper) != std::string::npos || given_out.count(upper)) continue;
      given_out.insert(upper);
      renamed.emplace(key, candidate);
      break;
    }
  }
  Replace replace(renamed);
  sqlparser::walk(statement, replace);
}

namespace {

constexpr std::string_view kMarkerPrefix = "__semantic_table_alias_";

class Mark final : public sqlparser::VisitorMut {
 public:
  explicit Mark(std::string marker) : marker_(std::move(marker)) {}
  VisitAction pre_visit_table_factor(sqlparser::TableFactor& factor) override {
    if (auto* alias = factor.alias(); alias && *alias) {
      (*alias)->name = sqlparser::Ident(marker_ + sqlparser::print_ident((*alias)->name));
    }
    return VisitAction::Continue;
  }

 private:
  std::string marker_;
};

// The smallest marker number the text does not already hold.
std::string choose_marker(const std::string& text) {
  std::set<uint64_t> used;
  for (size_t pos = text.find(kMarkerPrefix); pos != std::string::npos; pos = text.find(kMarkerPrefix, pos + 1)) {
    size_t start = pos + kMarkerPrefix.size();
    size_t end = start;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == start || text.compare(end, 2, "__") != 0) continue;
    std::string digits = text.substr(start, end - start);
    if (digits.size() > 1 && digits[0] == '0') continue;
    if (digits.size() > 20) continue;
    unsigned __int128 value = 0;
    for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > UINT64_MAX) continue;
    used.insert(static_cast<uint64_t>(value));
  }
  uint64_t n = 0;
  while (used.count(n)) ++n;
  return std::string(kMarkerPrefix) + std::to_string(n) + "__";
}

}  // namespace

std::string format_without_table_alias_as(const sqlparser::Statement& statement) {
  const std::string marker = choose_marker(sqlparser::to_sql(statement));
  sqlparser::Statement copy = statement;
  Mark mark(marker);
  sqlparser::walk(copy, mark);
  std::string text = sqlparser::to_sql(copy);
  const std::string needle = " AS " + marker;
  std::string out;
  size_t pos = 0;
  for (size_t hit = text.find(needle); hit != std::string::npos; hit = text.find(needle, pos)) {
    out.append(text, pos, hit - pos);
    out += ' ';
    pos = hit + needle.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

}  // namespace quayside::sql::platform::alias_repair
