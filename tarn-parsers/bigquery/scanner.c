// External scanner of the BigQuery language: string literals in every
// quoting form (' or ", single-line or triple-quoted, any mix of the prefix
// letters r R b B). It yields three tokens, the opening delimiter, runs of
// content and the closing delimiter, and keeps a stack of the literals open
// at the current position so the runtime can save and restore it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <tree_sitter/parser.h>

enum TokenType {
  STRING_START,
  STRING_CONTENT,
  STRING_END,
};

// One open literal, as one byte of flags.
enum {
  DELIMITER_SINGLE_QUOTE = 0x01,
  DELIMITER_DOUBLE_QUOTE = 0x02,
  DELIMITER_RAW = 0x08,
  DELIMITER_TRIPLE = 0x20,
  DELIMITER_BYTES = 0x40,
  DELIMITER_KNOWN_BITS = DELIMITER_SINGLE_QUOTE | DELIMITER_DOUBLE_QUOTE | DELIMITER_RAW | DELIMITER_TRIPLE |
                         DELIMITER_BYTES,
};

// The serialised state is one count byte and at most this many delimiters.
#define MAX_SERIALISED_DELIMITERS 255

typedef struct {
  uint8_t *delimiters;  // bottom of the stack first
  uint32_t size;
  uint32_t capacity;
} Scanner;

#define BIGQUERY_EXPORT __attribute__((visibility("default")))

static int32_t end_character(uint8_t delimiter) {
  if (delimiter & DELIMITER_SINGLE_QUOTE) return '\'';
  if (delimiter & DELIMITER_DOUBLE_QUOTE) return '"';
  return 0;
}

static bool is_triple(uint8_t delimiter) { return (delimiter & DELIMITER_TRIPLE) != 0; }

// A delimiter restored from outside must look like one the scanner pushed.
static bool is_valid_delimiter(uint8_t delimiter) {
  if (delimiter & ~DELIMITER_KNOWN_BITS) return false;
  uint8_t quotes = delimiter & (DELIMITER_SINGLE_QUOTE | DELIMITER_DOUBLE_QUOTE);
  return quotes == DELIMITER_SINGLE_QUOTE || quotes == DELIMITER_DOUBLE_QUOTE;
}

static bool reserve(Scanner *scanner, uint32_t capacity) {
  if (capacity <= scanner->capacity) return true;
  uint32_t grown = scanner->capacity < 8 ? 8 : scanner->capacity * 2;
  if (grown < capacity) grown = capacity;
  uint8_t *delimiters = realloc(scanner->delimiters, grown);
  if (delimiters == NULL) return false;
  scanner->delimiters = delimiters;
  scanner->capacity = grown;
  return true;
}

static bool push(Scanner *scanner, uint8_t delimiter) {
  if (scanner->size == UINT32_MAX || !reserve(scanner, scanner->size + 1)) return false;
  scanner->delimiters[scanner->size++] = delimiter;
  return true;
}

static void pop(Scanner *scanner) {
  if (scanner->size > 0) scanner->size--;
}

BIGQUERY_EXPORT void *tree_sitter_bigquery_external_scanner_create(void) { return calloc(1, sizeof(Scanner)); }

BIGQUERY_EXPORT void tree_sitter_bigquery_external_scanner_destroy(void *payload) {
  Scanner *scanner = payload;
  if (scanner == NULL) return;
  free(scanner->delimiters);
  free(scanner);
}

BIGQUERY_EXPORT unsigned tree_sitter_bigquery_external_scanner_serialize(void *payload, char *buffer) {
  Scanner *scanner = payload;
  uint32_t count = scanner->size < MAX_SERIALISED_DELIMITERS ? scanner->size : MAX_SERIALISED_DELIMITERS;
  buffer[0] = (char)count;
  if (count > 0) memcpy(buffer + 1, scanner->delimiters, count);
  return count + 1;
}

// A buffer that does not hold exactly its count of valid delimiters did not
// come from serialise: it is refused and the stack stays empty.
BIGQUERY_EXPORT void tree_sitter_bigquery_external_scanner_deserialize(void *payload, const char *buffer,
                                                                       unsigned length) {
  Scanner *scanner = payload;
  scanner->size = 0;
  if (length == 0 || buffer == NULL) return;
  uint32_t count = (uint8_t)buffer[0];
  if (length != count + 1) return;
  for (uint32_t i = 0; i < count; ++i) {
    if (!is_valid_delimiter((uint8_t)buffer[1 + i])) return;
  }
  if (!reserve(scanner, count)) return;
  if (count > 0) memcpy(scanner->delimiters, buffer + 1, count);
  scanner->size = count;
}

// Content and end of the innermost open literal. A backslash takes the
// character after it into the content, so an escaped quote never closes a
// literal (in raw literals too: neither form can end in an odd backslash).
static bool scan_content_or_end(Scanner *scanner, TSLexer *lexer) {
  uint8_t delimiter = scanner->delimiters[scanner->size - 1];
  int32_t quote = end_character(delimiter);
  bool triple = is_triple(delimiter);
  bool has_content = false;
  while (lexer->lookahead != 0) {
    if (lexer->lookahead == quote) {
      if (triple) {
        lexer->mark_end(lexer);
        lexer->advance(lexer, false);
        if (lexer->lookahead != quote) {
          lexer->mark_end(lexer);
          lexer->result_symbol = STRING_CONTENT;
          return true;
        }
        lexer->advance(lexer, false);
        if (lexer->lookahead != quote) {
          lexer->mark_end(lexer);
          lexer->result_symbol = STRING_CONTENT;
          return true;
        }
        // Three quotes: content before them ends at the first mark.
        if (has_content) {
          lexer->result_symbol = STRING_CONTENT;
          return true;
        }
        lexer->advance(lexer, false);
        lexer->mark_end(lexer);
        pop(scanner);
        lexer->result_symbol = STRING_END;
        return true;
      }
      if (has_content) {
        lexer->mark_end(lexer);
        lexer->result_symbol = STRING_CONTENT;
        return true;
      }
      lexer->advance(lexer, false);
      pop(scanner);
      lexer->mark_end(lexer);
      lexer->result_symbol = STRING_END;
      return true;
    }
    if (lexer->lookahead == '\n' && has_content && !triple) break;
    bool escape = lexer->lookahead == '\\';
    lexer->advance(lexer, false);
    has_content = true;
    // The escaped character; a line feed still ends a single-line literal.
    if (escape && lexer->lookahead != 0 && (triple || lexer->lookahead != '\n')) lexer->advance(lexer, false);
  }
  // The literal is broken: a line feed after content in a single-line
  // literal, or the end of the input or a NUL inside any literal. The
  // content read so far is one token and the literal is abandoned (popped),
  // so its missing end is a syntax error at this position. Giving no token
  // instead would make the runtime's recovery scan the same text again from
  // every later position, in time quadratic in the length of the line.
  if (!has_content) return false;
  lexer->mark_end(lexer);
  pop(scanner);
  lexer->result_symbol = STRING_CONTENT;
  return true;
}

static bool scan_start(Scanner *scanner, TSLexer *lexer) {
  uint8_t delimiter = 0;
  for (;;) {
    int32_t c = lexer->lookahead;
    if (c == 'r' || c == 'R') {
      delimiter |= DELIMITER_RAW;
    } else if (c == 'b' || c == 'B') {
      delimiter |= DELIMITER_BYTES;
    } else {
      break;
    }
    lexer->advance(lexer, false);
  }
  int32_t quote = lexer->lookahead;
  if (quote != '\'' && quote != '"') return false;
  delimiter |= quote == '\'' ? DELIMITER_SINGLE_QUOTE : DELIMITER_DOUBLE_QUOTE;
  lexer->advance(lexer, false);
  lexer->mark_end(lexer);
  if (lexer->lookahead == quote) {
    lexer->advance(lexer, false);
    if (lexer->lookahead == quote) {
      lexer->advance(lexer, false);
      lexer->mark_end(lexer);
      delimiter |= DELIMITER_TRIPLE;
    }
  }
  if (!push(scanner, delimiter)) return false;
  lexer->result_symbol = STRING_START;
  return true;
}

BIGQUERY_EXPORT bool tree_sitter_bigquery_external_scanner_scan(void *payload, TSLexer *lexer,
                                                                const bool *valid_symbols) {
  Scanner *scanner = payload;
  if (valid_symbols[STRING_CONTENT] && scanner->size > 0) {
    if (scan_content_or_end(scanner, lexer)) return true;
    if (lexer->lookahead != 0) return false;
  }
  while (lexer->lookahead == ' ' || lexer->lookahead == '\t' || lexer->lookahead == '\n' || lexer->lookahead == '\r') {
    lexer->advance(lexer, true);
  }
  if (valid_symbols[STRING_START]) return scan_start(scanner, lexer);
  return false;
}
