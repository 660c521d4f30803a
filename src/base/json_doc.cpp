/*
 * Checks a JSON text in one recursive pass, records its values on a flat tape, and serves nodes
 * that read from that tape. JsonParser moves a single cursor: each value appends its entry and
 * hands an overflow flag to the container around it, which completes its own entry once its
 * children are done. A syntax error ends the pass with the cursor at the offending byte, from
 * which both the message and the reported offset are taken. Strings stay undecoded until
 * AppendString, which relies on the parser having checked their escapes.
 */
#include "base/json_doc.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include <fmt/core.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.hpp"

namespace kelvane::base {

namespace {

// Each nested container adds several stack frames (Value, Array or Object, Container), so this
// limit is what bounds the parser's use of the stack.
constexpr int kMaxDepth = 10000;

// How encoding/json shows an offending byte: 'x', '\n', '\x01', '"', '\''.
std::string QuoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  switch (c) {
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    case '\\':
      return "'\\\\'";
    default:
      break;
  }
  if (c < 0x20 || c == 0x7f) return fmt::format("'\\x{:02x}'", c);
  if (c >= 0x80) return fmt::format("'\\u{:04x}'", c);
  return fmt::format("'{}'", static_cast<char>(c));
}

// Bytes that a string's content holds as they are: printable ASCII but quote and backslash.
constexpr auto kPlainStringByte = [] {
  std::array<bool, 256> table{};
  // 0x7f counts as plain here and in the SSE2 scan of String; the two must agree on which bytes
  // they pass over.
  for (int c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\';
  return table;
}();

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a number's text lies beyond the range of a 64-bit float (underflow to zero is fine).
bool NumberOverflows(std::string_view text) {
  // strtod reads up to a terminating NUL, which a view into a larger text does not have.
  const std::string copy(text);
  // strtod leaves errno alone on success, so an old ERANGE would otherwise be taken for this
  // number's.
  errno = 0;
  const double value = std::strtod(copy.c_str(), nullptr);
  // ERANGE may be set for underflow as well; only an infinite result means the number is too
  // large.
  return errno == ERANGE && std::isinf(value);
}

}  // namespace

std::string_view JsonKindWord(JsonKind kind) {
  switch (kind) {
    case JsonKind::kNull:
      return "null";
    case JsonKind::kFalse:
    case JsonKind::kTrue:
      return "bool";
    case JsonKind::kNumber:
      return "number";
    case JsonKind::kString:
      return "string";
    case JsonKind::kArray:
      return "array";
    case JsonKind::kObject:
      return "object";
  }
  return "value";
}

// Recursive-descent parser that fills the tape of a JsonDoc it does not own. Methods for values
// start with pos_ on the first byte of their token and leave it just past the last, so callers
// skip white space between tokens themselves.
class JsonParser {
 public:
  JsonParser(std::string_view text, JsonDoc& doc) : text_(text), doc_(doc) {}

  // Reads the text's first value; unless `first_only`, nothing but white space may follow it.
  Result<void> Run(bool first_only) {
    // A guess of one entry per six bytes; it only saves reallocations, and the tape still grows
    // when the text is denser.
    doc_.tape_.reserve(text_.size() / 6 + 4);
    SkipSpace();
    // The flag can be dropped because the top value's own entry already carries it.
    KELVANE_TRY(uint8_t flags, Value(0));
    (void)flags;
    if (first_only) return {};
    SkipSpace();
    if (pos_ < text_.size()) return Invalid("after top-level value");
    return {};
  }

  // Where reading stopped.
  size_t Position() const { return pos_; }

 private:
  using Entry = JsonDoc::Entry;

  // Callers must leave pos_ on the offending byte. Those that pass an empty context have already
  // seen that the text has ended, so the first branch answers them.
  std::unexpected<Error> Invalid(std::string_view context) {
    if (pos_ >= text_.size()) return Fail("unexpected end of JSON input");
    return Fail("invalid character {} {}", QuoteChar(static_cast<unsigned char>(text_[pos_])),
                context);
  }

  void SkipSpace() {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
  }

  uint32_t Push(JsonKind kind, uint8_t flags, size_t start, size_t length) {
    // The index and offsets fit 32 bits: the text is shorter than UINT32_MAX, and every entry uses
    // up at least one byte of it. `next` is right at once for a scalar or key; Close corrects it
    // for a container.
    const auto index = static_cast<uint32_t>(doc_.tape_.size());
    doc_.tape_.push_back(Entry{kind, flags, index + 1, 0, static_cast<uint32_t>(start),
                               static_cast<uint32_t>(length)});
    return index;
  }

  // Parses one value at pos_ (white space skipped) and returns its overflow flag.
  Result<uint8_t> Value(int depth) {
    if (pos_ >= text_.size()) return Invalid("looking for beginning of value");
    const char c = text_[pos_];
    switch (c) {
      case '{':
        // Only containers raise the depth, so scalars inside the deepest permitted array still
        // parse.
        return Object(depth + 1);
      case '[':
        return Array(depth + 1);
      case '"':
        return String();
      case 't':
        return Literal("true", JsonKind::kTrue);
      case 'f':
        return Literal("false", JsonKind::kFalse);
      case 'n':
        return Literal("null", JsonKind::kNull);
      default:
        if (c == '-' || IsDigit(c)) return Number();
        return Invalid("looking for beginning of value");
    }
  }

  Result<uint8_t> Literal(std::string_view word, JsonKind kind) {
    const size_t start = pos_;
    for (size_t i = 0; i < word.size(); ++i) {
      if (pos_ >= text_.size()) return Invalid("");
      if (text_[pos_] != word[i]) {
        return Invalid(fmt::format("in literal {} (expecting '{}')", word, word[i]));
      }
      ++pos_;
    }
    Push(kind, 0, start, word.size());
    return uint8_t{0};
  }

  Result<uint8_t> Number() {
    const size_t start = pos_;
    bool integer = true;
    if (text_[pos_] == '-') {
      ++pos_;
      if (pos_ >= text_.size() || !IsDigit(text_[pos_])) return Invalid("in numeric literal");
    }
    // A leading zero ends the integer part. In "01" the number is just 0, and the caller then
    // rejects the 1 as a stray character.
    if (text_[pos_] == '0') {
      ++pos_;
    } else {
      while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      integer = false;
      ++pos_;
      if (pos_ >= text_.size() || !IsDigit(text_[pos_])) {
        return Invalid("after decimal point in numeric literal");
      }
      while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      integer = false;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (pos_ >= text_.size() || !IsDigit(text_[pos_])) {
        return Invalid("in exponent of numeric literal");
      }
      while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    }
    const size_t length = pos_ - start;
    uint8_t flags = integer ? JsonDoc::kInteger : 0;
    // Only an exponent or a very long integer can leave the range of a double.
    if ((!integer || length > 300) && NumberOverflows(text_.substr(start, length))) {
      flags |= JsonDoc::kOverflow;
    }
    Push(JsonKind::kNumber, flags, start, length);
    // Only the overflow bit goes up to the container, as kInteger describes this number alone.
    return static_cast<uint8_t>(flags & JsonDoc::kOverflow);
  }

  // Checks a string's content; pos_ is at the opening quote.
  Result<uint8_t> String() {
    ++pos_;
    const size_t start = pos_;
    uint8_t flags = 0;
    while (true) {
      // The common run: printable ASCII without quote or backslash.
      const char* data = text_.data();
      const size_t size = text_.size();
#if defined(__SSE2__)
      // Sixteen bytes at a time while none of them is a quote, a backslash, a control
      // character or non-ASCII.
      const __m128i quote = _mm_set1_epi8('"');
      const __m128i backslash = _mm_set1_epi8('\\');
      const __m128i first_printable = _mm_set1_epi8(0x20);
      // Loads happen only while sixteen bytes remain, so none reads past the text; the byte loop
      // below finishes the tail.
      while (pos_ + 16 <= size) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos_));
        // As signed bytes, control characters and non-ASCII bytes are both below 0x20.
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
            _mm_cmplt_epi8(chunk, first_printable));
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0) {
          // Bit k of the mask stands for byte k of the chunk, so the lowest set bit is the first
          // special byte: for `abc"` at the start of a chunk it is bit 3, and pos_ moves on by 3.
          pos_ += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
          break;
        }
        pos_ += 16;
      }
#endif
      while (pos_ < size && kPlainStringByte[static_cast<unsigned char>(data[pos_])]) ++pos_;
      if (pos_ >= text_.size()) return Invalid("");
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') break;
      if (c < 0x20) return Invalid("in string literal");
      // Only a backslash or a non-ASCII byte gets here. Both need decoding later, so one of them
      // is enough to make Raw() differ from a plain string.
      flags = JsonDoc::kEscaped;
      // UTF-8 is not checked here; AppendString replaces what is invalid, so bad bytes are no
      // syntax error.
      if (c >= 0x80) {
        ++pos_;
        continue;
      }
      // A backslash escape.
      ++pos_;
      if (pos_ >= text_.size()) return Invalid("");
      switch (text_[pos_]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          ++pos_;
          break;
        case 'u':
          ++pos_;
          // Only the four digits are checked. Surrogates are paired or replaced when the string is
          // decoded.
          for (int i = 0; i < 4; ++i) {
            if (pos_ >= text_.size()) return Invalid("");
            if (HexValue(text_[pos_]) < 0) return Invalid("in \\u hexadecimal character escape");
            ++pos_;
          }
          break;
        default:
          return Invalid("in string escape code");
      }
    }
    // Pushed before the closing quote is passed, so that the length covers the content only.
    Push(JsonKind::kString, flags, start, pos_ - start);
    ++pos_;  // the closing quote
    return uint8_t{0};
  }

  Result<uint8_t> Array(int depth) {
    return Container(depth, JsonKind::kArray, ']', "after array element",
                     [&]() { return Value(depth); });
  }

  Result<uint8_t> Object(int depth) {
    return Container(depth, JsonKind::kObject, '}', "after object key:value pair",
                     [&]() -> Result<uint8_t> {
                       if (pos_ >= text_.size() || text_[pos_] != '"') {
                         return Invalid("looking for beginning of object key string");
                       }
                       // The key gets an entry of its own directly before its value's. Members()
                       // depends on this alternation, and duplicate keys are all kept.
                       KELVANE_CHECK(String());
                       SkipSpace();
                       if (pos_ >= text_.size() || text_[pos_] != ':') {
                         return Invalid("after object key");
                       }
                       ++pos_;
                       SkipSpace();
                       return Value(depth);
                     });
  }

  // An array or object at pos_: its entries, each read by `entry` (which gives its overflow
  // flag), separated by commas up to `close`.
  template <typename Entry>
  Result<uint8_t> Container(int depth, JsonKind kind, char close, std::string_view after_entry,
                            Entry&& entry) {
    // Checked before anything is pushed or any child is read, so the recursion stops here.
    if (depth > kMaxDepth) return Fail("exceeded max depth");
    const size_t start = pos_;
    // The container's entry goes in before its children's, with length, count and end still
    // unknown. For [1,[2]] the tape is outer array, 1, inner array, 2, at 0 to 3; both arrays end
    // with `next` 4.
    const uint32_t index = Push(kind, 0, start, 0);
    ++pos_;
    SkipSpace();
    uint8_t overflow = 0;
    uint32_t count = 0;
    // An empty container is accepted only here. After a comma the loop demands another entry, so
    // "[1,]" fails at the bracket.
    if (pos_ < text_.size() && text_[pos_] == close) {
      ++pos_;
    } else {
      while (true) {
        SkipSpace();
        KELVANE_TRY(uint8_t child, entry());
        overflow |= child;
        // For an object one turn reads a key and its value, so this counts members, not tape
        // entries.
        ++count;
        SkipSpace();
        if (pos_ >= text_.size()) return Invalid("");
        if (text_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (text_[pos_] == close) {
          ++pos_;
          break;
        }
        return Invalid(after_entry);
      }
    }
    Close(index, start, count, overflow);
    return overflow;
  }

  void Close(uint32_t index, size_t start, uint32_t count, uint8_t overflow) {
    // Looked up by index because pushing the children may have moved the tape's storage; a
    // reference taken before them could dangle.
    Entry& entry = doc_.tape_[index];
    entry.next = static_cast<uint32_t>(doc_.tape_.size());
    entry.count = count;
    entry.length = static_cast<uint32_t>(pos_ - start);
    entry.flags |= overflow;
  }

  std::string_view text_;
  JsonDoc& doc_;
  size_t pos_ = 0;
};

Result<JsonDoc> JsonDoc::Parse(std::string_view text) {
  // Entries store offsets and lengths in 32 bits.
  if (text.size() >= UINT32_MAX) return Fail("JSON text too large");
  JsonDoc doc;
  doc.text_ = text;
  JsonParser parser(text, doc);
  KELVANE_CHECK(parser.Run(false));
  return doc;
}

Result<JsonDoc> JsonDoc::ParseFirst(std::string_view text, size_t* end) {
  if (text.size() >= UINT32_MAX) return Fail("JSON text too large");
  JsonDoc doc;
  doc.text_ = text;
  JsonParser parser(text, doc);
  auto read = parser.Run(true);
  // Set before the error is looked at, so that a caller learns the offset of a syntax error too.
  if (end != nullptr) *end = parser.Position();
  if (!read) return std::unexpected(std::move(read).error());
  return doc;
}

// Walks `name` byte by byte while i moves through `key` by one, two or three bytes, as a folded
// character may be longer in the key. Nothing is allocated.
bool JsonKeyMatches(std::string_view key, std::string_view name) {
  const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  size_t i = 0;
  for (const char n : name) {
    if (i >= key.size()) return false;
    const auto c = static_cast<unsigned char>(key[i]);
    // Bytes are compared directly unless a non-ASCII key byte meets an ASCII one in the name.
    // `lower` changes ASCII letters only, so bytes of other characters must be equal.
    if (static_cast<unsigned char>(n) >= 0x80 || c < 0x80) {
      if (lower(c) != lower(static_cast<unsigned char>(n))) return false;
      ++i;
      continue;
    }
    // The only characters outside ASCII that fold onto ASCII letters.
    const std::string_view rest = key.substr(i);
    if (rest.starts_with("\xC5\xBF") && lower(static_cast<unsigned char>(n)) == 's') {
      i += 2;  // U+017F LATIN SMALL LETTER LONG S
    } else if (rest.starts_with("\xE2\x84\xAA") && lower(static_cast<unsigned char>(n)) == 'k') {
      i += 3;  // U+212A KELVIN SIGN
    } else {
      return false;
    }
  }
  // What is left of the key means it is longer than the name: "msgs" does not match "msg".
  return i == key.size();
}

std::string_view JsonNode::FirstOverflow() const {
  const auto& tape = doc_->tape_;
  // A subtree is one contiguous stretch of the tape in text order, so a plain scan finds the first
  // number. Containers carry the flag too and are passed over by kind; the result is empty when
  // nothing overflows.
  for (uint32_t i = index_; i < tape[index_].next; ++i) {
    if (tape[i].kind == JsonKind::kNumber && (tape[i].flags & JsonDoc::kOverflow) != 0) {
      return doc_->text_.substr(tape[i].start, tape[i].length);
    }
  }
  return {};
}

JsonNode::Range<false> JsonNode::Elements() const {
  // Children begin right after their container. For a scalar `next` is index_ + 1 as well, so its
  // range is empty.
  return Range<false>(doc_, index_ + 1, doc_->tape_[index_].next);
}

JsonNode::Range<true> JsonNode::Members() const {
  return Range<true>(doc_, index_ + 1, doc_->tape_[index_].next);
}

std::string JsonNode::String() const {
  std::string out;
  AppendString(out);
  return out;
}

// Appends to what `out` already holds. Call it on string nodes only: the unchecked reads after a
// backslash are in bounds because the parser accepted the escapes.
void JsonNode::AppendString(std::string& out) const {
  const std::string_view raw = Raw();
  if (IsPlainString()) {
    out.append(raw);
    return;
  }
  // An estimate, not a bound: an invalid byte grows to the three bytes of U+FFFD.
  out.reserve(out.size() + raw.size());
  size_t i = 0;
  auto read_hex4 = [&](size_t at) {
    int value = 0;
    for (size_t k = 0; k < 4; ++k) value = value * 16 + HexValue(raw[at + k]);
    return static_cast<char32_t>(value);
  };
  while (i < raw.size()) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c == '\\') {
      const char e = raw[i + 1];
      i += 2;
      switch (e) {
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          char32_t rune = read_hex4(i);
          i += 4;
          if (rune >= 0xD800 && rune < 0xDC00) {
            // A high surrogate pairs with a following \u low surrogate; alone it is invalid.
            if (i + 6 <= raw.size() && raw[i] == '\\' && raw[i + 1] == 'u') {
              const char32_t low = read_hex4(i + 2);
              if (low >= 0xDC00 && low < 0xE000) {
                rune = 0x10000 + ((rune - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
              } else {
                rune = 0xFFFD;
              }
            } else {
              rune = 0xFFFD;
            }
          } else if (rune >= 0xDC00 && rune < 0xE000) {
            rune = 0xFFFD;
          }
          base::AppendUtf8(out, rune);
          break;
        }
        default:  // '"', '\\', '/'
          out += e;
          break;
      }
      continue;
    }
    if (c < 0x80) {
      // Takes the whole ASCII run up to the next backslash or non-ASCII byte, so it is appended in
      // one go.
      size_t end = i + 1;
      while (end < raw.size() && static_cast<unsigned char>(raw[end]) < 0x80 && raw[end] != '\\') {
        ++end;
      }
      out.append(raw.substr(i, end - i));
      i = end;
      continue;
    }
    const base::DecodedRune rune = base::DecodeUtf8(raw, i);
    if (rune.length == 0) {
      // Only one byte is given up, so decoding resumes at the next one and each invalid byte
      // yields its own U+FFFD.
      base::AppendUtf8(out, 0xFFFD);
      ++i;
    } else {
      out.append(raw.substr(i, rune.length));
      i += rune.length;
    }
  }
}

}  // namespace kelvane::base
