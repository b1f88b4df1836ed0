// External scanner of the HCL language: the delimiters of quoted templates,
// interpolations and directives, the literal text inside templates, and the
// heredoc identifiers. It keeps a stack of the template contexts open at the
// current position; the runtime stores it with every external token.
//
// Robustness: the scanner never stops the process. A push that cannot get
// memory ends the scan without a token (the stack is left as it was); a
// state buffer is checked against its length before every read and a
// malformed one restores the empty stack. Character classes are fixed ASCII
// sets, independent of the process locale.
#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <tree_sitter/parser.h>

enum TokenType {
  QUOTED_TEMPLATE_START,
  QUOTED_TEMPLATE_END,
  TEMPLATE_LITERAL_CHUNK,
  TEMPLATE_INTERPOLATION_START,
  TEMPLATE_INTERPOLATION_END,
  TEMPLATE_DIRECTIVE_START,
  TEMPLATE_DIRECTIVE_END,
  HEREDOC_IDENTIFIER,
};

enum ContextType {
  TEMPLATE_INTERPOLATION,
  TEMPLATE_DIRECTIVE,
  QUOTED_TEMPLATE,
  HEREDOC_TEMPLATE,
};

// The runtime's state buffer holds 1024 bytes; a state must stay below it.
enum {
  kMaxSerializedContexts = 127,
  kMaxSerializedIdentifier = 127,
  kSerializationBufferSize = 1024,
  kContextHeaderSize = 8,
  kInitialCapacity = 16,
};

// A heredoc identifier: one byte per character (identifier characters are
// ASCII), followed by a zero byte.
typedef struct {
  uint32_t cap;
  uint32_t len;
  char *data;
} String;

typedef struct {
  uint32_t type;
  String heredoc_identifier;
} Context;

typedef struct {
  uint32_t len;
  uint32_t cap;
  Context *data;
} ContextStack;

typedef struct {
  ContextStack context_stack;
} Scanner;

#define HCL_EXPORT __attribute__((visibility("default")))

static bool string_init(String *s) {
  s->data = calloc(kInitialCapacity + 1, 1);
  s->cap = s->data != NULL ? kInitialCapacity : 0;
  s->len = 0;
  return s->data != NULL;
}

static void string_free(String *s) {
  free(s->data);
  s->data = NULL;
  s->cap = 0;
  s->len = 0;
}

// Makes room for `need` characters (and the terminator); false when the
// memory is not there (the string is unchanged).
static bool string_reserve(String *s, uint32_t need) {
  if (need <= s->cap && s->data != NULL) return true;
  uint32_t cap = s->cap < kInitialCapacity ? kInitialCapacity : s->cap;
  while (cap < need) {
    if (cap > UINT32_MAX / 2 - 1) return false;
    cap *= 2;
  }
  char *grown = realloc(s->data, (size_t)cap + 1);
  if (grown == NULL) return false;
  memset(grown + s->len, 0, (size_t)cap + 1 - s->len);
  s->data = grown;
  s->cap = cap;
  return true;
}

static bool string_push(String *s, char c) {
  if (!string_reserve(s, s->len + 1)) return false;
  s->data[s->len++] = c;
  return true;
}

// Ensures a free slot on the stack; false when it cannot grow.
static bool stack_reserve(ContextStack *stack) {
  if (stack->len < stack->cap) return true;
  if (stack->cap > UINT32_MAX / 2 / sizeof(Context)) return false;
  uint32_t cap = stack->len * 2 < kInitialCapacity ? kInitialCapacity : stack->len * 2;
  Context *grown = realloc(stack->data, (size_t)cap * sizeof(Context));
  if (grown == NULL) return false;
  stack->data = grown;
  stack->cap = cap;
  return true;
}

// Pushes a context that takes over `identifier`; on failure the identifier
// is freed and the stack is unchanged.
static bool stack_push(ContextStack *stack, uint32_t type, String identifier) {
  if (!stack_reserve(stack)) {
    string_free(&identifier);
    return false;
  }
  stack->data[stack->len].type = type;
  stack->data[stack->len].heredoc_identifier = identifier;
  stack->len++;
  return true;
}

static void stack_pop(ContextStack *stack) {
  if (stack->len == 0) return;
  string_free(&stack->data[stack->len - 1].heredoc_identifier);
  stack->len--;
}

static void stack_clear(ContextStack *stack) {
  while (stack->len > 0) stack_pop(stack);
}

static bool push_context(Scanner *scanner, uint32_t type) {
  String empty;
  if (!string_init(&empty)) return false;
  return stack_push(&scanner->context_stack, type, empty);
}

// ---------------------------------------------------------------- classes

static bool is_space(int32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

static bool is_ascii_alnum(int32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

static bool is_identifier_char(int32_t c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }

static bool is_hex_digit(int32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// ---------------------------------------------------------------- lexer helpers

static void skip(TSLexer *lexer) { lexer->advance(lexer, true); }

static void advance(TSLexer *lexer) { lexer->advance(lexer, false); }

static bool accept_inplace(TSLexer *lexer, enum TokenType token) {
  lexer->result_symbol = token;
  return true;
}

static bool accept_and_advance(TSLexer *lexer, enum TokenType token) {
  advance(lexer);
  return accept_inplace(lexer, token);
}

static bool consume_wxdigit(TSLexer *lexer) {
  advance(lexer);
  return is_hex_digit(lexer->lookahead);
}

static bool in_context_type(const Scanner *scanner, uint32_t type) {
  const ContextStack *stack = &scanner->context_stack;
  return stack->len > 0 && stack->data[stack->len - 1].type == type;
}

static bool in_interpolation_context(const Scanner *s) { return in_context_type(s, TEMPLATE_INTERPOLATION); }
static bool in_directive_context(const Scanner *s) { return in_context_type(s, TEMPLATE_DIRECTIVE); }
static bool in_quoted_context(const Scanner *s) { return in_context_type(s, QUOTED_TEMPLATE); }
static bool in_heredoc_context(const Scanner *s) { return in_context_type(s, HEREDOC_TEMPLATE); }
static bool in_template_context(const Scanner *s) { return in_quoted_context(s) || in_heredoc_context(s); }

// ---------------------------------------------------------------- scan

// "$" or "%" in template text: the opener "${" / "%{", the escaped "$${" /
// "%%{" (literal text), or the lone marker as literal text.
static bool scan_marker(Scanner *scanner, TSLexer *lexer, int32_t marker, uint32_t context,
                        enum TokenType start_token) {
  advance(lexer);
  if (lexer->lookahead == '{') {
    if (!push_context(scanner, context)) return false;
    return accept_and_advance(lexer, start_token);
  }
  if (lexer->lookahead == marker) {
    advance(lexer);
    if (lexer->lookahead == '{') return accept_and_advance(lexer, TEMPLATE_LITERAL_CHUNK);
  }
  return accept_inplace(lexer, TEMPLATE_LITERAL_CHUNK);
}

static bool scan_opening_heredoc(Scanner *scanner, TSLexer *lexer) {
  String identifier;
  if (!string_init(&identifier)) return false;
  while (is_identifier_char(lexer->lookahead)) {
    if (!string_push(&identifier, (char)lexer->lookahead)) {
      string_free(&identifier);
      return false;
    }
    advance(lexer);
  }
  if (!stack_push(&scanner->context_stack, HEREDOC_TEMPLATE, identifier)) return false;
  return accept_inplace(lexer, HEREDOC_IDENTIFIER);
}

static bool scan_closing_heredoc(Scanner *scanner, TSLexer *lexer) {
  const String *identifier = &scanner->context_stack.data[scanner->context_stack.len - 1].heredoc_identifier;
  for (uint32_t i = 0; i < identifier->len; ++i) {
    if (lexer->lookahead != (unsigned char)identifier->data[i]) return accept_inplace(lexer, TEMPLATE_LITERAL_CHUNK);
    advance(lexer);
  }
  lexer->mark_end(lexer);
  while (is_space(lexer->lookahead) && lexer->lookahead != '\n') advance(lexer);
  if (lexer->lookahead == '\n') {
    stack_pop(&scanner->context_stack);
    return accept_inplace(lexer, HEREDOC_IDENTIFIER);
  }
  advance(lexer);
  lexer->mark_end(lexer);
  return accept_inplace(lexer, TEMPLATE_LITERAL_CHUNK);
}

static bool scan_escape(TSLexer *lexer) {
  advance(lexer);
  switch (lexer->lookahead) {
    case '"':
    case '\\':
    case 'n':
    case 'r':
    case 't':
      return accept_and_advance(lexer, TEMPLATE_LITERAL_CHUNK);
    case 'u':
    case 'U': {
      int digits = lexer->lookahead == 'u' ? 4 : 8;
      for (int i = 0; i < digits; ++i)
        if (!consume_wxdigit(lexer)) return false;
      return accept_and_advance(lexer, TEMPLATE_LITERAL_CHUNK);
    }
    default:
      return false;
  }
}

static bool scan(Scanner *scanner, TSLexer *lexer, const bool *valid) {
  bool newline_seen = false;
  while (is_space(lexer->lookahead)) {
    if (lexer->lookahead == '\n') newline_seen = true;
    skip(lexer);
  }
  if (lexer->lookahead == 0) return false;

  if (valid[QUOTED_TEMPLATE_START] && !in_quoted_context(scanner) && lexer->lookahead == '"') {
    if (!push_context(scanner, QUOTED_TEMPLATE)) return false;
    return accept_and_advance(lexer, QUOTED_TEMPLATE_START);
  }
  if (valid[QUOTED_TEMPLATE_END] && in_quoted_context(scanner) && lexer->lookahead == '"') {
    stack_pop(&scanner->context_stack);
    return accept_and_advance(lexer, QUOTED_TEMPLATE_END);
  }
  if (valid[TEMPLATE_INTERPOLATION_START] && valid[TEMPLATE_LITERAL_CHUNK] && !in_interpolation_context(scanner) &&
      lexer->lookahead == '$') {
    return scan_marker(scanner, lexer, '$', TEMPLATE_INTERPOLATION, TEMPLATE_INTERPOLATION_START);
  }
  if (valid[TEMPLATE_INTERPOLATION_END] && in_interpolation_context(scanner) && lexer->lookahead == '}') {
    stack_pop(&scanner->context_stack);
    return accept_and_advance(lexer, TEMPLATE_INTERPOLATION_END);
  }
  if (valid[TEMPLATE_DIRECTIVE_START] && valid[TEMPLATE_LITERAL_CHUNK] && !in_directive_context(scanner) &&
      lexer->lookahead == '%') {
    return scan_marker(scanner, lexer, '%', TEMPLATE_DIRECTIVE, TEMPLATE_DIRECTIVE_START);
  }
  if (valid[TEMPLATE_DIRECTIVE_END] && in_directive_context(scanner) && lexer->lookahead == '}') {
    stack_pop(&scanner->context_stack);
    return accept_and_advance(lexer, TEMPLATE_DIRECTIVE_END);
  }
  if (valid[HEREDOC_IDENTIFIER] && !in_heredoc_context(scanner)) return scan_opening_heredoc(scanner, lexer);
  if (valid[HEREDOC_IDENTIFIER] && in_heredoc_context(scanner) && newline_seen) {
    return scan_closing_heredoc(scanner, lexer);
  }
  if (valid[TEMPLATE_LITERAL_CHUNK] && in_quoted_context(scanner) && lexer->lookahead == '\\') {
    return scan_escape(lexer);
  }
  if (valid[TEMPLATE_LITERAL_CHUNK] && in_template_context(scanner)) {
    return accept_and_advance(lexer, TEMPLATE_LITERAL_CHUNK);
  }
  return false;
}

// ---------------------------------------------------------------- state

static void write_u32(char *buffer, unsigned offset, uint32_t value) { memcpy(buffer + offset, &value, 4); }

static uint32_t read_u32(const char *buffer, unsigned offset) {
  uint32_t value;
  memcpy(&value, buffer + offset, 4);
  return value;
}

static unsigned serialize(const Scanner *scanner, char *buffer) {
  const ContextStack *stack = &scanner->context_stack;
  if (stack->len > kMaxSerializedContexts) return 0;
  unsigned size = 0;
  write_u32(buffer, size, stack->len);
  size += 4;
  for (uint32_t i = 0; i < stack->len; ++i) {
    const Context *context = &stack->data[i];
    uint32_t length = context->heredoc_identifier.len;
    if (length > kMaxSerializedIdentifier || size + kContextHeaderSize + length >= kSerializationBufferSize) return 0;
    write_u32(buffer, size, context->type);
    write_u32(buffer, size + 4, length);
    if (length > 0) memcpy(buffer + size + kContextHeaderSize, context->heredoc_identifier.data, length);
    size += kContextHeaderSize + length;
  }
  return size;
}

// Restores a state written by `serialize`. Every read is checked against
// `length`; a buffer that does not hold a well-formed state (truncated,
// overlong, an unknown context kind, bytes left over) or a state that cannot
// be rebuilt for lack of memory leaves the stack empty.
static void deserialize(Scanner *scanner, const char *buffer, unsigned length) {
  ContextStack *stack = &scanner->context_stack;
  stack_clear(stack);
  if (length == 0) return;
  if (length < 4 || length >= kSerializationBufferSize) return;
  uint32_t count = read_u32(buffer, 0);
  if (count > kMaxSerializedContexts) return;
  unsigned offset = 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (length - offset < kContextHeaderSize) goto refuse;
    uint32_t type = read_u32(buffer, offset);
    uint32_t identifier_length = read_u32(buffer, offset + 4);
    offset += kContextHeaderSize;
    if (type > HEREDOC_TEMPLATE || identifier_length > kMaxSerializedIdentifier ||
        identifier_length > length - offset || (identifier_length > 0 && type != HEREDOC_TEMPLATE)) {
      goto refuse;
    }
    String identifier;
    if (!string_init(&identifier)) goto refuse;
    if (!string_reserve(&identifier, identifier_length)) {
      string_free(&identifier);
      goto refuse;
    }
    if (identifier_length > 0) memcpy(identifier.data, buffer + offset, identifier_length);
    identifier.len = identifier_length;
    offset += identifier_length;
    if (!stack_push(stack, type, identifier)) goto refuse;
  }
  if (offset == length) return;
refuse:
  stack_clear(stack);
}

// ---------------------------------------------------------------- entry points

HCL_EXPORT void *tree_sitter_hcl_external_scanner_create(void) {
  // A null answer makes the runtime run without a scanner object; every
  // entry point below then does nothing.
  return calloc(1, sizeof(Scanner));
}

HCL_EXPORT void tree_sitter_hcl_external_scanner_destroy(void *payload) {
  Scanner *scanner = payload;
  if (scanner == NULL) return;
  stack_clear(&scanner->context_stack);
  free(scanner->context_stack.data);
  free(scanner);
}

HCL_EXPORT bool tree_sitter_hcl_external_scanner_scan(void *payload, TSLexer *lexer, const bool *valid_symbols) {
  if (payload == NULL) return false;
  return scan(payload, lexer, valid_symbols);
}

HCL_EXPORT unsigned tree_sitter_hcl_external_scanner_serialize(void *payload, char *buffer) {
  if (payload == NULL) return 0;
  return serialize(payload, buffer);
}

HCL_EXPORT void tree_sitter_hcl_external_scanner_deserialize(void *payload, const char *buffer, unsigned length) {
  if (payload == NULL) return;
  deserialize(payload, buffer, length);
}
