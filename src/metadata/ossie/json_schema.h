#pragma once

// A small JSON Schema (draft 2020-12) validator for the interchange schemas
// carried in the program. No maintained C++ validator is packaged for our
// platform, and these schemas use only a handful of keywords, so we compile
// exactly those and refuse a schema that uses any other assertion keyword:
// a keyword silently ignored would let invalid documents through.
//
// Supported: `$ref` to "#/$defs/<name>", `type`, `const`, `enum`,
// `minLength`, `maxLength`, `minItems`, `maxItems`, `required`, `properties`,
// `additionalProperties` (boolean or schema), `items`, `allOf`, `anyOf`,
// `oneOf`, and the boolean schemas. Annotations are skipped.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace quayside::metadata::ossie {

// One violation: where in the instance (a JSON Pointer, "" for the root) and
// what is wrong with it.
struct JsonSchemaFinding {
  std::string instance_path;
  std::string message;

  bool operator==(const JsonSchemaFinding&) const = default;
};

class JsonSchemaValidator {
 public:
  struct Node;

  // Compiles a schema; the error names the offending keyword and location.
  static Result<JsonSchemaValidator, std::string> compile(const util::Json& schema);

  // Every violation of `instance` in evaluation order, stopping after
  // `limit` of them. Evaluation reads only the compiled schema, so one
  // validator may serve any number of threads at once.
  std::vector<JsonSchemaFinding> validate(const util::Json& instance, std::size_t limit) const;

  bool is_valid(const util::Json& instance) const { return validate(instance, 1).empty(); }

  JsonSchemaValidator(JsonSchemaValidator&&) noexcept;
  JsonSchemaValidator& operator=(JsonSchemaValidator&&) noexcept;
  ~JsonSchemaValidator();

 private:
  JsonSchemaValidator();
  std::vector<std::unique_ptr<Node>> nodes_;
  const Node* root_ = nullptr;
};

// A short, single-line JSON rendering of `value` for messages: at most about
// `max_chars` characters, cut with "..." where longer.
std::string display_json(const util::Json& value, std::size_t max_chars = 120);

}  // namespace quayside::metadata::ossie
