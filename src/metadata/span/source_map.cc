#include "metadata/span/source_map.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "util/utf8.h"
#include "util/unicode.h"

namespace quayside::metadata {

std::string Span::debug_string() const {
  return fmt::format("Span {{ start: BytePos({}), end: BytePos({}) }}", start, end);
}

SourceFile::SourceFile(std::string path, std::string content, BytePos base)
    : path_(std::move(path)), content_(std::move(content)), base_(base) {
  line_starts_.push_back(0);
  // memchr finds each line end several bytes at a time.
  const char* const begin = content_.data();
  const char* const end = begin + content_.size();
  for (const char* p = begin; p < end;) {
    const auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (nl == nullptr) break;
    const size_t k = static_cast<size_t>(nl - begin);
    line_starts_.push_back(k + 1 > kMaxBytePos ? kMaxBytePos : static_cast<uint32_t>(k + 1));
    p = nl + 1;
  }
}

bool SourceFile::addressable() const { return content_.size() <= kMaxBytePos - 1; }

bool SourceFile::contains(BytePos pos) const {
  if (!addressable()) return false;
  return pos >= base_ && static_cast<uint64_t>(pos) < static_cast<uint64_t>(base_) + content_.size();
}

bool SourceFile::holds_span(Span span) const {
  if (!addressable()) return false;
  return span.start >= base_ &&
         static_cast<uint64_t>(span.end) <= static_cast<uint64_t>(base_) + content_.size();
}

BytePos SourceMap::add_file(std::string path, std::string content) {
  const BytePos base = std::max<BytePos>(next_base_, 1);
  const uint64_t length = content.size() > kMaxBytePos ? kMaxBytePos : content.size();
  next_base_ = saturating_add(saturating_add(base, length), 1);
  files_.emplace_back(std::move(path), std::move(content), base);
  return base;
}

const SourceFile* SourceMap::file_containing(BytePos pos) const {
  for (const auto& file : files_) {
    if (file.contains(pos)) return &file;
  }
  return nullptr;
}

std::optional<SourceLocation> SourceMap::lookup(BytePos pos) const {
  const SourceFile* file = file_containing(pos);
  if (file == nullptr) return std::nullopt;
  const std::string& content = file->content();
  const uint32_t offset = pos - file->base();
  const auto& starts = file->line_starts();
  const auto it = std::upper_bound(starts.begin(), starts.end(), offset);
  const size_t line_index = static_cast<size_t>(it - starts.begin()) - 1;
  const uint32_t line_start = starts[line_index];
  if (!util::utf8::is_boundary(content, line_start) || !util::utf8::is_boundary(content, offset)) {
    return std::nullopt;
  }
  uint32_t column = 1;
  for (uint32_t k = line_start; k < offset; ++k) {
    const unsigned char c = static_cast<unsigned char>(content[k]);
    if (!util::utf8::is_continuation(c) && c != '\r') ++column;
  }
  return SourceLocation{file->path(), static_cast<uint32_t>(line_index + 1), column, offset};
}

std::optional<std::string_view> SourceMap::snippet(Span span) const {
  if (span.end < span.start) return std::nullopt;
  for (const auto& file : files_) {
    if (!file.holds_span(span)) continue;
    const std::string& content = file.content();
    const size_t from = span.start - file.base();
    const size_t to = span.end - file.base();
    if (!util::utf8::is_boundary(content, from) || !util::utf8::is_boundary(content, to)) return std::nullopt;
    return std::string_view(content).substr(from, to - from);
  }
  return std::nullopt;
}

namespace {

bool is_bidi_control(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::pair<std::string, uint32_t> normalize_source_fragment(std::string_view text,
                                                            uint32_t column) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto [c, length] = util::utf8::decode(text, i);
    const std::string_view raw = text.substr(i, length);
    i += length;
    if (c == '\t') {
      const uint32_t spaces = 4 - column % 4;
      out.append(spaces, ' ');
      column += spaces;
    } else if (is_bidi_control(c)) {
      out += "\xEF\xBF\xBD";
      column += 1;
    } else if (c == 0x200D) {
      // zero-width joiner: dropped
    } else if (c < 0x80) {
      out += raw;
      if (c >= 0x20 && c != 0x7f) column += 1;
    } else if (c == util::utf8::kReplacement && length == 1) {
      // A byte that is not UTF-8: shown as the replacement character.
      out += "\xEF\xBF\xBD";
      column += 1;
    } else {
      out += raw;
      column += static_cast<uint32_t>(util::display_width(c));
    }
  }
  return {std::move(out), column};
}

std::string SourceMap::render_annotated(Span span, std::string_view message) const {
  const auto location = lookup(span.start);
  if (!location || span.end < span.start) return std::string(message);
  const SourceFile* file = file_containing(span.start);
  if (file == nullptr || !file->holds_span(span)) return std::string(message);

  const std::string_view content = file->content();
  const uint32_t line_start = file->line_starts()[location->line - 1];
  const size_t newline = content.find('\n', line_start);
  const size_t line_end = newline == std::string_view::npos ? content.size() : newline;

  std::string_view line = content.substr(line_start, line_end - line_start);
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::string display_line = normalize_source_fragment(line, 0).first;

  const size_t start_offset = std::min<size_t>(line_end, span.start - file->base());
  size_t end_offset = std::min<size_t>(line_end, span.end - file->base());
  if (!util::utf8::is_boundary(content, start_offset)) return std::string(message);
  if (end_offset <= start_offset) {
    // Mark one character so an empty span still points somewhere.
    end_offset = std::min(start_offset + 1, line_end);
  }
  while (!util::utf8::is_boundary(content, end_offset)) ++end_offset;

  const uint32_t prefix_width =
      normalize_source_fragment(content.substr(line_start, start_offset - line_start), 0).second;
  const uint32_t reached =
      normalize_source_fragment(content.substr(start_offset, end_offset - start_offset),
                                prefix_width)
          .second;
  const uint32_t marked_width = reached > prefix_width ? reached - prefix_width : 0;

  return fmt::format("{}:{}:{}: {}\n  {}\n  {}{}", location->path, location->line,
                     location->column, message, display_line, std::string(prefix_width, ' '),
                     std::string(std::max<uint32_t>(marked_width, 1), '^'));
}

}  // namespace quayside::metadata
