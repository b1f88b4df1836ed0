#include "metadata/ossie/extensions.h"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "util/ascii.h"
#include "util/json.h"
#include "util/unicode.h"

namespace quayside::metadata::ossie::extensions {

namespace {

// Unknown keys may hold any JSON; their nesting is bounded all the same.
constexpr std::size_t kMaxSkipDepth = 128;

enum class FieldId : std::size_t {
  V,
  Hidden,
  Filter,
  MeasureExpr,
  JoinType,
  JoinExpr,
  DerivedExpr,
  Entity,
  Tarn,
  Label,
  OriginalName,
};

constexpr std::array<std::string_view, 11> kFieldNames = {
    "v", "hidden", "filter", "measure_expr", "join_type", "join_expr", "derived_expr", "entity", "tarn", "label",
    "original_name"};

struct Failure {
  std::string description;
  std::size_t offset;
};

template <typename T>
using Parse = Result<T, Failure>;

// A strict JSON reader over the payload text that turns values straight
// into the payload's fields, so every error knows where it stands.
class PayloadParser {
 public:
  explicit PayloadParser(std::string_view text) : text_(text) {}

  Parse<QuorvaneExtension> parse() {
    skip_white_space();
    if (at_end()) return fail("EOF while parsing a value");
    Parse<QuorvaneExtension> result = peek() == '{'   ? parse_object_form()
                                      : peek() == '[' ? parse_array_form()
                                                      : not_a_struct("struct QuorvaneExtension");
    if (!result) return result;
    skip_white_space();
    if (!at_end()) return fail("trailing characters");
    return result;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  Err<Failure> fail(std::string description) const { return Err(Failure{std::move(description), pos_}); }
  Err<Failure> fail_at(std::size_t offset, std::string description) const {
    return Err(Failure{std::move(description), offset});
  }

  void skip_white_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  Parse<Unit> expect(char c) {
    skip_white_space();
    if (at_end()) return fail(fmt::format("EOF while parsing, expected `{}`", c));
    if (peek() != c) return fail(fmt::format("expected `{}`", c));
    ++pos_;
    return Unit{};
  }

  // An object member's key and the `:` after it.
  Parse<std::string> object_key() {
    skip_white_space();
    if (at_end()) return fail("EOF while parsing an object");
    if (peek() != '"') return fail("key must be a string");
    QUAYSIDE_ASSIGN_OR_RETURN(std::string key, parse_string());
    QUAYSIDE_TRY(expect(':'));
    return key;
  }

  // After an object member: true when a `,` announces another, false once
  // the closing `}` is read.
  Parse<bool> more_members() {
    skip_white_space();
    if (at_end()) return fail("EOF while parsing an object");
    if (peek() == ',') {
      ++pos_;
      return true;
    }
    if (peek() == '}') {
      ++pos_;
      return false;
    }
    return fail("expected `,` or `}`");
  }

  // A value of the wrong kind where a struct was expected: read it whole
  // (it must still be JSON) and name what it was.
  Err<Failure> not_a_struct(std::string_view expected) {
    const std::size_t start = pos_;
    auto described = skip_value(0);
    if (!described) return Err(std::move(described).error());
    return fail_at(start, fmt::format("invalid type: {}, expected {}", *described, expected));
  }

  Parse<QuorvaneExtension> parse_object_form() {
    ++pos_;  // '{'
    QuorvaneExtension out;
    std::array<bool, kFieldNames.size()> seen{};
    skip_white_space();
    if (!at_end() && peek() == '}') {
      ++pos_;
      return fail("missing field `v`");
    }
    while (true) {
      skip_white_space();
      const std::size_t key_at = pos_;
      QUAYSIDE_ASSIGN_OR_RETURN(const std::string key, object_key());
      skip_white_space();
      std::size_t index = kFieldNames.size();
      for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
        if (kFieldNames[i] == key) index = i;
      }
      if (index == kFieldNames.size()) {
        QUAYSIDE_TRY(skip_value(0));
      } else {
        if (seen[index]) return fail_at(key_at, fmt::format("duplicate field `{}`", key));
        seen[index] = true;
        QUAYSIDE_TRY(parse_field(static_cast<FieldId>(index), out));
      }
      QUAYSIDE_ASSIGN_OR_RETURN(const bool more, more_members());
      if (!more) break;
    }
    if (!seen[static_cast<std::size_t>(FieldId::V)]) return fail("missing field `v`");
    return out;
  }

  Parse<QuorvaneExtension> parse_array_form() {
    ++pos_;  // '['
    QuorvaneExtension out;
    std::size_t count = 0;
    skip_white_space();
    if (!at_end() && peek() == ']') {
      ++pos_;
      return fail("invalid length 0, expected struct QuorvaneExtension with 11 elements");
    }
    while (true) {
      skip_white_space();
      if (count == kFieldNames.size()) return fail("trailing elements, expected struct QuorvaneExtension with 11 elements");
      QUAYSIDE_TRY(parse_field(static_cast<FieldId>(count), out));
      ++count;
      skip_white_space();
      if (at_end()) return fail("EOF while parsing a list");
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        break;
      }
      return fail("expected `,` or `]`");
    }
    if (count < kFieldNames.size()) {
      return fail(fmt::format("invalid length {}, expected struct QuorvaneExtension with 11 elements", count));
    }
    return out;
  }

  Parse<Unit> parse_field(FieldId field, QuorvaneExtension& out) {
    skip_white_space();
    switch (field) {
      case FieldId::V: {
        QUAYSIDE_ASSIGN_OR_RETURN(out.v, parse_version());
        return Unit{};
      }
      case FieldId::Hidden:
        return parse_optional_bool(out.hidden);
      case FieldId::Filter:
        return parse_optional_text(out.filter);
      case FieldId::MeasureExpr:
        return parse_optional_text(out.measure_expr);
      case FieldId::JoinType:
        return parse_optional_text(out.join_type);
      case FieldId::JoinExpr:
        return parse_optional_text(out.join_expr);
      case FieldId::DerivedExpr:
        return parse_optional_text(out.derived_expr);
      case FieldId::Entity:
        return parse_optional_text(out.entity);
      case FieldId::Tarn:
        return parse_tarn(out.tarn);
      case FieldId::Label:
        return parse_optional_text(out.label);
      case FieldId::OriginalName:
        return parse_optional_text(out.original_name);
    }
    return Unit{};
  }

  bool take_literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  Parse<std::uint32_t> parse_version() {
    const std::size_t start = pos_;
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() != '-' && !(peek() >= '0' && peek() <= '9')) {
      QUAYSIDE_ASSIGN_OR_RETURN(const std::string described, skip_value(0));
      return fail_at(start, fmt::format("invalid type: {}, expected u32", described));
    }
    QUAYSIDE_ASSIGN_OR_RETURN(const auto number, scan_number());
    const std::string_view literal = text_.substr(start, pos_ - start);
    if (!number.integral) return fail_at(start, fmt::format("invalid type: floating point `{}`, expected u32", literal));
    if (literal.front() == '-') {
      return literal == "-0" ? Parse<std::uint32_t>(std::uint32_t{0})
                             : fail_at(start, fmt::format("invalid value: integer `{}`, expected u32", literal));
    }
    std::uint64_t value = 0;
    for (char c : literal) {
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      if (value > std::numeric_limits<std::uint32_t>::max()) {
        return fail_at(start, fmt::format("invalid value: integer `{}`, expected u32", literal));
      }
    }
    return static_cast<std::uint32_t>(value);
  }

  Parse<Unit> parse_optional_bool(std::optional<bool>& out) {
    const std::size_t start = pos_;
    if (take_literal("null")) {
      out.reset();
    } else if (take_literal("true")) {
      out = true;
    } else if (take_literal("false")) {
      out = false;
    } else {
      QUAYSIDE_ASSIGN_OR_RETURN(const std::string described, skip_value(0));
      return fail_at(start, fmt::format("invalid type: {}, expected a boolean", described));
    }
    return Unit{};
  }

  Parse<Unit> parse_optional_text(std::optional<std::string>& out) {
    const std::size_t start = pos_;
    if (take_literal("null")) {
      out.reset();
      return Unit{};
    }
    if (!at_end() && peek() == '"') {
      QUAYSIDE_ASSIGN_OR_RETURN(out, parse_string());
      return Unit{};
    }
    QUAYSIDE_ASSIGN_OR_RETURN(const std::string described, skip_value(0));
    return fail_at(start, fmt::format("invalid type: {}, expected a string", described));
  }

  Parse<std::string> parse_required_text() {
    skip_white_space();
    const std::size_t start = pos_;
    if (!at_end() && peek() == '"') return parse_string();
    QUAYSIDE_ASSIGN_OR_RETURN(const std::string described, skip_value(0));
    return fail_at(start, fmt::format("invalid type: {}, expected a string", described));
  }

  Parse<Unit> parse_tarn(std::optional<TarnRef>& out) {
    if (take_literal("null")) {
      out.reset();
      return Unit{};
    }
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() == '[') {
      ++pos_;
      TarnRef tarn;
      std::size_t count = 0;
      skip_white_space();
      if (!at_end() && peek() == ']') {
        ++pos_;
        return fail("invalid length 0, expected struct TarnRef with 2 elements");
      }
      while (true) {
        if (count == 2) return fail("trailing elements, expected struct TarnRef with 2 elements");
        QUAYSIDE_ASSIGN_OR_RETURN(std::string text, parse_required_text());
        (count == 0 ? tarn.package : tarn.block) = std::move(text);
        ++count;
        skip_white_space();
        if (at_end()) return fail("EOF while parsing a list");
        if (peek() == ',') {
          ++pos_;
          skip_white_space();
          continue;
        }
        if (peek() == ']') {
          ++pos_;
          break;
        }
        return fail("expected `,` or `]`");
      }
      if (count < 2) return fail(fmt::format("invalid length {}, expected struct TarnRef with 2 elements", count));
      out = std::move(tarn);
      return Unit{};
    }
    if (peek() != '{') return not_a_struct("struct TarnRef");
    ++pos_;
    TarnRef tarn;
    bool has_package = false;
    bool has_block = false;
    skip_white_space();
    if (!at_end() && peek() == '}') {
      ++pos_;
      return fail("missing field `package`");
    }
    while (true) {
      skip_white_space();
      const std::size_t key_at = pos_;
      QUAYSIDE_ASSIGN_OR_RETURN(const std::string key, object_key());
      skip_white_space();
      if (key == "package" || key == "block") {
        bool& seen = key == "package" ? has_package : has_block;
        if (seen) return fail_at(key_at, fmt::format("duplicate field `{}`", key));
        seen = true;
        QUAYSIDE_ASSIGN_OR_RETURN((key == "package" ? tarn.package : tarn.block), parse_required_text());
      } else {
        QUAYSIDE_TRY(skip_value(0));
      }
      QUAYSIDE_ASSIGN_OR_RETURN(const bool more, more_members());
      if (!more) break;
    }
    if (!has_package) return fail("missing field `package`");
    if (!has_block) return fail("missing field `block`");
    out = std::move(tarn);
    return Unit{};
  }

  struct NumberShape {
    bool integral = true;
  };

  Parse<NumberShape> scan_number() {
    NumberShape shape;
    const auto digits = [&] {
      std::size_t n = 0;
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_, ++n;
      return n;
    };
    if (!at_end() && peek() == '-') ++pos_;
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return fail("invalid number");
    }
    if (!at_end() && peek() == '.') {
      ++pos_;
      shape.integral = false;
      if (digits() == 0) return fail("invalid number");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      shape.integral = false;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (digits() == 0) return fail("invalid number");
    }
    return shape;
  }

  Parse<std::string> parse_string() {
    ++pos_;  // opening quote
    std::string out;
    while (true) {
      if (at_end()) return fail("EOF while parsing a string");
      const char c = peek();
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out.push_back(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end()) return fail("EOF while parsing a string");
      const char escape = peek();
      ++pos_;
      switch (escape) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          QUAYSIDE_ASSIGN_OR_RETURN(char32_t unit, parse_hex4());
          if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") return fail("lone leading surrogate in hex escape");
            pos_ += 2;
            QUAYSIDE_ASSIGN_OR_RETURN(const char32_t low, parse_hex4());
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          util::append_utf8(out, unit);
          break;
        }
        default:
          return fail("invalid escape");
      }
    }
  }

  Parse<char32_t> parse_hex4() {
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail("EOF while parsing a string");
      const char c = peek();
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        digit = (c | 0x20) - 'a' + 10;
      } else {
        return fail("invalid escape");
      }
      value = value * 16 + static_cast<char32_t>(digit);
      ++pos_;
    }
    return value;
  }

  // Reads past one value of any kind and names it for error messages.
  Parse<std::string> skip_value(std::size_t depth) {
    if (depth > kMaxSkipDepth) return fail("recursion limit exceeded");
    skip_white_space();
    if (at_end()) return fail("EOF while parsing a value");
    const std::size_t start = pos_;
    switch (peek()) {
      case 'n':
        if (take_literal("null")) return std::string("unit value");
        return fail("expected ident");
      case 't':
        if (take_literal("true")) return std::string("boolean `true`");
        return fail("expected ident");
      case 'f':
        if (take_literal("false")) return std::string("boolean `false`");
        return fail("expected ident");
      case '"': {
        QUAYSIDE_ASSIGN_OR_RETURN(const std::string text, parse_string());
        return fmt::format("string {}", util::Json(text).dump(-1, ' ', false, util::Json::error_handler_t::replace));
      }
      case '[': {
        ++pos_;
        skip_white_space();
        if (!at_end() && peek() == ']') {
          ++pos_;
          return std::string("sequence");
        }
        while (true) {
          QUAYSIDE_TRY(skip_value(depth + 1));
          skip_white_space();
          if (at_end()) return fail("EOF while parsing a list");
          if (peek() == ',') {
            ++pos_;
            continue;
          }
          if (peek() == ']') {
            ++pos_;
            return std::string("sequence");
          }
          return fail("expected `,` or `]`");
        }
      }
      case '{': {
        ++pos_;
        skip_white_space();
        if (!at_end() && peek() == '}') {
          ++pos_;
          return std::string("map");
        }
        while (true) {
          QUAYSIDE_TRY(object_key());
          QUAYSIDE_TRY(skip_value(depth + 1));
          QUAYSIDE_ASSIGN_OR_RETURN(const bool more, more_members());
          if (!more) return std::string("map");
        }
      }
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          QUAYSIDE_ASSIGN_OR_RETURN(const auto shape, scan_number());
          const std::string_view literal = text_.substr(start, pos_ - start);
          return shape.integral ? fmt::format("integer `{}`", literal) : fmt::format("floating point `{}`", literal);
        }
        return fail("expected value");
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Line and column (1-based, columns in characters) of a byte offset.
std::string position_of(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < text.size() && i < offset;) {
    const auto ch = util::decode_utf8(text, i);
    if (ch.code_point == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
    i += ch.length;
  }
  return fmt::format("line {} column {}", line, column);
}

void append_json_text(std::string& out, const std::string& text) {
  out += util::Json(text).dump(-1, ' ', false, util::Json::error_handler_t::replace);
}

}  // namespace

bool is_own_vendor(std::string_view vendor_name) {
  return vendor_name.size() == 8 && util::equals_ignoring_ascii_case(vendor_name, "quorvane");
}

Result<QuorvaneExtension, std::string> read_payload(std::string_view data) {
  if (const auto bad = util::find_invalid_utf8(data); bad != std::string_view::npos) {
    return Err(fmt::format("invalid UTF-8 at {}", position_of(data, bad)));
  }
  PayloadParser parser(data);
  auto result = parser.parse();
  if (!result) {
    const auto& failure = result.error();
    return Err(fmt::format("{} at {}", failure.description, position_of(data, failure.offset)));
  }
  return std::move(result).value();
}

ExtensionScan scan(const std::vector<CustomExtension>& extensions) {
  ExtensionScan out;
  for (const auto& extension : extensions) {
    if (!is_own_vendor(extension.vendor_name)) {
      bool counted = false;
      for (auto& [name, count] : out.foreign) {
        if (name == extension.vendor_name) {
          ++count;
          counted = true;
          break;
        }
      }
      if (!counted) out.foreign.emplace_back(extension.vendor_name, 1);
      continue;
    }
    auto payload = read_payload(extension.data);
    if (!payload) {
      out.problems.push_back(std::move(payload).error());
      continue;
    }
    if (payload->v != kPayloadVersion) {
      out.problems.push_back(
          fmt::format("payload version {} is not supported (this build reads version 1)", payload->v));
      continue;
    }
    out.payload = std::move(payload).value();
  }
  return out;
}

std::string write_payload(const QuorvaneExtension& payload) {
  std::string out = fmt::format("{{\"v\":{}", payload.v);
  const auto text_field = [&](std::string_view key, const std::optional<std::string>& value) {
    if (!value) return;
    out += fmt::format(",\"{}\":", key);
    append_json_text(out, *value);
  };
  if (payload.hidden) out += *payload.hidden ? ",\"hidden\":true" : ",\"hidden\":false";
  text_field("filter", payload.filter);
  text_field("measure_expr", payload.measure_expr);
  text_field("join_type", payload.join_type);
  text_field("join_expr", payload.join_expr);
  text_field("derived_expr", payload.derived_expr);
  text_field("entity", payload.entity);
  if (payload.tarn) {
    out += ",\"tarn\":{\"package\":";
    append_json_text(out, payload.tarn->package);
    out += ",\"block\":";
    append_json_text(out, payload.tarn->block);
    out += "}";
  }
  text_field("label", payload.label);
  text_field("original_name", payload.original_name);
  out += "}";
  return out;
}

std::vector<CustomExtension> quorvane_extension(const QuorvaneExtension& payload) {
  const bool empty = !payload.hidden && !payload.filter && !payload.measure_expr && !payload.join_type &&
                     !payload.join_expr && !payload.derived_expr && !payload.entity && !payload.tarn &&
                     !payload.label && !payload.original_name;
  if (empty) return {};
  return {CustomExtension{std::string(kVendorName), write_payload(payload)}};
}

}  // namespace quayside::metadata::ossie::extensions
