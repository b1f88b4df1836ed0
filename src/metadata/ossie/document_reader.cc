// Reading the document records from a generic value tree. The readers are
// lenient where the schemas are strict (unknown keys are skipped), and
// report the first problem with the message vocabulary callers show.

#include <array>
#include <utility>

#include <fmt/format.h>

#include "metadata/ossie/document.h"

namespace quayside::metadata::ossie {

namespace {

using util::Json;

template <typename T>
using ReadResult = Result<T, DocumentReadError>;

Err<DocumentReadError> fail(std::string message) { return Err(DocumentReadError{std::move(message)}); }

// The kind of a value and, for a scalar, the value itself.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "unit value";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
      return fmt::format("string {}", value.dump(-1, ' ', false, Json::error_handler_t::replace));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Err<DocumentReadError> invalid_type(const Json& value, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

Err<DocumentReadError> missing_field(std::string_view key) { return fail(fmt::format("missing field `{}`", key)); }

ReadResult<std::string> read_text(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

ReadResult<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

template <typename T, typename ReadOne>
ReadResult<std::vector<T>> read_list(const Json& value, ReadOne read_one) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    QUAYSIDE_ASSIGN_OR_RETURN(T item, read_one(element));
    out.push_back(std::move(item));
  }
  return out;
}

ReadResult<std::vector<std::string>> read_texts(const Json& value) {
  return read_list<std::string>(value, read_text);
}

template <typename E>
ReadResult<E> read_enum(const Json& value, const std::vector<E>& all, std::optional<E> (*parse)(std::string_view)) {
  if (!value.is_string()) return invalid_type(value, "string or map");
  const auto& text = value.get_ref<const std::string&>();
  if (auto parsed = parse(text)) return *parsed;
  std::string expected;
  for (const E e : all) {
    if (!expected.empty()) expected += ", ";
    expected += fmt::format("`{}`", to_string(e));
  }
  return fail(fmt::format("unknown variant `{}`, expected one of {}", text, expected));
}

ReadResult<OssieDataType> read_data_type(const Json& value) {
  return read_enum(value, all_data_types(), &parse_data_type);
}

ReadResult<OssieDialect> read_dialect(const Json& value) { return read_enum(value, all_dialects(), &parse_dialect); }

// Reads an optional member: null is absent.
template <typename T, typename ReadOne>
ReadResult<Unit> read_optional(const Json& value, std::optional<T>& out, ReadOne read_one) {
  if (value.is_null()) {
    out.reset();
    return Unit{};
  }
  QUAYSIDE_ASSIGN_OR_RETURN(out, read_one(value));
  return Unit{};
}

ReadResult<Unit> require_object(const Json& value, std::string_view record) {
  if (!value.is_object()) return invalid_type(value, fmt::format("struct {}", record));
  return Unit{};
}

// Required keys are checked after the walk, in declaration order, so the
// first missing one is the one named.
template <std::size_t N>
ReadResult<Unit> check_required(const std::array<std::pair<std::string_view, bool>, N>& required) {
  for (const auto& [key, seen] : required) {
    if (!seen) return missing_field(key);
  }
  return Unit{};
}

ReadResult<StructuredAiContext> read_structured_ai_context(const Json& value) {
  QUAYSIDE_TRY(require_object(value, "StructuredAiContext"));
  StructuredAiContext out;
  for (const auto& [key, member] : value.items()) {
    if (key == "instructions") {
      QUAYSIDE_TRY(read_optional(member, out.instructions, read_text));
    } else if (key == "synonyms") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.synonyms, read_texts(member));
    } else if (key == "examples") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.examples, read_texts(member));
    }
  }
  return out;
}

ReadResult<AiContext> read_ai_context(const Json& value) {
  if (value.is_string()) return AiContext{value.get<std::string>()};
  auto structured = read_structured_ai_context(value);
  if (!structured) return fail("data did not match any variant of untagged enum AiContext");
  return AiContext{std::move(structured).value()};
}

ReadResult<CustomExtension> read_custom_extension(const Json& value) {
  QUAYSIDE_TRY(require_object(value, "CustomExtension"));
  CustomExtension out;
  std::array<std::pair<std::string_view, bool>, 2> required{{{"vendor_name", false}, {"data", false}}};
  for (const auto& [key, member] : value.items()) {
    if (key == "vendor_name") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.vendor_name, read_text(member));
      required[0].second = true;
    } else if (key == "data") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.data, read_text(member));
      required[1].second = true;
    }
  }
  QUAYSIDE_TRY(check_required(required));
  return out;
}

ReadResult<std::vector<CustomExtension>> read_custom_extensions(const Json& value) {
  return read_list<CustomExtension>(value, read_custom_extension);
}

ReadResult<DialectExpression> read_dialect_expression(const Json& value) {
  QUAYSIDE_TRY(require_object(value, "DialectExpression"));
  DialectExpression out;
  std::array<std::pair<std::string_view, bool>, 2> required{{{"dialect", false}, {"expression", false}}};
  for (const auto& [key, member] : value.items()) {
    if (key == "dialect") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.dialect, read_dialect(member));
      required[0].second = true;
    } else if (key == "expression") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.expression, read_text(member));
      required[1].second = true;
    }
  }
  QUAYSIDE_TRY(check_required(required));
  return out;
}

ReadResult<Expression> read_expression(const Json& value) {
  QUAYSIDE_TRY(require_object(value, "Expression"));
  Expression out;
  std::array<std::pair<std::string_view, bool>, 1> required{{{"dialects", false}}};
  for (const auto& [key, member] : value.items()) {
    if (key == "dialects") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.dialects, read_list<DialectExpression>(member, read_dialect_expression));
      required[0].second = true;
    }
  }
  QUAYSIDE_TRY(check_required(required));
  return out;
}

ReadResult<DimensionMeta> read_dimension(const Json& value) {
  QUAYSIDE_TRY(require_object(value, "DimensionMeta"));
  DimensionMeta out;
  for (const auto& [key, member] : value.items()) {
    if (key == "is_time") QUAYSIDE_TRY(read_optional(member, out.is_time, read_bool));
  }
  return out;
}

ReadResult<Field> read_field(const Json& value) {
  QUAYSIDE_TRY(require_object(value, "Field"));
  Field out;
  std::array<std::pair<std::string_view, bool>, 2> required{{{"name", false}, {"expression", false}}};
  for (const auto& [key, member] : value.items()) {
    if (key == "name") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.name, read_text(member));
      required[0].second = true;
    } else if (key == "expression") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.expression, read_expression(member));
      required[1].second = true;
    } else if (key == "dimension") {
      QUAYSIDE_TRY(read_optional(member, out.dimension, read_dimension));
    } else if (key == "label") {
      QUAYSIDE_TRY(read_optional(member, out.label, read_text));
    } else if (key == "description") {
      QUAYSIDE_TRY(read_optional(member, out.description, read_text));
    } else if (key == "datatype") {
      QUAYSIDE_TRY(read_optional(member, out.datatype, read_data_type));
    } else if (key == "ai_context") {
      QUAYSIDE_TRY(read_optional(member, out.ai_context, read_ai_context));
    } else if (key == "custom_extensions") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.custom_extensions, read_custom_extensions(member));
    }
  }
  QUAYSIDE_TRY(check_required(required));
  return out;
}

ReadResult<Dataset> read_dataset(const Json& value) {
  QUAYSIDE_TRY(require_object(value, "Dataset"));
  Dataset out;
  std::array<std::pair<std::string_view, bool>, 2> required{{{"name", false}, {"source", false}}};
  for (const auto& [key, member] : value.items()) {
    if (key == "name") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.name, read_text(member));
      required[0].second = true;
    } else if (key == "source") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.source, read_text(member));
      required[1].second = true;
    } else if (key == "primary_key") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.primary_key, read_texts(member));
    } else if (key == "unique_keys") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.unique_keys, read_list<std::vector<std::string>>(member, read_texts));
    } else if (key == "description") {
      QUAYSIDE_TRY(read_optional(member, out.description, read_text));
    } else if (key == "ai_context") {
      QUAYSIDE_TRY(read_optional(member, out.ai_context, read_ai_context));
    } else if (key == "fields") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.fields, read_list<Field>(member, read_field));
    } else if (key == "custom_extensions") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.custom_extensions, read_custom_extensions(member));
    }
  }
  QUAYSIDE_TRY(check_required(required));
  return out;
}

ReadResult<Relationship> read_relationship(const Json& value) {
  QUAYSIDE_TRY(require_object(value, "Relationship"));
  Relationship out;
  std::array<std::pair<std::string_view, bool>, 5> required{
      {{"name", false}, {"from", false}, {"to", false}, {"from_columns", false}, {"to_columns", false}}};
  for (const auto& [key, member] : value.items()) {
    if (key == "name") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.name, read_text(member));
      required[0].second = true;
    } else if (key == "from") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.from, read_text(member));
      required[1].second = true;
    } else if (key == "to") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.to, read_text(member));
      required[2].second = true;
    } else if (key == "from_columns") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.from_columns, read_texts(member));
      required[3].second = true;
    } else if (key == "to_columns") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.to_columns, read_texts(member));
      required[4].second = true;
    } else if (key == "ai_context") {
      QUAYSIDE_TRY(read_optional(member, out.ai_context, read_ai_context));
    } else if (key == "custom_extensions") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.custom_extensions, read_custom_extensions(member));
    }
  }
  QUAYSIDE_TRY(check_required(required));
  return out;
}

ReadResult<Metric> read_metric(const Json& value) {
  QUAYSIDE_TRY(require_object(value, "Metric"));
  Metric out;
  std::array<std::pair<std::string_view, bool>, 2> required{{{"name", false}, {"expression", false}}};
  for (const auto& [key, member] : value.items()) {
    if (key == "name") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.name, read_text(member));
      required[0].second = true;
    } else if (key == "expression") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.expression, read_expression(member));
      required[1].second = true;
    } else if (key == "description") {
      QUAYSIDE_TRY(read_optional(member, out.description, read_text));
    } else if (key == "datatype") {
      QUAYSIDE_TRY(read_optional(member, out.datatype, read_data_type));
    } else if (key == "ai_context") {
      QUAYSIDE_TRY(read_optional(member, out.ai_context, read_ai_context));
    } else if (key == "custom_extensions") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.custom_extensions, read_custom_extensions(member));
    }
  }
  QUAYSIDE_TRY(check_required(required));
  return out;
}

// Reads the seven model keys of `value` and skips every other key, so the
// same reader serves a 0.1.1 list entry and a 0.2.0.dev0 root.
ReadResult<SemanticModel> read_model_keys(const Json& value) {
  SemanticModel out;
  std::array<std::pair<std::string_view, bool>, 2> required{{{"name", false}, {"datasets", false}}};
  for (const auto& [key, member] : value.items()) {
    if (key == "name") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.name, read_text(member));
      required[0].second = true;
    } else if (key == "description") {
      QUAYSIDE_TRY(read_optional(member, out.description, read_text));
    } else if (key == "ai_context") {
      QUAYSIDE_TRY(read_optional(member, out.ai_context, read_ai_context));
    } else if (key == "datasets") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.datasets, read_list<Dataset>(member, read_dataset));
      required[1].second = true;
    } else if (key == "relationships") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.relationships, read_list<Relationship>(member, read_relationship));
    } else if (key == "metrics") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.metrics, read_list<Metric>(member, read_metric));
    } else if (key == "custom_extensions") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.custom_extensions, read_custom_extensions(member));
    }
  }
  QUAYSIDE_TRY(check_required(required));
  return out;
}

ReadResult<SemanticModel> read_semantic_model(const Json& value) {
  QUAYSIDE_TRY(require_object(value, "SemanticModel"));
  return read_model_keys(value);
}

}  // namespace

Result<OssieDocument, DocumentReadError> OssieDocument::deserialize(const Json& root) {
  QUAYSIDE_TRY(require_object(root, "OssieDocument"));
  OssieDocument out;
  bool has_version = false;
  // The version is settled in a first pass over the root; the model's keys
  // are read afterwards, as if set aside beside it.
  for (const auto& [key, member] : root.items()) {
    if (key == "version") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.version, read_text(member));
      has_version = true;
    }
  }
  if (!has_version) return missing_field("version");
  QUAYSIDE_ASSIGN_OR_RETURN(out.model, read_model_keys(root));
  return out;
}

Result<WrappedOssieDocument, DocumentReadError> WrappedOssieDocument::deserialize(const Json& root) {
  QUAYSIDE_TRY(require_object(root, "WrappedOssieDocument"));
  WrappedOssieDocument out;
  bool has_models = false;
  for (const auto& [key, member] : root.items()) {
    if (key == "semantic_model") {
      QUAYSIDE_ASSIGN_OR_RETURN(out.semantic_model, read_list<SemanticModel>(member, read_semantic_model));
      has_models = true;
    }
  }
  if (!has_models) return missing_field("semantic_model");
  return out;
}

}  // namespace quayside::metadata::ossie
