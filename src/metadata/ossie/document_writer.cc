// Writing an OssieDocument: the records become an ordered value tree in
// their declared key order, with absent values and empty optional lists
// left out, and the YAML writer lays that tree out.

#include "metadata/ossie/document.h"
#include "metadata/ossie/yaml_writer.h"

namespace quayside::metadata::ossie {

namespace {

using util::Json;

Json texts(const std::vector<std::string>& values) {
  Json out = Json::array();
  for (const auto& value : values) out.push_back(value);
  return out;
}

void put_optional(Json& out, const char* key, const std::optional<std::string>& value) {
  if (value) out[key] = *value;
}

Json to_tree(const AiContext& context) {
  if (const auto* text = std::get_if<AiContext::Text>(&context.value)) return Json(*text);
  const auto& structured = std::get<AiContext::Structured>(context.value);
  Json out = Json::object();
  put_optional(out, "instructions", structured.instructions);
  if (!structured.synonyms.empty()) out["synonyms"] = texts(structured.synonyms);
  if (!structured.examples.empty()) out["examples"] = texts(structured.examples);
  return out;
}

void put_ai_context(Json& out, const std::optional<AiContext>& context) {
  if (context) out["ai_context"] = to_tree(*context);
}

void put_extensions(Json& out, const std::vector<CustomExtension>& extensions) {
  if (extensions.empty()) return;
  Json list = Json::array();
  for (const auto& extension : extensions) {
    Json entry = Json::object();
    entry["vendor_name"] = extension.vendor_name;
    entry["data"] = extension.data;
    list.push_back(std::move(entry));
  }
  out["custom_extensions"] = std::move(list);
}

Json to_tree(const Expression& expression) {
  Json dialects = Json::array();
  for (const auto& entry : expression.dialects) {
    Json item = Json::object();
    item["dialect"] = std::string(to_string(entry.dialect));
    item["expression"] = entry.expression;
    dialects.push_back(std::move(item));
  }
  Json out = Json::object();
  out["dialects"] = std::move(dialects);
  return out;
}

Json to_tree(const Field& field) {
  Json out = Json::object();
  out["name"] = field.name;
  out["expression"] = to_tree(field.expression);
  if (field.dimension) {
    Json dimension = Json::object();
    if (field.dimension->is_time) dimension["is_time"] = *field.dimension->is_time;
    out["dimension"] = std::move(dimension);
  }
  put_optional(out, "label", field.label);
  put_optional(out, "description", field.description);
  if (field.datatype) out["datatype"] = std::string(to_string(*field.datatype));
  put_ai_context(out, field.ai_context);
  put_extensions(out, field.custom_extensions);
  return out;
}

Json to_tree(const Dataset& dataset) {
  Json out = Json::object();
  out["name"] = dataset.name;
  out["source"] = dataset.source;
  if (!dataset.primary_key.empty()) out["primary_key"] = texts(dataset.primary_key);
  if (!dataset.unique_keys.empty()) {
    Json keys = Json::array();
    for (const auto& key : dataset.unique_keys) keys.push_back(texts(key));
    out["unique_keys"] = std::move(keys);
  }
  put_optional(out, "description", dataset.description);
  put_ai_context(out, dataset.ai_context);
  if (!dataset.fields.empty()) {
    Json fields = Json::array();
    for (const auto& field : dataset.fields) fields.push_back(to_tree(field));
    out["fields"] = std::move(fields);
  }
  put_extensions(out, dataset.custom_extensions);
  return out;
}

Json to_tree(const Relationship& relationship) {
  Json out = Json::object();
  out["name"] = relationship.name;
  out["from"] = relationship.from;
  out["to"] = relationship.to;
  out["from_columns"] = texts(relationship.from_columns);
  out["to_columns"] = texts(relationship.to_columns);
  put_ai_context(out, relationship.ai_context);
  put_extensions(out, relationship.custom_extensions);
  return out;
}

Json to_tree(const Metric& metric) {
  Json out = Json::object();
  out["name"] = metric.name;
  out["expression"] = to_tree(metric.expression);
  put_optional(out, "description", metric.description);
  if (metric.datatype) out["datatype"] = std::string(to_string(*metric.datatype));
  put_ai_context(out, metric.ai_context);
  put_extensions(out, metric.custom_extensions);
  return out;
}

}  // namespace

Result<std::string, DocumentWriteError> OssieDocument::serialize() const {
  Json root = Json::object();
  root["version"] = version;
  root["name"] = model.name;
  put_optional(root, "description", model.description);
  put_ai_context(root, model.ai_context);
  Json datasets = Json::array();
  for (const auto& dataset : model.datasets) datasets.push_back(to_tree(dataset));
  root["datasets"] = std::move(datasets);
  if (!model.relationships.empty()) {
    Json relationships = Json::array();
    for (const auto& relationship : model.relationships) relationships.push_back(to_tree(relationship));
    root["relationships"] = std::move(relationships);
  }
  if (!model.metrics.empty()) {
    Json metrics = Json::array();
    for (const auto& metric : model.metrics) metrics.push_back(to_tree(metric));
    root["metrics"] = std::move(metrics);
  }
  put_extensions(root, model.custom_extensions);
  auto text = write_yaml(root);
  if (!text) return Err(DocumentWriteError{std::move(text).error()});
  return std::move(text).value();
}

}  // namespace quayside::metadata::ossie
