#pragma once

// Names that the analyzer proposes for the variables and outputs of generated modules.
//
// SanitizeIdentifier turns any text into a name made of letters, digits, "-" and "_".
// VariableNameFromTraversalAnalysis names the output a referenced block offers for one use.
// CollectTraversalsV2 collects the traversals of an expression, each with a path name built
// from the attribute's name and the traversal's place in the expression. None of them makes a
// name unique.

#include <string>
#include <string_view>
#include <vector>

#include "analyzer/graph.hpp"
#include "base/context.hpp"
#include "hcl/ast.hpp"
#include "lib/logger.hpp"
#include "parser/address.hpp"

namespace kelvane::analyzer {

// Every maximal run of characters outside A-Z, a-z, 0-9, "-" and "_" becomes one "_" (a
// non-ASCII character counts as outside), then every "__" becomes "_" in one left-to-right
// pass, then one trailing "_" is dropped. "resource.aws_vpc.main" gives
// "resource_aws_vpc_main"; "a___b" gives "a__b"; "_x_" gives "_x".
std::string SanitizeIdentifier(std::string_view text);

// The analysis of one reference to a module call, data source or resource.
struct TraversalAnalysis {
  OtherBlockReferenceType other_block_reference_type = OtherBlockReferenceType::kModule;
  parser::HCLBlockAddress parent_block_address;
  std::string ref_name_prefix;  // the part naming the block: module.vpc, aws_vpc.main, ...
  std::string ref_name_suffix;  // the rest of the reference text: .id, [0].private_ip, ""
};

// The prefix without a leading "data", "module" or "resource" part, its parts joined by "_",
// then "_" and the suffix, sanitised: aws_vpc.main + .id gives aws_vpc_main_id, module.vpc +
// .vpc_id gives vpc_vpc_id. An empty prefix or an empty result gives
// "temp_importer_empty_variable_name" with a warning.
std::string VariableNameFromTraversalAnalysis(const Context& ctx,
                                              const TraversalAnalysis& analysis);
// The same, warning through `logger`.
std::string VariableNameFromTraversalAnalysis(const lib::Logger& logger,
                                              const TraversalAnalysis& analysis);

// One traversal collected from an expression.
struct TraversalAttr {
  std::string attr_name;       // the path name
  hcl::Traversal traversal;    // into the expression tree the caller holds
  hcl::SourceRange range;      // of the traversal expression
  bool bound_symbol = false;   // rooted at a symbol of an enclosing for expression
  bool in_object_key = false;  // inside a non-constant object key

  // No root step: the steps of a relative traversal or of a splat's each-expression.
  bool Relative() const { return traversal.empty() || !traversal.front().IsRoot(); }
};

// Every scope traversal and relative traversal of `expr` in walk order, named from `name`
// ("subnet_ids_0", "name_part_2", "tags_Name", "count_length_arg_0_source", ...).
std::vector<TraversalAttr> CollectTraversalsV2(const std::string& name, const hcl::Expr* expr);

}  // namespace kelvane::analyzer
