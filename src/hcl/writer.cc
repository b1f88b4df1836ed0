#include "hcl/writer.h"

#include <cstdio>

namespace quayside::hcl {

namespace {

// Binding strength of an expression when it appears as an operand; higher
// binds tighter. Terms and accessors are never parenthesised.
int strength(const Expression& expr) {
  switch (expr.kind()) {
    case ExprKind::Conditional: return 0;
    case ExprKind::Binary: return precedence(expr.as<BinaryOp>()->op);
    case ExprKind::Unary: return 7;
    default: return 8;
  }
}

class Writer {
 public:
  std::string out;
  // Where the last heredoc's closing line ended. The closing marker must be
  // alone on its line, so a heredoc is followed by a line break unless it
  // ends the whole text.
  std::size_t heredoc_end = std::string::npos;

  void expr(const Expression& e) {
    std::visit([&](const auto& node) { write(node); }, e.node);
  }

 private:
  void operand(const Expression& e, int min_strength) {
    if (strength(e) < min_strength) {
      out += '(';
      expr(e);
      out += ')';
    } else {
      expr(e);
    }
  }

  void write(const NullLiteral&) { out += "null"; }
  void write(const BoolLiteral& b) { out += b.value ? "true" : "false"; }
  void write(const NumberLiteral& n) { out += n.text; }
  void write(const StringLiteral& s) { out += quote_string(s.value); }
  void write(const Variable& v) { out += v.name; }

  void write(const TemplateExpr& t) {
    bool heredoc = t.form == TemplateExpr::Form::Heredoc && heredoc_writable(t);
    if (!heredoc) {
      out += '"';
      elements(t.elements, /*quoted=*/true);
      out += '"';
      return;
    }
    // Always `<<`: the content is already decoded, and `<<-` would strip
    // its indentation a second time when read.
    out += "<<";
    out += t.heredoc_marker;
    out += '\n';
    elements(t.elements, /*quoted=*/false);
    out += t.heredoc_marker;
    out += '\n';
    heredoc_end = out.size();
  }

  // A heredoc's content must end with a line break (before the marker), and
  // a literal `$` or `%` right before a sequence cannot be written in it.
  static bool heredoc_writable(const TemplateExpr& t) {
    if (t.elements.empty()) return true;
    const auto& last = t.elements.back();
    if (last.kind != TemplateElement::Kind::Literal || last.text.empty() || last.text.back() != '\n') return false;
    return no_ambiguous_sigil(t.elements);
  }

  static bool no_ambiguous_sigil(const std::vector<TemplateElement>& elements) {
    for (std::size_t i = 0; i < elements.size(); ++i) {
      const auto& e = elements[i];
      if (e.kind == TemplateElement::Kind::Literal) {
        bool before_sequence = i + 1 < elements.size();
        if (before_sequence && !e.text.empty() && (e.text.back() == '$' || e.text.back() == '%')) return false;
      } else if (!no_ambiguous_sigil(e.body) || !no_ambiguous_sigil(e.else_body)) {
        return false;
      } else if (e.kind != TemplateElement::Kind::Interpolation && !e.body.empty()) {
        // the body's last literal is followed by %{else}/%{endif}/%{endfor}
        const auto& tail = e.body.back();
        if (tail.kind == TemplateElement::Kind::Literal && !tail.text.empty() &&
            (tail.text.back() == '$' || tail.text.back() == '%')) {
          return false;
        }
      }
    }
    return true;
  }

  void literal(const std::string& text, bool quoted, bool before_sequence) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      bool opens = i + 1 < text.size() && text[i + 1] == '{';
      if ((c == '$' || c == '%') && opens) {
        out += c;
        out += c;
        continue;
      }
      bool last = i + 1 == text.size();
      if (!quoted) {
        out += c;
        continue;
      }
      if (last && before_sequence && (c == '$' || c == '%')) {
        out += c == '$' ? "\\u0024" : "\\u0025";
        continue;
      }
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += buffer;
          } else {
            out += c;
          }
      }
    }
  }

  void open_sequence(char sigil, StripMarkers strip) {
    out += sigil;
    out += '{';
    if (strip.left) out += '~';
  }
  void close_sequence(StripMarkers strip) {
    if (strip.right) out += '~';
    out += '}';
  }

  // `nested`: the list is a directive body, so a closing directive follows it.
  void elements(const std::vector<TemplateElement>& list, bool quoted, bool nested = false) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& e = list[i];
      switch (e.kind) {
        case TemplateElement::Kind::Literal:
          literal(e.text, quoted, nested || i + 1 < list.size());
          break;
        case TemplateElement::Kind::Interpolation:
          open_sequence('$', e.strip);
          expr(*e.expr);
          close_sequence(e.strip);
          break;
        case TemplateElement::Kind::If:
          open_sequence('%', e.strip);
          out += "if ";
          expr(*e.expr);
          close_sequence(e.strip);
          elements(e.body, quoted, true);
          if (e.has_else) {
            open_sequence('%', e.else_strip);
            out += "else";
            close_sequence(e.else_strip);
            elements(e.else_body, quoted, true);
          }
          open_sequence('%', e.end_strip);
          out += "endif";
          close_sequence(e.end_strip);
          break;
        case TemplateElement::Kind::For:
          open_sequence('%', e.strip);
          out += "for ";
          if (!e.key_var.empty()) out += e.key_var + ", ";
          out += e.value_var + " in ";
          expr(*e.expr);
          close_sequence(e.strip);
          elements(e.body, quoted, true);
          open_sequence('%', e.end_strip);
          out += "endfor";
          close_sequence(e.end_strip);
          break;
      }
    }
  }

  void write(const TupleExpr& t) {
    out += '[';
    for (std::size_t i = 0; i < t.elements.size(); ++i) {
      if (i > 0) out += ", ";
      expr(*t.elements[i]);
    }
    out += ']';
  }

  void write(const ObjectExpr& o) {
    out += '{';
    for (std::size_t i = 0; i < o.items.size(); ++i) {
      // After a heredoc's closing line the line break already separates
      // the items (a comma there would start the next line).
      if (i > 0 && heredoc_end != out.size()) out += ", ";
      const Expression& key = *o.items[i].key;
      // Written as it is: every key expression reads back as itself bare
      // (a conditional's ':' is taken before the item's), and parentheses
      // of our own would change the tree and add a nesting level per key.
      expr(key);
      out += " = ";
      expr(*o.items[i].value);
    }
    out += '}';
  }

  void write(const FunctionCall& f) {
    out += f.name;
    out += '(';
    for (std::size_t i = 0; i < f.args.size(); ++i) {
      if (i > 0) out += ", ";
      expr(*f.args[i]);
    }
    if (f.expand_final) out += "...";
    out += ')';
  }

  void write(const Conditional& c) {
    operand(*c.condition, 1);
    out += " ? ";
    expr(*c.true_result);
    out += " : ";
    expr(*c.false_result);
  }

  void write(const ForExpr& f) {
    out += f.object ? "{for " : "[for ";
    if (!f.key_var.empty()) out += f.key_var + ", ";
    out += f.value_var + " in ";
    expr(*f.collection);
    out += " : ";
    if (f.object) {
      expr(*f.key);
      out += " => ";
    }
    expr(*f.value);
    if (f.grouping) out += "...";
    if (f.condition) {
      out += " if ";
      expr(*f.condition);
    }
    out += f.object ? '}' : ']';
  }

  void write(const Access& a) {
    operand(*a.source, 8);
    // `0.1` would read as one number: the blank keeps the dot an access.
    if (a.source->kind() == ExprKind::Number && !a.accessors.empty() &&
        (a.accessors.front().kind == Accessor::Kind::GetAttr || a.accessors.front().kind == Accessor::Kind::LegacyIndex ||
         a.accessors.front().kind == Accessor::Kind::AttrSplat)) {
      out += ' ';
    }
    for (const auto& step : a.accessors) {
      switch (step.kind) {
        case Accessor::Kind::GetAttr: out += '.' + step.name; break;
        case Accessor::Kind::Index:
          out += '[';
          expr(*step.index);
          out += ']';
          break;
        case Accessor::Kind::LegacyIndex: out += '.' + std::to_string(step.legacy_index); break;
        case Accessor::Kind::AttrSplat: out += ".*"; break;
        case Accessor::Kind::FullSplat: out += "[*]"; break;
      }
    }
  }

  void write(const UnaryOp& u) {
    out += u.op == UnaryOperator::Negate ? '-' : '!';
    operand(*u.operand, 7);
  }

  void write(const BinaryOp& b) {
    int p = precedence(b.op);
    operand(*b.lhs, p);
    out += ' ';
    out += operator_text(b.op);
    out += ' ';
    operand(*b.rhs, p + 1);
  }

  void write(const Parens& p) {
    out += '(';
    expr(*p.inner);
    out += ')';
  }
};

}  // namespace

std::string to_hcl(const Expression& expr) {
  Writer writer;
  writer.expr(expr);
  if (writer.heredoc_end == writer.out.size()) writer.out.pop_back();
  return std::move(writer.out);
}

std::string quote_string(std::string_view value) {
  TemplateExpr templ;
  TemplateElement element;
  element.text = std::string(value);
  templ.elements.push_back(std::move(element));
  Expression expr;
  expr.node = std::move(templ);
  // Written as a one-literal quoted template: the same escaping rules.
  Writer writer;
  writer.expr(expr);
  return writer.out;
}

}  // namespace quayside::hcl
