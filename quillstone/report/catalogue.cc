/*
 * Decodes the embedded catalogue and refuses it at the first unsound definition. Decode walks each
 * top-level tree through checkDefinition, which sends groups to checkGroup, and that recurses into
 * the children, and leaves to checkLeaf, which compiles them. One set of IDs is shared by the
 * whole walk. Compile and SelectVariant add product rules to the language's own functions.
 */
#include "quillstone/report/catalogue.h"

#include <re2/re2.h>

#include <nlohmann/json.hpp>
#include <set>
#include <span>

#include "tessaly/base/embed.h"
#include "tessaly/base/json.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/report/definition/page.h"
#include "tessaly/report/definition/variant.h"

namespace quillstone::report {

// The catalogue compiled into the library by the build.
std::span<const tessaly::EmbeddedFile> EmbeddedCatalogue();

namespace {

using definition::Definition;
using tessaly::Error;
using tessaly::Errorf;
using tessaly::Status;

// A group may hold groups this many levels below the top.
constexpr int kDeepestLevel = 3;
// Counts direct children; those of a nested group count towards that group.
constexpr std::size_t kMostChildren = 16;

const RE2& reportID() {
  static const RE2 pattern("^[A-Z][A-Z0-9_]{0,63}$");
  return pattern;
}

// Declared ahead because it and checkGroup call each other.
Status checkDefinition(const Definition& report, int depth, std::set<std::string>& seen);

// The ID pattern applies to groups, not leaves. Each child is compared with its direct parent,
// which by recursion holds a whole tree to one table.
Status checkGroup(const Definition& group, int depth, std::set<std::string>& seen) {
  if (!RE2::FullMatch(group.ID, reportID()) || group.Table.empty() || group.Title.empty() ||
      group.SelectionPrompt.empty() || group.Children.size() > kMostChildren) {
    return std::unexpected(Error(ErrInvalidSelection));
  }
  for (const Definition& child : group.Children) {
    if (child.Table != group.Table) return std::unexpected(Error(ErrSelectionMismatch));
    TY_TRY(checkDefinition(child, depth + 1, seen));
  }
  return {};
}

// Compiles the leaf with each variant and as written; the results only
// prove the definition sound.
Status checkLeaf(const Definition& leaf) {
  for (const definition::Variant& variant : leaf.Variants) {
    Definition varied = definition::ApplyVariant(leaf, variant);
    // The variant is already laid over, so the list is dropped before compiling.
    varied.Variants.clear();
    // Qualified, since argument-dependent lookup would also find the language's Compile beside
    // Definition.
    if (auto compiled = report::Compile(varied); !compiled) {
      return std::unexpected(Errorf("{} variant: {}", leaf.ID, compiled.error()));
    }
  }
  if (auto compiled = report::Compile(leaf); !compiled) {
    return std::unexpected(Errorf("{}: {}", leaf.ID, compiled.error()));
  }
  return {};
}

Status checkDefinition(const Definition& report, int depth, std::set<std::string>& seen) {
  // The top is depth 0. Depth is tested first, so an ID too deep is not recorded; both faults give
  // the same error.
  if (depth > kDeepestLevel || !seen.insert(report.ID).second) {
    return std::unexpected(Errorf("{} {}", ErrDuplicateReport, report.ID));
  }
  if (!report.Children.empty()) return checkGroup(report, depth, seen);
  return checkLeaf(report);
}

}  // namespace

Result<std::vector<Definition>> Decode(std::string_view document) {
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree, tessaly::json::Parse(document));
  std::vector<Definition> reports;
  TY_TRY(tessaly::json::Read(tree, "catalogue", reports));
  // Kept across the loop so that an ID repeated under another top-level report is found.
  std::set<std::string> seen;
  for (const Definition& report : reports) TY_TRY(checkDefinition(report, 0, seen));
  return reports;
}

// front() requires at least one embedded file.
Result<std::vector<Definition>> Definitions() { return Decode(EmbeddedCatalogue().front().bytes); }

Result<definition::Compiled> Compile(const Definition& report) {
  for (const definition::Parameter& parameter : report.Parameters) {
    if (!parameter.Help.empty() && parameter.Help != "report_bill") {
      return std::unexpected(Error(ErrParameterHelp));
    }
  }
  return definition::Compile(report);
}

Definition SelectVariant(const std::map<std::string, std::string>& values, Definition report) {
  Definition selected = definition::SelectVariant(values, std::move(report));
  if (auto company = values.find("COMPANY"); company != values.end() && company->second != "00") {
    selected.Title += " #" + company->second;
  }
  return selected;
}

Result<std::string> HTML(const definition::Document& document) {
  return definition::HTML(document);
}

}  // namespace quillstone::report
