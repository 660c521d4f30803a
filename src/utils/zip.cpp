#include "utils/zip.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/context.hpp"
#include "base/paths.hpp"
#include "base/read_file.hpp"
#include "base/strings.hpp"
#include "base/unique_fd.hpp"

namespace kelvane::utils {

namespace {

struct SourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;

Error ZipError(zip_error_t* error, std::string_view what) {
  Error e = MakeError("{}: {}", what, zip_error_strerror(error));
  zip_error_fini(error);
  return e;
}

Error ArchiveError(zip_t* archive, std::string_view what) {
  return MakeError("{}: {}", what, zip_strerror(archive));
}

// Stricter than base::paths::LeadsOut: a name such as "..x" is refused as well.
Result<void> CheckEntryName(const std::string& path) {
  if (path.empty() || base::paths::IsAbs(path) || base::paths::Clean(path).starts_with("..")) {
    return Fail("invalid archive entry {}: the path must be relative and stay inside the archive",
                base::Quote(path));
  }
  return {};
}

// The part of the path before its last "/"; none for "x" and "/x".
std::string EntryDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "";
  return path.substr(0, slash);
}

std::uint32_t ReadLE(const std::string& bytes, size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  }
  return value;
}

void ZeroAt(std::string& bytes, size_t at, size_t count) {
  if (at + count <= bytes.size()) bytes.replace(at, count, count, '\0');
}

// libzip always stamps a valid DOS date on an entry; an entry here carries no modification time,
// so the time and date fields of every local and central header are zeroed after writing (no
// checksum covers them).
Result<void> ClearEntryTimes(std::string& bytes) {
  constexpr std::uint32_t kEndSignature = 0x06054b50;
  constexpr std::uint32_t kCentralSignature = 0x02014b50;
  constexpr std::uint32_t kLocalSignature = 0x04034b50;
  if (bytes.size() < 22 || ReadLE(bytes, bytes.size() - 22, 4) != kEndSignature) {
    return Fail("cannot read archive: no end of central directory");
  }
  const size_t end = bytes.size() - 22;
  const std::uint32_t entries = ReadLE(bytes, end + 10, 2);
  size_t at = ReadLE(bytes, end + 16, 4);
  for (std::uint32_t i = 0; i < entries; ++i) {
    if (at + 46 > bytes.size() || ReadLE(bytes, at, 4) != kCentralSignature) {
      return Fail("cannot read archive: bad central directory");
    }
    const size_t local = ReadLE(bytes, at + 42, 4);
    if (local + 30 > bytes.size() || ReadLE(bytes, local, 4) != kLocalSignature) {
      return Fail("cannot read archive: bad local header");
    }
    ZeroAt(bytes, at + 12, 4);
    ZeroAt(bytes, local + 10, 4);
    at += 46 + ReadLE(bytes, at + 28, 2) + ReadLE(bytes, at + 30, 2) + ReadLE(bytes, at + 32, 2);
  }
  return {};
}

// The data of an entry copied from a file: read chunk by chunk while the archive is written.
// It tells libzip what a buffer of the same bytes would (the size and nothing more), so that
// the archive is the same; the first failure is kept, naming the file.
class FileEntrySource {
 public:
  explicit FileEntrySource(std::string path) : path_(std::move(path)) { zip_error_init(&error_); }
  ~FileEntrySource() { zip_error_fini(&error_); }
  FileEntrySource(const FileEntrySource&) = delete;
  FileEntrySource& operator=(const FileEntrySource&) = delete;

  const std::optional<Error>& Failure() const { return failure_; }

  static zip_int64_t Callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<FileEntrySource*>(state)->Handle(data, len, cmd);
  }

 private:
  zip_int64_t Handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
      case ZIP_SOURCE_STAT: {
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0) return Failed(base::ErrnoError("stat", path_, errno));
        auto* out = static_cast<zip_stat_t*>(data);
        zip_stat_init(out);
        out->size = static_cast<zip_uint64_t>(st.st_size);
        out->comp_size = out->size;
        out->comp_method = ZIP_CM_STORE;
        out->encryption_method = ZIP_EM_NONE;
        out->mtime = std::time(nullptr);
        out->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD |
                     ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_OPEN: {
        fd_ = base::UniqueFd();
        auto fd = base::OpenRegularFile(path_);
        if (!fd) return Failed(fd.error());
        fd_ = base::UniqueFd(*fd);
        return 0;
      }
      case ZIP_SOURCE_READ:
        return Read(static_cast<char*>(data), len);
      case ZIP_SOURCE_CLOSE:
        fd_ = base::UniqueFd();
        return 0;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      case ZIP_SOURCE_FREE:
        return 0;  // the state is owned by the packing
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  zip_int64_t Read(char* data, zip_uint64_t len) {
    while (true) {
      const ssize_t n = ::read(fd_.Get(), data, std::min<zip_uint64_t>(len, kChunk));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Failed(base::ErrnoError("read", path_, errno));
      // A large file takes long to pack: the first interrupt ends the reading.
      if (auto live = base::ProcessInterrupted(); !live) {
        return Failed(Wrap(live.error(), "read {}", path_));
      }
      return n;
    }
  }

  zip_int64_t Failed(Error error) {
    const int err = base::ErrnoOf(error);
    zip_error_set(&error_, ZIP_ER_READ, err != 0 ? err : EIO);
    if (!failure_) failure_ = std::move(error);
    return -1;
  }

  static constexpr zip_uint64_t kChunk = 64 * 1024;
  std::string path_;
  base::UniqueFd fd_;
  zip_error_t error_;
  std::optional<Error> failure_;
};

using FileEntrySources = std::vector<std::unique_ptr<FileEntrySource>>;

// The data source of one entry; a copied file's state is kept in `sources`.
zip_source_t* EntrySource(zip_t* archive, const base::FileContent& content,
                          FileEntrySources& sources) {
  if (!content.IsCopy()) {
    return zip_source_buffer(archive, content.Bytes().data(), content.Bytes().size(), 0);
  }
  sources.push_back(std::make_unique<FileEntrySource>(std::string(content.Source())));
  return zip_source_function(archive, &FileEntrySource::Callback, sources.back().get());
}

// The failure of a copied file that stopped the archive, if one did.
std::optional<Error> FileFailure(const FileEntrySources& sources) {
  for (const auto& source : sources) {
    if (source->Failure()) return source->Failure();
  }
  return std::nullopt;
}

Result<void> AddEntries(zip_t* archive, const FileMap& files, FileEntrySources& sources) {
  std::set<std::string> directories;
  for (const auto& [path, content] : files) {
    KELVANE_CHECK(CheckEntryName(path));
    if (std::string dir = EntryDirectory(path); !dir.empty() && directories.insert(dir).second) {
      const zip_int64_t index = zip_dir_add(archive, dir.c_str(), ZIP_FL_ENC_UTF_8);
      if (index < 0)
        return Fail(ArchiveError(archive, fmt::format("cannot add directory {}", dir)));
    }
    zip_source_t* data = EntrySource(archive, content, sources);
    if (data == nullptr) return Fail(ArchiveError(archive, "cannot create entry source"));
    const zip_int64_t index = zip_file_add(archive, path.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(data);
      return Fail(ArchiveError(archive, fmt::format("cannot add file {}", path)));
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) !=
        0) {
      return Fail(ArchiveError(archive, "cannot set compression"));
    }
  }
  return {};
}

Result<std::string> ReadSource(zip_source_t* source) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_stat(source, &stat) != 0 || zip_source_open(source) != 0) {
    return Fail(ZipError(zip_source_error(source), "cannot read archive"));
  }
  std::string bytes(static_cast<size_t>(stat.size), '\0');
  const zip_int64_t n = zip_source_read(source, bytes.data(), bytes.size());
  zip_source_close(source);
  if (n < 0 || static_cast<zip_uint64_t>(n) != stat.size) return Fail("cannot read archive");
  return bytes;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  // EVP_DecodeBlock skips blanks around the text and does not check where padding stands.
  const size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  const bool well_formed =
      text.size() % 4 == 0 && text.find('=') >= text.size() - padding &&
      text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") ==
          std::string_view::npos;
  if (!well_formed) return Fail("illegal base64 data");
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return Fail("illegal base64 data");
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

Result<std::string> Base64EncodedZip(const FileMap& files) {
  // libzip writes nothing at all for an archive without entries; the empty archive is its end
  // of central directory record alone.
  if (files.empty()) return Base64Encode(std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  zip_error_t error;
  zip_error_init(&error);
  SourcePtr source(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!source) return Fail(ZipError(&error, "cannot create archive"));
  zip_t* archive = zip_open_from_source(source.get(), ZIP_TRUNCATE, &error);
  if (archive == nullptr) return Fail(ZipError(&error, "cannot create archive"));
  zip_source_keep(source.get());  // the archive's close would otherwise free the buffer

  // The copied files' states outlive the archive, which calls them until it is closed.
  FileEntrySources sources;
  if (auto added = AddEntries(archive, files, sources); !added) {
    zip_discard(archive);
    return Fail(added.error());
  }
  if (zip_close(archive) != 0) {
    Error e = ArchiveError(archive, "cannot write archive");
    zip_discard(archive);
    if (auto failure = FileFailure(sources)) return Fail(Wrap(*failure, "cannot write archive"));
    return Fail(e);
  }
  KELVANE_TRY(std::string bytes, ReadSource(source.get()));
  KELVANE_CHECK(ClearEntryTimes(bytes));
  return Base64Encode(bytes);
}

}  // namespace kelvane::utils
