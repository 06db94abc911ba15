/*
 * Drives departures from the SOURCE and AGENT name fields of an order draft and checks what ends
 * up in the draft and in the tables. A test builds a draft, arrives at a field with some typed
 * text and leaves it; where a decision comes back, the answer is built from that decision and the
 * field is left again on the same draft. Working memory in the draft carries the visit, the chosen
 * reference and the commission values from step to step, so the steps of a test depend on their
 * order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/tessalyqs/orders/customer_reads.h"
#include "quillstone/tessalyqs/orders/party_entry.h"
#include "quillstone/tessalyqs/orders/party_entry_test_util.h"
#include "quillstone/tessalyqs/orders/party_numbers.h"
#include "quillstone/tessalyqs/orders/party_reads.h"
#include "quillstone/tessalyqs/orders/party_test_util.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "quillstone/tessalyqs/reference/personnel.h"
#include "quillstone/tessalyqs/reference/stored_record.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace work = tessaly::work;
using tessaly::Context;

// Compared as a whole with the message of a step whose new source was saved but changed before the
// commission review was answered.
constexpr std::string_view kDefined =
    "Reference saved, but it changed or became unavailable. Review the reference or select "
    "another item.";

TEST_F(PartyEntryTest, ClearingDropsTheRatesAndTheirMemory) {
  record::Draft draft = order({{"SOURCE_PRC", "5.00"}, {"SOURCE_COM", "12.00"}});
  entry::Eval eval = arrive(draft, "SOURCE", "");
  // Planted by hand so that the empty texts checked at the end prove removal, not that the keys
  // were missing from the start.
  for (const char* key : {"_COMMISSION_RATE_SOURCE_PRC", "_COMMISSION_AMOUNT_SOURCE_COM",
                          "_INPUT_EDIT_SOURCE_COM", "_PARTY_REF_SOURCE"}) {
    ASSERT_TRUE(setWorkingText(draft, key, "x"));
  }
  // Emptying a source that still has rates asks first. The same evaluation is then sent again with
  // "yes", and that second step does the clearing.
  auto asked = leave(draft, eval);
  ASSERT_TRUE(asked && asked->Decision) << failure(asked);
  auto cleared = leave(draft, answered(eval, *asked->Decision, "yes"));
  ASSERT_TRUE(cleared) << cleared.error().message();
  EXPECT_TRUE(cleared->Accept);
  EXPECT_EQ(patched(*cleared, "SOURCE_PRC"), "0.00");
  EXPECT_EQ(patched(*cleared, "SOURCE_COM"), "0.00");
  for (const char* key : {"_COMMISSION_RATE_SOURCE_PRC", "_COMMISSION_AMOUNT_SOURCE_COM",
                          "_INPUT_EDIT_SOURCE_COM", "_PARTY_REF_SOURCE"}) {
    EXPECT_EQ(workingText(draft, key), "") << key;
  }
}

// The order starts with an amount of 7.00 and no percentage. The source brings its 5.00 percent,
// while the amount already there stays at 7.00.
TEST_F(PartyEntryTest, SourceFoundByNameNumberOrHelpTakesItsRateWithoutReview) {
  const record::Record referral = get("SOURCES", 2);
  struct Case {
    const char* name;
    std::string typed;
    bool help;
  };
  // "REF" is the beginning of REFERRAL and "2" is its ID. In the Help case the typed "x" fits
  // neither, so the result can come from the picked record alone.
  for (const Case& c : {Case{"by name", "REF", false}, Case{"by number", "2", false},
                        Case{"from Help", "x", true}}) {
    SCOPED_TRACE(c.name);
    record::Draft draft = order({{"SOURCE_COM", "7.00"}});
    entry::Eval eval = arrive(draft, "SOURCE", c.typed);
    if (c.help) eval = picked(eval, referral);
    auto got = leave(draft, eval);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(got->Accept);
    EXPECT_EQ(patched(*got, "SOURCE"), "REFERRAL");
    EXPECT_EQ(value(draft, "SOURCE_PRC"), "5.00");
    EXPECT_EQ(value(draft, "SOURCE_COM"), "7.00");
    // Compared as text, so the order of the JSON members counts as well as their values. The
    // doubled braces are fmt's escape for single ones, and the version comes from the record read
    // at the start.
    EXPECT_EQ(workingText(draft, "_PARTY_REF_SOURCE"),
              fmt::format(R"({{"Field":"SOURCE","Name":"REFERRAL","ID":2,"Version":{}}})",
                          referral.Version));
    EXPECT_FALSE(draft.Working->contains("qs.order.compensation")) << "no review ran";

    // The same text again in the same visit reads nothing.
    PartyReader counting(*tx_);
    // No new arrival is made here, so the visit number stays the same and the reference kept in
    // the draft has to answer without the reader.
    auto again = leave(draft, leaving("SOURCE"), &counting);
    ASSERT_TRUE(again && again->Accept);
    EXPECT_EQ(counting.gets + counting.queries, 0);
  }
}

// Both agents end with a minimum of 15.00. TOM's amount of 20.00 lies above it, while JAMAL's
// comes out at exactly the minimum.
TEST_F(PartyEntryTest, AgentIsReviewedFromItsRateOrItsMinimum) {
  for (auto [typed, amount] : {std::pair{"TOM", "20.00"}, std::pair{"JAMAL", "15.00"}}) {
    SCOPED_TRACE(typed);
    record::Draft draft = order();
    auto got = leave(draft, arrive(draft, "AGENT", typed));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(got->Accept) << got->Message;
    EXPECT_EQ(value(draft, "AGENT_COM"), amount);
    EXPECT_EQ(workingText(draft, "_AGENT_MIN"), "15.00");
    // Once the agent is accepted, the opening reference must equal the current one, character for
    // character.
    EXPECT_EQ(workingText(draft, "_OPENING_AGENT_REF"), workingText(draft, "_PARTY_REF_AGENT"));
  }
}

TEST_F(PartyEntryTest, HelpPicksAndClosing) {
  record::Draft draft = order();
  entry::Eval eval = arrive(draft, "AGENT", "TOM");
  // A pick is checked in its own right: PERSON 1 is refused although the typed TOM is a name that
  // the field accepts elsewhere.
  EXPECT_EQ(failure(leave(draft, picked(eval, get("PERSON", 1)))), "choose an Agent from Help");

  // Two sources begin with RE: the user is asked, opens the list and
  // closes it, and the text stays as typed.
  eval = arrive(draft, "SOURCE", "RE");
  auto asked = leave(draft, eval);
  ASSERT_TRUE(asked && asked->Decision) << failure(asked);
  const work::Decision question = *asked->Decision;
  EXPECT_EQ(question.ID, "qs.order.party.name.SOURCE.missing");
  EXPECT_EQ(question.Title, "Name not found");
  std::vector<std::string> buttons;
  for (const auto& b : question.Buttons) buttons.push_back(b.ID + " " + b.Label);
  EXPECT_EQ(buttons, (std::vector<std::string>{"select Select from list", "add Add as new",
                                               "accept Accept as is", "review Keep editing"}));
  // The facts tie the question to the field, the typed text and the number of the visit, which is
  // read from working memory instead of being written out.
  EXPECT_EQ(question.Facts, fmt::format(R"(["SOURCE","RE",{}])",
                                        workingInteger(draft, "qs.order.party.visit.SOURCE")));

  // Copies the real question and changes just its facts, to the text "R" where the field holds
  // "RE". The matching ID is therefore not enough for the answer to be taken.
  work::Decision stale = question;
  stale.Facts = R"(["SOURCE","R",1])";
  EXPECT_EQ(failure(leave(draft, answered(eval, stale, "accept"))),
            "missing-reference choice no longer matches this field");

  auto listed = leave(draft, answered(eval, question, "select"));
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->Lookup, "qs.order.party.name.SOURCE.lookup");
  // Closing the list is an answer too: it goes out under the lookup's ID, and it equals the
  // decision's Cancel value, "x".
  auto closed = leave(draft, answered(eval, work::Decision{.ID = listed->Lookup, .Cancel = "x"}, "x"));
  ASSERT_TRUE(closed) << closed.error().message();
  EXPECT_TRUE(closed->Accept);
  EXPECT_EQ(value(draft, "SOURCE"), "RE");
}

TEST_F(PartyEntryTest, SourceDefinedOnTheSpotIsReviewedOnTheDocumentTotal) {
  record::Draft draft = order({{"TAX_TOTAL", "8.00"}});
  entry::Eval eval = arrive(draft, "SOURCE", "NEW PAPER");
  auto missing = leave(draft, eval);
  ASSERT_TRUE(missing && missing->Decision) << failure(missing);
  auto dialog = leave(draft, answered(eval, *missing->Decision, "add"));
  ASSERT_TRUE(dialog && dialog->Decision) << failure(dialog);
  const work::Decision create = *dialog->Decision;
  EXPECT_EQ(create.ID, "qs.order.party.name.SOURCE.create");
  ASSERT_TRUE(create.Dialog);
  EXPECT_EQ(create.Dialog->Name, "qs_order_define_source");
  EXPECT_EQ(create.Dialog->Initial->at("ACCT_NAME").String(), "NEW PAPER");

  // The amounts are in hundredths, so money(1000) is a rate of 10.00. With a service total of
  // 100.00 and tax of 8.00 the base is 108.00, which gives 10.80.
  auto saved = leave(draft, defined(eval, create,
                                    {{"ACCT_NAME", text("NEW PAPER")}, {"COMM_RATE", money(1000)}}));
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_TRUE(saved->Accept) << saved->Message;
  EXPECT_EQ(value(draft, "SOURCE_COM"), "10.80") << "10 % of 100.00 and 8.00 of tax";
  // Reads through the same tx_ as the entry steps, so a source saved there is found. Exactly one
  // match also shows that it was not added twice.
  const auto found = ReadOrderPartyMatches(Context::Background(), *tx_, "SOURCE", "NEW PAPER");
  ASSERT_TRUE(found && found->size() == 1);
  EXPECT_EQ(canonicalText(found->front().Values, "ACCT_ID"), "000016");
}

// Saving the source and finishing its review take separate steps. In between, the record can
// change, and the answer must then be turned down.
TEST_F(PartyEntryTest, DefinedSourceChangedBeforeItsReviewEnds) {
  record::Draft draft = order();
  (*(*draft.Lines)["order_services"])[0].Values->at("PAY_COMM") = text("0.5");
  entry::Eval eval = arrive(draft, "SOURCE", "BILLBOARD");
  auto missing = leave(draft, eval);
  ASSERT_TRUE(missing && missing->Decision) << failure(missing);
  auto dialog = leave(draft, answered(eval, *missing->Decision, "add"));
  ASSERT_TRUE(dialog && dialog->Decision) << failure(dialog);
  // 90 % of the 100.00 total is more than the commissionable 50.00.
  auto asked = leave(draft, defined(eval, *dialog->Decision,
                                    {{"ACCT_NAME", text("BILLBOARD")}, {"COMM_RATE", money(9000)}}));
  ASSERT_TRUE(asked && asked->Decision) << failure(asked);
  EXPECT_TRUE(asked->Decision->ID.starts_with("qs.order.compensation."));
  const auto found = ReadOrderPartyMatches(Context::Background(), *tx_, "SOURCE", "BILLBOARD");
  ASSERT_TRUE(found && found->size() == 1);
  // CONTACT has no part in the commission, yet changing it is enough for the pending answer to be
  // refused.
  update("SOURCES", *found->front().ID->front().Integer(), {{"CONTACT", text("SOMEONE")}});
  auto changed =
      leave(draft, answered(leaving("SOURCE"), *asked->Decision, asked->Decision->Default));
  ASSERT_TRUE(changed) << changed.error().message();
  // The refusal arrives as a result with a message, not as an error, which is why the result
  // itself is asserted first.
  EXPECT_FALSE(changed->Accept);
  EXPECT_EQ(changed->Message, kDefined);
}

TEST_F(PartyEntryTest, DefiningNeedsTheRightToAdd) {
  // Adding is allowed for ORDERS but not for PERSON. The question and the dialog still appear; the
  // right to add is enforced when the filled-in dialog is sent.
  session_.Principal.roles = {"edit:ORDERS", "add:ORDERS"};
  record::Draft draft = order();
  entry::Eval eval = arrive(draft, "AGENT", "NEWMAN");
  auto missing = leave(draft, eval);
  ASSERT_TRUE(missing && missing->Decision) << failure(missing);
  auto dialog = leave(draft, answered(eval, *missing->Decision, "add"));
  ASSERT_TRUE(dialog && dialog->Decision) << failure(dialog);
  auto refused = leave(draft, defined(eval, *dialog->Decision, {{"ACCT_NAME", text("NEWMAN")}}));
  ASSERT_TRUE(refused) << refused.error().message();
  EXPECT_FALSE(refused->Accept);
  EXPECT_EQ(refused->Message, "You are not allowed to add records to PERSON.");
  // A refused definition must leave no PERSON record behind.
  auto none = ReadOrderPartyMatches(Context::Background(), *tx_, "AGENT", "NEWMAN");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace quillstone::tessalyqs
