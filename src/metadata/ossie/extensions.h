#pragma once

// The system's own vendor extension: what a layer knows beyond the
// interchange format travels as one CustomExtension whose vendor is
// "QUORVANE" and whose data is a JSON payload. This module reads payloads
// (strictly, with positions in its errors), scans an element's extension
// list, and writes the one form export produces.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metadata/ossie/document.h"
#include "util/result.h"

namespace quayside::metadata::ossie {

struct TarnRef {
  std::string package;
  std::string block;

  bool operator==(const TarnRef&) const = default;
};

// The payload, fields in their declared (and written) order.
struct QuorvaneExtension {
  std::uint32_t v = 1;
  std::optional<bool> hidden;
  std::optional<std::string> filter;
  std::optional<std::string> measure_expr;
  std::optional<std::string> join_type;
  std::optional<std::string> join_expr;
  std::optional<std::string> derived_expr;
  std::optional<std::string> entity;
  std::optional<TarnRef> tarn;
  std::optional<std::string> label;
  std::optional<std::string> original_name;

  bool operator==(const QuorvaneExtension&) const = default;
};

struct ExtensionScan {
  // One text per own entry that could not be used, in entry order.
  std::vector<std::string> problems;
  // Other vendors by exact name, in order of first appearance, with counts.
  std::vector<std::pair<std::string, std::size_t>> foreign;
  // The accepted payload; the last usable own entry wins.
  std::optional<QuorvaneExtension> payload;

  bool operator==(const ExtensionScan&) const = default;
};

namespace extensions {

inline constexpr std::string_view kVendorName = "QUORVANE";
inline constexpr std::uint32_t kPayloadVersion = 1;

// "quorvane" in any mix of ASCII case, nothing trimmed.
bool is_own_vendor(std::string_view vendor_name);

ExtensionScan scan(const std::vector<CustomExtension>& extensions);

// Reads one payload from its JSON text, or gives the first error followed
// by its line and column in `data`.
Result<QuorvaneExtension, std::string> read_payload(std::string_view data);

// Compact JSON: "v" first, then the present fields in declared order.
std::string write_payload(const QuorvaneExtension& payload);

// The element's custom extensions for a payload: none when every optional
// field is absent, otherwise one "QUORVANE" entry.
std::vector<CustomExtension> quorvane_extension(const QuorvaneExtension& payload);

}  // namespace extensions

}  // namespace quayside::metadata::ossie
