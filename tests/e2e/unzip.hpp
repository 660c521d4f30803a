#pragma once

// Reads back the module archives the platform import publishes.

#include <zip.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace kelvane::testing {

// The files of a ZIP archive by name (directory entries with an empty content).
inline std::map<std::string, std::string> Unzip(const std::string& archive) {
  std::map<std::string, std::string> files;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (zip == nullptr) {
    zip_source_free(source);
    ADD_FAILURE() << "not a ZIP archive";
    return files;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(zip, i, 0, &stat);
    std::string content(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(zip, i, 0);
    zip_fread(file, content.data(), stat.size);
    zip_fclose(file);
    files[stat.name] = content;
  }
  zip_close(zip);
  return files;
}

}  // namespace kelvane::testing
