#include "sqlparser/keywords.h"

#include "sqlparser/keyword_table.h"

namespace quayside::sqlparser {

namespace keyword_table_detail {

KeywordId lookup_long(std::string_view word) {
  const KeywordTable& table = keyword_table();
  const Packed key = pack(word);
  for (size_t slot = slot_of(key);; slot = (slot + 1) & (kSlots - 1)) {
    const KeywordId id = table.slots[slot];
    if (id == kNotKeyword) return kNotKeyword;
    if (table.packed[id - 1] == key) return id;
  }
}

}  // namespace keyword_table_detail

using keyword_table_detail::lookup_long;
using keyword_table_detail::lookup_short;
using keyword_table_detail::load_upto8;

KeywordId lookup_keyword(std::string_view word) {
  const size_t n = word.size();
  if (n == 0 || n > kMaxKeywordLength) return kNotKeyword;
  if (n > 8) return lookup_long(word);
  return lookup_short(load_upto8(word.data(), n), n);
}

KeywordId lookup_keyword(std::string_view word, size_t readable) {
  return keyword_table_detail::lookup_in_text(word, readable);
}

}  // namespace quayside::sqlparser
