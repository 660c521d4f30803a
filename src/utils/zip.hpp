#pragma once

#include <map>
#include <string>

#include "base/error.hpp"
#include "base/output_file.hpp"

namespace kelvane::utils {

// Relative path ("/"-separated) to file content (views: what they point at must outlive the map).
using FileMap = std::map<std::string, base::FileContent>;

// A Deflate ZIP archive of the files, in standard Base64 (with "=" padding, no line breaks).
// Each file's immediate directory gets one empty "dir/" entry; entries carry no modification
// time. An entry name that is empty, absolute, or that cleans to a path starting with ".." is
// refused, so an archive never writes outside the directory it is unpacked into. A file copied
// from disk is read chunk by chunk while the archive is written (the first interrupt stops it),
// never whole, and gives the archive the bytes its content would; a failure to read it names it.
Result<std::string> Base64EncodedZip(const FileMap& files);

// Standard Base64 of the bytes.
std::string Base64Encode(std::string_view bytes);

// The bytes of standard Base64 text ("=" padding required, no line breaks or blanks); anything
// else fails with "illegal base64 data".
Result<std::string> Base64Decode(std::string_view text);

}  // namespace kelvane::utils
