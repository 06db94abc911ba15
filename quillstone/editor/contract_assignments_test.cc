/*
 * Pins the full wording and the answers of the assignment question for two technicians.
 */
#include "quillstone/editor/contract_assignments.h"

#include <gtest/gtest.h>

namespace quillstone::editor {
namespace {

TEST(ContractAssignmentQuestionTest, NamesTheTechniciansAndOffersThreeWays) {
  const entry::Question question = ContractAssignmentQuestion("abc", {"SMITH", "JONES"});
  EXPECT_EQ(question.Code, "contract_assignments");
  EXPECT_EQ(question.Key, "abc");
  EXPECT_EQ(question.Title, "Technician assignments");
  EXPECT_EQ(question.Message,
            "Apply SMITH, JONES to generated service jobs? The Contract retains these defaults "
            "either way. Monthly billing records remain unassigned.");
  // The answers are spelled out instead of using the header's constants, so a changed constant
  // fails here. The order of the options is checked too.
  const std::vector<entry::Choice> options = {{"preserve", "Preserve Tech assignment"},
                                              {"drop", "Drop Tech assignment"},
                                              {"review", "Keep editing"}};
  EXPECT_EQ(question.Options, options);
  EXPECT_EQ(question.Default, "preserve");
  // Cancelling must never pick one of the two answers that go on to generate jobs.
  EXPECT_EQ(question.CancelChoice, "review");
}

}  // namespace
}  // namespace quillstone::editor
