// The HCL external scanner alone, through a fake lexer: its tokens for each
// set of valid tokens, the stack of template contexts, and the state it
// writes and restores (round trips, the size limits, and buffers that are
// truncated or corrupted).
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>

#include "tarn/tarn_test_support.h"

extern "C" {
void* tree_sitter_hcl_external_scanner_create(void);
void tree_sitter_hcl_external_scanner_destroy(void*);
bool tree_sitter_hcl_external_scanner_scan(void*, TSLexer*, const bool*);
unsigned tree_sitter_hcl_external_scanner_serialize(void*, char*);
void tree_sitter_hcl_external_scanner_deserialize(void*, const char*, unsigned);
// The same scanner over an allocator that fails on demand.
void hcl_failing_alloc_set_budget(long allocations);
void* failing_hcl_scanner_create(void);
void failing_hcl_scanner_destroy(void*);
bool failing_hcl_scanner_scan(void*, TSLexer*, const bool*);
unsigned failing_hcl_scanner_serialize(void*, char*);
void failing_hcl_scanner_deserialize(void*, const char*, unsigned);
}

namespace tarn::testing {
namespace {

using namespace std::string_view_literals;

enum Token { kQuotedStart, kQuotedEnd, kChunk, kInterpStart, kInterpEnd, kDirectiveStart, kDirectiveEnd, kHeredocId };

std::vector<bool> Valid(std::initializer_list<int> indexes) {
  std::vector<bool> v(8, false);
  for (int i : indexes) v[i] = true;
  return v;
}

// The sets the HCL tables pass.
const std::vector<bool> kAll(8, true);
const std::vector<bool> kExpression = Valid({kQuotedStart});
const std::vector<bool> kQuoted = Valid({kQuotedEnd, kChunk, kInterpStart, kDirectiveStart});
const std::vector<bool> kLabel = Valid({kQuotedEnd, kChunk});
const std::vector<bool> kInterpolationOpen = Valid({kQuotedStart, kInterpEnd});
const std::vector<bool> kInterpolationDone = Valid({kInterpEnd});
const std::vector<bool> kDirectiveDone = Valid({kDirectiveEnd});
const std::vector<bool> kHeredocOpening = Valid({kHeredocId});
const std::vector<bool> kHeredoc = Valid({kChunk, kInterpStart, kDirectiveStart, kHeredocId});

struct ScannerDeleter {
  void operator()(void* s) const { tree_sitter_hcl_external_scanner_destroy(s); }
};
using ScannerPtr = std::unique_ptr<void, ScannerDeleter>;

ScannerPtr NewScanner() { return ScannerPtr(tree_sitter_hcl_external_scanner_create()); }

struct Lexed {
  int symbol;
  std::string text;
  bool operator==(const Lexed&) const = default;
  friend void PrintTo(const Lexed& t, std::ostream* os) { *os << "[" << t.symbol << " '" << t.text << "']"; }
};

// Scans `text` from the start again and again with one validity set,
// until nothing is recognised or the input is used up.
std::vector<Lexed> ScanAll(void* scanner, const std::vector<bool>& valid, std::string_view text, size_t* used = nullptr) {
  std::vector<Lexed> out;
  size_t pos = 0;
  for (int guard = 0; guard < 200; ++guard) {
    ScanResult r = ScanOnce(tree_sitter_hcl_external_scanner_scan, scanner, valid, text.substr(pos));
    if (!r.recognised) break;
    out.push_back({r.symbol, std::string(text.substr(pos + r.start, r.end - r.start))});
    pos += r.end;
    if (pos >= text.size()) break;
  }
  if (used != nullptr) *used = pos;
  return out;
}

Lexed One(void* scanner, const std::vector<bool>& valid, std::string_view text) {
  ScanResult r = ScanOnce(tree_sitter_hcl_external_scanner_scan, scanner, valid, text);
  if (!r.recognised) return {-1, ""};
  return {r.symbol, std::string(text.substr(r.start, r.end - r.start))};
}

std::string State(void* scanner) {
  char buffer[1024];
  unsigned n = tree_sitter_hcl_external_scanner_serialize(scanner, buffer);
  return std::string(buffer, n);
}

// Restores from a heap block of exactly `state.size()` bytes, so that a read
// past the given length is caught by the address sanitizer.
void Restore(void* scanner, std::string_view state) {
  std::unique_ptr<char[]> exact(new char[state.size() + 1]);
  std::memcpy(exact.get(), state.data(), state.size());
  tree_sitter_hcl_external_scanner_deserialize(scanner, state.empty() ? nullptr : exact.get(),
                                               static_cast<unsigned>(state.size()));
}

std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

std::string ContextBytes(uint32_t kind, std::string_view identifier = {}) {
  return U32(kind) + U32(static_cast<uint32_t>(identifier.size())) + std::string(identifier);
}

const std::string kEmptyState = U32(0);

TEST(HclScanner, QuotedTemplates) {
  auto s = NewScanner();
  EXPECT_EQ(One(s.get(), kExpression, "  \"x"), (Lexed{kQuotedStart, "\""}));
  // Blanks and line ends between chunks belong to no token.
  EXPECT_EQ(ScanAll(s.get(), kQuoted, " a b\n c \""),
            (std::vector<Lexed>{{kChunk, "a"}, {kChunk, "b"}, {kChunk, "c"}, {kQuotedEnd, "\""}}));
  EXPECT_EQ(State(s.get()), kEmptyState);
  // An empty template: start and end, and the stack is back where it was.
  EXPECT_EQ(One(s.get(), kExpression, "\"\""), (Lexed{kQuotedStart, "\""}));
  EXPECT_EQ(One(s.get(), kQuoted, "\""), (Lexed{kQuotedEnd, "\""}));
  EXPECT_EQ(State(s.get()), kEmptyState);
  // A quote is not an opening where only the expression may start: the
  // scanner is not in a quoted context, so text there is no token.
  EXPECT_EQ(One(s.get(), kExpression, "abc"), (Lexed{-1, ""}));
}

TEST(HclScanner, ChunksAndEscapes) {
  struct Case {
    const char* what;
    const std::vector<bool>& valid;
    std::string_view text;
    Lexed expected;
  };
  const Case cases[] = {
      {"escaped quote", kQuoted, "\\\"x", {kChunk, "\\\""}},
      {"escaped backslash", kQuoted, "\\\\", {kChunk, "\\\\"}},
      {"newline escape", kQuoted, "\\nx", {kChunk, "\\n"}},
      {"four-digit escape", kQuoted, "\\u00e9x", {kChunk, "\\u00e9"}},
      {"eight-digit escape", kQuoted, "\\U0001F600x", {kChunk, "\\U0001F600"}},
      {"short four-digit escape", kQuoted, "\\u00g9", {-1, ""}},
      {"unknown escape", kQuoted, "\\q", {-1, ""}},
      {"backslash at the end", kQuoted, "\\", {-1, ""}},
      {"escaped interpolation", kQuoted, "$${x", {kChunk, "$${"}},
      {"escaped directive", kQuoted, "%%{x", {kChunk, "%%{"}},
      {"lone dollar", kQuoted, "$x", {kChunk, "$"}},
      {"double dollar", kQuoted, "$$x", {kChunk, "$$"}},
      {"lone percent", kQuoted, "%x", {kChunk, "%"}},
      {"dollar where only text and the end are valid", kLabel, "${x", {kChunk, "$"}},
      {"end of input", kQuoted, "  ", {-1, ""}},
      {"NUL character", kQuoted, "\0x"sv, {-1, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = NewScanner();
    ASSERT_EQ(One(s.get(), kExpression, "\"").symbol, kQuotedStart);
    EXPECT_EQ(One(s.get(), c.valid, c.text), c.expected);
    // The quoted context stays open whatever the scan found.
    EXPECT_EQ(State(s.get()), U32(1) + ContextBytes(2));
  }
}

TEST(HclScanner, InterpolationsAndDirectivesNest) {
  auto s = NewScanner();
  ASSERT_EQ(One(s.get(), kExpression, "\"").symbol, kQuotedStart);
  EXPECT_EQ(One(s.get(), kQuoted, "${x}"), (Lexed{kInterpStart, "${"}));
  // A quoted template inside the interpolation.
  EXPECT_EQ(One(s.get(), kInterpolationOpen, "\"y\"}"), (Lexed{kQuotedStart, "\""}));
  EXPECT_EQ(State(s.get()), U32(3) + ContextBytes(2) + ContextBytes(0) + ContextBytes(2));
  EXPECT_EQ(ScanAll(s.get(), kQuoted, "y\""), (std::vector<Lexed>{{kChunk, "y"}, {kQuotedEnd, "\""}}));
  EXPECT_EQ(One(s.get(), kInterpolationDone, " }"), (Lexed{kInterpEnd, "}"}));
  EXPECT_EQ(One(s.get(), kQuoted, "%{ if"), (Lexed{kDirectiveStart, "%{"}));
  // "}" closes only the context on top: here the directive.
  EXPECT_EQ(One(s.get(), kInterpolationDone, "}"), (Lexed{-1, ""}));
  EXPECT_EQ(One(s.get(), kDirectiveDone, "}"), (Lexed{kDirectiveEnd, "}"}));
  EXPECT_EQ(State(s.get()), U32(1) + ContextBytes(2));
}

TEST(HclScanner, Heredocs) {
  auto s = NewScanner();
  EXPECT_EQ(One(s.get(), kHeredocOpening, " EOT\nhello\nEOT\n"), (Lexed{kHeredocId, "EOT"}));
  EXPECT_EQ(State(s.get()), U32(1) + ContextBytes(3, "EOT"));
  std::vector<Lexed> body = ScanAll(s.get(), kHeredoc, "\nhello\n  EOT \r\n");
  EXPECT_EQ(body, (std::vector<Lexed>{{kChunk, ""},
                                      {kChunk, "h"},
                                      {kChunk, "e"},
                                      {kChunk, "l"},
                                      {kChunk, "l"},
                                      {kChunk, "o"},
                                      {kHeredocId, "EOT"}}));
  EXPECT_EQ(State(s.get()), kEmptyState);
}

TEST(HclScanner, HeredocClosingLines) {
  struct Case {
    const char* what;
    std::string_view line;  // after a line feed
    Lexed expected;
  };
  const Case cases[] = {
      {"identifier alone", "EOT\n", {kHeredocId, "EOT"}},
      {"indented, blanks before the line feed", "\t EOT  \n", {kHeredocId, "EOT"}},
      {"longer word", "EOTX\n", {kChunk, "EOTX"}},
      {"text after a blank", "EOT x\n", {kChunk, "EOT x"}},
      {"prefix only", "EO\n", {kChunk, "EO"}},
      {"other case", "eot\n", {kChunk, ""}},
      {"at the end of the input", "EOT", {kChunk, "EOT"}},
      {"interpolation at the line start", "${x}", {kInterpStart, "${"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = NewScanner();
    ASSERT_EQ(One(s.get(), kHeredocOpening, "EOT").symbol, kHeredocId);
    std::string text = "\n" + std::string(c.line);
    EXPECT_EQ(One(s.get(), kHeredoc, text), c.expected);
  }
  // Text after the opening identifier on its own line is content: without
  // a line feed before it, no closing is tried.
  auto s = NewScanner();
  ASSERT_EQ(One(s.get(), kHeredocOpening, "EOT").symbol, kHeredocId);
  EXPECT_EQ(One(s.get(), kHeredoc, " EOT\n"), (Lexed{kChunk, "E"}));
  // A carriage return alone is no line end.
  EXPECT_EQ(One(s.get(), kHeredoc, "\rEOT\n"), (Lexed{kChunk, "E"}));
}

TEST(HclScanner, HeredocIdentifiers) {
  auto s = NewScanner();
  EXPECT_EQ(One(s.get(), kHeredocOpening, "\n END-OF_TEXT1\n"), (Lexed{kHeredocId, "END-OF_TEXT1"}));
  // No identifier character: a zero-width identifier and an empty context.
  auto empty = NewScanner();
  EXPECT_EQ(One(empty.get(), kHeredocOpening, "=x"), (Lexed{kHeredocId, ""}));
  EXPECT_EQ(State(empty.get()), U32(1) + ContextBytes(3));
  // In error recovery a stray character opens such a heredoc as well.
  auto recovering = NewScanner();
  EXPECT_EQ(One(recovering.get(), kAll, "="), (Lexed{kHeredocId, ""}));
  // A heredoc opens inside an interpolation of another heredoc.
  auto nested = NewScanner();
  ASSERT_EQ(One(nested.get(), kHeredocOpening, "A").symbol, kHeredocId);
  ASSERT_EQ(One(nested.get(), kHeredoc, "\n${").symbol, kInterpStart);
  EXPECT_EQ(One(nested.get(), kHeredocOpening, "B"), (Lexed{kHeredocId, "B"}));
  EXPECT_EQ(State(nested.get()), U32(3) + ContextBytes(3, "A") + ContextBytes(0) + ContextBytes(3, "B"));
}

// Identifier characters and whitespace are fixed ASCII sets: a UTF-8 locale
// in the host process changes nothing.
TEST(HclScanner, ClassesIgnoreTheLocale) {
  const char* before = std::setlocale(LC_ALL, nullptr);
  std::string saved = before != nullptr ? before : "C";
  for (const char* locale : {"C", "C.UTF-8", "en_US.UTF-8"}) {
    if (std::setlocale(LC_ALL, locale) == nullptr) continue;
    SCOPED_TRACE(locale);
    auto s = NewScanner();
    // U+00E9 (a letter) ends the identifier; U+00A0 and U+0085 are no blanks.
    EXPECT_EQ(One(s.get(), kHeredocOpening, "AB\xE9"), (Lexed{kHeredocId, "AB"}));
    auto q = NewScanner();
    ASSERT_EQ(One(q.get(), kExpression, "\"").symbol, kQuotedStart);
    EXPECT_EQ(One(q.get(), kQuoted, "\xA0x"), (Lexed{kChunk, "\xA0"}));
    EXPECT_EQ(One(q.get(), kQuoted, "\x85x"), (Lexed{kChunk, "\x85"}));
    // VT and FF are blanks, as in the C locale.
    EXPECT_EQ(One(q.get(), kQuoted, "\v\fx"), (Lexed{kChunk, "x"}));
    EXPECT_EQ(One(q.get(), kQuoted, "\\u00E9"), (Lexed{kChunk, "\\u00E9"}));
    EXPECT_EQ(One(q.get(), kQuoted, "\\u00\xB2" "1"), (Lexed{-1, ""}));
  }
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(HclScanner, StateRoundTrips) {
  auto s = NewScanner();
  ASSERT_EQ(One(s.get(), kHeredocOpening, "EOT").symbol, kHeredocId);
  ASSERT_EQ(One(s.get(), kHeredoc, "\n%{").symbol, kDirectiveStart);
  ASSERT_EQ(One(s.get(), kExpression, "\"").symbol, kQuotedStart);
  ASSERT_EQ(One(s.get(), kQuoted, "${").symbol, kInterpStart);
  const std::string state = State(s.get());
  EXPECT_EQ(state, U32(4) + ContextBytes(3, "EOT") + ContextBytes(1) + ContextBytes(2) + ContextBytes(0));
  auto copy = NewScanner();
  Restore(copy.get(), state);
  EXPECT_EQ(State(copy.get()), state);
  // The restored stack behaves like the original: the interpolation closes.
  EXPECT_EQ(One(copy.get(), kInterpolationDone, "}"), (Lexed{kInterpEnd, "}"}));
  // Restoring replaces whatever the scanner held.
  Restore(copy.get(), kEmptyState);
  EXPECT_EQ(State(copy.get()), kEmptyState);
  Restore(copy.get(), state);
  Restore(copy.get(), "");
  EXPECT_EQ(State(copy.get()), kEmptyState);
}

TEST(HclScanner, StateLimits) {
  // 127 contexts fit (1020 bytes); a 128th does not, and nothing is written.
  auto s = NewScanner();
  ASSERT_EQ(One(s.get(), kExpression, "\"").symbol, kQuotedStart);
  for (int i = 1; i < 127; ++i) {
    const char* open = i % 2 == 1 ? "${" : "\"";
    ASSERT_NE(One(s.get(), i % 2 == 1 ? kQuoted : kInterpolationOpen, open).symbol, -1) << i;
  }
  EXPECT_EQ(State(s.get()).size(), 1020u);
  ASSERT_EQ(One(s.get(), kQuoted, "${").symbol, kInterpStart);
  EXPECT_EQ(State(s.get()), "");
  // Scanning itself has no bound: 1000 nested contexts open and close.
  auto deep = NewScanner();
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(One(deep.get(), kExpression, "\"").symbol, kQuotedStart);
    ASSERT_EQ(One(deep.get(), kQuoted, "${").symbol, kInterpStart);
  }
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(One(deep.get(), kInterpolationDone, "}").symbol, kInterpEnd);
    ASSERT_EQ(One(deep.get(), kQuoted, "\"").symbol, kQuotedEnd);
  }
  EXPECT_EQ(State(deep.get()), kEmptyState);

  // Heredoc identifiers of 127 bytes serialise, of 128 not.
  for (size_t length : {127u, 128u}) {
    auto h = NewScanner();
    std::string id(length, 'A');
    ASSERT_EQ(One(h.get(), kHeredocOpening, id), (Lexed{kHeredocId, id}));
    EXPECT_EQ(State(h.get()).size(), length == 127 ? 4 + 8 + 127u : 0u);
    // A state the scanner could not write restores as the empty stack.
    Restore(h.get(), State(h.get()));
    EXPECT_EQ(State(h.get()), length == 127 ? U32(1) + ContextBytes(3, id) : kEmptyState);
  }
}

// Every prefix of a valid state, and states with a field out of range or
// bytes left over, are refused: the stack comes back empty, no byte past
// the given length is read, and the scanner goes on working.
TEST(HclScanner, TruncatedAndCorruptedStatesAreRefused) {
  const std::string valid = U32(3) + ContextBytes(3, "EOT") + ContextBytes(0) + ContextBytes(2);
  auto s = NewScanner();
  for (size_t n = 1; n < valid.size(); ++n) {
    SCOPED_TRACE(n);
    Restore(s.get(), valid);
    Restore(s.get(), std::string_view(valid).substr(0, n));
    EXPECT_EQ(State(s.get()), kEmptyState);
  }
  const std::string corrupted[] = {
      valid + "x",                                          // bytes left over
      U32(4) + valid.substr(4),                             // one context too many
      U32(0xFFFFFFFF) + valid.substr(4),                    // absurd count
      U32(1) + ContextBytes(7),                             // unknown kind
      U32(1) + U32(3) + U32(0xFFFFFFF0) + "EOT",            // identifier length past the end
      U32(1) + U32(3) + U32(200) + std::string(200, 'A'),   // longer than a state can hold
      U32(1) + ContextBytes(2, "X"),                        // identifier on a quoted context
      U32(128) + [] {
        std::string many;
        for (int i = 0; i < 128; ++i) many += ContextBytes(0);
        return many;
      }(),                                                  // more contexts than a state holds
      "abc",                                                // shorter than the count
  };
  for (const auto& bytes : corrupted) {
    SCOPED_TRACE(bytes.size());
    Restore(s.get(), valid);
    Restore(s.get(), bytes);
    EXPECT_EQ(State(s.get()), kEmptyState);
  }
  // Still usable after all of that.
  EXPECT_EQ(One(s.get(), kExpression, "\""), (Lexed{kQuotedStart, "\""}));
  Restore(s.get(), valid);
  EXPECT_EQ(State(s.get()), valid);
}

// With the allocator failing at every point of a session in turn, no scan
// stops the process: a scan that cannot get memory recognises nothing and
// leaves the stack as it was, a restore that cannot rebuild the stack
// leaves it empty, and the scanner works again once memory returns.
TEST(HclScanner, AllocationFailuresEndTheScanCleanly) {
  struct Step {
    const std::vector<bool>& valid;
    std::string_view text;
  };
  const std::string long_id(40, 'H');
  const Step steps[] = {
      {kExpression, "\""},          {kQuoted, "${"},        {kInterpolationOpen, "\""},
      {kQuoted, "%{"},               {kDirectiveDone, "}"},  {kQuoted, "\""},
      {kInterpolationDone, "}"},     {kQuoted, "x"},         {kHeredocOpening, long_id},
  };
  const std::string restored = U32(3) + ContextBytes(3, long_id) + ContextBytes(0) + ContextBytes(2);
  for (long budget = 0; budget < 16; ++budget) {
    SCOPED_TRACE(budget);
    hcl_failing_alloc_set_budget(-1);
    void* scanner = failing_hcl_scanner_create();
    ASSERT_NE(scanner, nullptr);
    hcl_failing_alloc_set_budget(budget);
    int failures = 0;
    for (const auto& step : steps) {
      char before[1024], after[1024];
      unsigned before_size = failing_hcl_scanner_serialize(scanner, before);
      ScanResult r = ScanOnce(failing_hcl_scanner_scan, scanner, step.valid, step.text);
      unsigned after_size = failing_hcl_scanner_serialize(scanner, after);
      if (!r.recognised) {
        ++failures;
        EXPECT_EQ(std::string(before, before_size), std::string(after, after_size)) << step.text;
      }
    }
    // The session needs eight allocations: fewer make some scan fail.
    EXPECT_EQ(failures > 0, budget < 8);
    hcl_failing_alloc_set_budget(budget);
    std::unique_ptr<char[]> exact(new char[restored.size()]);
    std::memcpy(exact.get(), restored.data(), restored.size());
    failing_hcl_scanner_deserialize(scanner, exact.get(), static_cast<unsigned>(restored.size()));
    char state[1024];
    std::string got(state, failing_hcl_scanner_serialize(scanner, state));
    EXPECT_TRUE(got == restored || got == kEmptyState) << got.size();
    // Memory back: the scanner works and restores in full.
    hcl_failing_alloc_set_budget(-1);
    failing_hcl_scanner_deserialize(scanner, exact.get(), static_cast<unsigned>(restored.size()));
    EXPECT_EQ(std::string(state, failing_hcl_scanner_serialize(scanner, state)), restored);
    EXPECT_TRUE(ScanOnce(failing_hcl_scanner_scan, scanner, kHeredoc, "x").recognised);
    failing_hcl_scanner_destroy(scanner);
  }
  // Without memory for the scanner object, create answers null and every
  // entry point accepts it.
  hcl_failing_alloc_set_budget(0);
  void* none = failing_hcl_scanner_create();
  hcl_failing_alloc_set_budget(-1);
  EXPECT_EQ(none, nullptr);
  char state[1024];
  EXPECT_EQ(failing_hcl_scanner_serialize(none, state), 0u);
  failing_hcl_scanner_deserialize(none, kEmptyState.data(), 4);
  EXPECT_FALSE(ScanOnce(failing_hcl_scanner_scan, none, kAll, "\"").recognised);
  failing_hcl_scanner_destroy(none);
}

}  // namespace
}  // namespace tarn::testing
