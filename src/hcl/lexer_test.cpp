/*
 * Checks the lexer's tokens, positions and error messages against expected values, then checks the
 * batched token stream against the lexer itself. The table of token sequences goes through the Lex
 * helper, which keeps only types and bytes; the position and error tests call LexConfig directly.
 * The stream test lexes each source twice, once with LexConfig and once in batches through
 * TokenStream, and takes the first result as the reference. Tokens are views, so each test keeps
 * its source text alive while it reads them.
 */
#include "hcl/lexer.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "hcl/string_literal.hpp"
#include "hcl/token_stream.hpp"

namespace kelvane::hcl {
namespace {

using TT = TokenType;

// Reduces a lexing run to (type, bytes) pairs that a table can list. Ranges and diagnostics are
// dropped, so a case that goes through here can't notice a wrong position or a missing error.
std::vector<std::pair<TT, std::string>> Lex(std::string_view src) {
  std::vector<std::pair<TT, std::string>> out;
  // Naming the member directly on the returned LexResult keeps the whole temporary alive for the
  // loop. An accessor function returning a reference to the vector would not extend its lifetime
  // before C++23.
  for (const Token& t : LexConfig(src, FileName("t.hcl")).tokens) {
    // The bytes are copied, so the pairs stay valid after the source text is gone and compare by
    // content.
    out.emplace_back(t.type, std::string(t.bytes));
  }
  return out;
}

// One row of the table below. The source is built from a string literal, which ends at its first
// NUL byte, so a case with an embedded NUL would need an explicit length.
struct LexCase {
  // Printed when the case fails; it plays no part in the comparison.
  std::string name;
  std::string src;
  // The full token list in order, including the final kEOF with empty bytes.
  std::vector<std::pair<TT, std::string>> want;
};

// Spaces between tokens leave no token, but inside strings and heredocs they are part of the text.
// Closing braces depend on nesting: in "${~{a=1}~}" the first } pairs with the inner { and is a
// kCBrace, and only ~} ends the template sequence. Text may come in several pieces: a$b gives a, $
// and b, while $${ stays whole and opens no interpolation, so the } after c is plain text. In the
// raw string literals a backslash reaches the lexer as written; in the ordinary ones it must be
// doubled.
TEST(LexerTest, TokenSequences) {
  const std::vector<LexCase> cases = {
      {"interpolation",
       R"(a = "x${b}y")",
       {{TT::kIdent, "a"},
        {TT::kEqual, "="},
        {TT::kOQuote, "\""},
        {TT::kQuotedLit, "x"},
        {TT::kTemplateInterp, "${"},
        {TT::kIdent, "b"},
        {TT::kTemplateSeqEnd, "}"},
        {TT::kQuotedLit, "y"},
        {TT::kCQuote, "\""},
        {TT::kEOF, ""}}},
      {"strip markers and nested braces",
       R"("${~{a=1}~}")",
       {{TT::kOQuote, "\""},
        {TT::kTemplateInterp, "${~"},
        {TT::kOBrace, "{"},
        {TT::kIdent, "a"},
        {TT::kEqual, "="},
        {TT::kNumberLit, "1"},
        {TT::kCBrace, "}"},
        {TT::kTemplateSeqEnd, "~}"},
        {TT::kCQuote, "\""},
        {TT::kEOF, ""}}},
      {"quoted literal cuts at lone dollars and escapes",
       R"("a$b$${c}\"d")",
       {{TT::kOQuote, "\""},
        {TT::kQuotedLit, "a"},
        {TT::kQuotedLit, "$"},
        {TT::kQuotedLit, "b"},
        {TT::kQuotedLit, "$${"},
        {TT::kQuotedLit, "c}\\\"d"},
        {TT::kCQuote, "\""},
        {TT::kEOF, ""}}},
      {"flush heredoc with a dollar at the end of a line",
       "<<-EOT\n  a$\n  $x\n  EOT\n",
       {{TT::kOHeredoc, "<<-EOT\n"},
        {TT::kStringLit, "  a"},
        {TT::kStringLit, "$"},
        {TT::kStringLit, "\n"},
        {TT::kStringLit, "  "},
        {TT::kStringLit, "$x"},
        {TT::kStringLit, "\n"},
        {TT::kCHeredoc, "  EOT"},
        {TT::kNewline, "\n"},
        {TT::kEOF, ""}}},
      {"heredoc marker needs a line of its own",
       "<<EOT\nEOTX\nEOT\r\n",
       {{TT::kOHeredoc, "<<EOT\n"},
        {TT::kStringLit, "EOTX\n"},
        {TT::kCHeredoc, "EOT"},
        {TT::kNewline, "\r\n"},
        {TT::kEOF, ""}}},
      {"comments keep their newline",
       "# c\n// d\r\n/* e */x",
       {{TT::kComment, "# c\n"},
        {TT::kComment, "// d\r\n"},
        {TT::kComment, "/* e */"},
        {TT::kIdent, "x"},
        {TT::kEOF, ""}}},
      {"unclosed block comment is a slash",
       "/* x",
       {{TT::kSlash, "/"}, {TT::kStar, "*"}, {TT::kIdent, "x"}, {TT::kEOF, ""}}},
      {"dashes in identifiers",
       "a-b - c d- e",
       {{TT::kIdent, "a-b"},
        {TT::kMinus, "-"},
        {TT::kIdent, "c"},
        {TT::kIdent, "d-"},
        {TT::kIdent, "e"},
        {TT::kEOF, ""}}},
      {"numbers",
       "1.5e3.x 1.e 2E-2",
       {{TT::kNumberLit, "1.5e3"},
        {TT::kDot, "."},
        {TT::kIdent, "x"},
        {TT::kNumberLit, "1"},
        {TT::kDot, "."},
        {TT::kIdent, "e"},
        {TT::kNumberLit, "2E-2"},
        {TT::kEOF, ""}}},
      // A number runs on through dots and exponents as long as it can end on a digit; the
      // parser reports the malformed ones.
      {"malformed numbers are one token",
       "1...2 1.2.3e4e5 1... 1.e5",
       {{TT::kNumberLit, "1...2"},
        {TT::kNumberLit, "1.2.3e4e5"},
        {TT::kNumberLit, "1"},
        {TT::kEllipsis, "..."},
        {TT::kNumberLit, "1.e5"},
        {TT::kEOF, ""}}},
      {"operators",
       "== != <= >= && || => ... ** ! ? : ~ }",
       {{TT::kEqualOp, "=="},
        {TT::kNotEqual, "!="},
        {TT::kLessThanEq, "<="},
        {TT::kGreaterThanEq, ">="},
        {TT::kAnd, "&&"},
        {TT::kOr, "||"},
        {TT::kFatArrow, "=>"},
        {TT::kEllipsis, "..."},
        {TT::kStar, "*"},
        {TT::kStar, "*"},
        {TT::kBang, "!"},
        {TT::kQuestion, "?"},
        {TT::kColon, ":"},
        {TT::kBitwiseNot, "~"},
        {TT::kCBrace, "}"},
        {TT::kEOF, ""}}},
      {"double less-than without a marker line is not a heredoc",
       "a << b",
       {{TT::kIdent, "a"},
        {TT::kLessThan, "<"},
        {TT::kLessThan, "<"},
        {TT::kIdent, "b"},
        {TT::kEOF, ""}}},
      {"strip marker outside a template",
       "{ ~} }",
       {{TT::kOBrace, "{"}, {TT::kTemplateSeqEnd, "~}"}, {TT::kCBrace, "}"}, {TT::kEOF, ""}}},
      {"newline inside a quoted string",
       "\"a\nb",
       {{TT::kOQuote, "\""},
        {TT::kQuotedLit, "a"},
        {TT::kQuotedNewline, "\n"},
        {TT::kQuotedLit, "b"},
        {TT::kEOF, ""}}},
      {"line breaks in a quoted string, lone carriage returns too, are one token a run",
       "\"a\rb\n\r\nc\\\r",
       {{TT::kOQuote, "\""},
        {TT::kQuotedLit, "a"},
        {TT::kQuotedNewline, "\r"},
        {TT::kQuotedLit, "b"},
        {TT::kQuotedNewline, "\n\r\n"},
        {TT::kQuotedLit, "c"},
        {TT::kInvalid, "\\"},
        {TT::kQuotedNewline, "\r"},
        {TT::kEOF, ""}}},
      {"backslash or dollar at the end of a quoted string",
       "\"a\\\"$",
       {{TT::kOQuote, "\""}, {TT::kQuotedLit, "a\\\""}, {TT::kInvalid, "$"}, {TT::kEOF, ""}}},
      {"backslash before a byte that is not UTF-8",
       "\"\\\xFF",
       {{TT::kOQuote, "\""}, {TT::kInvalid, "\\"}, {TT::kBadUTF8, "\xFF"}, {TT::kEOF, ""}}},
      // A sequence shaped like a UTF-8 character (here a surrogate and an overlong form) is one
      // character, in the text of a string and elsewhere.
      {"sequences shaped like UTF-8 characters",
       "\xED\xA0\x80 \"\xC0\x80\xFF\"",
       {{TT::kInvalid, "\xED\xA0\x80"},
        {TT::kOQuote, "\""},
        {TT::kQuotedLit, "\xC0\x80"},
        {TT::kBadUTF8, "\xFF"},
        {TT::kCQuote, "\""},
        {TT::kEOF, ""}}},
      // Where nothing can start, the rest of the input is one invalid token.
      {"lone carriage return in a heredoc",
       "<<EOT\na\rEOT\nb",
       {{TT::kOHeredoc, "<<EOT\n"},
        {TT::kStringLit, "a"},
        {TT::kInvalid, "\rEOT\nb"},
        {TT::kEOF, ""}}},
      {"heredoc marker line with a lone carriage return",
       "<<EOT\nEOT\r\r\n",
       {{TT::kOHeredoc, "<<EOT\n"},
        {TT::kStringLit, "EOT"},
        {TT::kInvalid, "\r\r\n"},
        {TT::kEOF, ""}}},
      {"dollar at the end of a heredoc",
       "<<EOT\n$",
       {{TT::kOHeredoc, "<<EOT\n"}, {TT::kInvalid, "$"}, {TT::kEOF, ""}}},
      {"unicode identifier and bad byte",
       "caf\xC3\xA9 \xFF",
       {{TT::kIdent, "caf\xC3\xA9"}, {TT::kBadUTF8, "\xFF"}, {TT::kEOF, ""}}},
      // Long identifiers are scanned sixteen bytes at a time: each ends at the first byte
      // that is no identifier byte, wherever it falls, also at the very end of the input.
      {"long identifiers",
       "aws_security_group-rule_0123456789.Zz_9-z/abcdefghijklmnopqrstu\xC3\xA9x "
       "abcdefghijklmnop[abcdefghijklmnopq@ZYXWVUTSRQPONMLKJIHGFEDCBA-_09",
       {{TT::kIdent, "aws_security_group-rule_0123456789"},
        {TT::kDot, "."},
        {TT::kIdent, "Zz_9-z"},
        {TT::kSlash, "/"},
        {TT::kIdent, "abcdefghijklmnopqrstu\xC3\xA9x"},
        {TT::kIdent, "abcdefghijklmnop"},
        {TT::kOBrack, "["},
        {TT::kIdent, "abcdefghijklmnopq"},
        {TT::kInvalid, "@"},
        {TT::kIdent, "ZYXWVUTSRQPONMLKJIHGFEDCBA-_09"},
        {TT::kEOF, ""}}},
  };
  // EXPECT rather than ASSERT, so one failing case doesn't hide the cases after it.
  for (const LexCase& c : cases) EXPECT_EQ(Lex(c.src), c.want) << c.name;
}

// Pos is written as line, column, byte. The two emoji take 8 bytes each but one column each, so
// columns and bytes drift apart along the first line.
TEST(LexerTest, PositionsCountGraphemeClustersLinesAndByteOrderMark) {
  // A flag and a thumbs-up with a skin tone are one column each.
  const auto tokens = LexConfig(
                          "\xEF\xBB\xBFx = \"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"
                          "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\" y\r\nz",
                          FileName("t.hcl"))
                          .tokens;
  // Stops the test here on a wrong count, since the lines below index up to tokens[8].
  ASSERT_EQ(tokens.size(), 9u);
  EXPECT_EQ(tokens[0].range.start, (Pos{1, 1, 3}));  // after the byte order mark
  EXPECT_EQ(tokens[3].type, TT::kQuotedLit);
  // The opening quote is at column 5, byte 7, so the text starts at column 6, byte 8. Two clusters
  // of 8 bytes each bring its end to column 8, byte 24.
  EXPECT_EQ(tokens[3].range.end, (Pos{1, 8, 24}));
  EXPECT_EQ(tokens[5].range.start, (Pos{1, 10, 26}));  // y
  // The newline token starts at byte 27 and takes two bytes. Its end is already the start of the
  // next line, the same position at which z begins.
  EXPECT_EQ(tokens[6].range.end, (Pos{2, 1, 29}));     // \r\n is one line break
  EXPECT_EQ(tokens[7].range.start, (Pos{2, 1, 29}));   // z
  // kEOF has an empty range just past z: both ends are at column 2, byte 30. Comparing the whole
  // Range also checks the file name.
  EXPECT_EQ(tokens[8].range, (Range{FileName("t.hcl"), {2, 2, 30}, {2, 2, 30}}));
}

// The three sequences take 3, 2 and 1 bytes and fill columns 1 to 3. The space is column 4 at byte
// 6, which puts x at column 5, byte 7.
TEST(LexerTest, BytesShapedLikeACharacterAreOneColumn) {
  // A surrogate and an overlong form have the shape of a UTF-8 character: one column each; a
  // stray continuation byte is one too.
  const auto tokens = LexConfig("\xED\xA0\x80\xC0\x80\x80 x", FileName("t.hcl")).tokens;
  // One token for each of the three sequences, then x and kEOF.
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_EQ(tokens[3].bytes, "x");
  EXPECT_EQ(tokens[3].range.start, (Pos{1, 5, 7}));
}

// The start position is a base for the reported positions, not an index into the source: the text
// is still read from its first byte, which is reported as byte 100.
TEST(LexerTest, PositionsStartWhereTheCallerSays) {
  const auto tokens = LexConfig("a", FileName("t.hcl"), Pos{5, 3, 100}).tokens;
  EXPECT_EQ(tokens[0].range.start, (Pos{5, 3, 100}));
  EXPECT_EQ(tokens[0].range.end, (Pos{5, 4, 101}));
}

// The parser reads CompactTokens from a stream without positions: they must stand for the
// tokens that LexConfig gives, with the same bytes and byte offsets, and with the same errors,
// across batches, modes and plain strings lexed in one step.
TEST(LexerTest, CompactTokensStandForTheFullOnes) {
  // Each line gives 19 tokens, counting "" as its two quotes, so the 40 lines give 760 before
  // kEOF.
  std::string many_strings;
  for (int i = 0; i < 40; ++i) many_strings += "a = \"x\" \"\" [\"y\", \"${z}\"]\n";
  const Pos shifted{5, 3, 100};
  // Both runs below view this same string, which is what makes comparing their data pointers
  // meaningful.
  for (const std::string& src :
       {many_strings,
        std::string("\xEF\xBB\xBFk = \"caf\xC3\xA9\" # c\n\"a\\\"b\" \"$${x}\" \"%\""),
        std::string("x = <<-EOT\n  a ${b} \"c\"\n  EOT\ny = \"unterminated"),
        std::string("p = \"q\n\" & ; ` \xFF \xE2\x80\x9C\"\"")}) {
    // The shifted start shows whether the stream adds the caller's byte offset as LexConfig does;
    // with the default start, a forgotten offset would go unnoticed.
    for (const Pos start : {Pos{}, shifted}) {
      SCOPED_TRACE(src);
      const LexResult full = LexConfig(src, FileName("t.hcl"), start);
      // With kBytesOnly the comparisons below look at byte offsets and leave out lines and
      // columns.
      TokenStream stream(src, FileName("t.hcl"), start, TokenPositions::kBytesOnly);
      std::vector<Token> compact;
      int verbatim = 0;
      CompactToken batch[TokenStream::kMaxBatch];
      // A count of zero ends the loop. The array is filled again on the next call, so each token
      // is expanded and stored before then.
      while (const std::size_t n = stream.Lex(batch)) {
        for (std::size_t i = 0; i < n; ++i) {
          const Token tok = stream.Expand(batch[i]);
          // Checks one direction only: a token marked verbatim must deserve it, but a plain piece
          // that isn't marked is no failure here.
          if (batch[i].verbatim) {
            // Its value is its bytes: a quoted piece of ASCII text without escapes.
            EXPECT_EQ(tok.type, TT::kQuotedLit);
            EXPECT_TRUE(LiteralIsVerbatim(tok)) << tok.bytes;
            // The cast matters where char is signed: the byte 0xC3 would be -61 there and pass as
            // less than 0x80.
            EXPECT_TRUE(std::all_of(tok.bytes.begin(), tok.bytes.end(), [](char c) {
              return static_cast<unsigned char>(c) < 0x80;
            })) << tok.bytes;
            ++verbatim;
          }
          compact.push_back(tok);
        }
      }
      // Keeps the checks on verbatim tokens from passing by never running. Each source therefore
      // needs a plain quoted piece; in the heredoc source only the text of the unterminated string
      // can be one, as the "c" inside the heredoc is not a quoted literal.
      EXPECT_GT(verbatim, 0);
      // The loop below uses one index for both vectors, so a different count must end the test.
      // The count includes kEOF.
      ASSERT_EQ(compact.size(), full.tokens.size());
      for (std::size_t i = 0; i < compact.size(); ++i) {
        const Token& want = full.tokens[i];
        EXPECT_EQ(compact[i].type, want.type) << i;
        // Compares addresses, not text: the many x pieces in the first source read the same, and
        // only the address shows that a token stands for the right one.
        EXPECT_EQ(compact[i].bytes.data(), want.bytes.data()) << i;
        EXPECT_EQ(compact[i].bytes.size(), want.bytes.size()) << i;
        EXPECT_EQ(compact[i].range.start.byte, want.range.start.byte) << i;
        EXPECT_EQ(compact[i].range.end.byte, want.range.end.byte) << i;
        EXPECT_EQ(compact[i].range.filename, want.range.filename) << i;
      }
      // Taken after the loop has drained the stream, so that errors from the last batch are
      // included.
      const Diagnostics diags = stream.TakeDiagnostics();
      ASSERT_EQ(diags.size(), full.diagnostics.size());
      for (std::size_t i = 0; i < diags.size(); ++i) {
        EXPECT_EQ(diags[i].summary, full.diagnostics[i].summary);
        EXPECT_EQ(diags[i].detail, full.diagnostics[i].detail);
        // The subject may be absent, so both are checked before they are dereferenced below.
        ASSERT_TRUE(diags[i].subject && full.diagnostics[i].subject);
        EXPECT_EQ(diags[i].subject->start.byte, full.diagnostics[i].subject->start.byte);
        EXPECT_EQ(diags[i].subject->end.byte, full.diagnostics[i].subject->end.byte);
      }
    }
  }
}

// Not every offending token gets its own message. The two semicolons in "a; b; c" give one, as do
// the two bad bytes in the last case, and four single quotes give two. Each curly quote gives its
// own, and so does each run of line breaks in a string: \n\n is one run and \r another, hence two
// messages. In "a ** b ~ c ~} d" only the lone ~ is reported.
TEST(LexerTest, InvalidTokensAreReportedOnceEach) {
  // The details are compared in full, so a change of wording in the lexer's messages must be
  // repeated here.
  const std::string kMultiLine =
      "Quoted strings may not be split over multiple lines. To produce a multi-line string, "
      "either use the \\n escape to represent a newline character or use the \"heredoc\" "
      "multi-line template syntax.";
  struct Case {
    std::string src;
    // The expected messages in the order they are reported.
    std::vector<std::string> details;
  };
  const std::vector<Case> cases = {
      {"a & b | c",
       {"Bitwise operators are not supported. Did you mean boolean AND (\"&&\")?",
        "Bitwise operators are not supported. Did you mean boolean OR (\"||\")?"}},
      {"a ** b ~ c ~} d",
       {"Bitwise operators are not supported. Did you mean boolean NOT (\"!\")?"}},
      {"\"a\n\nb\r\"", {kMultiLine, kMultiLine}},
      {"a; b; c",
       {"The \";\" character is not valid. Use newlines to separate arguments and blocks, and "
        "commas to separate items in collection values."}},
      {"'x' 'y'",
       {"Single quotes are not valid. Use double quotes (\") to enclose strings.",
        "Single quotes are not valid. Use double quotes (\") to enclose strings."}},
      {"@", {"This character is not used within the language."}},
      {"\xE2\x80\x9Cx\xE2\x80\x9D",
       {"\"Curly quotes\" are not valid here. These can sometimes be inadvertently introduced "
        "when sharing code via documents or discussion forums. It might help to replace the "
        "character with a \"straight quote\".",
        "\"Curly quotes\" are not valid here. These can sometimes be inadvertently introduced "
        "when sharing code via documents or discussion forums. It might help to replace the "
        "character with a \"straight quote\"."}},
      {"\xFF \xFE",
       {"All input files must be UTF-8 encoded. Ensure that UTF-8 encoding is selected in your "
        "editor."}},
  };
  for (const Case& c : cases) {
    const Diagnostics diags = LexConfig(c.src, FileName("t.hcl")).diagnostics;
    std::vector<std::string> got;
    // Only the detail text is kept; summaries and source ranges are not compared in this test.
    for (const Diagnostic& d : diags) got.push_back(d.detail);
    // Comparing whole vectors checks number, order and text at once, and vectors of different
    // length simply compare unequal, so no size check is needed first.
    EXPECT_EQ(got, c.details) << c.src;
  }
}

}  // namespace
}  // namespace kelvane::hcl
