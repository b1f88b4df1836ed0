/*
 * Turns syntax tree nodes back into SQL text. Each to_sql overload runs one Printer through
 * print_with, calls the method for its node type and moves the finished string out. The Printer
 * methods call one another down the tree, from statement to query, set expression, select, tables
 * and expressions, and append to one shared buffer in reading order. Two of them look back at text
 * already in that buffer and insert a blank or a keyword, so a node's text must be complete before
 * its caller goes on. The rest of the code gives names of enumerators and expression kinds, and an
 * escaper for single-quoted text.
 */
#include "sqlparser/printer.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace quayside::sqlparser {

namespace {

// The views returned here point at string literals, so callers may keep them for as long as they
// like. The switch has no default, which lets a compiler warn when an enumerator has no case.
std::string_view binary_operator_text(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::Plus: return "+";
    case BinaryOperator::Minus: return "-";
    case BinaryOperator::Multiply: return "*";
    case BinaryOperator::Divide: return "/";
    case BinaryOperator::Modulo: return "%";
    case BinaryOperator::StringConcat: return "||";
    case BinaryOperator::Gt: return ">";
    case BinaryOperator::Lt: return "<";
    case BinaryOperator::GtEq: return ">=";
    case BinaryOperator::LtEq: return "<=";
    case BinaryOperator::Spaceship: return "<=>";
    case BinaryOperator::Eq: return "=";
    case BinaryOperator::NotEq: return "<>";
    case BinaryOperator::And: return "AND";
    case BinaryOperator::Or: return "OR";
    case BinaryOperator::Xor: return "XOR";
    case BinaryOperator::BitwiseOr: return "|";
    case BinaryOperator::BitwiseAnd: return "&";
    case BinaryOperator::BitwiseXor: return "^";
    case BinaryOperator::ShiftLeft: return "<<";
    case BinaryOperator::ShiftRight: return ">>";
    case BinaryOperator::IntegerDivide: return "DIV";
    case BinaryOperator::PGRegexMatch: return "~";
    case BinaryOperator::PGRegexIMatch: return "~*";
    case BinaryOperator::PGRegexNotMatch: return "!~";
    case BinaryOperator::PGRegexNotIMatch: return "!~*";
    case BinaryOperator::PGLikeMatch: return "~~";
    case BinaryOperator::PGILikeMatch: return "~~*";
    case BinaryOperator::PGNotLikeMatch: return "!~~";
    case BinaryOperator::PGNotILikeMatch: return "!~~*";
    case BinaryOperator::Arrow: return "->";
    case BinaryOperator::LongArrow: return "->>";
    case BinaryOperator::HashArrow: return "#>";
    case BinaryOperator::HashLongArrow: return "#>>";
    case BinaryOperator::AtArrow: return "@>";
    case BinaryOperator::ArrowAt: return "<@";
    case BinaryOperator::Overlaps: return "OVERLAPS";
  }
  // A value with no case above lands here, so a new operator prints as a question mark until it
  // gets its own line.
  return "?";
}

// Gives the bare keyword of a type, without length, precision or element type; Printer::data_type
// adds those.
std::string_view data_type_name(DataTypeKind kind) {
  switch (kind) {
    // A custom type has no fixed keyword. Printer::data_type prints its stored name and returns
    // before it would ask for this one, and it does the same for the built-up Array and Struct
    // forms.
    case DataTypeKind::Custom: return "";
    case DataTypeKind::Boolean: return "BOOLEAN";
    case DataTypeKind::Bool: return "BOOL";
    case DataTypeKind::TinyInt: return "TINYINT";
    case DataTypeKind::SmallInt: return "SMALLINT";
    case DataTypeKind::MediumInt: return "MEDIUMINT";
    case DataTypeKind::Int2: return "INT2";
    case DataTypeKind::Int4: return "INT4";
    case DataTypeKind::Int8: return "INT8";
    case DataTypeKind::Int: return "INT";
    case DataTypeKind::Integer: return "INTEGER";
    case DataTypeKind::BigInt: return "BIGINT";
    case DataTypeKind::Int64: return "INT64";
    case DataTypeKind::Real: return "REAL";
    case DataTypeKind::Float: return "FLOAT";
    case DataTypeKind::Float4: return "FLOAT4";
    case DataTypeKind::Float8: return "FLOAT8";
    case DataTypeKind::Float64: return "FLOAT64";
    case DataTypeKind::Double: return "DOUBLE";
    case DataTypeKind::DoublePrecision: return "DOUBLE PRECISION";
    case DataTypeKind::Numeric: return "NUMERIC";
    case DataTypeKind::Decimal: return "DECIMAL";
    case DataTypeKind::Dec: return "DEC";
    case DataTypeKind::BigNumeric: return "BIGNUMERIC";
    case DataTypeKind::Char: return "CHAR";
    case DataTypeKind::Character: return "CHARACTER";
    case DataTypeKind::Varchar: return "VARCHAR";
    case DataTypeKind::CharacterVarying: return "CHARACTER VARYING";
    case DataTypeKind::Nchar: return "NCHAR";
    case DataTypeKind::Nvarchar: return "NVARCHAR";
    case DataTypeKind::Text: return "TEXT";
    case DataTypeKind::String: return "STRING";
    case DataTypeKind::Clob: return "CLOB";
    case DataTypeKind::Binary: return "BINARY";
    case DataTypeKind::Varbinary: return "VARBINARY";
    case DataTypeKind::Bytea: return "BYTEA";
    case DataTypeKind::Bytes: return "BYTES";
    case DataTypeKind::Blob: return "BLOB";
    case DataTypeKind::Date: return "DATE";
    case DataTypeKind::Time: return "TIME";
    case DataTypeKind::Timestamp: return "TIMESTAMP";
    case DataTypeKind::TimestampNtz: return "TIMESTAMP_NTZ";
    case DataTypeKind::TimestampLtz: return "TIMESTAMP_LTZ";
    case DataTypeKind::TimestampTz: return "TIMESTAMP_TZ";
    case DataTypeKind::Timestamptz: return "TIMESTAMPTZ";
    case DataTypeKind::Datetime: return "DATETIME";
    case DataTypeKind::Datetime2: return "DATETIME2";
    case DataTypeKind::Interval: return "INTERVAL";
    case DataTypeKind::Json: return "JSON";
    case DataTypeKind::Jsonb: return "JSONB";
    case DataTypeKind::Uuid: return "UUID";
    case DataTypeKind::Variant: return "VARIANT";
    case DataTypeKind::Array: return "ARRAY";
    case DataTypeKind::Struct: return "STRUCT";
  }
  return "";
}

// Escapes `text` for a literal delimited by `quote`. With backslash escapes
// (the literal came from a dialect that reads them), backslashes and quotes
// are written with a backslash; otherwise the quote is doubled.
void append_escaped(std::string& out, std::string_view text, char quote, bool backslash) {
  for (char c : text) {
    // Without backslash escapes this whole block is skipped, so backslashes and control characters
    // are copied raw and only the delimiter gets special care.
    if (backslash) {
      // Control characters a quoted literal may not hold raw in these dialects.
      const char* esc = nullptr;
      // Each case replaces one character by two: a line feed becomes a backslash and the letter n.
      // The delimiter has no case here, so it leaves esc null and reaches the quote test below.
      switch (c) {
        case '\\': esc = "\\\\"; break;
        case '\n': esc = "\\n"; break;
        case '\t': esc = "\\t"; break;
        case '\r': esc = "\\r"; break;
        case '\b': esc = "\\b"; break;
        case '\f': esc = "\\f"; break;
        case '\0': esc = "\\0"; break;
        default: break;
      }
      // The character is fully written by its escape, so the loop moves on; falling through would
      // append the raw character as well.
      if (esc) {
        out += esc;
        continue;
      }
    }
    // Only the delimiter in use is escaped. With a single quote as delimiter, it's becomes it''s,
    // or it\'s in backslash mode, while a double quote in the same text is copied as it is.
    if (c == quote) {
      out += backslash ? '\\' : quote;
      out += c;
    } else {
      out += c;
    }
  }
}

// Writes SQL for one tree in a single pass. Methods return nothing and communicate through the
// buffer, so any of them can be nested in another without copying partial strings. Expression
// methods add no parentheses for precedence; those come from nodes in the tree.
class Printer {
 public:
  // The shared buffer. It is public because print_with reserves space in it beforehand and moves
  // it out afterwards.
  std::string out;

  // Writes a name with the quoting recorded in the node. An unquoted name is copied with no check,
  // so a name that needs quotes must already carry a quote style. In a quoted name the closing
  // character is doubled: a"b in double quotes becomes "a""b", and a]b in square brackets becomes
  // [a]]b].
  void ident(const Ident& id) {
    if (!id.quote_style) {
      out += id.value;
      return;
    }
    char open = *id.quote_style;
    // Only the square bracket closes with a different character; any other quote style closes with
    // itself.
    char close = open == '[' ? ']' : open;
    std::string_view rest = id.value;
    // Nearly every quoted name holds no closer: written in one step.
    if (rest.find(close) == std::string_view::npos) {
      // The two extra bytes are for the opening and closing quote.
      const size_t at = out.size();
      out.resize(at + rest.size() + 2);
      // The pointer must be taken after the resize, which may move the buffer to new storage.
      char* p = out.data() + at;
      p[0] = open;
      std::memcpy(p + 1, rest.data(), rest.size());
      p[rest.size() + 1] = close;
      return;
    }
    out += open;
    // Whole runs between closers at a time.
    for (size_t at = rest.find(close); at != std::string_view::npos; at = rest.find(close)) {
      // The run is copied with its closer included, and the next line adds the second one. For a"b
      // the loop appends a" and then ", leaving b for the append after the loop.
      out.append(rest.substr(0, at + 1));
      out += close;
      rest.remove_prefix(at + 1);
    }
    // Whatever follows the last closer, which is nothing when the name ends in one.
    out.append(rest);
    out += close;
  }

  // Joins the parts with dots. Each part keeps its own quoting, so a plain and a quoted part can
  // be mixed, as in a."b c".
  void object_name(const ObjectName& name) {
    for (size_t i = 0; i < name.parts.size(); ++i) {
      if (i) out += '.';
      ident(name.parts[i]);
    }
  }

  // Writes a literal in the form its kind calls for. The kind picks prefix and delimiter, while
  // flags on the value decide whether the body still has to be escaped.
  void value(const Value& v) {
    // Shared by the kinds that differ only in prefix and delimiter. It reads the body and the
    // flags from v, so callers pass nothing else.
    auto quoted = [&](std::string_view prefix, char quote) {
      out += prefix;
      out += quote;
      // A rendered body already holds its escapes and is copied unchanged. Escaping it again would
      // turn an existing pair of quotes into four.
      if (v.text_is_rendered) {
        out += v.text;
      } else {
        append_escaped(out, v.text, quote, v.backslash_escapes);
      }
      out += quote;
    };
    switch (v.kind) {
      // The number is copied from its stored text and never converted, so digits, exponent and
      // trailing zeros come out as they were stored.
      case ValueKind::Number: out += v.text; return;
      case ValueKind::SingleQuotedString: quoted("", '\''); return;
      case ValueKind::DoubleQuotedString: quoted("", '"'); return;
      case ValueKind::NationalString: quoted("N", '\''); return;
      case ValueKind::HexString: quoted("X", '\''); return;
      case ValueKind::UnicodeString: quoted("U&", '\''); return;
      case ValueKind::SingleQuotedByteString: quoted("B", '\''); return;
      case ValueKind::DoubleQuotedByteString: quoted("B", '"'); return;
      // Backslash escaping is forced here whatever v.backslash_escapes says, because the E prefix
      // itself makes the reader interpret backslashes.
      case ValueKind::EscapedString: {
        out += "E'";
        if (v.text_is_rendered) {
          out += v.text;
        } else {
          append_escaped(out, v.text, '\'', /*backslash=*/true);
        }
        out += '\'';
        return;
      }
      // Raw, triple-quoted and dollar-quoted bodies hold no escapes.
      case ValueKind::SingleQuotedRawString: out += "R'" + v.text + "'"; return;
      case ValueKind::DoubleQuotedRawString: out += "R\"" + v.text + "\""; return;
      case ValueKind::TripleSingleQuotedString: out += "'''" + v.text + "'''"; return;
      case ValueKind::TripleDoubleQuotedString: out += "\"\"\"" + v.text + "\"\"\""; return;
      // The tag is repeated on both sides: the tag q gives $q$body$q$, and with no tag the body
      // stands between two $$ pairs.
      case ValueKind::DollarQuotedString:
        out += "$" + v.dollar_tag + "$" + v.text + "$" + v.dollar_tag + "$";
        return;
      // The spelling is the tree's: the parser writes true/false, a rewriter
      // may ask for TRUE/FALSE.
      case ValueKind::Boolean:
        // The comparison is exact: these four spellings are copied, and any other text prints as
        // false.
        if (v.text == "TRUE" || v.text == "FALSE" || v.text == "true" || v.text == "false") {
          out += v.text;
        } else {
          out += "false";
        }
        return;
      case ValueKind::Null: out += "NULL"; return;
      case ValueKind::Placeholder: out += v.text; return;
    }
  }

  // Writes a type. Custom, array and struct types are built up here and return early; the others
  // are a keyword followed by optional suffixes in a fixed order, as in DECIMAL(10,2) or
  // TIMESTAMP(3) WITH TIME ZONE.
  void data_type(const DataType& t) {
    switch (t.kind) {
      case DataTypeKind::Custom:
        object_name(t.custom_name);
        // The parentheses appear only if there are modifiers, and each modifier is copied as
        // stored text.
        if (!t.custom_modifiers.empty()) {
          out += '(';
          for (size_t i = 0; i < t.custom_modifiers.size(); ++i) {
            if (i) out += ", ";
            out += t.custom_modifiers[i];
          }
          out += ')';
        }
        return;
      case DataTypeKind::Array:
        // In the bracket style the element type comes first and the brackets follow, so recursion
        // handles nesting: an array of an array of INT prints as INT[][]. The other styles wrap
        // the element, as in ARRAY<INT>.
        if (t.array_style == ArrayStyle::SquareBrackets) {
          if (!t.elements.empty()) data_type(t.elements[0]);
          out += "[]";
        } else {
          out += t.array_style == ArrayStyle::Parentheses ? "ARRAY(" : "ARRAY<";
          if (!t.elements.empty()) data_type(t.elements[0]);
          out += t.array_style == ArrayStyle::Parentheses ? ")" : ">";
        }
        return;
      case DataTypeKind::Struct:
        out += "STRUCT<";
        for (size_t i = 0; i < t.fields.size(); ++i) {
          if (i) out += ", ";
          // Struct fields may be unnamed, so STRUCT<a INT, TEXT> is a possible result. Field types
          // go through this same method and can be structs or arrays themselves.
          if (t.fields[i].name) {
            ident(*t.fields[i].name);
            out += ' ';
          }
          data_type(t.fields[i].type);
        }
        out += '>';
        return;
      default:
        break;
    }
    out += data_type_name(t.kind);
    // MAX takes the place of a number, so a precision is not looked at when it is set. A scale
    // counts only together with a precision: 10 and 2 give (10,2), 10 alone gives (10).
    if (t.max_length) {
      out += "(MAX)";
    } else if (t.precision) {
      out += '(';
      out += std::to_string(*t.precision);
      if (t.scale) {
        out += ',';
        out += std::to_string(*t.scale);
      }
      out += ')';
    }
    // The suffixes come after the parentheses, so an unsigned INT of precision 11 reads INT(11)
    // UNSIGNED. A timezone setting other than the two below adds nothing.
    if (t.is_unsigned) out += " UNSIGNED";
    if (t.timezone == TimezoneInfo::WithTimeZone) out += " WITH TIME ZONE";
    if (t.timezone == TimezoneInfo::WithoutTimeZone) out += " WITHOUT TIME ZONE";
  }

  // Calls each for every item and puts the separator before all but the first, so an empty list
  // prints nothing and no separator trails. The callback appends to the buffer itself; its return
  // value is ignored.
  template <typename T, typename F>
  void list(const std::vector<T>& items, F&& each, std::string_view sep = ", ") {
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) out += sep;
      each(items[i]);
    }
  }

  void exprs(const std::vector<Expr>& items) {
    list(items, [&](const Expr& e) { expr(e); });
  }

  // Direction and null placement are optional values. When one is absent nothing is written, which
  // keeps an unstated direction apart from an explicit ASC.
  void order_by(const OrderByExpr& ob) {
    expr(ob.expr);
    if (ob.asc) out += *ob.asc ? " ASC" : " DESC";
    if (ob.nulls_first) out += *ob.nulls_first ? " NULLS FIRST" : " NULLS LAST";
  }

  void order_by_list(const std::vector<OrderByExpr>& items) {
    list(items, [&](const OrderByExpr& ob) { order_by(ob); });
  }

  // Writes one end of a window frame. A bound without an offset is unbounded, so Preceding gives 3
  // PRECEDING with an offset of 3 and UNBOUNDED PRECEDING without one.
  void frame_bound(const WindowFrameBound& b) {
    if (b.kind == WindowFrameBound::Kind::CurrentRow) {
      out += "CURRENT ROW";
      return;
    }
    if (b.offset) {
      expr(**b.offset);
    } else {
      out += "UNBOUNDED";
    }
    out += b.kind == WindowFrameBound::Kind::Preceding ? " PRECEDING" : " FOLLOWING";
  }

  // Writes the inside of a window definition without its parentheses. Callers that need them add
  // them: the OVER clause in function and the WINDOW clause in select.
  void window_spec(const WindowSpec& w) {
    bool space = false;
    // Call this before each part that is present. The first call only sets the flag and later
    // calls write a blank, so parts are separated properly whichever of them are missing.
    auto sep = [&] {
      if (space) out += ' ';
      space = true;
    };
    if (w.window_name) {
      sep();
      ident(*w.window_name);
    }
    if (!w.partition_by.empty()) {
      sep();
      out += "PARTITION BY ";
      exprs(w.partition_by);
    }
    if (!w.order_by.empty()) {
      sep();
      out += "ORDER BY ";
      order_by_list(w.order_by);
    }
    if (w.frame) {
      sep();
      const WindowFrame& f = *w.frame;
      out += f.units == WindowFrameUnits::Rows    ? "ROWS "
             : f.units == WindowFrameUnits::Range ? "RANGE "
                                                  : "GROUPS ";
      // With no end bound the short form is used, as in ROWS UNBOUNDED PRECEDING, and not filled
      // out to a BETWEEN with an implied end.
      if (f.end) {
        out += "BETWEEN ";
        frame_bound(f.start);
        out += " AND ";
        frame_bound(*f.end);
      } else {
        frame_bound(f.start);
      }
    }
  }

  // Writes one call argument: an optional name with its operator, then an expression, a bare star
  // or a qualified star such as t.*. Table functions in table_factor use it too.
  void function_arg(const FunctionArg& a) {
    if (a.name) {
      ident(*a.name);
      out += a.op == FunctionArgOperator::RightArrow ? " => "
             : a.op == FunctionArgOperator::Equals   ? " = "
                                                     : " : ";
    }
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          // T is the alternative's plain type, since decay_t strips const and the reference;
          // without that none of these comparisons would match.
          if constexpr (std::is_same_v<T, Box<Expr>>) {
            expr(*n);
          } else if constexpr (std::is_same_v<T, Wildcard>) {
            out += '*';
          } else {
            // This branch takes every alternative not tested above, so a new one without a
            // qualifier member would fail to compile here.
            object_name(n.qualifier);
            out += ".*";
          }
        },
        a.value.node);
  }

  // Writes a call with its trailing clauses in a fixed order: arguments, WITHIN GROUP, FILTER,
  // null treatment, OVER. Each clause is left out when the node does not have it.
  void function(const Function& f) {
    object_name(f.name);
    switch (f.args.kind) {
      // No argument list at all prints the bare name, as for CURRENT_DATE. An empty list is a
      // different case and prints the name followed by ().
      case FunctionArguments::Kind::None:
        break;
      case FunctionArguments::Kind::Subquery:
        out += '(';
        // query writes no parentheses of its own, so the pair around it here is the only one.
        if (f.args.subquery) query(**f.args.subquery);
        out += ')';
        break;
      case FunctionArguments::Kind::List: {
        const FunctionArgumentList& l = f.args.list;
        out += '(';
        // Inside the parentheses the order is quantifier, arguments, null treatment, ORDER BY,
        // LIMIT, as in f(DISTINCT a ORDER BY b LIMIT 2).
        if (l.duplicate_treatment) {
          out += *l.duplicate_treatment == DuplicateTreatment::Distinct ? "DISTINCT " : "ALL ";
        }
        list(l.args, [&](const FunctionArg& a) { function_arg(a); });
        // Null treatment has two possible places, here inside the parentheses and after them
        // further down. They are separate fields of the tree, so the chosen position survives
        // printing.
        if (l.null_treatment) {
          out += *l.null_treatment == NullTreatment::IgnoreNulls ? " IGNORE NULLS"
                                                                 : " RESPECT NULLS";
        }
        if (!l.order_by.empty()) {
          out += " ORDER BY ";
          order_by_list(l.order_by);
        }
        if (l.limit) {
          out += " LIMIT ";
          expr(**l.limit);
        }
        out += ')';
        break;
      }
    }
    if (!f.within_group.empty()) {
      out += " WITHIN GROUP (ORDER BY ";
      order_by_list(f.within_group);
      out += ')';
    }
    if (f.filter) {
      out += " FILTER (WHERE ";
      expr(**f.filter);
      out += ')';
    }
    if (f.null_treatment) {
      out += *f.null_treatment == NullTreatment::IgnoreNulls ? " IGNORE NULLS" : " RESPECT NULLS";
    }
    if (f.over) {
      out += " OVER ";
      // A window given by name prints without parentheses, as OVER w. A specification that merely
      // starts from a named window goes the other way and prints as OVER (w), so the two forms
      // stay distinct.
      if (const auto* name = std::get_if<Ident>(&f.over->node)) {
        ident(*name);
      } else {
        out += '(';
        window_spec(std::get<WindowSpec>(f.over->node));
        out += ')';
      }
    }
  }

  // Writes the parenthesized list behind GROUPING SETS, CUBE and ROLLUP. For the sets {a} and {b,
  // c} the result is ((a), (b, c)) when always_paren is true and (a, (b, c)) when it is false. An
  // empty set prints as () in both cases, since only a set of exactly one item can lose its
  // parentheses.
  void grouping_sets(const std::vector<std::vector<Expr>>& sets, bool always_paren) {
    out += '(';
    list(sets, [&](const std::vector<Expr>& set) {
      if (set.size() == 1 && !always_paren) {
        expr(set[0]);
      } else {
        out += '(';
        exprs(set);
        out += ')';
      }
    });
    out += ')';
  }

  // Overload resolution picks the expr_node for the alternative the node holds, so a new kind of
  // expression needs an overload below.
  void expr(const Expr& e) {
    std::visit([&](const auto& n) { expr_node(n); }, e.node);
  }

  // Unwraps an alternative kept in a Box and passes the contained node to its own overload, so
  // those overloads need not know how the variant stores it.
  template <typename T>
  void expr_node(const Box<T>& n) { expr_node(*n); }
  void expr_node(const Identifier& n) { ident(n.ident); }
  void expr_node(const CompoundIdentifier& n) {
    list(n.parts, [&](const Ident& i) { ident(i); }, ".");
  }
  void expr_node(const Literal& n) { value(n.value); }
  void expr_node(const TypedString& n) {
    data_type(n.type);
    out += ' ';
    value(n.value);
  }
  // Adds no parentheses, whatever the operands are. Grouping rests on Nested nodes: a product
  // whose left side is a plain sum of a and b prints a + b * c, and only a Nested around that sum
  // gives (a + b) * c. Code that builds or rewrites trees has to insert them.
  void expr_node(const BinaryOp& n) {
    expr(*n.left);
    out += ' ';
    out += binary_operator_text(n.op);
    out += ' ';
    expr(*n.right);
  }
  void expr_node(const UnaryOp& n) {
    switch (n.op) {
      case UnaryOperator::Plus: out += '+'; break;
      case UnaryOperator::Minus: out += '-'; break;
      case UnaryOperator::Not: out += "NOT "; break;
      case UnaryOperator::BitwiseNot: out += '~'; break;
    }
    // Remembers where the operand begins, so that its first character can be checked once it is
    // written, whatever kind of node produced it.
    size_t operand_at = out.size();
    expr(*n.expr);
    // "- -1" must not become "--1", which starts a comment, nor "~ ~a" the
    // operator "~~".
    if (operand_at < out.size() &&
        ((n.op == UnaryOperator::Minus && out[operand_at] == '-') ||
         (n.op == UnaryOperator::BitwiseNot && out[operand_at] == '~'))) {
      // For a minus over the literal -1 the buffer holds --1 with operand_at at the second dash,
      // and the insert makes it - -1.
      out.insert(operand_at, 1, ' ');
    }
  }
  // Parentheses are a node of their own, and this is how explicit grouping gets back into the
  // text.
  void expr_node(const Nested& n) {
    out += '(';
    expr(*n.expr);
    out += ')';
  }
  void expr_node(const IsCheck& n) {
    expr(*n.expr);
    out += n.negated ? " IS NOT " : " IS ";
    switch (n.test) {
      case IsTest::Null: out += "NULL"; break;
      case IsTest::True: out += "TRUE"; break;
      case IsTest::False: out += "FALSE"; break;
      case IsTest::Unknown: out += "UNKNOWN"; break;
    }
  }
  void expr_node(const IsDistinctFrom& n) {
    expr(*n.left);
    out += n.negated ? " IS NOT DISTINCT FROM " : " IS DISTINCT FROM ";
    expr(*n.right);
  }
  void expr_node(const InList& n) {
    expr(*n.expr);
    out += n.negated ? " NOT IN (" : " IN (";
    exprs(n.list);
    out += ')';
  }
  // The node holds a query and not an expression, so the parentheses are written here. A Subquery
  // expression would bring its own.
  void expr_node(const InSubquery& n) {
    expr(*n.expr);
    out += n.negated ? " NOT IN (" : " IN (";
    query(*n.subquery);
    out += ')';
  }
  void expr_node(const InUnnest& n) {
    expr(*n.expr);
    out += n.negated ? " NOT IN UNNEST(" : " IN UNNEST(";
    expr(*n.array);
    out += ')';
  }
  void expr_node(const Between& n) {
    expr(*n.expr);
    out += n.negated ? " NOT BETWEEN " : " BETWEEN ";
    expr(*n.low);
    out += " AND ";
    expr(*n.high);
  }
  // NOT is written without a trailing blank because each operator text below starts with one,
  // giving a NOT LIKE b.
  void expr_node(const Like& n) {
    expr(*n.expr);
    if (n.negated) out += " NOT";
    switch (n.kind) {
      case LikeKind::Like: out += " LIKE "; break;
      case LikeKind::ILike: out += " ILIKE "; break;
      case LikeKind::SimilarTo: out += " SIMILAR TO "; break;
      case LikeKind::RLike: out += " RLIKE "; break;
      case LikeKind::Regexp: out += " REGEXP "; break;
    }
    // Only the keyword is added. If the pattern is a list, its parentheses come from the pattern
    // expression itself.
    if (n.any) out += "ANY ";
    expr(*n.pattern);
    if (n.escape) {
      out += " ESCAPE ";
      value(*n.escape);
    }
  }
  // The operand of the :: form is written bare, so a compound operand needs a Nested node to be
  // cast as a whole: a + b::INT casts only b.
  void expr_node(const Cast& n) {
    if (n.kind == CastKind::DoubleColon) {
      expr(*n.expr);
      out += "::";
      data_type(n.type);
      // The :: form has no place for a FORMAT clause or a closing parenthesis, so it ends here.
      return;
    }
    out += n.kind == CastKind::Cast ? "CAST(" : n.kind == CastKind::TryCast ? "TRY_CAST(" : "SAFE_CAST(";
    expr(*n.expr);
    out += " AS ";
    data_type(n.type);
    if (n.format) {
      out += " FORMAT ";
      value(*n.format);
    }
    out += ')';
  }
  // Covers three argument orders: type first with optional styles, as in CONVERT(INT, x, 1); a
  // character set, as in CONVERT(x USING cs); and type last, as in CONVERT(x, INT). Styles are
  // written only in the first form.
  void expr_node(const Convert& n) {
    out += n.is_try ? "TRY_CONVERT(" : "CONVERT(";
    if (n.type_first && n.type) {
      data_type(*n.type);
      out += ", ";
      expr(*n.expr);
      for (const Expr& s : n.styles) {
        out += ", ";
        expr(s);
      }
    } else {
      expr(*n.expr);
      // A character set takes priority over a type. With neither, only the expression stands
      // between the parentheses.
      if (n.charset) {
        out += " USING ";
        object_name(*n.charset);
      } else if (n.type) {
        out += ", ";
        data_type(*n.type);
      }
    }
    out += ')';
  }
  void expr_node(const Extract& n) {
    out += "EXTRACT(";
    // The field is stored as text, not as an expression, and is copied as it stands.
    out += n.field;
    out += n.syntax == ExtractSyntax::From ? " FROM " : ", ";
    expr(*n.expr);
    out += ')';
  }
  // Writes either the comma form, SUBSTRING(s, 2, 3), or the keyword form, SUBSTRING(s FROM 2 FOR
  // 3). In the keyword form start and length are independent, so a length alone gives SUBSTRING(s
  // FOR 3).
  void expr_node(const Substring& n) {
    out += "SUBSTRING(";
    expr(*n.expr);
    if (n.comma_syntax) {
      if (n.from) {
        out += ", ";
        expr(**n.from);
      }
      if (n.length) {
        out += ", ";
        expr(**n.length);
      }
    } else {
      if (n.from) {
        out += " FROM ";
        expr(**n.from);
      }
      if (n.length) {
        out += " FOR ";
        expr(**n.length);
      }
    }
    out += ')';
  }
  // FROM is needed as soon as a side or a character to trim comes before the string: TRIM(BOTH 'x'
  // FROM s), TRIM(LEADING FROM s), but plain TRIM(s). The characters list is the separate comma
  // form, TRIM(s, 'x').
  void expr_node(const Trim& n) {
    out += "TRIM(";
    if (n.where) {
      out += *n.where == TrimWhere::Both ? "BOTH " : *n.where == TrimWhere::Leading ? "LEADING " : "TRAILING ";
    }
    if (n.what) {
      expr(**n.what);
      out += " FROM ";
    } else if (n.where) {
      out += "FROM ";
    }
    expr(*n.expr);
    if (!n.characters.empty()) {
      out += ", ";
      exprs(n.characters);
    }
    out += ')';
  }
  void expr_node(const Position& n) {
    out += "POSITION(";
    expr(*n.expr);
    out += " IN ";
    expr(*n.in);
    out += ')';
  }
  void expr_node(const Overlay& n) {
    out += "OVERLAY(";
    expr(*n.expr);
    out += " PLACING ";
    expr(*n.placing);
    out += " FROM ";
    expr(*n.from);
    if (n.length) {
      out += " FOR ";
      expr(**n.length);
    }
    out += ')';
  }
  void expr_node(const Collate& n) {
    expr(*n.expr);
    out += " COLLATE ";
    object_name(n.collation);
  }
  void expr_node(const AtTimeZone& n) {
    expr(*n.timestamp);
    out += " AT TIME ZONE ";
    expr(*n.time_zone);
  }
  void expr_node(const Function& n) { function(n); }
  // With an operand this is the form that compares it to each WHEN value; without one each WHEN
  // holds a full condition. The branches keep their tree order, which matters because the first
  // match wins.
  void expr_node(const Case& n) {
    out += "CASE";
    if (n.operand) {
      out += ' ';
      expr(**n.operand);
    }
    for (const CaseWhen& w : n.whens) {
      out += " WHEN ";
      expr(*w.condition);
      out += " THEN ";
      expr(*w.result);
    }
    if (n.else_result) {
      out += " ELSE ";
      expr(**n.else_result);
    }
    out += " END";
  }
  void expr_node(const Exists& n) {
    out += n.negated ? "NOT EXISTS (" : "EXISTS (";
    query(*n.subquery);
    out += ')';
  }
  void expr_node(const Subquery& n) {
    out += '(';
    query(*n.query);
    out += ')';
  }
  void expr_node(const AnyAll& n) {
    expr(*n.left);
    out += ' ';
    out += binary_operator_text(n.op);
    out += n.quantifier == Quantifier::Any ? " ANY" : n.quantifier == Quantifier::All ? " ALL" : " SOME";
    // A Subquery expression writes its own parentheses. Other operands, such as an array, get them
    // here, so exactly one pair is added in either case.
    if (n.right->is<Subquery>()) {
      expr(*n.right);
    } else {
      out += '(';
      expr(*n.right);
      out += ')';
    }
  }
  void expr_node(const Tuple& n) {
    out += '(';
    exprs(n.items);
    out += ')';
  }
  // The flag keeps the two spellings apart: ARRAY[1, 2] and the bare [1, 2].
  void expr_node(const Array& n) {
    out += n.named ? "ARRAY[" : "[";
    exprs(n.items);
    out += ']';
  }
  // Writes the value and then the optional unit range, as in INTERVAL '1 2' DAY(3) TO SECOND(6).
  // Each precision belongs to its own field and is skipped when that field is absent.
  void expr_node(const Interval& n) {
    out += "INTERVAL ";
    expr(*n.value);
    if (n.leading_field) {
      out += ' ';
      out += *n.leading_field;
      if (n.leading_precision) out += "(" + std::to_string(*n.leading_precision) + ")";
    }
    if (n.last_field) {
      out += " TO ";
      out += *n.last_field;
      if (n.fractional_seconds_precision) {
        out += "(" + std::to_string(*n.fractional_seconds_precision) + ")";
      }
    }
  }
  // The typed form lists its fields before the values, as in STRUCT<a INT>(1). With no fields the
  // angle brackets disappear too and STRUCT(1) is left.
  void expr_node(const StructLiteral& n) {
    out += "STRUCT";
    if (!n.fields.empty()) {
      out += '<';
      list(n.fields, [&](const StructField& f) {
        if (f.name) {
          ident(*f.name);
          out += ' ';
        }
        data_type(f.type);
      });
      out += '>';
    }
    out += '(';
    exprs(n.values);
    out += ')';
  }
  void expr_node(const Named& n) {
    expr(*n.expr);
    out += " AS ";
    ident(n.name);
  }
  // Either end of a slice may be missing, so the results range over a[1], a[1:2], a[1:], a[:2] and
  // a[:]. The upper end is read only when slice is set.
  void expr_node(const Subscript& n) {
    expr(*n.expr);
    out += '[';
    if (n.index) expr(**n.index);
    if (n.slice) {
      out += ':';
      if (n.upper) expr(**n.upper);
    }
    out += ']';
  }
  void expr_node(const FieldAccess& n) {
    expr(*n.expr);
    // `2.e1` or `2.x` would read as a number (or a number and an alias):
    // the blank keeps the dot a field access.
    if (auto* l = n.expr->as<Literal>(); l && l->value.kind == ValueKind::Number && !n.colon) out += ' ';
    out += n.colon ? ':' : '.';
    ident(n.field);
  }
  // The flag tells x -> x apart from (x) -> x. It is not derived from the number of parameters, so
  // a built tree with several of them must set it to get (x, y) -> x.
  void expr_node(const Lambda& n) {
    if (n.parenthesized) out += '(';
    list(n.params, [&](const Ident& i) { ident(i); });
    if (n.parenthesized) out += ')';
    out += " -> ";
    expr(*n.body);
  }
  void expr_node(const GroupingSets& n) {
    out += "GROUPING SETS ";
    // Grouping sets keep parentheses around single items, unlike CUBE and ROLLUP below, which pass
    // false and print ROLLUP (a, (b, c)).
    grouping_sets(n.sets, true);
  }
  void expr_node(const Cube& n) {
    out += "CUBE ";
    grouping_sets(n.sets, false);
  }
  void expr_node(const Rollup& n) {
    out += "ROLLUP ";
    grouping_sets(n.sets, false);
  }
  void expr_node(const OuterJoinMarker& n) {
    expr(*n.expr);
    out += "(+)";
  }

  // Writes nothing when there is no alias. Otherwise AS is always spelled out, and a column list
  // follows only if it has entries, as in AS t (a, b).
  void table_alias(const std::optional<TableAlias>& alias) {
    if (!alias) return;
    out += " AS ";
    ident(alias->name);
    if (!alias->columns.empty()) {
      out += " (";
      list(alias->columns, [&](const Ident& i) { ident(i); });
      out += ')';
    }
  }

  // Writes one relation of a FROM clause. Each branch places the alias itself, because the clauses
  // around it differ: table hints and WITH OFFSET follow the alias, while WITH ORDINALITY comes
  // before it.
  void table_factor(const TableFactor& f) {
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, TableFactorTable>) {
            object_name(n.name);
            // Tests whether an argument list exists, not whether it has entries, so a table
            // function without arguments still prints as f().
            if (n.args) {
              out += '(';
              list(*n.args, [&](const FunctionArg& a) { function_arg(a); });
              out += ')';
            }
            table_alias(n.alias);
            if (!n.with_hints.empty()) {
              out += " WITH (";
              exprs(n.with_hints);
              out += ')';
            }
          } else if constexpr (std::is_same_v<T, TableFactorDerived>) {
            if (n.lateral) out += "LATERAL ";
            out += '(';
            query(*n.subquery);
            out += ')';
            table_alias(n.alias);
          } else if constexpr (std::is_same_v<T, TableFactorFunction>) {
            if (n.lateral) out += "LATERAL ";
            if (n.table_keyword) {
              out += "TABLE(";
              expr(*n.expr);
              out += ')';
            } else {
              expr(*n.expr);
            }
            table_alias(n.alias);
          } else if constexpr (std::is_same_v<T, TableFactorUnnest>) {
            out += "UNNEST(";
            exprs(n.arrays);
            out += ')';
            if (n.with_ordinality) out += " WITH ORDINALITY";
            table_alias(n.alias);
            if (n.with_offset) {
              out += " WITH OFFSET";
              if (n.offset_alias) {
                out += " AS ";
                ident(*n.offset_alias);
              }
            }
          } else {
            // The remaining alternative is a join in parentheses. They keep it one relation, as in
            // a JOIN (b JOIN c ON x) ON y, where without them the joins would group from the left.
            out += '(';
            table_with_joins(*n.table_with_joins);
            out += ')';
            table_alias(n.alias);
          }
        },
        f.node);
  }

  // Writes one join without a leading blank; table_with_joins puts that in.
  void join(const Join& j) {
    // NATURAL is stored as a constraint but stands before the join keyword, so the constraint is
    // consulted here and again after the relation.
    bool natural = j.constraint.kind == JoinConstraint::Kind::Natural;
    if (natural) out += "NATURAL ";
    switch (j.kind) {
      // The optional words INNER and OUTER do not change the meaning. The flags only keep the
      // spelling, so LEFT JOIN and LEFT OUTER JOIN each print as they are in the tree.
      case JoinKind::Inner: out += j.inner_keyword ? "INNER JOIN " : "JOIN "; break;
      case JoinKind::LeftOuter: out += j.outer_keyword ? "LEFT OUTER JOIN " : "LEFT JOIN "; break;
      case JoinKind::RightOuter: out += j.outer_keyword ? "RIGHT OUTER JOIN " : "RIGHT JOIN "; break;
      case JoinKind::FullOuter: out += j.outer_keyword ? "FULL OUTER JOIN " : "FULL JOIN "; break;
      case JoinKind::Cross: out += "CROSS JOIN "; break;
      case JoinKind::LeftSemi: out += "LEFT SEMI JOIN "; break;
      case JoinKind::RightSemi: out += "RIGHT SEMI JOIN "; break;
      case JoinKind::LeftAnti: out += "LEFT ANTI JOIN "; break;
      case JoinKind::RightAnti: out += "RIGHT ANTI JOIN "; break;
      case JoinKind::CrossApply: out += "CROSS APPLY "; break;
      case JoinKind::OuterApply: out += "OUTER APPLY "; break;
    }
    table_factor(j.relation);
    switch (j.constraint.kind) {
      case JoinConstraint::Kind::On:
        out += " ON ";
        if (j.constraint.on) expr(*j.constraint.on);
        break;
      case JoinConstraint::Kind::Using:
        out += " USING (";
        list(j.constraint.using_columns, [&](const Ident& i) { ident(i); });
        out += ')';
        break;
      // NATURAL is already written and a join without a constraint needs nothing more.
      default:
        break;
    }
  }

  // Joins are appended in tree order and read from left to right, each applying to everything
  // before it; a different grouping needs a parenthesized relation.
  void table_with_joins(const TableWithJoins& t) {
    table_factor(t.relation);
    for (const Join& j : t.joins) {
      out += ' ';
      join(j);
    }
  }

  void wildcard_options(const WildcardOptions& o) {
    if (!o.exclude.empty()) {
      out += " EXCLUDE (";
      list(o.exclude, [&](const Ident& i) { ident(i); });
      out += ')';
    }
    if (!o.except.empty()) {
      out += " EXCEPT (";
      list(o.except, [&](const Ident& i) { ident(i); });
      out += ')';
    }
  }

  // Options belong to the two star forms and an alias to an expression item, so each is written
  // only in its own case.
  void select_item(const SelectItem& item) {
    switch (item.kind) {
      case SelectItem::Kind::Wildcard:
        out += '*';
        wildcard_options(item.options);
        return;
      case SelectItem::Kind::QualifiedWildcard:
        object_name(item.qualifier);
        out += ".*";
        wildcard_options(item.options);
        return;
      case SelectItem::Kind::Expr:
        if (item.expr) expr(*item.expr);
        if (item.alias) {
          out += " AS ";
          ident(*item.alias);
        }
        return;
    }
  }

  // Whether `text` has the unquoted word `upper` (any letter case) at `at`.
  static bool starts_with_word(const std::string& text, size_t at, std::string_view upper) {
    // Guards the indexing in the loop, since the projection may be shorter than the word looked
    // for.
    if (text.size() < at + upper.size()) return false;
    for (size_t i = 0; i < upper.size(); ++i) {
      // Only the text is converted to capitals, so upper has to be passed in capitals. The cast
      // matters because toupper is undefined for negative char values, which bytes above 127 may
      // be.
      if (std::toupper(static_cast<unsigned char>(text[at + i])) != upper[i]) return false;
    }
    if (text.size() == at + upper.size()) return true;
    const unsigned char next = static_cast<unsigned char>(text[at + upper.size()]);
    // The match counts only if the word ends here. ALL followed by a comma, a dot or a blank
    // matches, while ALLOWED and all_rows do not. Bytes from 0x80 up count as part of the name, so
    // a non-ASCII letter right after ALL also prevents a match.
    return !(std::isalnum(next) || next == '_' || next == '$' || next == '#' || next == '@' ||
             next >= 0x80);
  }

  // Writes the clauses in the order SQL expects them, each with its own leading blank, so an
  // absent clause leaves no trace. ORDER BY and LIMIT belong to the enclosing query and are
  // written there.
  void select(const Select& s) {
    out += "SELECT ";
    if (s.distinct) {
      out += "DISTINCT ";
      // An empty list means plain DISTINCT; with entries it becomes DISTINCT ON (a, b), followed
      // by a blank before the projection.
      if (!s.distinct->on.empty()) {
        out += "ON (";
        exprs(s.distinct->on);
        out += ") ";
      }
    }
    if (s.top) {
      out += "TOP ";
      if (s.top->quantity) {
        if (s.top->parenthesized) out += '(';
        expr(**s.top->quantity);
        if (s.top->parenthesized) out += ')';
      }
      if (s.top->percent) out += " PERCENT";
      if (s.top->with_ties) out += " WITH TIES";
      out += ' ';
    }
    // Marks where the projection starts, for the check of its first word below.
    const size_t projection_at = out.size();
    list(s.projection, [&](const SelectItem& i) { select_item(i); });
    // A first item that begins with the word ALL or DISTINCT (a column so
    // named) would read back as the quantifier; the explicit ALL keeps it
    // an item.
    if (!s.distinct && !s.top &&
        (starts_with_word(out, projection_at, "ALL") ||
         starts_with_word(out, projection_at, "DISTINCT"))) {
      // A lone column named all gives SELECT ALL all. A quoted name starts with its quote
      // character and never triggers this. After DISTINCT or TOP the check is skipped, as the
      // first item no longer directly follows SELECT.
      out.insert(projection_at, "ALL ");
    }
    if (!s.from.empty()) {
      out += " FROM ";
      list(s.from, [&](const TableWithJoins& t) { table_with_joins(t); });
    }
    if (s.selection) {
      out += " WHERE ";
      expr(*s.selection);
    }
    // GROUP BY ALL replaces the expression list, so any expressions, WITH ROLLUP and WITH CUBE are
    // not looked at when it is set.
    if (s.group_by.all) {
      out += " GROUP BY ALL";
    } else if (!s.group_by.exprs.empty()) {
      out += " GROUP BY ";
      exprs(s.group_by.exprs);
      if (s.group_by.with_rollup) out += " WITH ROLLUP";
      if (s.group_by.with_cube) out += " WITH CUBE";
    }
    if (s.having) {
      out += " HAVING ";
      expr(*s.having);
    }
    if (!s.named_windows.empty()) {
      out += " WINDOW ";
      list(s.named_windows, [&](const NamedWindow& w) {
        ident(w.name);
        out += " AS (";
        window_spec(w.spec);
        out += ')';
      });
    }
    if (s.qualify) {
      out += " QUALIFY ";
      expr(*s.qualify);
    }
  }

  // Writes the body of a query: a SELECT, a query in parentheses, a set operation or a VALUES
  // list.
  void set_expr(const SetExpr& body) {
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, Select>) {
            select(n);
          } else if constexpr (std::is_same_v<T, Box<Query>>) {
            // The parentheses keep an inner ORDER BY or LIMIT with the inner query; without them
            // it would apply to the whole set operation.
            out += '(';
            query(*n);
            out += ')';
          } else if constexpr (std::is_same_v<T, SetOperation>) {
            // Parsed trees never need these parentheses; built trees whose
            // nesting disagrees with INTERSECT binding tighter than
            // UNION/EXCEPT get them, so the text means what the tree says.
            set_operand(*n.left, set_precedence(n.op), /*right=*/false);
            switch (n.op) {
              case SetOperator::Union: out += " UNION"; break;
              case SetOperator::Except: out += " EXCEPT"; break;
              case SetOperator::Intersect: out += " INTERSECT"; break;
              case SetOperator::Minus: out += " MINUS"; break;
            }
            switch (n.quantifier) {
              case SetQuantifier::None: break;
              case SetQuantifier::All: out += " ALL"; break;
              case SetQuantifier::Distinct: out += " DISTINCT"; break;
              case SetQuantifier::ByName: out += " BY NAME"; break;
              case SetQuantifier::AllByName: out += " ALL BY NAME"; break;
            }
            out += ' ';
            set_operand(*n.right, set_precedence(n.op), /*right=*/true);
          } else {
            // Each row gets its own parentheses, as in VALUES (1, 2), (3, 4).
            out += "VALUES ";
            list(n.rows, [&](const std::vector<Expr>& row) {
              out += '(';
              exprs(row);
              out += ')';
            });
          }
        },
        body.node);
  }

  // INTERSECT binds tighter and gets 2; the other three share 1 and therefore group from the left
  // among themselves.
  static int set_precedence(SetOperator op) { return op == SetOperator::Intersect ? 2 : 1; }

  void set_operand(const SetExpr& operand, int parent, bool right) {
    const auto* op = operand.as<SetOperation>();
    // Only a nested set operation can need parentheses. On the left a UNION under INTERSECT gets
    // them, as 1 < 2, but a UNION under UNION does not, as 1 < 1 fails. On the right equal
    // precedence is enough, so a UNION (b UNION c) keeps its grouping. A parenthesized query is a
    // different node and already brings its own pair.
    bool paren = op && (right ? set_precedence(op->op) <= parent : set_precedence(op->op) < parent);
    if (paren) out += '(';
    set_expr(operand);
    if (paren) out += ')';
  }

  // Writes a whole query without outer parentheses: common table expressions, body, ORDER BY, row
  // limits. Callers that embed it, such as EXISTS or a derived table, add the parentheses.
  void query(const Query& q) {
    if (q.with) {
      out += "WITH ";
      if (q.with->recursive) out += "RECURSIVE ";
      list(q.with->ctes, [&](const Cte& c) {
        ident(c.alias.name);
        if (!c.alias.columns.empty()) {
          out += " (";
          list(c.alias.columns, [&](const Ident& i) { ident(i); });
          out += ')';
        }
        out += " AS ";
        // Three states: unset prints nothing, true prints MATERIALIZED and false prints NOT
        // MATERIALIZED, so an explicit refusal is not lost.
        if (c.materialized) out += *c.materialized ? "MATERIALIZED " : "NOT MATERIALIZED ";
        out += '(';
        query(*c.query);
        out += ')';
      });
      out += ' ';
    }
    set_expr(*q.body);
    if (!q.order_by.empty()) {
      out += " ORDER BY ";
      order_by_list(q.order_by);
    }
    // The comma form puts the offset first: a limit of 10 with an offset of 5 prints LIMIT 5, 10.
    // It needs both values, so with one missing the keyword form below is used even if the flag is
    // set.
    if (q.limit_comma && q.limit && q.offset) {
      out += " LIMIT ";
      expr(q.offset->value);
      out += ", ";
      expr(*q.limit);
    } else {
      if (q.limit) {
        out += " LIMIT ";
        expr(*q.limit);
      }
      if (q.offset) {
        out += " OFFSET ";
        expr(q.offset->value);
        // The word after the offset is optional; if the tree records neither form, the number
        // stands alone.
        if (q.offset->rows == OffsetRows::Rows) out += " ROWS";
        if (q.offset->rows == OffsetRows::Row) out += " ROW";
      }
    }
    if (q.fetch) {
      out += " FETCH FIRST ";
      // The quantity may be absent, which gives FETCH FIRST ROWS ONLY. PERCENT is written only
      // with a quantity, as in FETCH FIRST 10 PERCENT ROWS WITH TIES.
      if (q.fetch->quantity) {
        expr(*q.fetch->quantity);
        if (q.fetch->percent) out += " PERCENT";
        out += ' ';
      }
      out += q.fetch->with_ties ? "ROWS WITH TIES" : "ROWS ONLY";
    }
  }

  // Only a statement that holds a query is rebuilt from its tree. Any other statement, or a Query
  // kind with no query attached, is written from its stored text, so changes to a tree do not show
  // up there.
  void statement(const Statement& s) {
    if (s.kind == StatementKind::Query && s.query) {
      query(*s.query);
    } else {
      out += s.text;
    }
  }
};

// Runs f on a fresh Printer and returns what it wrote. No state passes from one call to the next.
// The expected size is only a hint for the buffer, and longer text still grows it.
template <typename F>
std::string print_with(F&& f, size_t expected_size = 0) {
  Printer p;
  p.out.reserve(expected_size);
  f(p);
  // The string is a member of a local object, so a plain return would copy it; the explicit move
  // hands over the buffer.
  return std::move(p.out);
}

// Statements and queries run to kilobytes: room for a typical one up front
// instead of growing through every power of two.
constexpr size_t kQueryTextReserve = 2048;

}  // namespace

std::string to_sql(const Statement& v) {
  return print_with([&](Printer& p) { p.statement(v); }, kQueryTextReserve);
}
std::string to_sql(const Query& v) { return print_with([&](Printer& p) { p.query(v); }, kQueryTextReserve); }
// From here on no size is passed, so the buffer grows as the text does.
std::string to_sql(const SetExpr& v) { return print_with([&](Printer& p) { p.set_expr(v); }); }
std::string to_sql(const Select& v) { return print_with([&](Printer& p) { p.select(v); }); }
std::string to_sql(const SelectItem& v) {
  return print_with([&](Printer& p) { p.select_item(v); });
}
std::string to_sql(const TableWithJoins& v) {
  return print_with([&](Printer& p) { p.table_with_joins(v); });
}
std::string to_sql(const TableFactor& v) {
  return print_with([&](Printer& p) { p.table_factor(v); });
}
std::string to_sql(const Join& v) { return print_with([&](Printer& p) { p.join(v); }); }
std::string to_sql(const Expr& v) { return print_with([&](Printer& p) { p.expr(v); }); }
std::string to_sql(const OrderByExpr& v) {
  return print_with([&](Printer& p) { p.order_by(v); });
}
// The result has no surrounding parentheses, as window_spec leaves those to its callers.
std::string to_sql(const WindowSpec& v) {
  return print_with([&](Printer& p) { p.window_spec(v); });
}
std::string to_sql(const DataType& v) { return print_with([&](Printer& p) { p.data_type(v); }); }
std::string to_sql(const ObjectName& v) {
  return print_with([&](Printer& p) { p.object_name(v); });
}
// This and the next overload forward to functions defined below them, so the header has to declare
// those.
std::string to_sql(const Ident& v) { return print_ident(v); }
std::string to_sql(const Value& v) { return print_value(v); }

std::string print_ident(const Ident& ident) {
  return print_with([&](Printer& p) { p.ident(ident); });
}
std::string print_value(const Value& value) {
  return print_with([&](Printer& p) { p.value(value); });
}

// Gives the enumerator's name and not its SQL spelling: Plus here, + in binary_operator_text. A
// new operator needs a line in both.
std::string_view debug_name(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::Plus: return "Plus";
    case BinaryOperator::Minus: return "Minus";
    case BinaryOperator::Multiply: return "Multiply";
    case BinaryOperator::Divide: return "Divide";
    case BinaryOperator::Modulo: return "Modulo";
    case BinaryOperator::StringConcat: return "StringConcat";
    case BinaryOperator::Gt: return "Gt";
    case BinaryOperator::Lt: return "Lt";
    case BinaryOperator::GtEq: return "GtEq";
    case BinaryOperator::LtEq: return "LtEq";
    case BinaryOperator::Spaceship: return "Spaceship";
    case BinaryOperator::Eq: return "Eq";
    case BinaryOperator::NotEq: return "NotEq";
    case BinaryOperator::And: return "And";
    case BinaryOperator::Or: return "Or";
    case BinaryOperator::Xor: return "Xor";
    case BinaryOperator::BitwiseOr: return "BitwiseOr";
    case BinaryOperator::BitwiseAnd: return "BitwiseAnd";
    case BinaryOperator::BitwiseXor: return "BitwiseXor";
    case BinaryOperator::ShiftLeft: return "ShiftLeft";
    case BinaryOperator::ShiftRight: return "ShiftRight";
    case BinaryOperator::IntegerDivide: return "IntegerDivide";
    case BinaryOperator::PGRegexMatch: return "PGRegexMatch";
    case BinaryOperator::PGRegexIMatch: return "PGRegexIMatch";
    case BinaryOperator::PGRegexNotMatch: return "PGRegexNotMatch";
    case BinaryOperator::PGRegexNotIMatch: return "PGRegexNotIMatch";
    case BinaryOperator::PGLikeMatch: return "PGLikeMatch";
    case BinaryOperator::PGILikeMatch: return "PGILikeMatch";
    case BinaryOperator::PGNotLikeMatch: return "PGNotLikeMatch";
    case BinaryOperator::PGNotILikeMatch: return "PGNotILikeMatch";
    case BinaryOperator::Arrow: return "Arrow";
    case BinaryOperator::LongArrow: return "LongArrow";
    case BinaryOperator::HashArrow: return "HashArrow";
    case BinaryOperator::HashLongArrow: return "HashLongArrow";
    case BinaryOperator::AtArrow: return "AtArrow";
    case BinaryOperator::ArrowAt: return "ArrowAt";
    case BinaryOperator::Overlaps: return "Overlaps";
  }
  return "?";
}

std::string_view debug_name(UnaryOperator op) {
  switch (op) {
    case UnaryOperator::Plus: return "Plus";
    case UnaryOperator::Minus: return "Minus";
    case UnaryOperator::Not: return "Not";
    case UnaryOperator::BitwiseNot: return "BitwiseNot";
  }
  return "?";
}

// Some of these names are not the enumerator's own: EscapedString, for one, is reported as
// EscapedStringLiteral. Code that compares these strings must use the spelling found here.
std::string_view debug_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::Number: return "Number";
    case ValueKind::SingleQuotedString: return "SingleQuotedString";
    case ValueKind::DoubleQuotedString: return "DoubleQuotedString";
    case ValueKind::TripleSingleQuotedString: return "TripleSingleQuotedString";
    case ValueKind::TripleDoubleQuotedString: return "TripleDoubleQuotedString";
    case ValueKind::DollarQuotedString: return "DollarQuotedString";
    case ValueKind::EscapedString: return "EscapedStringLiteral";
    case ValueKind::UnicodeString: return "UnicodeStringLiteral";
    case ValueKind::NationalString: return "NationalStringLiteral";
    case ValueKind::HexString: return "HexStringLiteral";
    case ValueKind::SingleQuotedByteString: return "SingleQuotedByteStringLiteral";
    case ValueKind::DoubleQuotedByteString: return "DoubleQuotedByteStringLiteral";
    case ValueKind::SingleQuotedRawString: return "SingleQuotedRawStringLiteral";
    case ValueKind::DoubleQuotedRawString: return "DoubleQuotedRawStringLiteral";
    case ValueKind::Boolean: return "Boolean";
    case ValueKind::Null: return "Null";
    case ValueKind::Placeholder: return "Placeholder";
  }
  return "?";
}

// Names the kind of an expression by using the variant's index as a position in the table, so the
// names must stand in the same order as the alternatives of Expr::Node.
std::string_view expr_kind_name(const Expr& expr) {
  static constexpr std::string_view kNames[] = {
      "Identifier", "CompoundIdentifier", "Value", "TypedString", "BinaryOp", "UnaryOp",
      "Nested", "IsCheck", "IsDistinctFrom", "InList", "InSubquery", "InUnnest", "Between",
      "Like", "Cast", "Convert", "Extract", "Substring", "Trim", "Position", "Overlay",
      "Collate", "AtTimeZone", "Function", "Case", "Exists", "Subquery", "AnyAll", "Tuple",
      "Array", "Interval", "Struct", "Named", "Subscript", "FieldAccess", "Lambda",
      "GroupingSets", "Cube", "Rollup", "OuterJoin"};
  // Catches an alternative added without a name, or a name too many. It compares counts only: two
  // names swapped would still compile and be reported for each other.
  static_assert(std::size(kNames) == std::variant_size_v<Expr::Node>);
  return kNames[expr.node.index()];
}

// Returns only the escaped body, without surrounding quotes: it's becomes it''s. Backslashes stay
// as they are, so the result suits literals in which a backslash has no special meaning.
std::string escape_single_quoted(std::string_view text) {
  std::string out;
  append_escaped(out, text, '\'', false);
  return out;
}

}  // namespace quayside::sqlparser
