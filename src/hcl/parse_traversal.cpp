// Parsing traversals: the attribute, index and splat steps after an expression.

#include <fmt/core.h>

#include "hcl/parser_impl.hpp"

namespace kelvane::hcl::detail {

// Extends an already parsed expression by the steps that follow it. Attributes and constant
// indexes are added to the TraversalChain; a splat or computed index takes the chain's expression,
// wraps it in a new node and puts that back as the base for further steps. The two splats differ
// in reach: `a.*.b[0]` indexes the finished splat, while `a[*].b[0]` indexes inside each element.
// Errors set recovery_ or leave an unknown value in the chain, so parsing can go on.
void Parser::ReportLegacyChain(const Token& num, const Range& subject) {
  const std::size_t dot = num.bytes.find('.');
  Error("Invalid legacy index syntax",
        fmt::format("When using the legacy index syntax, chaining two indexes together is not "
                    "permitted. Use the proper index syntax instead, like [{}][{}].",
                    num.bytes.substr(0, dot), num.bytes.substr(dot + 1)),
        subject);
}

// Loops until a token is neither `.` nor `[`. Both step methods consume at least that token, so
// the loop moves forward even on errors.
ExprPtr Parser::ParseExpressionTraversals(TraversalChain&& chain) {
  for (;;) {
    const TT next = PeekType();
    if (next == TT::kDot) {
      if (!ParseDotStep(chain)) continue;
    } else if (next == TT::kOBrack) {
      ParseBracketStep(chain);
    } else {
      break;
    }
  }
  return chain.Take();
}

bool Parser::ParseDotStep(TraversalChain& chain) {
  const Range dot_range = NextRange();
  Skip();
  const Token attr = Peek();
  switch (attr.type) {
    case TT::kIdent: {
      Skip();
      chain.AddAttr(attr.bytes, Span(RangeBetween(dot_range, attr.range)));
      return true;
    }
    case TT::kNumberLit: {
      Skip();
      const SourceRange range = Span(RangeBetween(dot_range, attr.range));
      // `a.0.1` arrives with "0.1" as a single number. It is reported with the suggestion [0][1],
      // and an unknown index stands in so that the chain stays usable.
      if (attr.bytes.find('.') != std::string_view::npos) {
        ReportLegacyChain(attr, attr.range);
        chain.Add(IndexStep(Value::Unknown(), range));
        return true;
      }
      chain.Add(IndexStep(NumberValue(attr), range));
      return true;
    }
    case TT::kStar:
      return ParseAttrSplat(chain, dot_range);
    default:
      Error("Invalid attribute name", "An attribute name is required after a dot.", attr.range);
      // The offending token is not consumed; it is left for the loop or the caller to deal with.
      recovery_ = true;
      return true;
  }
}

// Parses `.*` and the dotted names or numbers after it, which apply to each element. A `[` ends
// the splat and is left to the caller's loop. On failure the chain stays as it was before the
// splat.
bool Parser::ParseAttrSplat(TraversalChain& chain, const Range& dot_range) {
  const Token marker = Read();
  Scratch<TraversalStep> steps(step_pool_);
  const Range first_range = NextRange();
  Range last_range = marker.range;
  while (PeekType() == TT::kDot) {
    const Token step_dot = Read();
    const Token next = Peek();
    if (next.type == TT::kNumberLit) {
      Skip();
      const SourceRange range = Span(RangeBetween(step_dot.range, next.range));
      if (next.bytes.find('.') != std::string_view::npos) {
        ReportLegacyChain(next, marker.range);
        steps->push_back(IndexStep(Value::Unknown(), range));
      } else {
        steps->push_back(IndexStep(NumberValue(next), range));
      }
      last_range = next.range;
      continue;
    }
    if (next.type != TT::kIdent) {
      if (!recovery_) {
        if (next.type == TT::kStar) {
          Error("Nested splat expression not allowed",
                "A splat expression (*) cannot be used inside another attribute-only splat "
                "expression.",
                next.range);
        } else {
          Error("Invalid attribute name", "An attribute name is required after a dot.",
                marker.range);
        }
      }
      recovery_ = true;
      return false;
    }
    Skip();
    steps->push_back(
        TraversalStep::Attr(next.bytes, Span(RangeBetween(step_dot.range, next.range))));
    last_range = next.range;
  }
  const Range marker_range = RangeBetween(dot_range, marker.range);
  auto item = nodes_.Make<AnonSymbolExpr>(marker_range);
  // With no steps, as in `a.*`, the element symbol is itself the result for each element.
  ExprPtr each = item;
  if (!steps->empty()) {
    each = nodes_.MakeTraversal<RelativeTraversalExpr>(*steps, item,
                                                       RangeBetween(first_range, last_range));
  }
  // Computed ahead of the call below, because C++ does not fix the order of chain.start() and
  // chain.Take() within one argument list.
  const SourceRange range = RangeBetween(chain.start(), Span(last_range));
  chain.Replace(
      nodes_.Make<SplatExpr>(chain.Take(), std::move(each), std::move(item), range, marker_range));
  return true;
}

void Parser::ParseBracketStep(TraversalChain& chain) {
  const Token open = Read();
  PushNewlines(false);  // brackets allow newlines inside
  if (PeekType() == TT::kStar) {
    Skip();
    Token close = Read();
    if (close.type != TT::kCBrack && !recovery_) {
      // The reference reports this at the token its recovery stops at (the `]` it skips to, or
      // the end of the file), not at the token that is not a `]`.
      close = Recover(TT::kCBrack);
      Error("Missing close bracket on splat index",
            "The star for a full splat operator must be immediately followed by a closing "
            "bracket (\"]\").",
            close.range);
    }
    // Undone before the steps after `]` are parsed, so the newline rule of the surrounding code
    // applies to them again.
    PopNewlines();
    const Range marker_range = RangeBetween(open.range, close.range);
    auto item = nodes_.Make<AnonSymbolExpr>(marker_range);
    // The steps after `[*]` are parsed by recursion, so `a[*][*][*]` goes one level deeper per
    // splat. If the limit is hit, the chain is left without this splat.
    if (!Enter(marker_range)) return;
    ExprPtr each = ParseExpressionTraversals(TraversalChain(*this, item));
    Leave();
    const SourceRange range = RangeBetween(chain.start(), each->span());
    chain.Replace(nodes_.Make<SplatExpr>(chain.Take(), std::move(each), std::move(item), range,
                                         marker_range));
    return;
  }
  Token close;
  const std::size_t mark = Mark();
  ExprPtr key = ParseExpression();
  // Skips to the `]` only if this key caused an error. With recovery_ set from earlier but a clean
  // key, the bracket is read normally.
  if (recovery_ && ErrorsSince(mark)) {
    close = Recover(TT::kCBrack);
  } else {
    close = Read();
    if (close.type != TT::kCBrack && !recovery_) {
      // Reported where recovery stops, as for a splat.
      close = Recover(TT::kCBrack);
      Error("Missing close bracket on index",
            "The index operator must end with a closing bracket (\"]\").", close.range);
    }
  }
  PopNewlines();
  const SourceRange bracket_range = Span(RangeBetween(open.range, close.range));
  // Constant keys become plain steps of the chain: `a[0]` here and `a["b"]`, a template of one
  // literal, just below. A key such as `a[i]` needs an IndexExpr, which is evaluated later.
  if (const auto* lit = key->As<LiteralValueExpr>()) {
    chain.Add(IndexStep(*lit, bracket_range));
    return;
  }
  if (const auto* tmpl = key->As<TemplateExpr>(); tmpl && tmpl->IsStringLiteral()) {
    chain.Add(IndexStep(*tmpl->parts().front()->As<LiteralValueExpr>(), bracket_range));
    return;
  }
  const SourceRange range = RangeBetween(chain.start(), bracket_range);
  chain.Replace(
      nodes_.Make<IndexExpr>(chain.Take(), std::move(key), range, open.range, bracket_range));
}

}  // namespace kelvane::hcl::detail
