#include "source_files.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "grammar.h"

namespace tarn::gen {
namespace {

std::string Directory(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The quoted path of an include line, or nothing when the line is not one.
bool ParseInclude(const std::string& line, std::string& target, bool& malformed) {
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos || line.compare(i, 7, "include") != 0) return false;
  i += 7;
  if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '"') return false;  // a rule name
  i = line.find_first_not_of(" \t", i);
  malformed = true;
  if (i == std::string::npos || line[i] != '"') return true;
  size_t close = line.find('"', i + 1);
  if (close == std::string::npos) return true;
  target = line.substr(i + 1, close - i - 1);
  size_t rest = line.find_first_not_of(" \t", close + 1);
  if (rest == std::string::npos || line[rest] != ';') return true;
  rest = line.find_first_not_of(" \t\r", rest + 1);
  malformed = target.empty() || (rest != std::string::npos && line.compare(rest, 2, "//") != 0);
  return true;
}

void Append(const std::string& path, std::vector<std::string>& open, SourceText& out) {
  if (std::find(open.begin(), open.end(), path) != open.end()) throw GrammarError(path + ": included from itself");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw GrammarError("cannot read " + path);
  open.push_back(path);
  std::string line;
  for (size_t n = 1; std::getline(in, line); ++n) {
    std::string target;
    bool malformed = false;
    if (ParseInclude(line, target, malformed)) {
      if (malformed) throw GrammarError(path + ":" + std::to_string(n) + ": expected include \"<file>\";");
      Append(target[0] == '/' ? target : Directory(path) + target, open, out);
      continue;
    }
    out.text += line;
    out.text += '\n';
    out.origins.emplace_back(path, n);
  }
  open.pop_back();
}

}  // namespace

std::string SourceText::Where(size_t line) const {
  if (line == 0 || line > origins.size()) return "?:" + std::to_string(line);
  return origins[line - 1].first + ":" + std::to_string(origins[line - 1].second);
}

std::string SourceText::MapMessage(const std::string& top, const std::string& message) const {
  std::string prefix = top + ":";
  if (message.compare(0, prefix.size(), prefix) != 0) return message;
  size_t end = prefix.size();
  while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
  if (end == prefix.size() || end >= message.size() || message[end] != ':') return message;
  return Where(std::stoul(message.substr(prefix.size(), end - prefix.size()))) + message.substr(end);
}

SourceText ReadSourceFiles(const std::string& path) {
  SourceText out;
  std::vector<std::string> open;
  Append(path, open, out);
  return out;
}

}  // namespace tarn::gen
