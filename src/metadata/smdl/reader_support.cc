#include "metadata/smdl/reader_support.h"

#include <fmt/format.h>

#include <algorithm>

#include "hcl/eval.h"
#include "hcl/number.h"
#include "hcl/writer.h"
#include "util/utf8.h"

namespace quayside::metadata::smdl {

BytePos FilePositions::at(size_t offset) const {
  if (offset > kMaxBytePos) return kMaxBytePos;
  return std::max<BytePos>(saturating_add(base_, offset), 1);
}

Span FilePositions::error_span(size_t offset) const {
  if (text_.empty() || offset > text_.size()) return Span{};
  if (offset == text_.size()) {
    // Errors at the end of the text point at its last character.
    offset = text_.size() - 1;
    while (offset > 0 && util::utf8::is_continuation(static_cast<unsigned char>(text_[offset]))) {
      --offset;
    }
  }
  if (!util::utf8::is_boundary(text_, offset)) return Span{};
  return Span{at(offset), at(offset + util::utf8::char_length(text_, offset))};
}

SmdlResult<SpannedText> single_string_label(const hcl::Block& block, const FilePositions& pos,
                                            std::string_view kind) {
  if (block.labels.size() != 1 || !block.labels.front().quoted) {
    return syntax_error(fmt::format("{} blocks require exactly one string label", kind),
                        pos.span(block.range));
  }
  const hcl::BlockLabel& label = block.labels.front();
  return SpannedText{label.value, pos.span(label.range)};
}

std::optional<std::string> string_value(const hcl::Expression& expr) {
  if (const auto* literal = expr.as<hcl::StringLiteral>()) return literal->value;
  if (expr.as<hcl::TemplateExpr>() == nullptr) return std::nullopt;
  if (auto evaluated = evaluate_template(expr)) return evaluated;
  std::string written = hcl::to_hcl(expr);
  if (written.size() >= 2 && written.front() == '"' && written.back() == '"') {
    written = written.substr(1, written.size() - 2);
  }
  return written;
}

SmdlResult<SpannedText> expect_string_attr(const hcl::Attribute& attr, const FilePositions& pos) {
  const Span span = pos.span(attr.value->range);
  auto text = string_value(*attr.value);
  if (!text) return syntax_error(fmt::format("Attribute '{}' must be a string", attr.name), span);
  return SpannedText{std::move(*text), span};
}

SmdlResult<std::vector<SpannedText>> expect_string_array_attr(const hcl::Attribute& attr,
                                                              const FilePositions& pos) {
  const auto message = [&] { return fmt::format("Attribute '{}' must be an array of strings", attr.name); };
  const auto* tuple = attr.value->as<hcl::TupleExpr>();
  if (tuple == nullptr) return syntax_error(message(), pos.span(attr.value->range));
  std::vector<SpannedText> out;
  out.reserve(tuple->elements.size());
  for (const auto& element : tuple->elements) {
    const Span span = pos.span(element->range);
    auto text = string_value(*element);
    if (!text) return syntax_error(message(), span);
    out.push_back(SpannedText{std::move(*text), span});
  }
  return out;
}

SmdlResult<Spanned<bool>> expect_bool_attr(const hcl::Attribute& attr, const FilePositions& pos) {
  const Span span = pos.span(attr.value->range);
  const auto* literal = attr.value->as<hcl::BoolLiteral>();
  if (literal == nullptr) {
    return syntax_error(fmt::format("Attribute '{}' must be a boolean", attr.name), span);
  }
  return Spanned<bool>{literal->value, span};
}

namespace {

bool is_connection_access(const hcl::Expression& expr) {
  const auto* access = expr.as<hcl::Access>();
  if (access == nullptr || access->accessors.empty() || !access->source) return false;
  const auto* variable = access->source->as<hcl::Variable>();
  return variable != nullptr && variable->name == "connection";
}

}  // namespace

SmdlSyntaxError connection_parameter_outside_domain_filter_error(const hcl::Expression& expr,
                                                                 const FilePositions& pos) {
  return SmdlSyntaxError{
      "connection parameters are allowed only in domain filters: ${connection.params.<name>} "
      "cannot be used here",
      pos.span(expr.range)};
}

Status<SmdlSyntaxError> guard_connection_reference(const hcl::Expression& expr,
                                                   const FilePositions& pos) {
  const auto* tmpl = expr.as<hcl::TemplateExpr>();
  if (tmpl == nullptr) return ok_unit();
  for (const auto& element : tmpl->elements) {
    if (element.kind == hcl::TemplateElement::Kind::Interpolation && element.expr &&
        is_connection_access(*element.expr)) {
      return Err(connection_parameter_outside_domain_filter_error(expr, pos));
    }
  }
  return ok_unit();
}

SmdlSyntaxError unknown_attribute(const hcl::Attribute& attr, const FilePositions& pos,
                                  std::string_view suffix) {
  return SmdlSyntaxError{fmt::format("Unknown attribute '{}'{}", attr.name, suffix),
                         pos.span(attr.range)};
}

SmdlSyntaxError unknown_block(const hcl::Block& block, const FilePositions& pos,
                              std::string_view suffix) {
  return SmdlSyntaxError{fmt::format("Unknown block type '{}'{}", block.type, suffix),
                         pos.span(block.range)};
}

std::string number_text(const hcl::NumberLiteral& number) {
  return hcl::number_decimal_text(number.text);
}

std::optional<std::string> evaluate_template(const hcl::Expression& expr) {
  auto value = hcl::evaluate(expr);
  if (!value || !value->is_string()) return std::nullopt;
  return value->as_string();
}

}  // namespace quayside::metadata::smdl
