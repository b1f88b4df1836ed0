#pragma once

// QueryHandle: the self-contained statement handle that clients hold between
// Flight SQL calls (the server keeps no statement state). A Protocol Buffers
// message, written and read here by hand so that decoding hostile bytes is
// bounded by their length and every fault has a precise description.
//
//   1 query (string)            2 parameters (optional bytes)
//   4 dataset_schema (bytes)    5 tenant (optional string)
//   6 default_schema (string)   8 project_fqn (string)
//   9 project_version (opt.)   10 default_catalog (string)
//  11 selected_catalog         12 connection_params (map<string, string>)

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace quayside::flightsql {

using SharedBytes = std::shared_ptr<const std::string>;

struct HandleDecodeError {
  std::string message;  // "Decode error: failed to decode Protobuf message: ..."
};

struct QueryHandle {
  std::string query;
  // Shared so that copying a handle never copies schema or parameter bytes.
  std::optional<SharedBytes> parameters;
  SharedBytes dataset_schema = std::make_shared<const std::string>();
  std::optional<std::string> tenant;
  std::string default_schema;
  std::string project_fqn;
  std::optional<std::string> project_version;
  std::string default_catalog;
  std::string selected_catalog;
  std::map<std::string, std::string> connection_params;

  // Fields in tag order, map entries in key order: equal handles encode to
  // equal bytes.
  std::string encode() const;
  static Result<QueryHandle, HandleDecodeError> try_decode(std::string_view bytes);

  // "Query(<text>)", for log lines.
  std::string to_string() const;

  bool operator==(const QueryHandle& other) const;
};

}  // namespace quayside::flightsql
