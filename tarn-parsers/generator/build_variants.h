// Several languages from one description: `@builds`, `@if`, `@else` and
// `@end` lines choose the lines of one build (see README.md, "Builds").
#pragma once

#include <string>
#include <string_view>

namespace tarn::gen {

// The description as the build `build` sees it: directive lines and the
// lines of other builds become empty lines, so line numbers stay. With an
// empty `build` the description must hold no directives. Throws
// GrammarError with "<origin>:<line>: <message>" on a malformed directive,
// an undeclared build name, or a build the description does not declare.
std::string SelectBuild(std::string_view text, const std::string& build, const std::string& origin);

}  // namespace tarn::gen
