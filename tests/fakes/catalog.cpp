/*
 * Searches the generated client catalogs one entry at a time, taking the Dunmor catalog for
 * Api::kDunmor and the Brelto one otherwise, and runs a client record's own decoding on a
 * throwaway object.
 */
#include "tests/fakes/catalog.hpp"

#include <memory>

#include "client/brelto/catalog.hpp"
#include "client/dunmor/catalog.hpp"

namespace kelvane::fakes {

namespace runtime = client::runtime;

const runtime::RecordDescriptor* FindRecord(Api api, std::string_view name) {
  const auto records =
      api == Api::kDunmor ? client::dunmor::CatalogRecords() : client::brelto::CatalogRecords();
  for (const runtime::RecordEntry& entry : records) {
    if (entry.descriptor != nullptr && entry.descriptor().Name() == name) {
      return &entry.descriptor();
    }
  }
  return nullptr;
}

std::optional<std::span<const std::string_view>> EnumValues(Api api, std::string_view name) {
  const auto enums =
      api == Api::kDunmor ? client::dunmor::CatalogEnums() : client::brelto::CatalogEnums();
  for (const runtime::EnumEntry& entry : enums) {
    if (entry.unmarshal != nullptr && entry.name == name) return entry.values;
  }
  return std::nullopt;
}

Result<void> DecodeRecord(const runtime::RecordDescriptor& descriptor, std::string_view json) {
  const runtime::RecordDescriptor::Ops& ops = descriptor.GetOps();
  // The record is held as void*, so the descriptor's own destroy must be its deleter. It goes on
  // return, whether decoding worked or not; only the result leaves.
  const std::unique_ptr<void, void (*)(void*)> record(ops.create(), ops.destroy);
  return runtime::UnmarshalRecord(descriptor, record.get(), json);
}

}  // namespace kelvane::fakes
