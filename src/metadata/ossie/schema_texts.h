#pragma once

// The interchange JSON Schemas, embedded at build time from schemas/*.json
// so that the program and the independent checks read the same text.

#include <string_view>

namespace quayside::metadata::ossie::schemas {

extern const std::string_view kOsi011;
extern const std::string_view kOssie020Dev0;

}  // namespace quayside::metadata::ossie::schemas
