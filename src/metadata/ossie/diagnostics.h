#pragma once

// The findings that interchange import and export return with every result,
// their weight, the class of a failed conversion, and the cap that keeps a
// response small however broken the input is.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quayside::metadata::ossie {

enum class Severity : std::uint8_t {
  Error = 0,
  Warning = 1,
  Info = 2,
};

enum class FailureKind : std::uint8_t {
  Unreadable = 0,
  Invalid = 1,
  Unsupported = 2,
  Semantic = 3,
};

struct Diagnostic {
  // Always one of the fixed code words of the producers (a literal with
  // static storage), never text built at run time.
  std::string_view code;
  std::string message;
  std::optional<std::string> model;
  std::optional<std::string> dataset;
  std::optional<std::string> item;
  Severity severity = Severity::Error;

  Diagnostic(std::string_view code, std::string message, Severity severity)
      : code(code), message(std::move(message)), severity(severity) {}

  bool operator==(const Diagnostic&) const = default;
};

// Builders, chained after construction: with_item(with_dataset(d, ..), ..).
Diagnostic with_model(Diagnostic diagnostic, std::optional<std::string_view> name);
Diagnostic with_dataset(Diagnostic diagnostic, std::string_view name);
Diagnostic with_item(Diagnostic diagnostic, std::string_view name);

inline constexpr std::size_t kMaxDiagnostics = 200;

// Caps the list at 200 entries: the 199 earliest findings and one
// "diagnostics_elided" warning that counts the rest.
void elide_extra_diagnostics(std::vector<Diagnostic>& diagnostics);

}  // namespace quayside::metadata::ossie
