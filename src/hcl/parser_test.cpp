/*
 * Checks the HCL parser from source text to tree, diagnostics and cache. Small helpers parse a
 * text and pull out an expression, its variables or its errors; the tests then compare these with
 * literal lists and range strings. Ranges print as line,column with an exclusive end, so the
 * expected columns can be counted off the source text by hand. The file cache tests work on real
 * files in a directory of their own, and the last tests check position arithmetic against the
 * lexer. A tree is reached through its shared file pointer, which the tests hold while they look
 * into it.
 */
#include "hcl/parser.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/thread.hpp"
#include "hcl/ast.hpp"
#include "hcl/lexer.hpp"
#include "tools/hcl/dump.hpp"

namespace kelvane::hcl {
namespace {

// Reports errors as a non-fatal failure and still returns the file, so the caller's own checks run
// as well and show what the tree looked like.
std::shared_ptr<const File> ParseOk(const std::string& src) {
  ParseResult r = ParseConfig(src, "t.hcl");
  EXPECT_FALSE(r.diagnostics.HasErrors()) << r.diagnostics.String();
  return r.file;
}

// The attribute must stand at the top level of the file. The result refers into the tree, so
// callers keep the file pointer in a local variable for as long as they use the expression.
const Expr& AttrExpr(const File& f, std::string_view name) {
  const Attribute* a = f.body->FindAttribute(name);
  EXPECT_NE(a, nullptr) << name;
  return *a->expr;
}

// Keeps the order in which Variables yields the traversals, so the tests compare order as well as
// content.
std::vector<std::string> VariableTexts(const Expr& e) {
  std::vector<std::string> out;
  for (const Traversal& t : Variables(e)) out.push_back(TraversalString(t));
  return out;
}

TEST(ParserTest, VariablesLeaveOutForVariablesAndBareObjectKeys) {
  auto f = ParseOk(R"(
a = [for k, v in var.m : "${k}-${v.name}-${local.x[0]}" if v != null]
b = { name = x, (y) = z, "q" = w.attr }
c = f(p[*].id, q.*.name, r["k"].s)
d = { for k, v in m : k => [for i in v : i + k + j] }
)");
  // k and v are bound by the for expression, so k, v.name and the v in the condition drop out; the
  // collection var.m and local.x[0] inside the template stay.
  EXPECT_EQ(VariableTexts(AttrExpr(*f, "a")), (std::vector<std::string>{"var.m", "local.x[0]"}));
  // The bare key name is a literal key, while the parentheses around y make it an expression and
  // so a variable.
  EXPECT_EQ(VariableTexts(AttrExpr(*f, "b")), (std::vector<std::string>{"x", "y", "z", "w.attr"}));
  // A splat ends the traversal before it: p[*].id and q.*.name give just p and q. A constant index
  // does not, so r["k"].s stays whole.
  EXPECT_EQ(VariableTexts(AttrExpr(*f, "c")), (std::vector<std::string>{"p", "q", "r[\"k\"].s"}));
  // Scopes nest: the inner for sees k and v of the outer one, so neither counts, and only m and j
  // are free.
  EXPECT_EQ(VariableTexts(AttrExpr(*f, "d")), (std::vector<std::string>{"m", "j"}));
}

// A parent comes before its children, and children come from left to right. The + is thus listed
// ahead of the index expression on its left, and the template ahead of its parts "s" and w.
TEST(ParserTest, WalkVisitsEveryNodeInSourceOrder) {
  auto f = ParseOk("a = f(x, [1])[y] + -z ? \"s${w}\" : null\n");
  std::vector<std::string> kinds;
  Walk(AttrExpr(*f, "a"), [&](const Expr& e) {
    kinds.emplace_back(ExprKindName(e.kind()));
    return true;
  });
  EXPECT_EQ(kinds, (std::vector<std::string>{
                       "ConditionalExpr", "BinaryOpExpr", "IndexExpr", "FunctionCallExpr",
                       "ScopeTraversalExpr", "TupleConsExpr", "LiteralValueExpr",
                       "ScopeTraversalExpr", "UnaryOpExpr", "ScopeTraversalExpr", "TemplateExpr",
                       "LiteralValueExpr", "ScopeTraversalExpr", "LiteralValueExpr"}));
}

// Small bodies are searched in order, larger ones through their name index: both find every
// attribute and list them in name order.
TEST(ParserTest, BodiesOfEverySizeFindAttributesByName) {
  // Nine attributes are enough for a name index, which ListsBehindNodesAreAligned relies on, so 8
  // and 9 test neighbouring sizes near the change of method.
  for (int count : {1, 8, 9, 40}) {
    std::string text;
    // Counting down puts the source in the reverse of numeric order, so a list left unsorted fails
    // the order check below. Name order is that of strings: with 40 attributes a10 comes before
    // a2.
    for (int i = count; i > 0; --i)
      text += "a" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    auto f = ParseOk(text);
    ASSERT_EQ(f->body->attributes().size(), static_cast<std::size_t>(count));
    for (int i = 1; i <= count; ++i) {
      const Attribute* a = f->body->FindAttribute("a" + std::to_string(i));
      ASSERT_NE(a, nullptr) << count << " " << i;
      EXPECT_EQ(a->name(), "a" + std::to_string(i));
    }
    // The two missing names fall outside the range at either end: a0 sorts before a1, and b after
    // every a name. A search that runs off an end of the index would show here.
    EXPECT_EQ(f->body->FindAttribute("a0"), nullptr);
    EXPECT_EQ(f->body->FindAttribute("b"), nullptr);
    const auto sorted = f->body->SortedAttributes();
    ASSERT_EQ(sorted.size(), static_cast<std::size_t>(count));
    EXPECT_TRUE(std::is_sorted(
        sorted.begin(), sorted.end(),
        [](const Attribute* x, const Attribute* y) { return x->name() < y->name(); }))
        << count;
  }
}

TEST(ParserTest, BodyKeepsSourceOrderAndFindsByName) {
  auto f = ParseOk("b = 1\na = 2\nblk \"x\" y {\n  c = 3\n}\nother {}\n");
  ASSERT_EQ(f->body->attributes().size(), 2u);
  EXPECT_EQ(f->body->attributes()[0].name(), "b");
  // Sorting gives a separate list of pointers; attributes() itself stays in source order, with b
  // first.
  const auto sorted = f->body->SortedAttributes();
  EXPECT_EQ(sorted[0]->name(), "a");
  EXPECT_EQ(sorted[1]->name(), "b");
  EXPECT_EQ(f->body->FindAttribute("zz"), nullptr);
  ASSERT_EQ(f->body->blocks().size(), 2u);
  const Block& blk = f->body->blocks()[0];
  // A label may be quoted or bare, and the quotes are not part of its value: "x" and y give x and
  // y.
  EXPECT_EQ(std::vector<std::string>(blk.labels().begin(), blk.labels().end()),
            (std::vector<std::string>{"x", "y"}));
  // The header runs from blk in column 1 to the label y in column 9, so its exclusive end is 10;
  // the opening brace is left out.
  EXPECT_EQ(blk.DefRange().String(), "t.hcl:3,1-10");
  EXPECT_EQ(blk.range().String(), "t.hcl:3,1-5,2");
  EXPECT_EQ(f->SourceText(blk.body->src_range), "{\n  c = 3\n}");
  ASSERT_NE(blk.body->FindAttribute("c"), nullptr);
  EXPECT_EQ(f->SourceText(blk.body->FindAttribute("c")->expr->range()), "3");
}

TEST(ParserTest, RedefinedAttributeKeepsTheFirstAndReportsTheSecond) {
  ParseResult r = ParseConfig("a = 1\na = 2\n", "dup.hcl");
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(r.diagnostics.String(),
            "dup.hcl:2,1-2: Attribute redefined; The argument \"a\" was already set at "
            "dup.hcl:1,1-2. Each argument may be set only once.");
  ASSERT_EQ(r.file->body->attributes().size(), 1u);
  EXPECT_EQ(r.file->SourceText(r.file->body->attributes()[0].expr->range()), "1");
}

TEST(ParserTest, DiagnosticsTextNamesFileLineAndColumn) {
  ParseResult r = ParseConfig("a = (1\nb = ]\n", "x.tf");
  ASSERT_TRUE(r.diagnostics.HasErrors());
  EXPECT_EQ(r.diagnostics[0].String(),
            "x.tf:2,1-2: Unbalanced parentheses; Expected a closing parenthesis to terminate "
            "the expression.");
  // Works on a copy, so that the list has at least two entries however many errors the parse gave.
  // The text shows the first in full and counts the rest, which is the size less one.
  Diagnostics two = r.diagnostics;
  two.AddError("Second", "more", std::nullopt);
  EXPECT_EQ(two.String(),
            two[0].String() + ", and " + std::to_string(two.size() - 1) + " other diagnostic(s)");
  EXPECT_EQ(Diagnostics().String(), "no diagnostics");
  // Without a subject there is no position to print, so the text starts with the summary.
  EXPECT_EQ((Diagnostic{Severity::kError, "S", "D", std::nullopt, std::nullopt}).String(), "S; D");
}

TEST(ParserTest, FlushHeredocRemovesTheCommonIndentation) {
  const std::string wide(50000, ' ');  // long indentation stays linear
  // The least indentation is 50002 spaces, on the y line, so x keeps two of its 50004. The empty
  // line has no indentation at all but must not lower the common amount to zero.
  auto f = ParseOk("a = <<-EOT\n" + wide + "    x\n" + wide + "  y\n\n" + wide + "  EOT\n");
  const auto* tmpl = AttrExpr(*f, "a").As<TemplateExpr>();
  ASSERT_NE(tmpl, nullptr);
  std::vector<std::string> values;
  // The heredoc has no interpolation, so its parts are literals, one for each line with its
  // newline.
  for (const ExprPtr& part : tmpl->parts()) {
    values.push_back(part->As<LiteralValueExpr>()->value().AsString());
  }
  EXPECT_EQ(values, (std::vector<std::string>{"  x\n", "y\n", "\n"}));
  // The range starts at the text that is left, not at the margin: 50002 columns are removed, so
  // the first part begins in column 50003.
  EXPECT_EQ(tmpl->parts()[0]->range().start.column, 50003);
}

// Unlike an attribute in a body, a lone expression is not ended by a newline, so the operand may
// follow on the next line. The whole text must make up one expression: in "a b" the parser stops
// after a and reports the rest.
TEST(ParserTest, ParseExpressionIgnoresNewlinesAndRejectsTrailingText) {
  ExprParseResult ok = ParseExpression("var.a +\n  1\n", "e.hcl");
  ASSERT_FALSE(ok.diagnostics.HasErrors()) << ok.diagnostics.String();
  EXPECT_TRUE(ok.expr->Is<BinaryOpExpr>());
  ExprParseResult extra = ParseExpression("a b", "e.hcl");
  ASSERT_EQ(extra.diagnostics.size(), 1u);
  EXPECT_EQ(extra.diagnostics[0].summary, "Extra characters after expression");
}

// A source and the errors parsing it gives, each as "summary @range".
struct ErrorCase {
  std::string src;
  // In the order the parser reports them, which need not be the order of their positions.
  std::vector<std::string> errors;
};

// Compares the full list, so an extra or missing error fails as well as a wrong one.
void ExpectErrors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    std::vector<std::string> got;
    // The loop's range binds to a member of the returned result, which keeps that temporary alive
    // until the loop ends.
    for (const Diagnostic& d : ParseConfig(c.src, "t.hcl").diagnostics) {
      // Reads the subject without checking it, so cases given here must yield errors that have a
      // position.
      got.push_back(d.summary + " @" + d.subject->String());
    }
    EXPECT_EQ(got, c.errors) << c.src;
  }
}

TEST(ParserTest, NumberLiterals) {
  auto f = ParseOk("a = 1.e5\n");  // a dot right before the exponent: no fraction
  EXPECT_EQ(AttrExpr(*f, "a").As<LiteralValueExpr>()->value().AsNumber().String(), "100000");
  // A malformed number is reported as a whole: 1.2.3 takes five characters from column 5, hence
  // 5-10. In the last case the separator error in column 16 comes ahead of the number error in
  // column 6.
  ExpectErrors({
      {"a = 1.2.3\n", {"Invalid number literal @t.hcl:1,5-10"}},
      {"a = 1...2\n", {"Invalid number literal @t.hcl:1,5-10"}},
      // An exponent beyond what a Number holds is allowed by the syntax: the syntax errors come
      // first.
      {"a = 1e9999999\n", {"Invalid number literal @t.hcl:1,5-14"}},
      {"a = [1e9999999 2]\n",
       {"Missing item separator @t.hcl:1,16-17", "Invalid number literal @t.hcl:1,6-15"}},
  });
}

// The lexer reads a sequence shaped like a UTF-8 character (a surrogate, an overlong form) as
// one character wherever text may hold any, as the reference scanner does; no value may hold
// it, so decoding the text refuses it.
TEST(ParserTest, TextThatEncodesNoCharacterIsRefused) {
  // A refused sequence counts as one column however many bytes it has: after the quote in column 5
  // and x in column 6, the three bytes of the surrogate give 7-8. In the last case the range
  // covers just the opening quote.
  ExpectErrors({
      {"a = \"x\xED\xA0\x80y\"\n", {"Invalid character encoding @t.hcl:1,7-8"}},
      {"a = \"${b}\xC0\x80\"\n", {"Invalid character encoding @t.hcl:1,10-11"}},
      {"a = <<EOT\n  \xC0\x80\nEOT\n", {"Invalid character encoding @t.hcl:2,3-4"}},
      {"b \"\xF7\xBF\xBF\xBF\" {}\n", {"Invalid character encoding @t.hcl:1,4-5"}},
      // Not decoded where it is no value: as the reference, only the syntax error.
      {"\"\xED\xA0\x80\" = 1\n", {"Invalid argument name @t.hcl:1,1-2"}},
  });
}

// If and for directives collect their bodies through one loop; each reports a misplaced or
// missing closing directive in words of its own.
TEST(ParserTest, UnbalancedDirectivesNameTheOpeningDirective) {
  // A misplaced else ends the open directive, so its closing directive then has nothing to close
  // and gives a second error. A wrong closing directive gives one error. At the end of the
  // template the range is the closing quote, as in 14-15 for the unclosed if.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"a = \"%{if x}p%{else}q%{else}r%{endif}\"\n",
       {"t.hcl:1,22-29: Unexpected else directive; Already in the else clause for the if started "
        "at t.hcl:1,6-13.",
        "t.hcl:1,30-38: Unexpected endif directive; The control directives within this template "
        "are unbalanced."}},
      {"a = \"%{if x}p%{endfor}\"\n",
       {"t.hcl:1,14-23: Unexpected endfor directive; Expecting an endif directive for the if "
        "started at t.hcl:1,6-13."}},
      {"a = \"%{if x}p\"\n",
       {"t.hcl:1,14-15: Unexpected end of template; The if directive at t.hcl:1,6-13 is missing "
        "its corresponding endif directive."}},
      {"a = \"%{for v in x}p%{else}%{endfor}\"\n",
       {"t.hcl:1,20-27: Unexpected else directive; An else clause is not expected for a for "
        "directive.",
        "t.hcl:1,27-36: Unexpected endfor directive; The control directives within this template "
        "are unbalanced."}},
      {"a = \"%{for v in x}p%{endif}\"\n",
       {"t.hcl:1,20-28: Unexpected endif directive; Expecting an endfor directive corresponding "
        "to the for directive at t.hcl:1,6-19."}},
      {"a = \"%{for v in x}p\"\n",
       {"t.hcl:1,20-21: Unexpected end of template; The for directive at t.hcl:1,6-19 is missing "
        "its corresponding endfor directive."}},
  };
  for (const auto& [src, want] : cases) {
    std::vector<std::string> got;
    // Takes the full text and not just the summary, because the detail names the opening directive
    // and its position.
    for (const Diagnostic& d : ParseConfig(src, "t.hcl").diagnostics) got.push_back(d.String());
    EXPECT_EQ(got, want) << src;
  }
}

TEST(ParserTest, ParsesAtAGivenStartPosition) {
  // The positional values are line, column and byte. With an empty file name the range text still
  // starts with the colon.
  ParseResult r = ParseConfig("a = 1\n", "", Pos{1, 1, 0});
  ASSERT_FALSE(r.diagnostics.HasErrors());
  EXPECT_EQ(r.file->body->attributes()[0].src_range().String(), ":1,1-6");
}

TEST(ParserTest, DeepNestingIsAnErrorNotACrash) {
  const std::vector<std::string> inputs = {
      "a = " + std::string(100000, '('),
      "a = " + std::string(100000, '['),
      "a = " + std::string(100000, '-') + "1\n",
      [] {
        // Each round opens a string and an interpolation inside the one before, so templates and
        // expressions nest in turn.
        std::string s = "a = ";
        for (int i = 0; i < 20000; ++i) s += "\"${";
        return s;
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 20000; ++i) s += "b {\n";
        return s;
      }(),
      [] {
        std::string s = "a = \"";
        // The directives are never closed, so each if lies in the body of the one before.
        for (int i = 0; i < 20000; ++i) s += "%{if x}";
        return s + "\"\n";
      }(),
      // Long left-leaning chains: not nested in the text, but as deep in the tree.
      [] {
        // Operators of equal rank group to the left: x + 1 + 1 is (x + 1) + 1. With 200000 of them
        // x lies that many levels down, and code that recurses over the tree would go as deep.
        std::string s = "a = x";
        for (int i = 0; i < 200000; ++i) s += " + 1";
        return s + "\n";
      }(),
      [] {
        std::string s = "a = x";
        for (int i = 0; i < 200000; ++i) s += "[y]";
        return s + "\n";
      }(),
      [] {
        std::string s = "a = x";
        for (int i = 0; i < 200000; ++i) s += "[*]";
        return s + "\n";
      }(),
  };
  for (const std::string& src : inputs) {
    // On a stack of the size the program parses on, which the test's own may not have.
    ParseResult r = base::RunOnLargeStack([&src] { return ParseConfig(src, "deep.hcl"); });
    // The inputs run to some 800000 characters, so messages show just the first 20.
    ASSERT_TRUE(r.diagnostics.HasErrors()) << src.substr(0, 20);
    bool found = false;
    // Looks through all errors, since the unclosed brackets, strings and blocks may add others of
    // their own.
    for (const Diagnostic& d : r.diagnostics) found = found || d.summary == "Nesting too deep";
    EXPECT_TRUE(found) << src.substr(0, 20) << ": " << r.diagnostics.String();
  }
}

// The counterpart of the test above: the depth limit must leave room for 1000 brackets, 100 blocks
// and a chain of 1000 operators. Lowering it below these fails here.
TEST(ParserTest, ModeratelyDeepNestingParses) {
  std::string src = "a = " + std::string(1000, '[') + std::string(1000, ']') + "\n";
  for (int i = 0; i < 100; ++i) src += "b {\n";
  for (int i = 0; i < 100; ++i) src += "}\n";
  src += "c = x";
  for (int i = 0; i < 1000; ++i) src += " || y";
  src += "\n";
  // The lambda drops the returned file itself, so the deep tree is released on the large stack
  // too.
  base::RunOnLargeStack([&src] { ParseOk(src); });
}

bool AlignedFor(const void* at, std::size_t alignment) {
  // An address 4 bytes past a multiple of 8 leaves remainder 4 and so fails for an alignment of 8,
  // though it passes for 4.
  return reinterpret_cast<std::uintptr_t>(at) % alignment == 0;
}

// Whether a step keeps a pointer behind the traversal's steps: an index step, or an attribute
// step whose name does not follow its dot.
bool KeepsPointer(const TraversalStep& step) {
  // Compares addresses, not text. The step's range starts at the dot, so in y.z the name sits at
  // the next byte and can be found from the range; in "y. z" that byte is a space, so the name's
  // place has to be kept.
  const SourceRange range = step.range();
  return step.IsIndex() ||
         (step.IsAttr() && step.name().data() != range.filename.BytesAt(range.start.byte + 1));
}

// The lists that nodes keep right behind themselves sit at their items' alignment, whatever the
// arena held before the node: a body of nine attributes leaves a name index of nine 4-byte
// entries, which ends 4 bytes past a multiple of 8, right before the nodes that follow it.
TEST(ParserTest, ListsBehindNodesAreAligned) {
  const std::vector<std::string> exprs = {
      "[y]", "[y, z]", "\"${p}${r}\"", "y. z", "f(y)", "{ k = y }", "[[y]]", "y[0].z",
  };
  std::string src;
  // Puts a block of nine attributes ahead of each expression, so that each starts from the arena
  // state described above.
  for (std::size_t i = 0; i < exprs.size(); ++i) {
    src += "b {\n";
    for (int j = 1; j <= 9; ++j) src += "  a" + std::to_string(j) + " = x\n";
    src += "}\ne" + std::to_string(i) + " = " + exprs[i] + "\n";
  }
  const auto file = ParseOk(src);
  int lists = 0;
  // These are the top-level attributes e0, e1 and so on; the a1 to a9 inside the blocks are not
  // walked.
  for (const Attribute& a : file->body->attributes()) {
    Walk(*a.expr, [&lists](const Expr& e) {
      // As gives null for a node of another kind, so at most one of the checks below fills the
      // list. Viewing it as bytes lets one alignment check serve all item types.
      std::span<const std::byte> list;
      std::size_t alignment = alignof(ExprPtr);
      if (const auto* t = e.As<TupleConsExpr>()) list = std::as_bytes(t->exprs());
      if (const auto* t = e.As<TemplateExpr>()) list = std::as_bytes(t->parts());
      if (const auto* c = e.As<FunctionCallExpr>()) list = std::as_bytes(c->args());
      if (const auto* o = e.As<ObjectConsExpr>()) {
        list = std::as_bytes(o->items());
        alignment = alignof(ObjectConsItem);
      }
      if (const auto* s = e.As<ScopeTraversalExpr>()) {
        const Traversal t = s->traversal();
        if (std::any_of(t.begin(), t.end(), KeepsPointer)) {
          // Here the address checked is that of the node itself, against pointer alignment.
          // Traversals that keep no pointer, such as a plain y, are neither checked nor counted.
          EXPECT_TRUE(AlignedFor(s, alignof(void*))) << e.range().String();
          ++lists;
        }
      }
      if (!list.empty()) {
        EXPECT_TRUE(AlignedFor(list.data(), alignment)) << e.range().String();
        ++lists;
      }
      return true;
    });
  }
  // Eight expressions give nine lists because [[y]] holds two. The count also catches an
  // expression that no longer parses to the kind of node it was chosen for, which would otherwise
  // skip its check unnoticed.
  EXPECT_EQ(lists, 9);
}

// Gives each test a directory of its own, named after the run's seed and the fixture's address and
// removed with its contents afterwards, so files written by one test are not seen by another.
class FileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("hcl_cache_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& text) {
    const auto path = (dir_ / name).string();
    // The unnamed stream closes at the end of the statement, so the text is in the file before the
    // path is returned. An existing file is replaced, and binary mode keeps newlines as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(FileCacheTest, ParsesEachNameOnceAndLooksUpSourceText) {
  FileCache cache;
  const std::string path = Write("main.tf", "a = \"x\"\n");
  ParseResult first = cache.ParseFile(path);
  ASSERT_FALSE(first.diagnostics.HasErrors());
  Write("main.tf", "changed = 1\n");  // a cached name is never read again
  ParseResult second = cache.ParseFile(path);
  // Compares pointers: the cache hands out the same tree, not an equal one.
  EXPECT_EQ(first.file, second.file);
  const Range expr_range = first.file->body->attributes()[0].expr->range();
  EXPECT_EQ(cache.SourceText(expr_range), "\"x\"");
  EXPECT_EQ(cache.FindByRange(expr_range), first.file);
  EXPECT_EQ(cache.FindByRange(Range{FileName("other.tf"), {1, 1, 0}, {1, 2, 1}}), nullptr);

  ParseResult synthetic = cache.ParseBytes("b = 1\n", "local_b.tf");
  // Bytes follow the same rule as files: the name decides, so the second text is ignored and the
  // first tree comes back.
  EXPECT_EQ(cache.ParseBytes("b = 2\n", "local_b.tf").file, synthetic.file);
  EXPECT_EQ(cache.Find("local_b.tf"), synthetic.file);
  // The cached names are main.tf and local_b.tf; the failed lookup of other.tf must not have added
  // an entry.
  EXPECT_EQ(cache.files().size(), 2u);
}

TEST_F(FileCacheTest, CachedParseKeepsItsErrors) {
  FileCache cache;
  EXPECT_TRUE(cache.ParseBytes("a = \n", "bad.tf").diagnostics.HasErrors());
  // The second text is correct, but the name is cached, so the errors of the first parse come back
  // with it. A caller that gets a cached file is thus still told that it is broken.
  EXPECT_TRUE(cache.ParseBytes("a = 1\n", "bad.tf").diagnostics.HasErrors());
}

TEST_F(FileCacheTest, UnreadableFileIsAnErrorAndNotCached) {
  FileCache cache;
  const std::string path = (dir_ / "missing.tf").string();
  ParseResult r = cache.ParseFile(path);
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(r.diagnostics[0].summary, "Failed to read file");
  EXPECT_EQ(r.diagnostics[0].detail, "The configuration file \"" + path +
                                         "\" could not be read: open " + path +
                                         ": no such file or directory.");
  EXPECT_EQ(r.diagnostics.String(), "Failed to read file; " + r.diagnostics[0].detail);
  EXPECT_FALSE(r.diagnostics[0].subject.has_value());
  EXPECT_EQ(cache.Find(path), nullptr);
  // Once the file exists, the same name parses, which shows that the failed read left nothing
  // behind in the cache.
  Write("missing.tf", "a = 1\n");
  EXPECT_FALSE(cache.ParseFile(path).diagnostics.HasErrors());
}

// Files parsed together on the worker pool are cached exactly as one-at-a-time parses would be:
// same trees and diagnostics, unreadable files left out, names already cached or given twice
// not read again.
TEST_F(FileCacheTest, ParseFilesTogetherMatchesOneAtATime) {
  std::vector<std::string> paths;
  // File 5 has a syntax error, so the comparison also covers a file that is cached together with
  // its diagnostics.
  for (int i = 0; i < 12; ++i) {
    paths.push_back(Write("f" + std::to_string(i) + ".tf",
                          i == 5 ? "a = \n"
                                 : "resource \"t\" \"r" + std::to_string(i) + "\" {\n  x = var.v[" +
                                       std::to_string(i) + "]\n}\n"));
  }
  const std::string missing = (dir_ / "missing.tf").string();
  paths.push_back(missing);
  FileCache together;
  // Caches the first path with a text that differs from the file on disk. If ParseFiles read that
  // file after all, the attribute early would be gone.
  const std::string cached = together.ParseBytes("early = 1\n", paths[0]).file->filename.str();
  std::vector<std::string> twice = paths;
  twice.insert(twice.end(), {paths[3], missing, paths[7]});
  together.ParseFiles(twice);
  EXPECT_EQ(together.Find(missing), nullptr);
  // Twelve files and one missing path make 13 names, so 12 are cached; the repeated names add
  // none.
  EXPECT_EQ(together.files().size(), paths.size() - 1);
  EXPECT_EQ(together.Find(cached)->body->attributes()[0].name(), "early");
  FileCache alone;
  alone.ParseBytes("early = 1\n", paths[0]);
  for (const std::string& path : paths) {
    // For cached names ParseFile returns what is stored, so this compares the pool's results with
    // single parses. The missing path is tried anew in both caches and must fail in the same way.
    EXPECT_EQ(DumpParseJson(together.ParseFile(path)), DumpParseJson(alone.ParseFile(path)))
        << path;
  }
}

TEST(RangeTest, TextFormAndOverlap) {
  const FileName f("f.tf");
  // Positions are line, column and byte. The text form uses lines and columns, while overlap goes
  // by bytes: this range covers bytes 10 to 13, so one that starts at 14 does not overlap it.
  const Range one_line{f, {2, 3, 10}, {2, 7, 14}};
  const Range two_lines{f, {2, 3, 10}, {4, 1, 30}};
  EXPECT_EQ(one_line.String(), "f.tf:2,3-7");
  EXPECT_EQ(two_lines.String(), "f.tf:2,3-4,1");
  EXPECT_TRUE(one_line.Overlaps(two_lines));
  EXPECT_FALSE(one_line.Overlaps(Range{f, {2, 7, 14}, {2, 9, 16}}));  // only touching
  EXPECT_FALSE(one_line.Overlaps(Range{f, {2, 4, 11}, {2, 4, 11}}));  // empty
  EXPECT_FALSE(one_line.Overlaps(Range{FileName("g.tf"), {2, 3, 10}, {2, 7, 14}}));
  // Equal names are interned under one id, whichever FileName object they come from.
  EXPECT_TRUE(FileName("f.tf") == f);
}

// The tree keeps byte offsets and works lines and columns out when they are asked for: they
// must be the lexer's own, which counts columns token by token (a combining mark after a quote
// starts a column of its own), skips a byte order mark and starts at the given position.
TEST(SourceRangeTest, ResolvesAsTheLexerCounts) {
  const Pos origin{};
  const Pos shifted{5, 3, 100};
  // The first text is all ASCII, where a column is a plain subtraction from the line start. The
  // others hold bytes from 0x80 up, so columns on those lines are counted from the start of a
  // token.
  for (const std::string src :
       {"a = 1\n",
        "\xEF\xBB\xBF"
        "a = \"caf\xC3\xA9\"\nb = 2\n",
        "a = \"\xCC\x81x\"  # e\xCC\x81\r\nb\t= [\"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\", 1]\n",
        "x = <<-EOT\n  \xC3\xA9 ${y}\n    z\n  EOT\n\xE2\x80\x9Cq\n", "a = 1 \xFF ;\n  "}) {
    for (const Pos start : {origin, shifted}) {
      SCOPED_TRACE(testing::Message() << '"' << src << "\" at " << start.line);
      // Errors are allowed here, since the byte \xFF makes the last text invalid; the file and its
      // source must be there all the same.
      const ParseResult parsed = ParseConfig(src, "r.tf", start);
      const LexResult lexed = LexConfig(src, FileName("r.tf"), start);
      for (const Token& tok : lexed.tokens) {
        // The span is resolved from the source again and must give back line, column and byte of
        // both ends.
        EXPECT_EQ(SourceSpan(parsed.file->source.ref(), tok.range).Resolve(), tok.range)
            << TokenTypeName(tok.type) << " " << tok.range.String();
      }
      // The parse's diagnostics start with the lexer's, at the same places.
      ASSERT_GE(parsed.diagnostics.size(), lexed.diagnostics.size());
      for (std::size_t i = 0; i < lexed.diagnostics.size(); ++i) {
        EXPECT_EQ(parsed.diagnostics[i].String(), lexed.diagnostics[i].String());
      }
    }
  }
}

}  // namespace
}  // namespace kelvane::hcl
