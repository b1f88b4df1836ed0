#pragma once

// The findings that interchange import and export return with every result,
// their weight, the class of a failed conversion, and the cap that keeps a
// response small however broken the input is.

#include <chrono>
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

// When a conversion must stop: import and export check it between their
// steps and stop with a "time_limit_exceeded" failure once it has passed,
// so that a server worker is never held by one document for long. Absent:
// no limit.
using ConversionDeadline = std::optional<std::chrono::steady_clock::time_point>;

inline bool deadline_passed(const ConversionDeadline& deadline) {
  return deadline && std::chrono::steady_clock::now() >= *deadline;
}

inline constexpr std::string_view kTimeLimitCode = "time_limit_exceeded";
inline constexpr std::string_view kTimeLimitMessage =
    "the conversion ran past its time limit and was stopped; convert a smaller document or layer";

}  // namespace quayside::metadata::ossie
