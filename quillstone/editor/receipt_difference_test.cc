/*
 * Drives the over/short rule as the form would: set the values, leave the field, answer the
 * question and leave again. The fixture holds the entry state and never applies returned patches,
 * so a test that needs a later step writes the patched values in by hand. Most checks compare the
 * whole patch map, which also proves that no other field is touched.
 */
#include "quillstone/editor/receipt_difference.h"

#include <gtest/gtest.h>

namespace quillstone::editor {
namespace {

using entry::Values;

struct Receipt {
  entry::State state;

  explicit Receipt(Values values) { state.Values = std::move(values); }

  // Records an answer in the three places the rule reads. The key is passed separately so that a
  // test can supply one that no longer fits the figures.
  Receipt& answer(std::string_view code, std::string_view key, std::string_view choice,
                  Values details = {}) {
    state.Approved[std::string(code)] = std::string(key);
    state.Approved[std::string(code) + "_choice"] = std::string(choice);
    state.Details[std::string(code)] = std::move(details);
    return *this;
  }

  // The action "next" is neither a move nor a jump, so this call is never taken for crossing the
  // field. The state is only pointed to, and repeated calls see the same values.
  entry::Decision leave(std::int64_t direction = 1, bool payment_only = false) const {
    const entry::Evaluation eval{.State = &state,
                                 .Field = "R.OVER_SHORT",
                                 .Direction = direction,
                                 .Intent = {.Action = "next"}};
    auto decision = EvaluateReceiptDifference(eval, payment_only);
    EXPECT_TRUE(decision) << decision.error().message();
    // On an error the expectation above has already failed; the empty decision lets the test run
    // on without reading a missing value.
    return decision.value_or(entry::Decision{});
  }
};

// 100.00 less 87.50 leaves 12.50, so the key for these values is "10000/1250/SMITH", in cents. The
// absent check, card and other amounts count as zero.
const Values kShort = {{"R.AMOUNT", "100.00"}, {"R.CASH_AMN", "87.50"}, {"T001.TECH", "SMITH"}};

TEST(ReceiptDifferenceTest, AsksThenDebitsTheFirstFreeRow) {
  Receipt receipt(kShort);
  // With T002 taken, the first free row is T003.
  receipt.state.Values["T002.TECH"] = "LEE";
  entry::Decision asked = receipt.leave();
  EXPECT_EQ(asked.Patches, (Values{{"R.OVER_SHORT", "12.50"}}));
  ASSERT_TRUE(asked.Question);
  EXPECT_EQ(asked.Question->Code, "debit_technician");
  EXPECT_EQ(asked.Question->Key, "10000/1250/SMITH");
  EXPECT_EQ(asked.Question->Message, "Over / short: 12.50");
  EXPECT_EQ(asked.Question->Default, "debit");
  ASSERT_EQ(asked.Question->Inputs.size(), 1u);
  EXPECT_EQ(asked.Question->Inputs[0].Value, "SMITH");
  EXPECT_EQ(asked.Question->Inputs[0].MaxLength, 25);
  EXPECT_TRUE(asked.Question->CancelChoice.empty());

  // Blanks and lower case in the typed name check that it is normalized to "JONES" before it
  // reaches the row.
  receipt.answer("debit_technician", asked.Question->Key, "debit", {{"TECH", " jones "}});
  entry::Decision debited = receipt.leave();
  EXPECT_FALSE(debited.Question);
  EXPECT_EQ(debited.Patches, (Values{{"R.OVER_SHORT", "12.50"},
                                     {"T003.TECH", "JONES"},
                                     {"T003.TIME", "O/S"},
                                     {"T003.LABOR", "-12.50"},
                                     {"T003.TECH_PRC", "0.00"},
                                     {"T003.TECH_COM", "0.00"},
                                     {"T003.BONUS", "0.00"},
                                     {"_OVER_SHORT_ROW", "T003"},
                                     {"_TECH_ROWS", "3"}}));

  // The line stays where it was put, and a row count above it stays.
  receipt.state.Values["_OVER_SHORT_ROW"] = "T003";
  // T003 is now occupied, so a fresh search would pick T004; the remembered row key is what
  // prevents a second debit line.
  receipt.state.Values["_TECH_ROWS"] = "5";
  receipt.state.Values["T003.TECH"] = "JONES";
  EXPECT_EQ(receipt.leave().Patches.at("_TECH_ROWS"), "5");
  EXPECT_EQ(receipt.leave().Patches.at("_OVER_SHORT_ROW"), "T003");
}

// 50.00 less 55.00 tendered gives -5.00, and negating it makes the labor 5.00. No first technician
// is set, so the key ends in a bare slash, and T002 is free.
TEST(ReceiptDifferenceTest, OverTenderedDebitsPositiveLabor) {
  Receipt receipt({{"R.AMOUNT", "50.00"}, {"R.CHECK_AMN", "40.00"}, {"R.CRED_AMN", "15.00"}});
  receipt.answer("debit_technician", "5000/-500/", "debit", {{"TECH", "ann"}});
  const entry::Decision decision = receipt.leave();
  EXPECT_EQ(decision.Patches.at("R.OVER_SHORT"), "-5.00");
  EXPECT_EQ(decision.Patches.at("T002.TECH"), "ANN");
  EXPECT_EQ(decision.Patches.at("T002.LABOR"), "5.00");
  EXPECT_EQ(decision.Patches.at("_TECH_ROWS"), "2");
}

TEST(ReceiptDifferenceTest, TakesBackTheDebitLine) {
  Values with_line = kShort;
  with_line["_OVER_SHORT_ROW"] = "T002";
  with_line["T002.TECH"] = "JONES";
  const Values cleared = {{"T002.TECH", ""},
                          {"T002.TIME", ""},
                          {"T002.LABOR", "0.00"},
                          {"_OVER_SHORT_ROW", std::nullopt}};

  // A changed tender asks again.
  Receipt changed(with_line);
  changed.answer("debit_technician", "10000/1250/SMITH", "debit", {{"TECH", "JONES"}});
  // The difference grows to 20.00, so the stored key with 1250 no longer matches and the earlier
  // "debit" answer is ignored.
  changed.state.Values["R.CASH_AMN"] = "80.00";
  entry::Decision asked = changed.leave();
  ASSERT_TRUE(asked.Question);
  EXPECT_EQ(asked.Question->Key, "10000/2000/SMITH");

  // Here the key still matches, but the choice is "keep", so the line added earlier is removed
  // without another question.
  Receipt kept(with_line);
  kept.answer("debit_technician", "10000/1250/SMITH", "keep");
  Values want = cleared;
  want["R.OVER_SHORT"] = "12.50";
  EXPECT_EQ(kept.leave().Patches, want);

  Receipt corrected(with_line);
  // Cash now equals the amount. A zero difference clears the line before any answer is looked up,
  // so none is recorded here.
  corrected.state.Values["R.CASH_AMN"] = "100.00";
  want["R.OVER_SHORT"] = "0.00";
  const entry::Decision balanced = corrected.leave();
  EXPECT_FALSE(balanced.Question);
  EXPECT_EQ(balanced.Patches, want);
}

TEST(ReceiptDifferenceTest, NoRoomForADebitLine) {
  Receipt receipt(kShort);
  // Fills all eight rows a debit line may use; T001 is never a candidate.
  for (int row = 2; row <= 9; ++row) receipt.state.Values[fmt::format("T{:03d}.TECH", row)] = "X";
  receipt.answer("debit_technician", "10000/1250/SMITH", "debit", {{"TECH", "JONES"}});
  entry::Decision full = receipt.leave();
  ASSERT_TRUE(full.Question);
  EXPECT_EQ(full.Question->Code, "no_debit_room");
  EXPECT_EQ(full.Question->Key, "10000/1250/SMITH");
  ASSERT_EQ(full.Question->Options.size(), 1u);
  EXPECT_EQ(full.Question->Options[0], (entry::Choice{"continue", "Continue"}));
  EXPECT_EQ(full.Patches, (Values{{"R.OVER_SHORT", "12.50"}}));

  // The debit answer still stands, so the rule searches again and finds no row, but the matching
  // key now suppresses the notice. The job's rows stay untouched.
  receipt.answer("no_debit_room", "10000/1250/SMITH", "continue");
  const entry::Decision went_on = receipt.leave();
  EXPECT_FALSE(went_on.Question);
  EXPECT_EQ(went_on.Patches, (Values{{"R.OVER_SHORT", "12.50"}}));

  // An empty name adds nothing and asks nothing.
  Receipt unnamed(kShort);
  // A name of blanks normalizes to empty, which ends the step before a row is searched for.
  unnamed.answer("debit_technician", "10000/1250/SMITH", "debit", {{"TECH", "  "}});
  EXPECT_EQ(unnamed.leave().Patches, (Values{{"R.OVER_SHORT", "12.50"}}));
}

TEST(ReceiptDifferenceTest, BackwardsPaymentOnlyAndPassingOnlyRecompute) {
  // The remembered row would show up in the patches if these paths cleared or rewrote the debit
  // line.
  Values with_line = kShort;
  with_line["_OVER_SHORT_ROW"] = "T002";
  const Receipt receipt(with_line);
  const Values recomputed = {{"R.OVER_SHORT", "12.50"}};
  entry::Decision back = receipt.leave(-1);
  EXPECT_FALSE(back.Question);
  EXPECT_EQ(back.Patches, recomputed);
  entry::Decision payment = receipt.leave(1, true);
  EXPECT_FALSE(payment.Question);
  EXPECT_EQ(payment.Patches, recomputed);

  // Entry comes from R.AMOUNT and heads for R.RECE_DESC, so neither end is the over/short field.
  // Such a crossing returns no patches at all, not even the difference.
  entry::State passing = receipt.state;
  passing.CallingField = "R.AMOUNT";
  const entry::Evaluation eval{.State = &passing,
                               .Field = "R.OVER_SHORT",
                               .Intent = {.Action = "jump", .Target = "R.RECE_DESC"}};
  EXPECT_TRUE(receiptPassingTarget(eval));
  auto decision = EvaluateReceiptDifference(eval, false);
  ASSERT_TRUE(decision);
  EXPECT_TRUE(decision->Patches.empty());
}

// The third decimal in "1.005" can't be read as money, so an error comes back instead of a rounded
// difference.
TEST(ReceiptDifferenceTest, UnreadableAmountsAreErrors) {
  const entry::State state{.Values = {{"R.AMOUNT", "100.00"}, {"R.CHECK_AMN", "1.005"}}};
  const entry::Evaluation eval{.State = &state, .Field = "R.OVER_SHORT"};
  EXPECT_FALSE(EvaluateReceiptDifference(eval, false));
}

}  // namespace
}  // namespace quillstone::editor
