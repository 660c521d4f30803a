/*
 * Checks the HCL writer both by the exact text it renders and by what that text means when it is
 * read again. The small tests build a write::File by hand or call the quoting functions directly,
 * compare with literal text, and in several cases pass the result through ParseBack, which parses
 * and evaluates it. The last test rebuilds parsed corpus files through the writer, parses the
 * rendered text and compares the two trees. Unqualified File, Body, Block and Attribute are the
 * parser's types; the writer's own carry write::.
 */
#include "hcl/writer.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings.hpp"
#include "hcl/eval.hpp"
#include "hcl/parser.hpp"
#include "hcl/unicode.hpp"
#include "tests/support/shared_data.hpp"

namespace kelvane::hcl {
namespace {

using write::Tokens;

Value Str(std::string s) { return Value::String(std::move(s)); }
// The parse result is dereferenced unchecked, so `s` must be a valid number.
Value Num(std::string_view s) { return Value::FromNumber(*Number::Parse(s)); }

// Parses `text` and evaluates the attribute `name` of the top-level body as a constant.
bool ParsesCleanly(const std::string& text) {
  return !ParseConfig(text, "out.hcl").diagnostics.HasErrors();
}

// Parse and evaluation errors are recorded as non-fatal failures that print the text, so the
// calling test goes on to its own comparison.
Value ParseBack(const std::string& text, std::string_view name) {
  ParseResult parsed = ParseConfig(text, "out.hcl");
  EXPECT_FALSE(parsed.diagnostics.HasErrors()) << text << parsed.diagnostics.String();
  const Attribute* attr = parsed.file->body->FindAttribute(name);
  // A missing attribute comes back as Unknown, so the caller's comparison with a known value
  // reports it.
  if (attr == nullptr) return Value::Unknown();
  EvalResult r = EvaluateConstant(*attr->expr);
  EXPECT_TRUE(r.diagnostics.empty()) << text << r.diagnostics.String();
  return r.value;
}

TEST(WriterTest, RendersBlocksAttributesAndEmptyLinesInCanonicalLayout) {
  write::File file;
  write::Block& module = file.body().AppendBlock("module", {"module_vpc"});
  module.body().SetAttributeString("source", "./modules/vpc");
  ASSERT_TRUE(module.body().SetAttributeValue("cidr", Str("10.0.0.0/16")).has_value());
  ASSERT_TRUE(module.body().SetAttributeValue("count", Num("3")).has_value());
  module.body().SetAttributeRaw("depends_on", write::TokensFromSource("[module.app,module.db,]"));
  // Hand-made tokens are written by their bytes: "aws.west" is a single identifier token here
  // although it holds a dot.
  module.body().SetAttributeRaw("providers", {{TokenType::kOBrace, "{"},
                                              {TokenType::kNewline, "\n"},
                                              {TokenType::kIdent, "aws.west"},
                                              {TokenType::kEqual, "="},
                                              {TokenType::kIdent, "aws.west"},
                                              {TokenType::kNewline, "\n"},
                                              {TokenType::kCBrace, "}"}});
  file.body().AppendNewline();
  write::Block& empty = file.body().AppendBlock("terraform", {});
  empty.body().AppendBlock("backend", {"s3"});
  // The "=" signs line up on the longest name, depends_on, but only across neighbouring one-line
  // attributes; the multi-line providers stands outside that group with a single space. The
  // trailing comma in depends_on survives, because layout changes spacing and not tokens.
  EXPECT_EQ(file.Render(),
            "module \"module_vpc\" {\n"
            "  source     = \"./modules/vpc\"\n"
            "  cidr       = \"10.0.0.0/16\"\n"
            "  count      = 3\n"
            "  depends_on = [module.app, module.db, ]\n"
            "  providers = {\n"
            "    aws.west = aws.west\n"
            "  }\n"
            "}\n"
            "\n"
            "terraform {\n"
            "  backend \"s3\" {\n"
            "  }\n"
            "}\n");
}

// The second "a" must keep its place before "b", even with a block appended in between, while the
// new name "c" goes after that block.
TEST(WriterTest, SettingAnExistingAttributeReplacesItInPlace) {
  write::File file;
  write::Body& body = file.body();
  body.SetAttributeString("a", "first");
  body.SetAttributeString("b", "second");
  body.AppendBlock("x", {});
  body.SetAttributeRaw("a", write::TokensFromSource("var.a"));
  body.SetAttributeString("c", "third");
  EXPECT_EQ(file.Render(), "a = var.a\nb = \"second\"\nx {\n}\nc = \"third\"\n");
  ASSERT_NE(body.FindAttribute("a"), nullptr);
  EXPECT_EQ(body.FindAttribute("a")->expr, write::TokensFromSource("var.a"));
  EXPECT_EQ(body.FindAttribute("missing"), nullptr);
}

TEST(WriterTest, TokensForValues) {
  // Keys are given out of order to show the sorting: "-" comes before the letters in byte order,
  // so "-dash" is first. It is quoted because an identifier cannot start with "-", and "with
  // space" because of the blank.
  Value::Object inner{{"z", Value::Bool(false)}, {"a", Value::Null()}};
  Value::Object obj{{"name", Str("n")},
                    {"with space", Num("1.50")},
                    {"-dash", Value::FromList({Num("1e3"), Str("x"), Value::FromList({})})},
                    {"inner", Value::FromObject(inner)},
                    {"empty", Value::FromObject({})}};
  write::File file;
  ASSERT_TRUE(file.body().SetAttributeValue("v", Value::FromObject(obj)).has_value());
  std::string text = file.Render();
  // Numbers lose their original spelling: 1.50 becomes 1.5 and 1e3 becomes 1000. The multi-line
  // inner splits the alignment in two: empty is padded to the width of "-dash", name to that of
  // "with space".
  EXPECT_EQ(text,
            "v = {\n"
            "  \"-dash\" = [1000, \"x\", []]\n"
            "  empty   = {}\n"
            "  inner = {\n"
            "    a = null\n"
            "    z = false\n"
            "  }\n"
            "  name         = \"n\"\n"
            "  \"with space\" = 1.5\n"
            "}\n");
  EXPECT_EQ(ParseBack(text, "v"), Value::FromObject(obj));

  // One unknown inside a list is enough to make the whole conversion fail.
  auto unknown = write::TokensForValue(Value::FromList({Value::Unknown()}));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().What(), "cannot produce tokens for an unknown value");
}

TEST(WriterTest, QuotedTextsAreEscapedAndNormalised) {
  struct Case {
    std::string text;
    std::string want;  // inside the quotes
  };
  // In the fourth case only a "$" or "%" directly before "{" is doubled; the lone "$", "%" and "$$
  // {" stay as they are.
  const Case cases[] = {
      {"plain", "plain"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"say \"hi\" \\o/", "say \\\"hi\\\" \\\\o/"},
      {"${var.x} %{if} $ % $$ {", "$${var.x} %%{if} $ % $$ {"},
      {"e\u0301", "\u00e9"},                                     // NFC
      {"\u00a0\u2028\x07\x7f", "\\u00a0\\u2028\\u0007\\u007f"},  // not printable
      {"\U000E0001 \U0001F600 日本", "\\U000e0001 \U0001F600 日本"},
      {std::string("bad\xff"), "bad\uFFFD"},
  };
  // Each text is used both as an attribute value and as a block label, since both must follow the
  // same escaping.
  for (const Case& c : cases) {
    EXPECT_EQ(write::EscapeQuotedText(c.text), c.want) << c.text;
    write::File file;
    file.body().SetAttributeString("t", c.text);
    file.body().AppendBlock("b", {c.text});
    EXPECT_EQ(file.Render(), "t = \"" + c.want + "\"\nb \"" + c.want + "\" {\n}\n");
    // The text read back is the normalised one, not the input: "e" plus U+0301 returns as the
    // single U+00E9. For the invalid byte the replacement character is put in by hand before
    // normalising.
    std::string nfc = NormalizeNfc(c.text == "bad\xff" ? std::string("bad\uFFFD") : c.text);
    EXPECT_EQ(ParseBack(file.Render(), "t"), Str(nfc)) << c.text;
  }
}

// ASCII takes a short way past the Unicode tables: it must agree with them for every byte.
TEST(WriterTest, AsciiIsEscapedExactlyWhenNotPrintable) {
  for (char32_t c = 0; c < 0x80; ++c) {
    // These five have escapes of their own whether printable or not, so the general rule below
    // does not apply to them.
    if (c == U'\n' || c == U'\r' || c == U'\t' || c == U'"' || c == U'\\') continue;
    // Built from a count and a character, so c = 0 gives a string of one byte and not an empty
    // one.
    const std::string text(1, static_cast<char>(c));
    std::string want = text;
    if (!base::IsPrintableRune(c)) {
      want.clear();
      base::AppendRuneEscape(want, c);
    }
    EXPECT_EQ(write::EscapeQuotedText(text), want) << static_cast<int>(c);
    EXPECT_EQ(write::QuoteTemplateText(text), "\"" + want + "\"") << static_cast<int>(c);
  }
}

TEST(WriterTest, TemplateQuotingKeepsSequencesAndUsesOnlyHclEscapes) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"prefix-${var.a}-%{if x}y%{endif}", "\"prefix-${var.a}-%{if x}y%{endif}\""},
      {"\a\b\f\v\n\r\t", "\"\\u0007\\u0008\\u000c\\u000b\\n\\r\\t\""},
      {std::string("nul\0\x1f\x7f", 6), "\"nul\\u0000\\u001f\\u007f\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\u00e9 \u2028 \U0001F600", "\"\u00e9 \\u2028 \U0001F600\""},
      {std::string("x\xff"), "\"x\\u00ff\""},
      // The inside of a sequence is expression source: its quotes stay as they are.
      {R"(a${upper("b")}c)", R"("a${upper("b")}c")"},
      {R"(x-${replace(var.m, ".", "-")})", R"("x-${replace(var.m, ".", "-")}")"},
      {R"(q"${f("}", "${g("{")}")}")", R"("q\"${f("}", "${g("{")}")}\"")"},
      {R"(%{if x == "a"}"%{endif})", R"("%{if x == "a"}\"%{endif}")"},
      // Escaped sequences are literal text; an unclosed one is escaped like any other text.
      {R"($${"x"})", R"("$${\"x\"}")"},
      {R"(${"x")", R"("${\"x\"")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write::QuoteTemplateText(c.text), c.want);
    // Skips the unclosed sequence, whose output still opens a "${" that nothing closes and so
    // cannot parse.
    if (c.text.starts_with("${\"")) continue;
    // Every written template parses.
    EXPECT_TRUE(ParsesCleanly("t = " + c.want + "\n")) << c.want;
    if (c.text.find("${") != std::string::npos || c.text.find("%{") != std::string::npos ||
        c.text.find('\xff') != std::string::npos) {
      continue;
    }
    // Everything else reads back as the same text.
    EXPECT_EQ(ParseBack("t = " + c.want + "\n", "t"), Str(c.text)) << c.want;
  }
}

TEST(WriterTest, Identifiers) {
  EXPECT_TRUE(write::IsValidIdentifier("a"));
  EXPECT_TRUE(write::IsValidIdentifier("_a-b_1"));
  EXPECT_TRUE(write::IsValidIdentifier("名前"));
  EXPECT_FALSE(write::IsValidIdentifier(""));
  EXPECT_FALSE(write::IsValidIdentifier("1a"));
  EXPECT_FALSE(write::IsValidIdentifier("-a"));
  EXPECT_FALSE(write::IsValidIdentifier("a b"));
  EXPECT_FALSE(write::IsValidIdentifier("a.b"));
}

// Rewrites every corpus file with the writer (blocks, labels and attributes in source order;
// constant attributes as values, the others as their source tokens) and parses the result.
class CorpusRoundTrip {
 public:
  // Keeps only a reference, so the parsed file must outlive this object.
  explicit CorpusRoundTrip(const File& original) : original_(original) {}

  std::string Write() {
    write::File out;
    CopyBody(*original_.body, out.body());
    return out.Render();
  }

  // Compares the rewritten file with the original; returns the first mismatch, or "".
  std::string Compare(const File& rewritten) {
    return CompareBodies(*original_.body, original_, *rewritten.body, rewritten, "");
  }

 private:
  // Anything that gives a diagnostic, or a value with an unknown part, counts as not constant.
  // CopyBody and CompareBodies both decide by this function, so an attribute is checked in the way
  // it was written.
  static std::optional<Value> ConstantValue(const Expr& e) {
    EvalResult r = EvaluateConstant(e);
    if (!r.diagnostics.empty() || !r.value.IsWhollyKnown()) return std::nullopt;
    return r.value;
  }

  void CopyBody(const Body& from, write::Body& to) {
    // Attributes and blocks interleaved as in the source.
    std::size_t a = 0, b = 0;
    while (a < from.attributes().size() || b < from.blocks().size()) {
      // A merge by start byte, which relies on each list being in source order. With attributes at
      // bytes 0 and 40 and a block at 10, the order is attribute, block, attribute. The end checks
      // come first so that neither list is indexed past its end.
      bool take_attr = b == from.blocks().size() || (a < from.attributes().size() &&
                                                     from.attributes()[a].src_range().start.byte <
                                                         from.blocks()[b].type_range().start.byte);
      if (take_attr) {
        const Attribute& attr = from.attributes()[a++];
        if (auto v = ConstantValue(*attr.expr)) {
          EXPECT_TRUE(to.SetAttributeValue(attr.name(), *v).has_value());
        } else {
          // The range is looked up in original_, so `from` must be a body of that file, at
          // whatever depth.
          to.SetAttributeRaw(attr.name(),
                             write::TokensFromSource(*original_.SourceText(attr.expr->range())));
        }
      } else {
        const Block& block = from.blocks()[b++];
        CopyBody(*block.body, to.AppendBlock(std::string(block.type()),
                                             {block.labels().begin(), block.labels().end()})
                                  .body());
      }
    }
  }

  // Attributes are matched by name and blocks by position, so a changed attribute order goes
  // unnoticed but a changed block order does not. `where` collects the block types on the way
  // down, such as "/resource/lifecycle".
  std::string CompareBodies(const Body& x, const File& xf, const Body& y, const File& yf,
                            const std::string& where) {
    if (x.attributes().size() != y.attributes().size() || x.blocks().size() != y.blocks().size()) {
      return where + ": different numbers of attributes or blocks";
    }
    for (const Attribute& ax : x.attributes()) {
      const Attribute* ay = y.FindAttribute(ax.name());
      if (ay == nullptr) return where + ": lost attribute " + std::string(ax.name());
      auto vx = ConstantValue(*ax.expr);
      // Constants are compared by value because the writer may spell them differently, as with
      // 1.50 and 1.5. Other expressions must match as source text, spacing included.
      if (vx) {
        auto vy = ConstantValue(*ay->expr);
        if (!vy || !(*vx == *vy))
          return where + ": value of " + std::string(ax.name()) + " changed";
      } else if (xf.SourceText(ax.expr->range()) != yf.SourceText(ay->expr->range())) {
        return where + ": source of " + std::string(ax.name()) + " changed: [" +
               std::string(*yf.SourceText(ay->expr->range())) + "]";
      }
    }
    for (std::size_t i = 0; i < x.blocks().size(); ++i) {
      const Block& bx = x.blocks()[i];
      const Block& by = y.blocks()[i];
      if (bx.type() != by.type() || !std::ranges::equal(bx.labels(), by.labels()))
        return where + ": block header changed";
      std::string inner =
          CompareBodies(*bx.body, xf, *by.body, yf, where + "/" + std::string(bx.type()));
      if (!inner.empty()) return inner;
    }
    return "";
  }

  const File& original_;
};

TEST(WriterTest, CorpusRoundTrip) {
  KELVANE_REQUIRE_SHARED();
  namespace fs = std::filesystem;
  int files = 0, failures = 0;
  for (const auto& entry : fs::recursive_directory_iterator(testing::CorpusDir())) {
    if (!entry.is_regular_file() || entry.path().extension() != ".tf") continue;
    ++files;
    ParseResult original = ParseConfig(testing::ReadFileBytes(entry.path()), "in.tf");
    // Stops the whole test: without a clean parse of the input there is nothing to compare with.
    ASSERT_FALSE(original.diagnostics.HasErrors()) << entry.path();
    CorpusRoundTrip round_trip(*original.file);
    std::string text = round_trip.Write();
    ParseResult rewritten = ParseConfig(text, "out.tf");
    std::string mismatch = rewritten.diagnostics.HasErrors() ? rewritten.diagnostics.String()
                                                             : round_trip.Compare(*rewritten.file);
    // Every mismatch is counted, but only the first ten are printed. The counter moves only when
    // there is a mismatch, because && skips the increment otherwise.
    if (!mismatch.empty() && ++failures <= 10) ADD_FAILURE() << entry.path() << " " << mismatch;
  }
  // Pins the corpus size so that an empty or partial directory cannot pass; it has to change
  // whenever .tf files are added or removed.
  EXPECT_EQ(files, 362);
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace kelvane::hcl
