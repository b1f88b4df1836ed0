#pragma once

// Source positions of tokens and syntax-tree nodes.

#include <cstdint>
#include <string>

namespace quayside::sqlparser {

// One position in the SQL text. `line` and `column` count from 1 (the column
// counts characters, not bytes); `offset` is the byte offset from the start
// of the text. A default Location (line 0) means "no position". Line and
// column are 32 bits (they stop at the largest value on a text beyond 4 GiB)
// so that every token and node carries a small span.
struct Location {
  uint32_t line = 0;
  uint32_t column = 0;
  uint64_t offset = 0;

  bool empty() const { return line == 0; }
  bool operator==(const Location&) const = default;
  std::string to_string() const;  // " at Line: N, Column: M", empty when unknown
};

// Half-open source range [start, end) of a token or node. Spans never take
// part in tree equality (two trees that differ only in positions are equal),
// so a printed-and-reparsed tree compares equal to the original.
struct Span {
  Location start;
  Location end;

  bool empty() const { return start.empty(); }
  // Smallest span covering both; an empty side is ignored.
  Span merge(const Span& other) const;
  bool operator==(const Span&) const { return true; }
};

}  // namespace quayside::sqlparser
