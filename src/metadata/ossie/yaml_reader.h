#pragma once

// Reads one YAML document into a generic value tree (util::Json), resolving
// plain scalars by the YAML 1.2 core schema (yaml-cpp leaves resolution to
// the caller). Interchange documents come from outside, so what a document
// may cost is bounded: its size, its nesting depth, the number of values
// and the amount of text it expands to through aliases (a "billion laughs"
// document is refused, never expanded), and a stream holds one document.
// Malformed input of any kind is an error, never a crash.

#include <cstddef>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace quayside::metadata::ossie {

struct YamlReadOptions {
  std::size_t max_input_bytes = 16u << 20;
  // Mappings and sequences nested deeper than this are refused.
  std::size_t max_depth = 64;
  // Values of the resulting tree, counting every copy an alias makes.
  std::size_t max_values = 1'000'000;
  // Bytes of text (scalars and keys) of the resulting tree, alias copies included.
  std::size_t max_text_bytes = 64u << 20;
};

struct YamlError {
  std::string message;
  // 1-based; 0 when the problem has no position (for example the size).
  std::size_t line = 0;
  std::size_t column = 0;

  // "{message} at line {line}, column {column}", or the message alone.
  std::string to_string() const;

  bool operator==(const YamlError&) const = default;
};

// Mappings become objects with text keys in document order (a repeated key
// is an error), sequences arrays, and scalars null, booleans, integers,
// floats or texts. Quoted scalars and scalars tagged !!str are texts.
// Merge keys ("<<") are ordinary keys, as in YAML 1.2. An empty stream
// reads as null.
Result<util::Json, YamlError> read_yaml(std::string_view text, const YamlReadOptions& options = {});

}  // namespace quayside::metadata::ossie
