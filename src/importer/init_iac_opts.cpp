/*
 * Builds the option record: each With function returns a closure holding its value, which writes
 * one private field through the accessor struct, and NewInitIaCOpts runs the closures over a
 * defaulted record.
 */
#include "importer/init_iac_opts.hpp"

#include <utility>

namespace kelvane::importer {

// The only code allowed to set the fields: the option functions below.
struct InitIaCOptsAccess {
  static bool& Wipe(InitIaCOpts& o) { return o.wipe_existing_iac_; }
  static std::string& Name(InitIaCOpts& o) { return o.iac_name_; }
  static bool& FailIfNotFound(InitIaCOpts& o) { return o.fail_if_iac_not_found_; }
};

InitIaCOpt WithWipeExistingIaC(bool wipe) {
  return [wipe](InitIaCOpts& o) { InitIaCOptsAccess::Wipe(o) = wipe; };
}

InitIaCOpt WithIacName(std::string name) {
  // The captured name is copied into the record, not moved, so one option can be applied to
  // several records.
  return [name = std::move(name)](InitIaCOpts& o) { InitIaCOptsAccess::Name(o) = name; };
}

InitIaCOpt WithFailIfIaCNotFound(bool fail) {
  return [fail](InitIaCOpts& o) { InitIaCOptsAccess::FailIfNotFound(o) = fail; };
}

InitIaCOpts NewInitIaCOpts(std::initializer_list<InitIaCOpt> opts) {
  InitIaCOpts result;
  for (const auto& opt : opts) opt(result);
  return result;
}

}  // namespace kelvane::importer
