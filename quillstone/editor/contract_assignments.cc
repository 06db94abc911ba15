/*
 * Builds the three-way question about technicians on generated jobs from a list of names and an
 * identity that becomes its key.
 */
#include "quillstone/editor/contract_assignments.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quillstone::editor {

entry::Question ContractAssignmentQuestion(std::string identity,
                                           const std::vector<std::string>& names) {
  // Cancelling counts as going back to editing, while the default answer carries the technicians
  // over. The names are joined in the order given, so SMITH and JONES read "SMITH, JONES".
  return entry::Question{
      .CancelChoice = std::string(kAssignmentReview),
      .Title = "Technician assignments",
      .Options = {{std::string(kAssignmentPreserve), "Preserve Tech assignment"},
                  {std::string(kAssignmentDrop), "Drop Tech assignment"},
                  {std::string(kAssignmentReview), "Keep editing"}},
      .Default = std::string(kAssignmentPreserve),
      .Code = "contract_assignments",
      .Message = fmt::format(
          "Apply {} to generated service jobs? The Contract retains these defaults either way. "
          "Monthly billing records remain unassigned.",
          fmt::join(names, ", ")),
      .Key = std::move(identity)};
}

}  // namespace quillstone::editor
