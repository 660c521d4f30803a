/*
 * Checks the Base64 ZIP packer by decoding its output and reading it back with libzip, and by
 * looking at the raw header bytes where libzip's view is not enough. It covers directory entries,
 * cleared times, the empty archive, refused names and files streamed from disk. The last tests pin
 * the Base64 functions themselves, on which the archive checks also rely.
 */
#include "utils/zip.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/testing_util.hpp"

namespace kelvane::utils {
namespace {

struct Entry {
  std::string name;
  std::string content;
  zip_uint16_t method;
  time_t mtime;
};

// Reads the archive back with libzip.
std::vector<Entry> ReadBack(const std::string& base64) {
  auto decoded = Base64Decode(base64);
  EXPECT_TRUE(decoded.has_value());
  std::string bytes = decoded.value_or("");
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer, so "bytes" keeps ownership and must live until the
  // archive is closed.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  // ZIP_CHECKCONS adds consistency checks on the archive's structure, so an archive that merely
  // opens is not enough.
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(archive, nullptr);
  std::vector<Entry> entries;
  if (archive == nullptr) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    std::string content(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    EXPECT_EQ(zip_fread(file, content.data(), content.size()), static_cast<zip_int64_t>(stat.size));
    zip_fclose(file);
    // stat.name points to memory held by the archive, so the name is copied into the entry before
    // zip_close.
    entries.push_back({stat.name, content, stat.comp_method, stat.mtime});
  }
  zip_close(archive);
  return entries;
}

TEST(Base64EncodedZipTest, PacksFilesWithTheirImmediateDirectories) {
  auto encoded = Base64EncodedZip({{"main.tf", "resource \"x\" \"y\" {}\n"},
                                   {"variables.tf", ""},
                                   {"files/init.sh", "#!/bin/sh\n"},
                                   {"a/b/c.tf", "c"},
                                   {"x/a", "1"},
                                   {"x/b", "2"}});
  ASSERT_TRUE(encoded.has_value()) << encoded.error().What();
  EXPECT_EQ(encoded->find('\n'), std::string::npos);
  std::vector<std::string> names;
  for (const auto& e : ReadBack(*encoded)) {
    names.push_back(e.name);
    if (e.name == "main.tf") {
      EXPECT_EQ(e.content, "resource \"x\" \"y\" {}\n");
    }
    if (e.name == "files/init.sh") {
      EXPECT_EQ(e.content, "#!/bin/sh\n");
    }
    // Directories and empty files have no data to compress, so their method is not checked.
    if (!e.name.ends_with("/") && !e.content.empty()) {
      EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
    }
  }
  // No entry carries a modification time: every header's DOS time and date are zero.
  const std::string bytes = Base64Decode(*encoded).value_or("");
  // The four bytes of DOS time and date start at offset 10 in a local header and at offset 12 in a
  // central one.
  for (const auto& [signature, offset] :
       {std::pair{std::string("PK\3\4"), 10}, {std::string("PK\1\2"), 12}}) {
    int headers = 0;
    for (size_t at = bytes.find(signature); at != std::string::npos;
         at = bytes.find(signature, at + 1)) {
      EXPECT_EQ(bytes.substr(at + static_cast<size_t>(offset), 4), std::string(4, '\0'));
      ++headers;
    }
    // Six files plus the directories "a/b/", "files/" and "x/" make nine. "x/" is counted once
    // although two files share it, and "a/" gets no entry because only immediate directories do.
    EXPECT_EQ(headers, 9);
  }
  // Sorting keeps the comparison independent of the order of entries in the archive.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a/b/", "a/b/c.tf", "files/", "files/init.sh",
                                             "main.tf", "variables.tf", "x/", "x/a", "x/b"}));
}

TEST(Base64EncodedZipTest, PacksNoFilesAsAnEmptyArchive) {
  auto encoded = Base64EncodedZip({});
  ASSERT_TRUE(encoded.has_value()) << encoded.error().What();
  EXPECT_TRUE(ReadBack(*encoded).empty());
  // The whole archive is the 22-byte end record: a 4-byte signature and 18 zero bytes.
  EXPECT_EQ(Base64Decode(*encoded).value_or(""), std::string("PK\5\6", 4) + std::string(18, '\0'));
}

TEST(Base64EncodedZipTest, RefusesPathsThatLeaveTheArchive) {
  // One bad name fails the whole call, even beside a valid file. "a/../../x.tf" looks inward at
  // first but cleans to "../x.tf".
  for (const char* bad : {"/etc/passwd", "../x.tf", "a/../../x.tf", ""}) {
    auto encoded = Base64EncodedZip({{"ok.tf", "x"}, {bad, "y"}});
    ASSERT_FALSE(encoded.has_value()) << bad;
    EXPECT_EQ(encoded.error().What(),
              "invalid archive entry \"" + std::string(bad) +
                  "\": the path must be relative and stay inside the archive");
  }
  // This name contains ".." but cleans to "b.tf", which stays inside, so it is accepted.
  EXPECT_TRUE(Base64EncodedZip({{"a/../b.tf", "x"}}).has_value());
}

// A file packed from disk, read chunk by chunk, gives the archive the very bytes that its
// content held in memory gives: empty, text, and data that does not compress, larger than a
// chunk.
TEST(Base64EncodedZipTest, AFileCopiedFromDiskPacksAsItsBytesDo) {
  base::testing::TempDir dir;
  // 300 KiB is more than four of the 64 KiB chunks, so the file cannot be delivered in a single
  // read.
  std::string noise(300 * 1024, '\0');
  // The fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty", ""},
      {"main.tf", "resource \"x\" \"y\" {}\n"},
      {"files/noise.bin", noise},
      {"files/text.txt", std::string(200 * 1024, 'x')},
  };
  FileMap bytes;
  FileMap copies;
  std::vector<std::string> paths;
  // The maps hold views, not copies. Without the reservation, a growing vector would move its
  // strings and could leave earlier entries of "copies" pointing at freed memory.
  paths.reserve(files.size());
  for (const auto& [name, content] : files) {
    bytes.emplace(name, content);
    paths.push_back(dir.Write(name, content));
    copies.emplace(name, base::FileContent::CopyOf(paths.back()));
  }
  auto from_bytes = Base64EncodedZip(bytes);
  auto from_copies = Base64EncodedZip(copies);
  ASSERT_TRUE(from_bytes && from_copies);
  // Comparing the encoded text covers headers as well as data, so the two kinds of source must
  // also describe themselves to libzip alike.
  EXPECT_EQ(*from_copies, *from_bytes);

  // A file that cannot be read fails the archive, naming it.
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0644), 0);
  // The missing file has nothing to stat. The FIFO does exist and must be refused on opening,
  // since an ordinary blocking open would wait for a writer.
  for (const std::string& bad : {dir.Path("missing"), dir.Path("fifo")}) {
    auto failed = Base64EncodedZip({{"ok.tf", "x"}, {"bad", base::FileContent::CopyOf(bad)}});
    ASSERT_FALSE(failed) << bad;
    EXPECT_TRUE(failed.error().What().starts_with("cannot write archive: "))
        << failed.error().What();
    // Checks that the error names the file at fault and not just the archive.
    EXPECT_NE(failed.error().What().find(" " + bad + ": "), std::string::npos)
        << failed.error().What();
  }
}

TEST(Base64EncodeTest, StandardAlphabetWithPadding) {
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("f"), "Zg==");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  // The bits of fb ff split into 62, 63 and, after two zero bits are added, 60, which are "+", "/"
  // and "8". This reaches the two symbols that differ in the URL-safe alphabet.
  EXPECT_EQ(Base64Encode("\xfb\xff"), "+/8=");
}

TEST(Base64DecodeTest, ReadsPaddedTextAndRefusesEverythingElse) {
  using std::string_literals::operator""s;
  // The lengths cover no padding, one "=" and two. The s suffix keeps the NUL byte in the last
  // value, which a plain C string would cut to nothing.
  for (const std::string& bytes : {""s, "f"s, "fo"s, "foo"s, "\xfb\xff"s, "\0\1"s}) {
    EXPECT_EQ(Base64Decode(Base64Encode(bytes)), std::string(bytes));
  }
  // "Zg" and "Zg=" are not a multiple of four long, nor are the texts with a blank or line break.
  // "Z===", "Zm=8" and "Zg==Zg==" have "=" before the final padding, and "-" is outside the
  // standard alphabet.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm=8", " Zg==", "Zg==\n", "Zm8-", "Zg==Zg=="}) {
    auto decoded = Base64Decode(bad);
    ASSERT_FALSE(decoded.has_value()) << bad;
    EXPECT_EQ(decoded.error().What(), "illegal base64 data");
  }
}

}  // namespace
}  // namespace kelvane::utils
