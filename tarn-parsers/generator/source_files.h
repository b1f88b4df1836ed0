// A description may be split over several files: a line
//     include "statements.tg";
// stands for the lines of that file (a path relative to the including
// file). Inclusion is textual and happens before the build directives are
// read, so included files may hold `@if` blocks of their own.
#pragma once

#include <string>
#include <vector>

namespace tarn::gen {

struct SourceText {
  std::string text;  // every file's lines, includes expanded
  // For line n (1-based) of `text`: the file and line it came from.
  std::vector<std::pair<std::string, size_t>> origins;

  // "<file>:<line>" of a line of `text`.
  std::string Where(size_t line) const;
  // A message "<top>:<n>: ..." with its line mapped to the original file.
  std::string MapMessage(const std::string& top, const std::string& message) const;
};

// Reads `path` and the files it includes. Throws GrammarError on an
// unreadable file, a malformed include line or an include cycle.
SourceText ReadSourceFiles(const std::string& path);

}  // namespace tarn::gen
