#pragma once

// Writes a value tree as block-style YAML in the fixed interchange layout:
// two-space indentation, no line folding, characters outside ASCII as they
// are, "[]" and "{}" for empty collections, and a key's sequence starting at
// the key's own indentation. yaml-cpp's emitter indents such sequences, so
// we write the text ourselves.
//
// Texts come back from our reader as the same texts: a text that would
// resolve to something else is single-quoted; a multi-line text is a
// literal block when it can be one without loss and double-quoted with
// escapes otherwise (carriage returns, control characters, tabs, and
// lines with edge white space, which a block scalar would not keep).

#include <string>

#include "util/json.h"
#include "util/result.h"

namespace quayside::metadata::ossie {

// Fails only on a text that is not valid UTF-8.
Result<std::string, std::string> write_yaml(const util::Json& root);

// Whether a plain scalar of `text` would read as something other than a
// text (null, boolean or number), under YAML 1.2 or the older rules some
// readers still apply.
bool needs_quotes_to_stay_text(std::string_view text);

}  // namespace quayside::metadata::ossie
