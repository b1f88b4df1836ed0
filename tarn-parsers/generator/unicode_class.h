// Unicode character classes for token patterns (`\p{ID_Start}`), taken from
// ICU and pinned to the Unicode version a grammar declares, so the lexer a
// grammar gets does not change with the ICU the build machine has.
#pragma once

#include <string>
#include <string_view>

#include "char_set.h"

namespace tarn::gen {

struct UnicodeVersion {
  int major = 0;
  int minor = 0;
  std::string ToString() const { return std::to_string(major) + "." + std::to_string(minor); }
};

// Parses "14.0" (major.minor); throws GrammarError when malformed.
UnicodeVersion ParseUnicodeVersion(std::string_view text);

// The code points with the binary property `name` (ID_Start, ID_Continue,
// XID_Start, XID_Continue, Alphabetic, White_Space) as of Unicode `version`:
// ICU's data limited to characters assigned by that version, less the
// characters that gained the property in a later version. Throws
// GrammarError for an unknown property or a version newer than ICU's data.
CharSet UnicodeClass(std::string_view name, const UnicodeVersion& version);

}  // namespace tarn::gen
