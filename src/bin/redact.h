#pragma once

// Keeps credentials that a keel server URL may carry out of log lines and
// error texts.

#include <string>
#include <string_view>

namespace quayside::bin {

// The URL with any user information ("user:password@") replaced by "***@".
std::string redact_url_credentials(std::string_view url);

// `text` with every occurrence of `secret_form` replaced by `shown`.
std::string redact_occurrences(std::string text, const std::string& secret_form, const std::string& shown);

}  // namespace quayside::bin
