#include "build_variants.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "grammar.h"

namespace tarn::gen {
namespace {

// The words after a directive.
std::vector<std::string> Words(std::string_view rest) {
  std::istringstream in{std::string(rest)};
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

struct Branch {
  bool taken;        // this branch's lines belong to the build
  bool parent_live;  // the enclosing lines belong to the build
  bool in_else;
  size_t line;
};

}  // namespace

std::string SelectBuild(std::string_view text, const std::string& build, const std::string& origin) {
  auto fail = [&](size_t line, const std::string& message) {
    throw GrammarError(origin + ":" + std::to_string(line) + ": " + message);
  };
  std::vector<std::string> declared;
  std::vector<Branch> open;
  std::string out;
  size_t line_no = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    bool last = end == std::string_view::npos;
    std::string_view line = text.substr(pos, last ? std::string_view::npos : end - pos);
    ++line_no;
    size_t first = line.find_first_not_of(" \t\r");
    bool directive = first != std::string_view::npos && line[first] == '@';
    bool live = open.empty() || (open.back().taken && open.back().parent_live);
    if (directive) {
      std::string_view body = line.substr(first + 1);
      size_t word_end = body.find_first_of(" \t\r");
      std::string name(body.substr(0, word_end));
      std::vector<std::string> args = Words(word_end == std::string_view::npos ? "" : body.substr(word_end));
      if (name == "builds") {
        if (!declared.empty()) fail(line_no, "'@builds' appears twice");
        if (args.empty()) fail(line_no, "'@builds' names no build");
        declared = args;
        if (build.empty()) fail(line_no, "the description has builds (" + args[0] + " ...): choose one with --build");
        if (std::find(declared.begin(), declared.end(), build) == declared.end())
          fail(line_no, "the description declares no build '" + build + "'");
      } else if (name == "if") {
        if (declared.empty()) fail(line_no, "'@if' before '@builds'");
        if (args.empty()) fail(line_no, "'@if' names no build");
        for (const auto& a : args)
          if (std::find(declared.begin(), declared.end(), a) == declared.end())
            fail(line_no, "'@if' names the undeclared build '" + a + "'");
        bool taken = std::find(args.begin(), args.end(), build) != args.end();
        open.push_back({taken, live, false, line_no});
      } else if (name == "else") {
        if (open.empty() || open.back().in_else) fail(line_no, "'@else' without '@if'");
        if (!args.empty()) fail(line_no, "'@else' takes no build names");
        open.back().taken = !open.back().taken;
        open.back().in_else = true;
      } else if (name == "end") {
        if (open.empty()) fail(line_no, "'@end' without '@if'");
        if (!args.empty()) fail(line_no, "'@end' takes no build names");
        open.pop_back();
      } else {
        fail(line_no, "unknown directive '@" + name + "'");
      }
    } else if (live) {
      out.append(line);
    }
    if (!last) out.push_back('\n');
    if (last) break;
    pos = end + 1;
  }
  if (!open.empty()) fail(open.back().line, "'@if' without '@end'");
  if (!build.empty() && declared.empty()) fail(1, "--build " + build + " given, but the description declares no builds");
  return out;
}

}  // namespace tarn::gen
