// tarn-gen: reads a grammar description and writes the C source of its
// tree-sitter language record.
//
//   tarn-gen <grammar.tg> -o <parser.c> [--report <report.txt>] [--build <name>] [--full-rows]
//
// With --build, the description's `@if` lines choose that build's rules and
// the language takes the build's name (tree_sitter_<name>). With
// --full-rows every parse state gets a full row of the parse table: the
// runtime then indexes every action and goto instead of scanning a compressed
// row, for a table of states x symbols entries.
//
// Exit status 1 with a message on stderr for a malformed description or an
// unresolved conflict.
#include <fstream>
#include <iostream>
#include <sstream>

#include "build_variants.h"
#include "emit_c.h"
#include "lex_table.h"
#include "parse_table.h"
#include "reader.h"
#include "source_files.h"
#include "syntax_grammar.h"
#include "token_conflicts.h"

namespace {

using namespace tarn::gen;

const char* KindName(SymbolKind k) {
  switch (k) {
    case SymbolKind::kEnd: return "end";
    case SymbolKind::kToken: return "token";
    case SymbolKind::kExternal: return "external";
    case SymbolKind::kRule: return "rule";
    case SymbolKind::kAuxRepeat: return "repeat";
  }
  return "?";
}

void WriteReport(std::ostream& out, const SyntaxGrammar& g, const ParseTable& t, const LexTable& l, const EmitSummary& sum) {
  out << "grammar " << g.name << "\n"
      << "symbols " << g.symbols.size() << "\n"
      << "tokens " << g.token_count << "\n"
      << "external_tokens " << g.external_count << "\n"
      << "aliases " << g.aliases.size() << "\n"
      << "fields " << g.field_names.size() << "\n"
      << "production_ids " << sum.production_id_count << "\n"
      << "lr1_states " << t.lr1_state_count << "\n"
      << "lr1_visits " << t.lr1_visits << "\n"
      << "lr1_rounds " << t.lr1_rounds << "\n"
      << "parse_states " << sum.state_count << "\n"
      << "large_states " << sum.large_state_count << "\n"
      << "lex_states " << sum.lex_state_count << "\n"
      << "lex_contexts " << l.start_states.size() << "\n"
      << "external_lex_states " << l.external_states.size() << "\n"
      << "max_production_length " << g.max_production_length << "\n\n";
  for (size_t i = 0; i < g.symbols.size(); ++i) {
    const auto& s = g.symbols[i];
    out << "symbol " << i << " " << s.name << " " << KindName(s.kind) << (s.visible ? " visible" : " hidden")
        << (s.named ? " named" : " anonymous") << " public=" << s.public_id << (s.is_extra ? " extra" : "") << "\n";
  }
  out << "\n";
  // Figures of the Unicode classes, to check them against the published ones.
  auto figures = [](const CharSet& chars) {
    uint64_t points = 0;
    for (const auto& r : chars.ranges()) points += r.hi - r.lo + 1;
    std::ostringstream f;
    f << "ranges=" << chars.ranges().size() << " code_points=" << points << std::hex << std::uppercase
      << " max=U+" << (chars.Empty() ? 0 : chars.ranges().back().hi);
    return f.str();
  };
  if (!g.unicode_version.empty()) out << "unicode " << g.unicode_version << "\n";
  for (const auto& [name, chars] : g.unicode_classes) out << "unicode_class " << name << " " << figures(chars) << "\n";
  for (const auto& [name, chars] : sum.char_set_functions) out << "character_set " << name << " " << figures(chars) << "\n";
  out << "\n";
  for (size_t c = 0; c < l.contexts.size(); ++c) {
    int states = 0;
    for (int x : l.context_of_parse_state) states += x == static_cast<int>(c);
    out << "context " << c << " start=" << l.start_states[c] << " parse_states=" << states << " tokens:";
    for (int tok : l.contexts[c]) out << " " << g.symbols[tok].name;
    out << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, output, report, build;
  bool full_rows = false;
  const char* usage = "usage: tarn-gen <grammar.tg> -o <parser.c> [--report <file>] [--build <name>] [--full-rows]\n";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-o" && i + 1 < argc) output = argv[++i];
    else if (arg == "--report" && i + 1 < argc) report = argv[++i];
    else if (arg == "--build" && i + 1 < argc) build = argv[++i];
    else if (arg == "--full-rows") full_rows = true;
    else if (input.empty() && arg[0] != '-') input = arg;
    else {
      std::cerr << usage;
      return 2;
    }
  }
  if (input.empty() || output.empty()) {
    std::cerr << usage;
    return 2;
  }
  SourceText source;
  try {
    source = ReadSourceFiles(input);
  } catch (const GrammarError& e) {
    std::cerr << "tarn-gen: " << e.what() << "\n";
    return 1;
  }
  try {
    InputGrammar description = ReadGrammar(SelectBuild(source.text, build, input), input);
    if (!build.empty()) description.name = build;
    SyntaxGrammar grammar = Normalise(description);
    TokenConflicts conflicts = ComputeTokenConflicts(grammar);
    ParseTable table = BuildParseTable(grammar, conflicts, full_rows);
    LexTable lex = BuildLexTable(grammar, table, conflicts);
    std::ostringstream c;
    EmitSummary summary = EmitC(grammar, table, lex, c);
    std::ofstream out(output, std::ios::binary);
    out << c.str();
    if (!out) {
      std::cerr << "tarn-gen: cannot write " << output << "\n";
      return 1;
    }
    if (!report.empty()) {
      std::ofstream rep(report);
      WriteReport(rep, grammar, table, lex, summary);
    }
  } catch (const GrammarError& e) {
    std::cerr << "tarn-gen: " << source.MapMessage(input, e.what()) << "\n";
    return 1;
  }
  return 0;
}
