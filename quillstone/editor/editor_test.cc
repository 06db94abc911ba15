/*
 * Checks the shared entry helpers through their public functions with hand-made values, records
 * and states. The expected JSON texts and question keys are written out in full, so a change in
 * member order, in the omission of a false NameSeek or in the key format shows up here. The
 * missing-name test plays one field visit through: it asks, answers with each option in turn, then
 * moves to the next visit.
 */
#include "quillstone/editor/editor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace quillstone::editor {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(LineValuesTest, TakesOnlyTheEntriesOfTheRow) {
  // Near misses surround the row: T0010 shares its first characters, T001TECH lacks the dot, and
  // "T001." has an empty name after it.
  const Values values{{"T001.TECH", "ANN"}, {"T0010.TECH", "BOB"},           {"T001TECH", "CY"},
                      {"T001.", "dot"},     {"T001.TECH_COM", std::nullopt}, {"T002.TECH", "DAN"}};
  // The result is an ordered map, so the empty name comes first; the entry without a value is kept
  // as such and not dropped.
  EXPECT_THAT(lineValues(values, "T001"),
              ElementsAre(Pair("", "dot"), Pair("TECH", "ANN"), Pair("TECH_COM", std::nullopt)));
}

TEST(OrderDraftTest, TelephonePicturesFollowTheProfile) {
  struct Case {
    const char* name;
    Values profile;
    bool masked;
  };
  // An absent COUNTRY and one without a value differ here, which is why the mask cannot be decided
  // from the country's text alone.
  const Case cases[] = {
      {"no COUNTRY entry", {{"AREA_CODE", "212"}}, false},
      {"COUNTRY without value", {{"COUNTRY", std::nullopt}, {"AREA_CODE", "212"}}, true},
      {"empty COUNTRY", {{"COUNTRY", ""}, {"AREA_CODE", "212"}}, true},
      {"U.K.", {{"COUNTRY", "U.K."}, {"AREA_CODE", "212"}}, false},
  };
  // One state serves every case, because the skip function takes its PHONE text from the state and
  // its area code from the draft.
  entry::State state{.Values = {{"PHONE", "(212)"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const orderDraft draft{.profile = c.profile};
    EXPECT_EQ(draft.maskedPhone(), c.masked);
    auto skip = draft.phonePictureSkip("PHONE");
    EXPECT_EQ(static_cast<bool>(skip), c.masked);
    if (skip) {
      EXPECT_EQ(skip(state), 3);
    }
    // Even where the mask applies, a telephone field other than PHONE gets no skip function.
    EXPECT_FALSE(draft.phonePictureSkip("BILL_PHONE"));
  }
}

TEST(OrderDraftTest, TotalsFromTheHiddenValue) {
  const orderDraft draft;
  EXPECT_EQ(draft.totals({}), orders::Totals{});
  EXPECT_EQ(draft.totals({{"_TOTALS", "not json"}}), orders::Totals{});
}

TEST(PartyReferenceTest, StampsTheRecordTakenForTheField) {
  Values values;
  // This record has no ACCT_NAME, so the expected reference carries an empty Name.
  stampPartyReference(values, "SOURCE", store::Record{.ID = 4, .Version = 2});
  capturePersonnelReference(values, "_TECH_OPENING_REF", "T003.TECH",
                            store::Record{.ID = 9, .Version = 1, .Values = {{"ACCT_NAME", "ANN"}}},
                            true);
  EXPECT_EQ(values["_PARTY_REF_SOURCE"], R"({"Field":"SOURCE","Name":"","ID":4,"Version":2})");
  EXPECT_EQ(values["_TECH_OPENING_REF"],
            R"({"NameSeek":true,"Field":"T003.TECH","Name":"ANN","ID":9,"Version":1})");
}

TEST(MissingReferenceTest, AsksOncePerVisitAndActsOnTheAnswer) {
  // The calling focus is the visit serial and forms the second half of the question's key.
  entry::State state{.CallingFocus = 5};
  const entry::Evaluation agent{.State = &state, .Field = "AGENT"};

  auto [asked, kept] = missingReference(agent, "person", "SMITH");
  EXPECT_FALSE(kept);
  ASSERT_TRUE(asked.Question);
  const entry::Question& q = *asked.Question;
  EXPECT_EQ(q.Code, "reference_missing_AGENT");
  EXPECT_EQ(q.Key, "SMITH/5");
  EXPECT_EQ(q.Title, "Name not found");
  EXPECT_EQ(q.Default, "select");
  EXPECT_EQ(q.CancelChoice, "review");
  ASSERT_EQ(q.Options.size(), 4u);
  EXPECT_EQ(q.Options[2], (entry::Choice{.Value = "accept", .Label = "Accept as is"}));

  // The answer is stored as two approvals: the question's key under its code, and the chosen
  // option under the code with "_choice" added. The loop replaces just the second.
  state.Approved = {{"reference_missing_AGENT", "SMITH/5"}};
  for (const char* choice : {"accept", "review", "select", "add"}) {
    SCOPED_TRACE(choice);
    state.Approved["reference_missing_AGENT_choice"] = choice;
    auto [decision, accepted] = missingReference(agent, "person", "SMITH");
    EXPECT_EQ(accepted, std::string(choice) == "accept");
    EXPECT_EQ(decision.Message,
              std::string(choice) == "review" ? "Continue editing the name." : "");
    EXPECT_EQ(decision.Lookup.has_value(), std::string(choice) == "select");
    if (decision.Lookup) {
      EXPECT_EQ(decision.Lookup->Kind, "agent");
      EXPECT_EQ(decision.Lookup->Seed, "SMITH");
      EXPECT_TRUE(decision.Lookup->CanCreate);
    }
    // "add" is not acted on by the helper, so the question comes back.
    EXPECT_EQ(decision.Question.has_value(), std::string(choice) == "add");
  }

  // The next visit asks again, even after "accept".
  state.Approved["reference_missing_AGENT_choice"] = "accept";
  // The approvals still hold SMITH/5, which no longer equals SMITH/6.
  state.CallingFocus = 6;
  auto [again, accepted] = missingReference(agent, "person", "SMITH");
  EXPECT_FALSE(accepted);
  ASSERT_TRUE(again.Question);
  EXPECT_EQ(again.Question->Key, "SMITH/6");
}

TEST(FieldListsTest, CountsAndEnds) {
  EXPECT_EQ(customerFormFields.front(), "PHONE");
  EXPECT_EQ(customerFormFields.back(), "CREDIT_BAL");
  EXPECT_EQ(registerFields.front(), "WORK_ORDER");
  EXPECT_EQ(registerFields.back(), "COMPANY_ID");
}

}  // namespace
}  // namespace quillstone::editor
