// The save of a cash-register receipt over loopback HTTP through the
// product host in server mode, on a copy of the legacy workspace: a
// receipt refused at its save answers the reason to the user and writes
// nothing.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "quillstone/qshost/clerk_test_util.h"
#include "quillstone/qshost/host_test_util.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace quillstone::qshost {
namespace {

using nlohmann::json;
using testing::Clerk;
using testing::LiveHost;
namespace value = tessaly::value;

// Each case seeds a customer and a posted invoice through the store, walks a receipt over HTTP to
// an accepted save, changes the store behind it, then posts the save and compares the answer, the
// reopened form and the stored records. The seeding and the final count must agree on this phone:
// it is the customer's PHONE, the invoice's BILL_PHONE and the CUST_ID by which written() finds
// receipts.
constexpr std::string_view kPhone = "(999)555-0101";

// The records of the customer's receipts and the invoice's BALANCE.
std::pair<std::size_t, std::string> written(LiveHost& live, const tessaly::record::ID& invoice) {
  // Stays at zero receipts and an empty balance if the read fails; the empty text matches no
  // case's balance, so a failed read cannot pass for "nothing written".
  std::pair<std::size_t, std::string> out;
  const tessaly::Status read = live.Write([&](tessaly::store::Tx& tx) -> tessaly::Status {
    const tessaly::Context ctx = tessaly::Context::Background();
    // The count stops at the limit of 10, which is enough to tell none from some.
    TY_ASSIGN_OR_RETURN(
        const tessaly::store::Page receipts,
        tx.Select(ctx, {.Entity = "REGISTER",
                        .Where =
                            tessaly::store::Filter{
                                .All = true,
                                .Conditions = {{"CUST_ID", std::string(tessaly::store::OpEqual),
                                                value::NewText(kPhone).value()}}},
                        .From = tessaly::store::Position::First,
                        .Limit = 10}));
    TY_ASSIGN_OR_RETURN(const tessaly::record::Record order, tx.Get(ctx, "ORDERS", invoice));
    out = {receipts.Rows.size(), order.Values->at("BALANCE").String()};
    return {};
  });
  // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal form.
  EXPECT_TRUE(read) << read.error().message();
  return out;
}

// Something changes after the receipt's review: another user pays part of
// the invoice, or counters kept per company turn up and put the document
// numbering under review. The held save answers "invalid" and its close
// carries the reason on the whole record with the form reopened; nothing
// of the receipt is written.
TEST(CashRegister, AReceiptRefusedAtItsSaveAnswersTheReason) {
  const struct Case {
    const char* name;
    // Takes the invoice's ID as an argument because the record is seeded only after this table is
    // built.
    std::function<tessaly::Status(tessaly::store::Tx&, const tessaly::record::ID&)> meanwhile;
    // The balance expected at the end is the one `meanwhile` leaves: 40.00 where it lowers the
    // invoice, 100.00 where it does not touch it.
    std::string reason, balance;
  } cases[] = {
      {"the invoice paid meanwhile",
       [](tessaly::store::Tx& tx, const tessaly::record::ID& invoice) -> tessaly::Status {
         TY_ASSIGN_OR_RETURN(const tessaly::record::Record order,
                             tx.Get(tessaly::Context::Background(), "ORDERS", invoice));
         // Updates against the version just read in this transaction. 4000 with two decimals is
         // 40.00, so 60.00 of the 100.00 counts as paid.
         return tx.Update(tessaly::Context::Background(), "ORDERS", invoice, order.Version,
                          {{"BALANCE", value::NewDecimal(4000, 2).value()}});
       },
       "the record changed; reload it before saving", "40.00"},
      {"counters per company",
       [](tessaly::store::Tx& tx, const tessaly::record::ID&) -> tessaly::Status {
         TY_TRY(tx.Insert(tessaly::Context::Background(), "COUNTERS",
                          {{"NAME", value::NewText("RECEIPT NO01").value()}}));
         return {};
       },
       "review document numbering before creating receipts", "100.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A host per case, so that one case's lowered balance or extra counter cannot reach the next.
    LiveHost live(true);
    tessaly::record::ID invoice;
    ASSERT_TRUE(live.Write([&](tessaly::store::Tx& tx) -> tessaly::Status {
      const tessaly::Context ctx = tessaly::Context::Background();
      TY_TRY(tx.Insert(ctx, "CUSTOMER",
                       {{"PHONE", value::NewText(kPhone).value()},
                        {"ACCT_NAME", value::NewText("ACME").value()},
                        {"SITE_BILL", value::NewText("B").value()}}));
      // BALANCE equals WORK_TOTAL, 100.00, so the invoice starts wholly unpaid. Its ID is kept
      // outside the transaction for `meanwhile` and written().
      TY_ASSIGN_OR_RETURN(invoice,
                          tx.Insert(ctx, "ORDERS",
                                    {{"WORK_ORDER", value::NewText("99042").value()},
                                     {"INVOICE_NO", value::NewText("99042").value()},
                                     {"BILL_PHONE", value::NewText(kPhone).value()},
                                     {"BILL_TO", value::NewText("ACME").value()},
                                     {"POSTED", value::NewBool(true)},
                                     {"WORK_TOTAL", value::NewDecimal(10000, 2).value()},
                                     {"BALANCE", value::NewDecimal(10000, 2).value()},
                                     {"WORK_DATE", value::ParseDate("2026-12-01").value()}}));
      return {};
    }));

    // 100.00 in cash for the invoice, entered and reviewed, and Save
    // accepted.
    Clerk mary(live, "MARY", "kitten7");
    const std::string d = mary.New("REGISTER");
    ASSERT_TRUE(mary.Type(d, "WORK_ORDER", "99042").starts_with("200 ")) << mary.last.dump();
    // Steps field by field until RECE_DESC is active; the bound of 20 ends the test's walk if the
    // form never gets there.
    for (int i = 0; i < 20 && mary.Entry()["active"] != "RECE_DESC"; ++i) {
      // Copied before the step, so that a failure names the field being left, not the one moved
      // to.
      const std::string field = mary.Entry()["active"];
      // Fields other than the two amounts send back their own buffer, which keeps what the form
      // filled in.
      const std::string text =
          field == "AMOUNT" || field == "CASH_AMN" ? "100.00" : mary.Entry()["buffer"];
      ASSERT_TRUE(mary.Act(d, {{"action", "next"}, {"text", text}}).starts_with("200 "))
          << field << " " << mary.last.dump();
    }
    ASSERT_TRUE(mary.Act(d, {{"action", "save"}}).starts_with("200 ")) << mary.last.dump();
    ASSERT_EQ(mary.Entry()["question"]["id"], "receipt_company") << mary.last.dump();
    // The company question is a dialog with a draft of its own, so its revision is sent, not the
    // receipt's.
    const json company = {{"action", "next"},
                          {"text", "01"},
                          {"revision", mary.Entry()["question"]["dialog"]["draft"]["revision"]}};
    ASSERT_TRUE(mary.Act(d, {{"action", "dialog"}, {"dialog", company}}).starts_with("200 "));
    ASSERT_EQ(mary.Entry()["question"]["id"], "tessaly.save") << mary.last.dump();
    ASSERT_TRUE(mary.Press(d, "save").starts_with("200 ")) << mary.last.dump();
    ASSERT_TRUE(mary.Entry().value("ready", false)) << mary.last.dump();

    // Must run between the accepted save and its post: earlier, the form could take the change
    // into its review; later, the save would already be decided.
    ASSERT_TRUE(live.Write([&](tessaly::store::Tx& tx) { return c.meanwhile(tx, invoice); }));
    // The store was changed without going through mary, so mary.last still holds the revision and
    // serial of the form as reviewed.
    const std::string said =
        mary.Post("/api/saves/" + d, {{"operation", "receipt-1"},
                                      {"fingerprint", ""},
                                      {"revision", mary.last["draft"]["revision"]},
                                      {"serial", mary.last["entry"]["serial"]}});
    ASSERT_TRUE(said.starts_with("200 ")) << said;
    // Drops the four characters of "200 " to leave the JSON body. The refusal arrives under that
    // success status, so only the outcome inside tells it from a finished save.
    mary.command = json::parse(said.substr(4));
    EXPECT_EQ(mary.command["result"]["outcome"], "invalid") << mary.command.dump();
    EXPECT_EQ(mary.command["result"]["message"], c.reason) << mary.command.dump();
    const json closed = mary.Close();
    EXPECT_EQ(closed["problems"],
              json::array(
                  {{{"Field", "_record"}, {"Line", -1}, {"Message", c.reason}, {"Relation", ""}}}))
        << closed.dump();
    // The form also shows the reason at whichever field is active, so the name is read from the
    // entry.
    const json& editing = closed["editing"]["entry"];
    EXPECT_EQ(editing["issues"][editing["active"].get<std::string>()], c.reason) << closed.dump();
    EXPECT_EQ(written(live, invoice), std::make_pair(std::size_t{0}, c.balance));
  }
}

}  // namespace
}  // namespace quillstone::qshost
