#pragma once

// Calls of the file functions in an expression: the files a block reads from the configuration
// directory, which travel with the block when it moves into a generated module.
//
// The file functions are "file", "filebase64", "fileexists" and "templatefile", matched exactly
// (letter case included); filemd5, fileset and the like are not among them.

#include <string>
#include <string_view>
#include <vector>

#include "hcl/ast.hpp"
#include "hcl/pos.hpp"

namespace kelvane::analyzer {

// True for one of the four file functions.
bool IsFileFunction(std::string_view function_name);

// One file-function call found in an expression.
struct FileFunctionCallSite {
  std::string attr_name;      // the path name of the call (as the traversal walk builds it)
  std::string function_name;  // as written
  hcl::SourceRange range;     // from the function's name to its closing parenthesis
};

// Every call of a file function anywhere in `expr`, in walk order, named from `name`.
std::vector<FileFunctionCallSite> CollectFileFunctionCalls(const std::string& name,
                                                           const hcl::Expr* expr);

// A path named by a file-function call whose first argument is a constant string.
struct FileDependency {
  std::string path;        // exactly as written
  hcl::SourceRange range;  // of the argument
};

// The paths of the file-function calls that stand in function arguments, object values, tuple
// elements, templates and parentheses (not inside conditionals, for expressions, operators or
// traversals), in walk order. A first argument that is not a constant string gives no path.
std::vector<FileDependency> FindFileDependencies(const hcl::Expr* expr);

}  // namespace kelvane::analyzer
