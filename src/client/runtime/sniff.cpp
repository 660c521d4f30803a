// Content sniffing of request bodies given as raw bytes, after the WHATWG MIME Sniffing standard
// ("identifying a resource with an unknown MIME type", scriptable types allowed): the HTML, XML,
// PDF and PostScript signatures, byte-order marks, and the image, audio, video and archive
// signatures; then text versus binary data. The MP3-without-ID3 frame scan and the WebM
// document-type walk are left out: such data is reported as binary, or as video/webm from its
// EBML signature alone.

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/strings.hpp"
#include "client/runtime/request.hpp"

namespace kelvane::client::runtime {

namespace {

constexpr size_t kSniffLength = 512;

bool IsWhitespaceByte(unsigned char c) {
  return c == 0x09 || c == 0x0a || c == 0x0c || c == 0x0d || c == 0x20;
}

bool IsTagTerminatingByte(unsigned char c) { return c == 0x20 || c == 0x3e; }

bool IsBinaryDataByte(unsigned char c) {
  return c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f);
}

std::string_view SkipWhitespace(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size() && IsWhitespaceByte(static_cast<unsigned char>(bytes[i]))) ++i;
  return bytes.substr(i);
}

// A signature in which "?" stands for any byte ("RIFF????WAVE").
struct Signature {
  std::string_view pattern;
  std::string_view type;
};

bool Matches(std::string_view bytes, std::string_view pattern) {
  if (bytes.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '?' && pattern[i] != bytes[i]) return false;
  }
  return true;
}

using namespace std::string_view_literals;

// Exact signatures in the order the standard tries them.
constexpr std::array kImageSignatures = {
    Signature{"\x00\x00\x01\x00"sv, "image/x-icon"},
    Signature{"\x00\x00\x02\x00"sv, "image/x-icon"},
    Signature{"BM", "image/bmp"},
    Signature{"GIF87a", "image/gif"},
    Signature{"GIF89a", "image/gif"},
    Signature{"RIFF????WEBPVP", "image/webp"},
    Signature{"\x89PNG\r\n\x1a\n", "image/png"},
    Signature{"\xff\xd8\xff", "image/jpeg"},
};
constexpr std::array kAudioVideoSignatures = {
    Signature{"FORM????AIFF", "audio/aiff"},    Signature{"ID3", "audio/mpeg"},
    Signature{"OggS\x00"sv, "application/ogg"}, Signature{"MThd\x00\x00\x00\x06"sv, "audio/midi"},
    Signature{"RIFF????AVI ", "video/avi"},     Signature{"RIFF????WAVE", "audio/wave"},
};
constexpr Signature kWebmSignature{"\x1a\x45\xdf\xa3", "video/webm"};
constexpr std::array kArchiveSignatures = {
    Signature{"\x1f\x8b\x08", "application/x-gzip"},
    Signature{"PK\x03\x04", "application/zip"},
    Signature{"Rar!\x1a\x07\x00"sv, "application/x-rar-compressed"},
    Signature{"Rar!\x1a\x07\x01\x00"sv, "application/x-rar-compressed"},
};

template <size_t N>
std::string_view FirstMatch(std::string_view bytes, const std::array<Signature, N>& signatures) {
  for (const Signature& signature : signatures) {
    if (Matches(bytes, signature.pattern)) return signature.type;
  }
  return {};
}

// Tags that mark HTML when they open the text (after white space), in any letter case, followed
// by a blank or ">".
constexpr std::array<std::string_view, 17> kHtmlTags = {"<!DOCTYPE HTML",
                                                        "<HTML",
                                                        "<HEAD",
                                                        "<SCRIPT",
                                                        "<IFRAME",
                                                        "<H1",
                                                        "<DIV",
                                                        "<FONT",
                                                        "<TABLE",
                                                        "<A",
                                                        "<STYLE",
                                                        "<TITLE",
                                                        "<B",
                                                        "<BODY",
                                                        "<BR",
                                                        "<P",
                                                        "<!--"};

bool IsHtml(std::string_view text) {
  return std::any_of(kHtmlTags.begin(), kHtmlTags.end(), [&](std::string_view tag) {
    return text.size() > tag.size() && base::AsciiUpper(text.substr(0, tag.size())) == tag &&
           IsTagTerminatingByte(static_cast<unsigned char>(text[tag.size()]));
  });
}

uint32_t BigEndian32(std::string_view bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

// An ISO base media file whose "ftyp" box names an "mp4" brand, major or compatible.
bool IsMp4(std::string_view bytes) {
  if (bytes.size() < 12) return false;
  const uint32_t box_size = BigEndian32(bytes);
  if (bytes.size() < box_size || box_size % 4 != 0) return false;
  if (bytes.substr(4, 4) != "ftyp") return false;
  if (bytes.substr(8, 3) == "mp4") return true;
  for (size_t at = 16; at < box_size; at += 4) {
    if (bytes.substr(at, 3) == "mp4") return true;
  }
  return false;
}

}  // namespace

std::string SniffContentType(std::string_view bytes) {
  bytes = bytes.substr(0, std::min(bytes.size(), kSniffLength));
  const std::string_view text = SkipWhitespace(bytes);
  if (IsHtml(text)) return "text/html; charset=utf-8";
  if (text.starts_with("<?xml")) return "text/xml; charset=utf-8";
  if (bytes.starts_with("%PDF-")) return "application/pdf";
  if (bytes.starts_with("%!PS-Adobe-")) return "application/postscript";
  if (bytes.starts_with("\xfe\xff")) return "text/plain; charset=utf-16be";
  if (bytes.starts_with("\xff\xfe")) return "text/plain; charset=utf-16le";
  if (bytes.starts_with("\xef\xbb\xbf")) return "text/plain; charset=utf-8";
  if (auto type = FirstMatch(bytes, kImageSignatures); !type.empty()) return std::string(type);
  if (auto type = FirstMatch(bytes, kAudioVideoSignatures); !type.empty()) {
    return std::string(type);
  }
  if (IsMp4(bytes)) return "video/mp4";
  if (Matches(bytes, kWebmSignature.pattern)) return std::string(kWebmSignature.type);
  if (auto type = FirstMatch(bytes, kArchiveSignatures); !type.empty()) return std::string(type);
  const bool binary = std::any_of(bytes.begin(), bytes.end(), [](char c) {
    return IsBinaryDataByte(static_cast<unsigned char>(c));
  });
  return binary ? "application/octet-stream" : "text/plain; charset=utf-8";
}

}  // namespace kelvane::client::runtime
