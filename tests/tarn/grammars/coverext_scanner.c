// Scanner of the coverext test grammar: any character but a blank or "!" is
// one chunk, except '"', which is a quote wherever a quote is valid. It
// keeps no state.
#include <stdbool.h>
#include <tree_sitter/parser.h>

enum TokenType { QUOTE, CHUNK };

void *tree_sitter_coverext_external_scanner_create(void) { return 0; }
void tree_sitter_coverext_external_scanner_destroy(void *payload) { (void)payload; }
unsigned tree_sitter_coverext_external_scanner_serialize(void *payload, char *buffer) {
  (void)payload;
  (void)buffer;
  return 0;
}
void tree_sitter_coverext_external_scanner_deserialize(void *payload, const char *buffer, unsigned length) {
  (void)payload;
  (void)buffer;
  (void)length;
}

bool tree_sitter_coverext_external_scanner_scan(void *payload, TSLexer *lexer, const bool *valid) {
  (void)payload;
  while (lexer->lookahead == ' ' || lexer->lookahead == '\t' || lexer->lookahead == '\n') lexer->advance(lexer, true);
  if (lexer->lookahead == 0 || lexer->lookahead == '!') return false;
  if (valid[QUOTE] && lexer->lookahead == '"') {
    lexer->result_symbol = QUOTE;
  } else if (valid[CHUNK]) {
    lexer->result_symbol = CHUNK;
  } else {
    return false;
  }
  lexer->advance(lexer, false);
  return true;
}
