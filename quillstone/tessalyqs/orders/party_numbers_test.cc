/*
 * Exercises arriving at and leaving an order's commission fields, and the base those commissions
 * are reckoned on. The first test moves drafts from field to field and reads the working entries
 * left behind: minimums, opening references and visit numbers. The second leaves rate and amount
 * fields with the calculation between them, and the third varies the lines, the calculation state
 * and the entity behind the base. Money is built from hundredths, so money(750) is 7.50.
 */
#include "quillstone/tessalyqs/orders/party_numbers.h"

#include <gtest/gtest.h>

#include <string>

#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/party_entry_test_util.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
namespace entry = tessaly::entry;
namespace record = tessaly::record;
using tessaly::Context;

using PartyNumbersTest = PartyEntryTest;

TEST_F(PartyNumbersTest, OpeningPartiesAreRecordedOnceAndEachArrivalCounts) {
  // A new order: both minimums 0.00 and no opening references.
  record::Draft fresh = order();
  // The first arrival writes both minimums, even at 0.00, while an opening reference that does not
  // apply stays absent instead of being stored empty.
  arrive(fresh, "SOURCE", "");
  EXPECT_EQ(workingText(fresh, "_SOURCE_MIN"), "0.00");
  EXPECT_EQ(workingText(fresh, "_AGENT_MIN"), "0.00");
  EXPECT_FALSE(fresh.Working->contains("_OPENING_SOURCE_REF"));
  EXPECT_FALSE(fresh.Working->contains("_OPENING_AGENT_REF"));

  // A stored order whose source was deleted since and whose agent is TOM.
  const std::int64_t stored =
      insert("ORDERS", {{"SOURCE", text("TV CHANNEL 20")}, {"AGENT", text("TOM BAKER")}});
  record::Draft draft = storedOrderDraft(*tx_, stored);
  arrive(draft, "AGENT_PRC", "");
  EXPECT_EQ(workingText(draft, "_SOURCE_MIN"), "0.00");
  EXPECT_FALSE(draft.Working->contains("_OPENING_SOURCE_REF"));
  EXPECT_EQ(workingText(draft, "_AGENT_MIN"), "15.00");
  EXPECT_EQ(workingText(draft, "_OPENING_AGENT_REF"),
            fmt::format(R"({{"NameSeek":true,"Field":"AGENT","Name":"TOM BAKER","ID":1,"Version":{}}})",
                        get("PERSON", 1).Version));
  EXPECT_EQ(workingInteger(draft, "qs.order.party.serial"), 1);

  // Later arrivals take the next number; a resumed one does not.
  update("PERSON", 1, {{"MIN_COMM", money(2000)}});
  // The person's minimum is 20.00 in the store by now, yet this second arrival keeps the 15.00
  // taken by the first.
  arrive(draft, "SOURCE", "");
  EXPECT_EQ(workingText(draft, "_AGENT_MIN"), "15.00") << "recorded once per draft";
  entry::Eval resumed{.Field = "SOURCE", .Resume = entry::ResumeInput{}};
  ASSERT_TRUE(prepareOrderPartyNumbers(Context::Background(), tx_.get(), draft, resumed));
  // The arrivals at AGENT_PRC and SOURCE took 1 and 2. The resumed step belongs to a visit already
  // numbered, so it adds no third.
  EXPECT_EQ(workingInteger(draft, "qs.order.party.serial"), 2);
  EXPECT_EQ(workingInteger(draft, "qs.order.party.visit.SOURCE"), 2);
  EXPECT_EQ(workingInteger(draft, "qs.order.party.visit.AGENT_PRC"), 1);
}

TEST_F(PartyNumbersTest, LeavingTheNumberFields) {
  // Backward out of a percentage keeps what was typed and asks nothing.
  record::Draft draft = order();
  arrive(draft, "SOURCE_PRC", "7.50");
  (*draft.Values)["SOURCE_PRC"] = money(750);
  for (const char* key : {"_INPUT_EDIT_SOURCE_PRC", "_COMMISSION_INPUT_ASSIGNED_SOURCE_PRC"}) {
    ASSERT_TRUE(setWorkingText(draft, key, "x"));
  }
  auto back = leave(draft, backward("SOURCE_PRC", "0.00"));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_TRUE(back->Accept);
  // The typed 7.50 comes back, not the 0.00 handed to the backward step.
  EXPECT_EQ(patched(*back, "SOURCE_PRC"), "7.50");
  EXPECT_EQ(workingText(draft, "_INPUT_EDIT_SOURCE_PRC"), "");
  EXPECT_EQ(workingText(draft, "_COMMISSION_INPUT_ASSIGNED_SOURCE_PRC"), "");
  EXPECT_FALSE(draft.Working->contains("qs.order.compensation"));

  // An amount typed for the source gives it the rate it is of the base.
  arrive(draft, "SOURCE_COM", "");
  (*draft.Values)["SOURCE_COM"] = money(1250);
  auto typed = leave(draft, leaving("SOURCE_COM"));
  ASSERT_TRUE(typed) << typed.error().message();
  EXPECT_TRUE(typed->Accept) << typed->Message;
  // 12.50 is 12.5 percent of a base of 100.00.
  EXPECT_EQ(value(draft, "SOURCE_PRC"), "12.50");

  // A rate whose amount does not fit the amount field is refused there.
  std::vector<record::Line>& lines = *(*draft.Lines)["order_services"];
  // 999.99 percent of 100000.00 is 999990.00, nine characters against a width of 8. The refusal
  // leaves the earlier 12.50 in SOURCE_COM.
  lines[0].Values->at("PRICE") = money(10000000);
  arrive(draft, "SOURCE_PRC", "");
  (*draft.Values)["SOURCE_PRC"] = money(99999);
  auto wide = leave(draft, leaving("SOURCE_PRC"));
  ASSERT_TRUE(wide) << wide.error().message();
  EXPECT_FALSE(wide->Accept);
  EXPECT_EQ(wide->Message, "value exceeds original field width 8");
  EXPECT_EQ(value(draft, "SOURCE_COM"), "12.50");

  EXPECT_EQ(failure(partyNumbers(*header_->Entry().Customer.Order, draft, leaving("SOURCE"), {})),
            "not a commission GET");
}

TEST_F(PartyNumbersTest, CommissionableBase) {
  record::Draft draft = order();
  auto& lines = *(*draft.Lines)["order_services"];
  lines.push_back({.Values = record::ValueMap{{"PRICE", money(5000)}, {"PAY_COMM", text(" ")}}});
  lines.push_back({.Values = record::ValueMap{{"PRICE", money(3000)}, {"PAY_COMM", text("0.5")}},
                   .Remove = true});
  // Neither added line counts: the 50.00 one has a blank PAY_COMM and the 30.00 one is marked
  // removed, so the 100.00 of the fixture's order remains.
  EXPECT_EQ(orderCommissionBase(draft)->Text(), "100");

  orders::CalculationSnapshot cancelled;
  cancelled.Policy.Mode = "edit";
  cancelled.Policy.Cancelled = true;
  ASSERT_TRUE(setOrderCalculationState(draft, cancelled));
  auto none = orderCommissionBase(draft);
  // A cancelled order has a base of zero though its lines are unchanged. The result is tested for
  // a value before IsZero is asked of it.
  EXPECT_TRUE(none && none->IsZero()) << failure(none);

  record::Draft contract = order();
  contract.Entity = "CONTRACT";
  // The contract starts from the same fixture lines as the order, but its base is zero until the
  // working text below supplies one.
  EXPECT_TRUE(orderCommissionBase(contract)->IsZero());
  ASSERT_TRUE(setWorkingText(contract, "qs.contract.commissionable", "250.5"));
  // 250.5 is held as the exact fraction 501/2, without rounding.
  EXPECT_EQ(orderCommissionBase(contract)->Text(), "501/2");
}

}  // namespace
}  // namespace quillstone::tessalyqs
