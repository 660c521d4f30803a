/*
 * Trims white space and does purely lexical path work: no function here touches the file system,
 * so symbolic links are never resolved. Paths are broken into non-empty elements held as views
 * into the caller's text, and results are rebuilt as new strings. Joining and taking a base name
 * both go through CleanPath, while RelativePath compares raw elements, which is why it needs
 * inputs that are already clean.
 */
#include "parser/text.hpp"

#include <vector>

namespace kelvane::parser {

namespace {

bool IsAsciiSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsUnicodeSpace(char32_t cp) {
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Length of the white-space character that starts at `pos`, or 0.
size_t SpaceAt(std::string_view text, size_t pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  if (IsAsciiSpace(byte(pos))) return 1;
  // After the lead byte 0xC2 the code point equals the second byte, since 0x80 + (byte & 0x3F)
  // gives back a byte in 0x80..0xBF: C2 A0 is U+00A0.
  if (byte(pos) == 0xC2 && pos + 1 < text.size()) {
    return IsUnicodeSpace(byte(pos + 1)) ? 2 : 0;
  }
  if ((byte(pos) == 0xE1 || byte(pos) == 0xE2 || byte(pos) == 0xE3) && pos + 2 < text.size()) {
    // Joins 4 + 6 + 6 payload bits: E2 80 83 gives 0x2000 | 0x000 | 0x03 = U+2003, a space.
    char32_t cp =
        ((byte(pos) & 0x0F) << 12) | ((byte(pos + 1) & 0x3F) << 6) | (byte(pos + 2) & 0x3F);
    return IsUnicodeSpace(cp) ? 3 : 0;
  }
  return 0;
}

// Length of the white-space character that ends right before `end`, or 0.
size_t SpaceBefore(std::string_view text, size_t end) {
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    // The length must match exactly, so that a space starting earlier but ending before `end` is
    // not taken for the last character.
    if (SpaceAt(text, end - len) == len) return len;
  }
  return 0;
}

std::vector<std::string_view> SplitElements(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t len = SpaceAt(text, begin);
    if (len == 0) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t len = SpaceBefore(text, end);
    if (len == 0) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> kept;
  for (std::string_view element : SplitElements(path)) {
    if (element == ".") continue;
    if (element == "..") {
      // Surplus ".." steps of a relative path have nothing to cancel and are kept: "a/../.." drops
      // "a", then keeps "..". A rooted path drops them instead.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
      }
      continue;
    }
    kept.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? std::string() : CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return CleanPath(joined);
}

std::string_view Extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return name.substr(dot);
}

std::string BaseName(std::string_view path) {
  std::string clean = CleanPath(path);
  if (clean == "/") return clean;
  size_t slash = clean.rfind('/');
  return slash == std::string::npos ? clean : clean.substr(slash + 1);
}

std::string RelativePath(std::string_view base, std::string_view target) {
  std::vector<std::string_view> from = SplitElements(base);
  std::vector<std::string_view> to = SplitElements(target);
  // Whole elements are compared, not characters, so "/src/a" and "/src/ab" share only "src" and
  // give "../ab".
  size_t common = 0;
  while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
  std::string out;
  auto append = [&out](std::string_view element) {
    if (!out.empty()) out += '/';
    out += element;
  };
  for (size_t i = common; i < from.size(); ++i) append("..");
  for (size_t i = common; i < to.size(); ++i) append(to[i]);
  return out.empty() ? "." : out;
}

}  // namespace kelvane::parser
