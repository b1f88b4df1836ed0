#pragma once

// Recognising which interchange format version a document declares, and
// checking it against that version's published JSON Schema, carried in the
// program. Import runs this before reading any record; export runs it on
// its own output.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "metadata/ossie/json_schema.h"
#include "util/json.h"
#include "util/result.h"

namespace quayside::metadata::ossie {

enum class SpecVersion : std::uint8_t {
  V0_1_1,
  V0_2_0Dev0,
};

// "0.1.1" or "0.2.0.dev0".
std::string_view spec_version_text(SpecVersion version);

struct SchemaViolation {
  std::string instance_path;  // JSON Pointer, "" for the root; at most 500 characters + suffix
  std::string message;        // at most 500 characters + suffix

  bool operator==(const SchemaViolation&) const = default;
};

// Why a document was refused, in the order of the checks.
struct SchemaError {
  struct MissingVersion {
    bool operator==(const MissingVersion&) const = default;
  };
  struct UnsupportedVersion {
    std::string version;
    bool operator==(const UnsupportedVersion&) const = default;
  };
  struct WrappedModel {
    bool operator==(const WrappedModel&) const = default;
  };
  struct Violations {
    SpecVersion version;
    std::vector<SchemaViolation> violations;  // 1 to 200 entries
    bool more = false;                        // more than 200 violations exist
    bool operator==(const Violations&) const = default;
  };

  std::variant<MissingVersion, UnsupportedVersion, WrappedModel, Violations> variant;

  bool operator==(const SchemaError&) const = default;
};

inline constexpr std::size_t kMaxViolations = 200;
inline constexpr std::size_t kMaxViolationTextChars = 500;

// Recognises the version from the root `version` key and validates the
// whole document against that version's schema.
Result<SpecVersion, SchemaError> validate(const util::Json& document);

// `text` when it has at most `limit` characters (code points), otherwise its
// first `limit` characters followed by "… (truncated)".
std::string truncated(std::string text, std::size_t limit);

// The shared validator of a version, compiled on first use.
const JsonSchemaValidator& validator(SpecVersion version);

// The carried schema texts, for tools that check our verdicts.
std::string_view schema_text(SpecVersion version);

}  // namespace quayside::metadata::ossie
