#pragma once

// The options of an importer's initialisation step: which destination to write into, whether
// to empty it first, and whether a missing destination is a failure instead of being created.

#include <functional>
#include <initializer_list>
#include <string>

namespace kelvane::importer {

class InitIaCOpts {
 public:
  bool GetWipeExistingIaC() const { return wipe_existing_iac_; }
  const std::string& GetIacName() const { return iac_name_; }
  bool GetFailIfIaCNotFound() const { return fail_if_iac_not_found_; }

 private:
  friend struct InitIaCOptsAccess;

  bool wipe_existing_iac_ = false;
  std::string iac_name_;
  bool fail_if_iac_not_found_ = false;
};

// One option sets one field of a fresh record.
using InitIaCOpt = std::function<void(InitIaCOpts&)>;

InitIaCOpt WithWipeExistingIaC(bool wipe);
InitIaCOpt WithIacName(std::string name);
InitIaCOpt WithFailIfIaCNotFound(bool fail);

// Applies the options in order to a record with the defaults (false, "", false); a later
// option for the same field wins.
InitIaCOpts NewInitIaCOpts(std::initializer_list<InitIaCOpt> opts = {});

}  // namespace kelvane::importer
