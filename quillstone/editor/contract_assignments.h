// The question a contract save asks before it generates jobs from a
// contract that names technicians: carry them into the generated service
// jobs, write the jobs without technicians, or go back to editing.
//
// Pure functions; any thread may call them.
#ifndef QUILLSTONE_EDITOR_CONTRACT_ASSIGNMENTS_H_
#define QUILLSTONE_EDITOR_CONTRACT_ASSIGNMENTS_H_

#include <string>
#include <string_view>
#include <vector>

#include "quillstone/entry/entry.h"

namespace quillstone::editor {

// The answers of the assignment question.
inline constexpr std::string_view kAssignmentPreserve = "preserve";
inline constexpr std::string_view kAssignmentDrop = "drop";
inline constexpr std::string_view kAssignmentReview = "review";

// The question for the technicians `names`, pinned to `identity` (the
// fingerprint of the contract's technician rows), so that any change to
// the rows asks again.
entry::Question ContractAssignmentQuestion(std::string identity,
                                           const std::vector<std::string>& names);

}  // namespace quillstone::editor

#endif  // QUILLSTONE_EDITOR_CONTRACT_ASSIGNMENTS_H_
