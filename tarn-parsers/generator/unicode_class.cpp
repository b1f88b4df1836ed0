#include "unicode_class.h"

#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <cctype>
#include <map>

#include "grammar.h"

namespace tarn::gen {
namespace {

struct PropertyDef {
  UProperty property;
  // Code points assigned before the version in the key that gained the
  // property with it (ICU only knows the current membership). Unicode 15.1
  // added ZWNJ, ZWJ and the two katakana middle dots to ID_Continue.
  std::map<std::pair<int, int>, std::vector<UChar32>> gained;
};

const std::map<std::string_view, PropertyDef>& Properties() {
  static const std::vector<UChar32> k151Continue{0x200C, 0x200D, 0x30FB, 0xFF65};
  static const std::map<std::string_view, PropertyDef> kProperties{
      {"ID_Start", {UCHAR_ID_START, {}}},
      {"ID_Continue", {UCHAR_ID_CONTINUE, {{{15, 1}, k151Continue}}}},
      {"XID_Start", {UCHAR_XID_START, {}}},
      {"XID_Continue", {UCHAR_XID_CONTINUE, {{{15, 1}, k151Continue}}}},
      {"Alphabetic", {UCHAR_ALPHABETIC, {}}},
      {"White_Space", {UCHAR_WHITE_SPACE, {}}},
  };
  return kProperties;
}

bool NotNewer(const UVersionInfo age, const UnicodeVersion& v) {
  return age[0] < v.major || (age[0] == v.major && age[1] <= v.minor);
}

}  // namespace

UnicodeVersion ParseUnicodeVersion(std::string_view text) {
  UnicodeVersion v;
  size_t dot = text.find('.');
  auto digits = [](std::string_view s) {
    if (s.empty() || s.size() > 3) return false;
    for (char c : s)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
  };
  if (dot == std::string_view::npos || !digits(text.substr(0, dot)) || !digits(text.substr(dot + 1)))
    throw GrammarError("unicode version '" + std::string(text) + "' is not <major>.<minor>");
  v.major = std::stoi(std::string(text.substr(0, dot)));
  v.minor = std::stoi(std::string(text.substr(dot + 1)));
  return v;
}

CharSet UnicodeClass(std::string_view name, const UnicodeVersion& version) {
  auto it = Properties().find(name);
  if (it == Properties().end()) throw GrammarError("unknown Unicode property '" + std::string(name) + "'");
  UVersionInfo icu_unicode;
  u_getUnicodeVersion(icu_unicode);
  if (icu_unicode[0] < version.major || (icu_unicode[0] == version.major && icu_unicode[1] < version.minor))
    throw GrammarError("Unicode " + version.ToString() + " is newer than the ICU data (" +
                       std::to_string(icu_unicode[0]) + "." + std::to_string(icu_unicode[1]) + ")");
  const PropertyDef& def = it->second;
  std::vector<CharSet::Range> ranges;
  bool open = false;
  for (UChar32 c = static_cast<UChar32>(kMinCodePoint); c <= static_cast<UChar32>(kMaxCodePoint); ++c) {
    UVersionInfo age;
    u_charAge(c, age);
    bool assigned = age[0] != 0 || age[1] != 0;
    bool in = assigned && NotNewer(age, version) && u_hasBinaryProperty(c, def.property);
    if (in) {
      if (open) ranges.back().hi = static_cast<uint32_t>(c);
      else ranges.push_back({static_cast<uint32_t>(c), static_cast<uint32_t>(c)});
    }
    open = in;
  }
  CharSet out;
  for (const auto& r : ranges) out.Add(r.lo, r.hi);
  for (const auto& [since, points] : def.gained) {
    if (version.major > since.first || (version.major == since.first && version.minor >= since.second)) continue;
    for (UChar32 c : points) out = out.Minus(CharSet::Single(static_cast<uint32_t>(c)));
  }
  return out;
}

}  // namespace tarn::gen
