#include "hearth/table_reference.h"

namespace quayside::hearth {

namespace {

std::vector<std::string> split_identifier_parts(std::string_view text) {
  std::vector<std::string> parts;
  std::string current;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          current.push_back('"');
          ++i;
        } else {
          quoted = false;
        }
      } else {
        current.push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == '.') {
      parts.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  parts.push_back(std::move(current));
  return parts;
}

}  // namespace

TableReference TableReference::parse(std::string_view text) {
  auto parts = split_identifier_parts(text);
  switch (parts.size()) {
    case 1: return bare(std::move(parts[0]));
    case 2: return partial(std::move(parts[0]), std::move(parts[1]));
    case 3: return full(std::move(parts[0]), std::move(parts[1]), std::move(parts[2]));
    default: return bare(std::string(text));
  }
}

std::vector<std::string> TableReference::parts() const {
  std::vector<std::string> out;
  if (parts_->catalog) out.push_back(*parts_->catalog);
  if (parts_->schema) out.push_back(*parts_->schema);
  out.push_back(parts_->table);
  return out;
}

bool TableReference::resolves_to(const TableReference& other) const {
  if (parts_ == other.parts_) return true;
  const Parts& a = *parts_;
  const Parts& b = *other.parts_;
  if (a.table != b.table) return false;
  if (a.schema && b.schema && *a.schema != *b.schema) return false;
  if (a.catalog && b.catalog && *a.catalog != *b.catalog) return false;
  return true;
}

std::string TableReference::to_string() const {
  std::string out;
  auto append = [&out](const std::string& part) {
    if (!out.empty()) out += '.';
    out += part;
  };
  if (parts_->catalog) append(*parts_->catalog);
  if (parts_->schema) append(*parts_->schema);
  append(parts_->table);
  return out;
}

std::string TableReference::to_quoted_string() const {
  std::string out;
  for (const auto& p : parts()) {
    if (!out.empty()) out += '.';
    out += quote_identifier(p);
  }
  return out;
}

std::string quote_identifier(std::string_view name) {
  bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) plain = false;
  }
  if (plain) return std::string(name);
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

Column Column::from_qualified_name(std::string_view text) {
  auto parts = split_identifier_parts(text);
  if (parts.size() == 1 || parts.size() > 4) return Column(std::string(parts.size() == 1 ? parts[0] : text));
  std::string name = std::move(parts.back());
  parts.pop_back();
  switch (parts.size()) {
    case 1: return Column(TableReference::bare(parts[0]), std::move(name));
    case 2: return Column(TableReference::partial(parts[0], parts[1]), std::move(name));
    default: return Column(TableReference::full(parts[0], parts[1], parts[2]), std::move(name));
  }
}

std::string Column::flat_name() const {
  if (!relation_) return name_;
  return relation_->to_string() + "." + name_;
}

}  // namespace quayside::hearth
