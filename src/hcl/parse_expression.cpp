// Parsing expressions: operators, terms, function calls, collections and for expressions.

#include <fmt/core.h>

#include "hcl/parser_impl.hpp"

namespace kelvane::hcl::detail {

namespace {

// A binary operator: its operation and its precedence level, from 0 (`||`, binding loosest)
// to 5 (`*` `/` `%`).
struct BinaryOperator {
  Operation op;
  // Compared with min_level in ParseBinaryOps. A right operand is parsed at level + 1, so after
  // `*` that is 6, which no operator here reaches.
  int level;
};

std::optional<BinaryOperator> BinaryOperatorOf(TT type) {
  switch (type) {
    case TT::kOr:
      return BinaryOperator{Operation::kLogicalOr, 0};
    case TT::kAnd:
      return BinaryOperator{Operation::kLogicalAnd, 1};
    // Equality binds looser than ordering, so `a < b == c` groups as `(a < b) == c`.
    case TT::kEqualOp:
      return BinaryOperator{Operation::kEqual, 2};
    case TT::kNotEqual:
      return BinaryOperator{Operation::kNotEqual, 2};
    case TT::kGreaterThan:
      return BinaryOperator{Operation::kGreaterThan, 3};
    case TT::kGreaterThanEq:
      return BinaryOperator{Operation::kGreaterThanOrEqual, 3};
    case TT::kLessThan:
      return BinaryOperator{Operation::kLessThan, 3};
    case TT::kLessThanEq:
      return BinaryOperator{Operation::kLessThanOrEqual, 3};
    case TT::kPlus:
      return BinaryOperator{Operation::kAdd, 4};
    case TT::kMinus:
      return BinaryOperator{Operation::kSubtract, 4};
    case TT::kStar:
      return BinaryOperator{Operation::kMultiply, 5};
    case TT::kSlash:
      return BinaryOperator{Operation::kDivide, 5};
    case TT::kPercent:
      return BinaryOperator{Operation::kModulo, 5};
    default:
      return std::nullopt;
  }
}

// True when `text` is digits with an optional fraction and an optional exponent (a number
// token may also be a malformed run such as `1.2.3`).
bool IsDecimalLiteral(std::string_view text) {
  std::size_t i = 0;
  // Moves the shared index past a run of digits and tells whether there was at least one, so `1.`
  // and `1e+` both fail.
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > from;
  };
  if (!digits()) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  // Leftover characters make the token malformed: `1.2.3` stops at index 3 of 5.
  return i == text.size();
}

}  // namespace

// Entry point for a full expression, also used for arguments, bracketed parts and the results of a
// conditional. When Enter refuses, Leave is not called, and a placeholder is returned so that
// callers still have a node to work with.
ExprPtr Parser::ParseExpression() {
  if (!Enter(NextRange())) return nodes_.Placeholder(PrevRange());
  ExprPtr e = ParseTernaryConditional();
  Leave();
  return e;
}

// Parses a condition and, if `?` follows, its two results. If a result fails or the colon is
// missing, the condition alone is returned. Both results go through ParseExpression, so
// conditionals group to the right: `a ? b : c ? d : e` reads as `a ? b : (c ? d : e)`.
ExprPtr Parser::ParseTernaryConditional() {
  const Range start_range = NextRange();
  std::size_t mark = Mark();
  ExprPtr cond = ParseBinaryOps(0);
  if (recovery_ && ErrorsSince(mark)) return cond;
  if (PeekType() != TT::kQuestion) return cond;
  Skip();
  mark = Mark();
  ExprPtr true_result = ParseExpression();
  if (recovery_ && ErrorsSince(mark)) return cond;
  const Token colon = Peek();
  if (colon.type != TT::kColon) {
    Error("Missing false expression in conditional",
          "The conditional operator (...?...:...) requires a false expression, delimited by a "
          "colon.",
          colon.range, RangeBetween(start_range, colon.range));
    return cond;
  }
  Skip();
  mark = Mark();
  ExprPtr false_result = ParseExpression();
  if (recovery_ && ErrorsSince(mark)) return cond;
  const SourceRange range = RangeBetween(Span(start_range), false_result->span());
  return nodes_.Make<ConditionalExpr>(std::move(cond), std::move(true_result),
                                      std::move(false_result), range);
}

// Precedence climbing: takes operators of at least min_level and leaves looser ones unread for the
// caller. For `1 + 2 * 3 - 4`, the call at level 0 reads 1 and `+`, then asks for a right operand
// at level 5. That call takes `2 * 3` and stops at `-`, which has level 4. The outer loop then
// subtracts 4, giving `(1 + (2 * 3)) - 4`.
ExprPtr Parser::ParseBinaryOps(int min_level) {
  ChainScope links(*this);
  std::size_t mark = Mark();
  ExprPtr lhs = ParseExpressionWithTraversals();
  if (recovery_ && ErrorsSince(mark)) return lhs;
  for (;;) {
    const std::optional<BinaryOperator> op = BinaryOperatorOf(PeekType());
    if (!op || op->level < min_level) return lhs;
    Skip();
    mark = Mark();
    // One level higher keeps equal operators out of the right operand, so `a - b - c` becomes `(a
    // - b) - c`.
    ExprPtr rhs = ParseBinaryOps(op->level + 1);
    if (recovery_ && ErrorsSince(mark)) return lhs;
    // Must be computed before both operands are moved into the new node.
    const SourceRange range = RangeBetween(lhs->span(), rhs->span());
    lhs = nodes_.Make<BinaryOpExpr>(op->op, std::move(lhs), std::move(rhs), range);
    // Each turn makes the tree one level deeper without a deeper call, so Enter does not see this
    // growth. Link is told of each new operator and can end the chain.
    if (!Link(range)) return lhs;
  }
}

ExprPtr Parser::ParseExpressionWithTraversals() {
  ExprPtr term = ParseExpressionTerm();
  // Null is not a failure here: it means a plain name, whose token is in root_token_. That token
  // has to be used before another term is parsed, since the next plain name overwrites it.
  if (term) {
    // Most terms have no traversal after them: then no chain is needed.
    const TT next = PeekType();
    if (next != TT::kDot && next != TT::kOBrack) return term;
    return ParseExpressionTraversals(TraversalChain(*this, std::move(term)));
  }
  // A plain name: it starts a scope traversal.
  const Token root = Expand(root_token_);
  return ParseExpressionTraversals(TraversalChain(*this, root.bytes, root.range));
}

Value Parser::NumberValue(const Token& tok) {
  if (std::optional<Number> n = Number::Parse(tok.bytes)) return Value::FromNumber(std::move(*n));
  return MalformedNumberValue(tok);
}

// Handles text that Number::Parse rejected. `1.e5` is retried as `1e5`; what still fails is
// reported as out of range or as bad syntax, with IsDecimalLiteral telling the two apart. The
// token is already consumed, so returning an unknown value lets parsing go on.
[[gnu::noinline]] Value Parser::MalformedNumberValue(const Token& tok) {
  // A dot right before the exponent (`1.e5`) is a number without a fraction.
  if (const std::size_t dot = tok.bytes.find('.');
      dot != std::string_view::npos && dot + 1 < tok.bytes.size() &&
      (tok.bytes[dot + 1] == 'e' || tok.bytes[dot + 1] == 'E')) {
    std::string text(tok.bytes);
    text.erase(dot, 1);
    if (std::optional<Number> n = Number::Parse(text)) return Value::FromNumber(std::move(*n));
  }
  if (IsDecimalLiteral(tok.bytes)) {
    // Well formed, but with an exponent beyond what a Number holds: not a syntax error, so it
    // is reported after the syntax errors.
    limit_diags_.AddError(
        "Invalid number literal",
        "Failed to recognize the value of this number literal: its exponent is out of range.",
        tok.range);
  } else {
    Error("Invalid number literal", "Failed to recognize the value of this number literal.",
          tok.range);
  }
  return Value::Unknown();
}

ExprPtr Parser::ParseExpressionTerm() {
  const Token start = Peek();
  if (!Enter(start.range)) return nodes_.Placeholder(start.range);
  ExprPtr term = ParseTermInner(start);
  Leave();
  return term;
}

// `start` has only been peeked at: the methods called here read their own opening token, while
// numbers and names are skipped in place. Null is returned for a plain name only.
ExprPtr Parser::ParseTermInner(const Token& start) {
  switch (start.type) {
    case TT::kOParen:
      return ParseParentheses();
    case TT::kNumberLit: {
      Skip();
      return nodes_.Literal(NumberValue(start), start.range);
    }
    case TT::kIdent: {
      Skip();
      // The call test comes before the keyword tests, so `true(` starts a function call, and
      // `true` is a literal only when no parenthesis follows.
      if (PeekType() == TT::kOParen) return FinishFunctionCall(start);
      if (start.bytes == "true") return nodes_.Literal(Value::Bool(true), start.range);
      if (start.bytes == "false") return nodes_.Literal(Value::Bool(false), start.range);
      if (start.bytes == "null") return nodes_.Literal(Value::Null(), start.range);
      root_token_ = LastRead();
      return nullptr;  // the caller starts a traversal at this name
    }
    case TT::kOQuote:
    case TT::kOHeredoc:
      return ParseTemplate();
    case TT::kMinus:
    case TT::kBang:
      return ParseUnary();
    case TT::kOBrack:
      return ParseTupleCons();
    case TT::kOBrace:
      return ParseObjectCons();
    default:
      if (!recovery_) {
        if (start.type == TT::kEOF) {
          Error("Missing expression",
                "Expected the start of an expression, but found the end of the file.", start.range);
        } else {
          Error("Invalid expression",
                "Expected the start of an expression, but found an invalid expression token.",
                start.range);
        }
      }
      // The bad token stays unread, and recovery_ tells the callers to skip ahead to their own
      // closing token. It is set even when the message was held back.
      recovery_ = true;
      return nodes_.Placeholder(start.range);
  }
}

// The operand may itself begin with an operator, so `!!a` nests two nodes. A minus before a number
// is not part of the literal: `-5` becomes kNegate applied to 5.
ExprPtr Parser::ParseUnary() {
  const Token op = Read();
  // The operand takes its traversals but no binary operators: -a.b + c is (-a.b) + c.
  if (!Enter(op.range)) return nodes_.Placeholder(op.range);
  ExprPtr operand = ParseExpressionWithTraversals();
  Leave();
  const SourceRange range = RangeBetween(Span(op.range), operand->span());
  return nodes_.Make<UnaryOpExpr>(
      op.type == TT::kMinus ? Operation::kNegate : Operation::kLogicalNot, std::move(operand),
      range, op.range);
}

// Newlines are ignored between the parentheses. The closing one is read before PopNewlines, so a
// line break in front of it is still ignored, while one after it is judged by the outer setting.
ExprPtr Parser::ParseParentheses() {
  const Token open = Read();
  PushNewlines(false);
  const std::size_t mark = Mark();
  ExprPtr expr = ParseExpression();
  // Unlike most checks of this kind, this one does not ask for recovery_: an error in the inner
  // expression is enough to skip to the closing parenthesis and return that expression without its
  // ParenthesesExpr wrapper.
  if (ErrorsSince(mark)) {
    Recover(TT::kCParen);
    PopNewlines();
    return expr;
  }
  const Token close = Peek();
  if (close.type != TT::kCParen) {
    Error("Unbalanced parentheses", "Expected a closing parenthesis to terminate the expression.",
          close.range, RangeBetween(open.range, close.range));
    recovery_ = true;
  }
  const Token cparen = Read();
  PopNewlines();
  return nodes_.Make<ParenthesesExpr>(std::move(expr), RangeBetween(open.range, cparen.range));
}

// Starts with the opening parenthesis unread. A call node is built however the loop ends, so the
// arguments read before an error are kept. `close` is set before each exit from the loop, because
// the node's range needs it.
ExprPtr Parser::FinishFunctionCall(const Token& name) {
  const Token open = Read();
  Scratch<ExprPtr> args(expr_pool_);
  bool expand_final = false;
  Token close;
  PushNewlines(false);
  for (;;) {
    if (PeekType() == TT::kCParen) {
      close = Read();
      break;
    }
    const std::size_t mark = Mark();
    args->push_back(ParseExpression());
    if (recovery_ && ErrorsSince(mark)) {
      close = Recover(TT::kCParen);
      break;
    }
    const Token sep = Read();
    if (sep.type == TT::kCParen) {
      close = sep;
      break;
    }
    // `...` expands the last argument, as in `f(a, b...)`, so only the closing parenthesis may
    // follow.
    if (sep.type == TT::kEllipsis) {
      expand_final = true;
      if (PeekType() != TT::kCParen) {
        if (!recovery_) {
          Error("Missing closing parenthesis",
                "An expanded function argument (with ...) must be immediately followed by "
                "closing parentheses.",
                sep.range, RangeBetween(name.range, sep.range));
        }
        close = Recover(TT::kCParen);
      } else {
        close = Read();
      }
      break;
    }
    if (sep.type != TT::kComma) {
      if (sep.type == TT::kEOF) {
        Error("Unterminated function call",
              "There is no closing parenthesis for this function call before the end of the "
              "file. This may be caused by incorrect parethesis nesting elsewhere in this file.",
              RangeBetween(name.range, open.range));
      } else {
        Error("Missing argument separator",
              "A comma is required to separate each function argument from the next.", sep.range,
              RangeBetween(name.range, sep.range));
      }
      close = Recover(TT::kCParen);
      break;
    }
    if (PeekType() == TT::kCParen) {
      close = Read();  // a trailing comma
      break;
    }
  }
  PopNewlines();
  return nodes_.MakeWithList<FunctionCallExpr>(*args, name.bytes, expand_final,
                                               RangeBetween(name.range, close.range), open.range,
                                               close.range);
}

// A leading `for` hands over to FinishForExpr, so a tuple cannot begin with a variable of that
// name. A comma after the last item is allowed because the loop tests for the bracket before each
// item: `[1, 2,]` has two.
ExprPtr Parser::ParseTupleCons() {
  const Token open = Read();
  PushNewlines(false);
  if (IsKeyword(Peek(), "for")) {
    ExprPtr e = FinishForExpr(open);
    PopNewlines();
    return e;
  }
  Scratch<ExprPtr> exprs(expr_pool_);
  Token close;
  for (;;) {
    if (PeekType() == TT::kCBrack) {
      close = Read();
      break;
    }
    const std::size_t mark = Mark();
    exprs->push_back(ParseExpression());
    if (recovery_ && ErrorsSince(mark)) {
      close = Recover(TT::kCBrack);
      break;
    }
    const Token next = Peek();
    if (next.type == TT::kCBrack) {
      close = Read();
      break;
    }
    if (next.type != TT::kComma) {
      if (!recovery_) {
        if (next.type == TT::kEOF) {
          Error("Unterminated tuple constructor expression",
                "There is no corresponding closing bracket before the end of the file. This may "
                "be caused by incorrect bracket nesting elsewhere in this file.",
                open.range);
        } else {
          Error("Missing item separator",
                "Expected a comma to mark the beginning of the next item.", next.range,
                RangeBetween(open.range, next.range));
        }
      }
      close = Recover(TT::kCBrack);
      break;
    }
    Skip();
  }
  PopNewlines();
  return nodes_.MakeWithList<TupleConsExpr>(*exprs, RangeBetween(open.range, close.range),
                                            open.range);
}

// Reads `key = value` or `key : value` pairs separated by commas or newlines. A pair is stored
// once both halves have parsed, so a pair that fails is dropped while the ones before it stay in
// the node.
ExprPtr Parser::ParseObjectCons() {
  const Token open = Read();
  // `for` is looked for with newlines ignored: for expressions do not care about them.
  PushNewlines(false);
  const bool is_for = IsKeyword(Peek(), "for");
  if (is_for) {
    ExprPtr e = FinishForExpr(open);
    PopNewlines();
    return e;
  }
  PopNewlines();
  // From here a newline separates items, even when the object sits inside parentheses, where
  // newlines are ignored; hence the explicit true instead of the outer setting. The test for `for`
  // only peeked, so nothing after the brace has been consumed.
  PushNewlines(true);
  Scratch<ObjectConsItem> items(item_pool_);
  Token close;
  for (;;) {
    const Token next = Peek();
    if (next.type == TT::kNewline) {
      Skip();
      continue;
    }
    if (next.type == TT::kCBrace) {
      close = Read();
      break;
    }
    // A key in parentheses is always an expression, never a bare name.
    const bool force_non_literal = next.type == TT::kOParen;
    std::size_t mark = Mark();
    ExprPtr key = ParseExpression();
    if (recovery_ && ErrorsSince(mark)) {
      close = Recover(TT::kCBrace);
      break;
    }
    // The key was parsed as a full expression even if it is a bare name. The wrapper carries the
    // flag that tells `(a) = 1` from `a = 1`.
    auto key_expr = nodes_.Make<ObjectConsKeyExpr>(std::move(key), force_non_literal);
    const Token sep = Peek();
    if (sep.type != TT::kEqual && sep.type != TT::kColon) {
      if (!recovery_) ReportMissingObjectValue(open, sep);
      close = Recover(TT::kCBrace);
      break;
    }
    Skip();
    mark = Mark();
    ExprPtr value = ParseExpression();
    if (recovery_ && ErrorsSince(mark)) {
      close = Recover(TT::kCBrace);
      break;
    }
    items->push_back(ObjectConsItem{std::move(key_expr), std::move(value)});
    const Token after = Peek();
    if (after.type == TT::kCBrace) {
      close = Read();
      break;
    }
    if (after.type != TT::kComma && after.type != TT::kNewline) {
      if (!recovery_) {
        if (after.type == TT::kEOF) {
          ReportUnterminatedObject(open);
        } else {
          Error("Missing attribute separator",
                "Expected a newline or comma to mark the beginning of the next attribute.",
                after.range, RangeBetween(open.range, after.range));
        }
      }
      close = Recover(TT::kCBrace);
      break;
    }
    // Takes one separator. Newlines after it are skipped at the top of the loop, so a comma may
    // end a line, but a second comma would be parsed as a key and fail.
    Skip();
  }
  PopNewlines();
  return nodes_.MakeWithList<ObjectConsExpr>(*items, RangeBetween(open.range, close.range),
                                             open.range);
}

// Points at the opening brace, as the end of the file does not show where the closing one was left
// out.
void Parser::ReportUnterminatedObject(const Token& open) {
  Error("Unterminated object constructor expression",
        "There is no corresponding closing brace before the end of the file. This may be caused "
        "by incorrect brace nesting elsewhere in this file.",
        open.range);
}

// Chooses the message by the token after the key and leaves the skipping to the caller. `{ a, b =
// 1 }` is told that a value is missing, `{ a b = 1 }` that a separator is.
void Parser::ReportMissingObjectValue(const Token& open, const Token& next) {
  const Range context = RangeBetween(open.range, next.range);
  switch (next.type) {
    case TT::kNewline:
    case TT::kComma:
      Error("Missing attribute value",
            "Expected an attribute value, introduced by an equals sign (\"=\").", next.range,
            context);
      break;
    case TT::kIdent:
      Error("Missing key/value separator",
            "Expected an equals sign (\"=\") to mark the beginning of the attribute value. If "
            "you intended to given an attribute name containing periods or spaces, write the "
            "name in quotes to create a string literal.",
            next.range, context);
      break;
    case TT::kEOF:
      ReportUnterminatedObject(open);
      break;
    default:
      Error("Missing key/value separator",
            "Expected an equals sign (\"=\") to mark the beginning of the attribute value.",
            next.range, context);
      break;
  }
}

// Common exit for a missing piece of a `for` expression. The offending token is looked at before
// Recover moves past it, and the placeholder covers the text from the opening bracket to the token
// Recover returned.
ExprPtr Parser::ForFailure(const Token& open, TT close_type, std::string_view detail) {
  if (!recovery_) {
    const Token next = Peek();
    Error("Invalid 'for' expression", std::string(detail), next.range,
          RangeBetween(open.range, next.range));
  }
  const Token close = Recover(close_type);
  return nodes_.Placeholder(RangeBetween(open.range, close.range));
}

// The push and pop sit in this wrapper because ParseForExprInner has several early returns; the
// newline setting is restored whichever one is taken.
ExprPtr Parser::FinishForExpr(const Token& open) {
  PushNewlines(false);
  ExprPtr e = ParseForExprInner(open);
  PopNewlines();
  return e;
}

// Parses the names, `in`, the collection, a colon, an optional key with `=>`, the value, an
// optional `...` and an optional `if`, in that order, as in `{for k, v in m : k => v if v !=
// null}`. The opening token decides between object and tuple, and so which closing token is looked
// for.
ExprPtr Parser::ParseForExprInner(const Token& open) {
  Skip();  // `for`
  const bool make_object = open.type == TT::kOBrace;
  const TT close_type = make_object ? TT::kCBrace : TT::kCBrack;
  std::string_view key_var;
  std::string_view val_var;
  if (PeekType() != TT::kIdent) {
    return ForFailure(open, close_type, "For expression requires variable name after 'for'.");
  }
  // A lone name is the value variable, and key_var stays empty. In `k, v` the first name turns out
  // to be the key only at the comma, so `k` moves to key_var before `v` is read.
  val_var = Read().bytes;
  if (PeekType() == TT::kComma) {
    key_var = val_var;
    Skip();
    if (PeekType() != TT::kIdent) {
      return ForFailure(open, close_type,
                        "For expression requires value variable name after comma.");
    }
    val_var = Read().bytes;
  }
  if (!IsKeyword(Peek(), "in")) {
    return ForFailure(open, close_type,
                      "For expression requires the 'in' keyword after its name declarations.");
  }
  Skip();
  std::size_t mark = Mark();
  ExprPtr coll = ParseExpression();
  if (recovery_ && ErrorsSince(mark)) {
    // ParseExpression has already reported the error, so this skips ahead without going through
    // ForFailure and its message.
    const Token close = Recover(close_type);
    return nodes_.Placeholder(RangeBetween(open.range, close.range));
  }
  if (PeekType() != TT::kColon) {
    return ForFailure(open, close_type,
                      "For expression requires a colon after the collection expression.");
  }
  Skip();
  ExprPtr key_expr = nullptr;
  mark = Mark();
  ExprPtr val_expr = ParseExpression();
  // Only `=>` shows that the expression just read was a key, so it is parsed as the value first
  // and then moved over. The one mark covers both expressions.
  if (PeekType() == TT::kFatArrow) {
    Skip();
    key_expr = std::move(val_expr);
    val_expr = ParseExpression();
  }
  if (recovery_ && ErrorsSince(mark)) {
    const Token close = Recover(close_type);
    return nodes_.Placeholder(RangeBetween(open.range, close.range));
  }
  bool group = false;
  Token ellipsis;
  if (PeekType() == TT::kEllipsis) {
    ellipsis = Read();
    group = true;
  }
  ExprPtr cond_expr = nullptr;
  if (IsKeyword(Peek(), "if")) {
    Skip();
    mark = Mark();
    cond_expr = ParseExpression();
    if (recovery_ && ErrorsSince(mark)) {
      const Token close = Recover(close_type);
      return nodes_.Placeholder(RangeBetween(open.range, close.range));
    }
  }
  Token close;
  if (PeekType() == close_type) {
    close = Read();
  } else {
    if (!recovery_) {
      const Token next = Peek();
      Error("Invalid 'for' expression", "Extra characters after the end of the 'for' expression.",
            next.range, RangeBetween(open.range, next.range));
    }
    close = Recover(close_type);
  }
  const Range whole = RangeBetween(open.range, close.range);
  // These checks need the whole expression, and its tokens are consumed by now, so nothing is
  // skipped and the node is built regardless. `[for v in l : v => v]` is reported for having a
  // key, `{for v in l : v}` for lacking one.
  if (!make_object) {
    if (key_expr) {
      Error("Invalid 'for' expression", "Key expression is not valid when building a tuple.",
            key_expr->range(), whole);
    }
    if (group) {
      Error("Invalid 'for' expression",
            "Grouping ellipsis (...) cannot be used when building a tuple.", ellipsis.range, whole);
    }
  } else if (!key_expr) {
    Error("Invalid 'for' expression", "Key expression is required when building an object.",
          val_expr->range(), whole);
  }
  auto f = nodes_.Make<ForExpr>(whole);
  f->key_var = key_var;
  f->val_var = val_var;
  f->coll_expr = std::move(coll);
  f->key_expr = std::move(key_expr);
  f->val_expr = std::move(val_expr);
  f->cond_expr = std::move(cond_expr);
  f->group = group;
  f->open_range = Span(open.range);
  f->close_range = Span(close.range);
  return f;
}

}  // namespace kelvane::hcl::detail
