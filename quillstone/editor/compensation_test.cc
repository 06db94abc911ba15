/*
 * Checks the adapter in both directions with one evaluation: what the commission review gets to
 * see, and what its question looks like once it is back in the entry model.
 */
#include "quillstone/editor/compensation.h"

#include <gtest/gtest.h>

namespace quillstone::editor {
namespace {

// The state is given a distinct value for each member, so a member copied from the wrong place
// shows up.
TEST(CompensationAdapterTest, ReviewsInTheEntryModel) {
  entry::State state{.Details = {{"excess_TECH", {{"COMPENSATION", "1.00"}}}},
                     .FocusSerial = 3,
                     .CallingField = "T001.TECH",
                     .CallingFocus = 2,
                     .Approved = {{"x", "y"}}};
  const entry::Evaluation eval{.State = &state,
                               .Field = "T001.TECH_COM",
                               .Intent = {.Action = "next", .Values = {{"T001.TECH_COM", "9"}}}};
  const commission::Evaluation seen = commissionEvaluation(eval);
  EXPECT_EQ(seen.Field, "T001.TECH_COM");
  EXPECT_EQ(seen.Action, "next");
  EXPECT_EQ(seen.Focus, 3);
  EXPECT_EQ(seen.CallingField, "T001.TECH");
  EXPECT_EQ(seen.CallingFocus, 2);
  EXPECT_EQ(seen.Input, eval.Intent.Values);
  EXPECT_EQ(seen.Approved, state.Approved);
  EXPECT_EQ(seen.Details, state.Details);

  entry::Values values;
  // An amount of 600 against a base of 500 and a minimum of zero raises the question under the
  // excess code. The fixed generator makes the key predictable.
  auto reviewed = calcCompensation(eval, values, "T001.TECH_COM", "minimum_TECH", "excess_TECH", "",
                                   commission::Exact(600), commission::Exact(),
                                   commission::Exact(500), [] { return "call"; });
  ASSERT_TRUE(reviewed) << reviewed.error().message();
  ASSERT_TRUE(reviewed->Question);
  const entry::Question& q = *reviewed->Question;
  EXPECT_EQ(q.Code, "excess_TECH");
  // The key starts with the generator's text, then lists target, minimum, base and the empty pin,
  // then the focus serial 3 from the state. A change to the key's form changes this text.
  EXPECT_EQ(q.Key, R"(call/["T001.TECH_COM","0","500",""]/3/600/600)");
  EXPECT_EQ(q.Default, "apply");
  EXPECT_EQ(q.CancelChoice, "keep");
  ASSERT_EQ(q.Options.size(), 2u);
  EXPECT_EQ(q.Options[1], (entry::Choice{.Value = "keep", .Label = "Keep original amount"}));
  ASSERT_EQ(q.Inputs.size(), 1u);
  // MaxAbs counts hundredths: 9999999 is the 99,999.99 of the label. The proposed value is the 600
  // passed in, not the 1.00 held in the state's details.
  EXPECT_EQ(q.Inputs[0], (entry::QuestionInput{.MaxAbs = 9999999,
                                               .Name = "COMPENSATION",
                                               .Label = "New compensation (up to 99,999.99)",
                                               .Type = "decimal",
                                               .Value = "600.00"}));
  EXPECT_FALSE(commissionQuestion(std::nullopt));
}

}  // namespace
}  // namespace quillstone::editor
