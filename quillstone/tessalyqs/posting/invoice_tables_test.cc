/*
 * Runs the invoice tables against a test workspace, mostly through the void and reinstate rules
 * that call them. Each fixture test posts or inserts an order, opens a scripted unit, builds the
 * tables from the order as it stands, and then checks stored fields, allocations and the unit's
 * audit actions. Amounts passed as integers are cents, while stored fields read back as decimal
 * text. The journal tests write event rows directly, so that their sequence and contents are under
 * the test's control.
 */
#include "quillstone/tessalyqs/posting/invoice_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/store/invoice_lifecycle.h"
#include "quillstone/tessalyqs/posting/invoice_test_util.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
using tessaly::Context;

// Adds to the save fixture the posting of a job, the order in the form the invoice rules take, and
// the id of its line.
class InvoiceTablesTest : public InvoiceSaveTest {
 public:
  // The posted job of 107.00 with a quick receipt of `paid` cents.
  std::int64_t posted(std::int64_t paid) {
    tessaly::record::Draft draft = newJob(paid);
    // The operation is named after the amount, as in "post-10700" and "post-0", so a test that
    // posts two jobs gives them different amounts.
    ScriptedUnit u = saving("post-" + std::to_string(paid));
    auto order = save(u, draft);
    EXPECT_TRUE(order) << order.error().message();
    // A failed save is reported above and yields 0, so the test runs on with an id that was not
    // saved.
    return order ? *order : 0;
  }
  store::Record product(std::int64_t order) {
    // Read anew on each call, so the rules get the order as the steps before left it.
    const tessaly::record::Record record = get("ORDERS", order);
    return legacyStoredRecord(&record).value();
  }
  std::int64_t lineOf(std::int64_t order) {
    auto rows = query("qs.invoice.services", {integer(order)});
    // The job is expected to have exactly one line, which is why the first row is enough.
    EXPECT_TRUE(rows && rows->size() == 1);
    return rows && !rows->empty() ? *rows->front().front().Integer() : 0;
  }
};

TEST(InvoiceEventsStatementsTest, EightInTheirOrder) {
  std::vector<std::string> declared;
  for (const tessaly::store::Statement& statement : invoiceEventsStatements()) {
    // The suffix puts the read or write flag into the comparison, so a statement declared with the
    // wrong flag fails along with a misplaced name.
    declared.push_back(statement.Name + (statement.Writes ? " writes" : " reads"));
  }
  EXPECT_EQ(declared, (std::vector<std::string>{
                          "qs.invoice.services reads", "qs.invoice.technicians reads",
                          "qs.invoice.previous reads", "qs.invoice.payments reads",
                          "qs.invoice.link writes", "qs.invoice.duration writes",
                          "qs.invoice.event writes", "qs.invoice.replacement reads"}));
}

// A void through the invoice tables: the receipt that paid the invoice is
// voided with it, every line and the order are marked, each with its
// audit entry; a line of another order is refused and nothing is changed.
TEST_F(InvoiceTablesTest, VoidChangesOneRowAtATime) {
  // 10700 cents pay the 107.00 in full, which leads to the "void_receipt" mode below; the other
  // job has no payment and supplies the foreign line.
  const std::int64_t order = posted(10700);
  const std::int64_t other = posted(0);
  ScriptedUnit u = saving("void");
  invoiceTables tables(u, false, get("ORDERS", order));
  // The line exists and is not deleted, so the refusal comes from its owner differing from the
  // parent given to the tables.
  EXPECT_EQ(failure(tables.Change(Context::Background(), "OR_LINES", lineOf(other),
                                  {{"LINETYPE", "V"}}, "void_invoice_detail")),
            "the record changed; reload it before saving");
  // The order itself may be changed, but the unknown column is refused.
  EXPECT_EQ(failure(tables.Change(Context::Background(), "ORDERS", order, {{"NO_SUCH", "1"}},
                                  "void_invoice")),
            "invalid record");
  // Both refusals return before the audit step, so the actions checked at the end belong to the
  // void alone.
  EXPECT_TRUE(u.audits.empty());

  store::invoiceReversal reversal;
  ASSERT_TRUE(store::VoidInvoice(Context::Background(), tables, product(order),
                                 {.Today = "2026-12-28"}, reversal));
  EXPECT_EQ(reversal.Mode, "void_receipt");
  EXPECT_EQ(reversal.Amount, "107.00");
  EXPECT_EQ(field("REGISTER", reversal.ReceiptID, "RECE_TYPE"), "V");
  EXPECT_EQ(field("OR_LINES", lineOf(order), "LINETYPE"), "V");
  // The line of the other order is still unmarked after the refused change and after the void.
  EXPECT_EQ(field("OR_LINES", lineOf(other), "LINETYPE"), "");
  EXPECT_EQ(field("ORDERS", order, "VOIDED"), "true");
  // The audit entries show the sequence of the void: receipt, then line, then the order last.
  EXPECT_EQ(u.actions(), (std::vector<std::string>{"void_invoice_receipt", "void_invoice_detail",
                                                   "void_invoice"}));
}

// A refund is a posted receipt with its own number and a negative
// allocation of principal and interest, without taxes.
TEST_F(InvoiceTablesTest, Refund) {
  const std::int64_t order = posted(0);
  ScriptedUnit u = saving("refund");
  invoiceTables tables(u, false, get("ORDERS", order));
  // The texts already carry the minus sign, while principal and interest are passed as positive
  // cents: 25.00 and 5.00 make up the 30.00 given back.
  auto refund = tables.Refund(Context::Background(), order,
                              {{"AMOUNT", "-30.00"}, {"OTHER_AMN", "-30.00"},
                               {"CUST_ID", std::string(kBillingPhone)}},
                              2500, 500);
  ASSERT_TRUE(refund) << refund.error().message();
  EXPECT_EQ(field("REGISTER", *refund, "POSTED"), "Y");
  EXPECT_EQ(field("REGISTER", *refund, "AMOUNT"), "-30.00");
  // The values above name no receipt number, so this one was assigned by the refund itself.
  EXPECT_EQ(field("REGISTER", *refund, "RECEIPT_NO"), "003001");
  // The allocation entry is keyed by receipt and order, joined with a slash.
  auto allocation = tessaly::json::Parse(entry(
      "receipt_allocations", std::to_string(*refund) + "/" + std::to_string(order)));
  ASSERT_TRUE(allocation);
  EXPECT_EQ((*allocation)["Principal"], -2500);
  EXPECT_EQ((*allocation)["Interest"], -500);
  EXPECT_EQ((*allocation)["Tax"], 0);
  EXPECT_EQ(u.actions(), std::vector<std::string>{"post_invoice_refund"});
}

// A refunded invoice reinstated: with its payment the refund is voided,
// so the invoice reads as paid again, and it keeps what it allocated, so
// its allocation is still its amount; without, the customer keeps the
// refund and the invoice owes its total.
TEST_F(InvoiceTablesTest, ReinstatingARefundedInvoice) {
  for (const bool restore : {true, false}) {
    SCOPED_TRACE(restore ? "with the payment" : "without the payment");
    // Of a total of 100.00, 70.00 is still open, so 30.00 was paid on the principal; with 2.00 of
    // interest paid, the refund comes to 32.00.
    const std::int64_t order = insert("ORDERS", {{"WORK_ORDER", text("61600")},
                                                 {"INVOICE_NO", text("07600")},
                                                 {"POSTED", boolean(true)},
                                                 {"WORK_DATE", date("2026-12-01")},
                                                 {"BILL_PHONE", text(kBillingPhone)},
                                                 {"BILL_TO", text("ACME")},
                                                 {"WORK_TOTAL", money(10000)},
                                                 {"BALANCE", money(7000)},
                                                 {"INTEREST", money(0)},
                                                 {"INT_PAID", money(200)}});
    ScriptedUnit u = saving("refund-void");
    invoiceTables voiding(u, false, get("ORDERS", order));
    store::invoiceReversal reversal;
    ASSERT_TRUE(store::VoidInvoice(Context::Background(), voiding, product(order),
                                   {.Today = "2026-12-28"}, reversal));
    ASSERT_EQ(reversal.Mode, "refund_receipt");
    EXPECT_EQ(field("REGISTER", reversal.ReceiptID, "AMOUNT"), "-32.00");

    // Made anew because the tables keep the parent they were built with, and the void has changed
    // the order since.
    invoiceTables reinstating(u, false, get("ORDERS", order));
    ASSERT_TRUE(store::ReinstateInvoice(Context::Background(), reinstating, product(order),
                                        restore, "v", reversal));
    EXPECT_EQ(field("REGISTER", reversal.ReceiptID, "RECE_TYPE"), restore ? "V" : "");
    // With the payment restored the balance returns to 70.00 and the interest paid to 2.00;
    // without it the whole 100.00 is owed and no interest counts as paid.
    EXPECT_EQ(field("ORDERS", order, "BALANCE"), restore ? "70.00" : "100.00");
    EXPECT_EQ(field("ORDERS", order, "INT_PAID"), restore ? "2.00" : "0.00");
    EXPECT_EQ(field("ORDERS", order, "VOIDED"), "false");
    auto allocation = tessaly::json::Parse(entry(
        "receipt_allocations", std::to_string(reversal.ReceiptID) + "/" + std::to_string(order)));
    ASSERT_TRUE(allocation);
    // The same for both passes: voiding the refund receipt changes the receipt row and leaves its
    // allocation of -30.00 and -2.00 in place.
    EXPECT_EQ((*allocation)["Principal"], -3000);
    EXPECT_EQ((*allocation)["Interest"], -200);
    // Both passes insert an order with the same numbers, so the first one's rows are taken back
    // before the second.
    rollback();
  }
}

// The reversal a reinstatement undoes: the latest void, delete or replace
// row of the journal, never a later reinstatement or undelete; without
// one, what the legacy data shows.
TEST_F(InvoiceTablesTest, Previous) {
  const std::int64_t order = posted(0);
  ScriptedUnit u = saving("previous");
  invoiceTables tables(u, false, get("ORDERS", order));
  // No event has been written yet, so this takes the legacy path: an empty operation, mode "none"
  // for an unpaid order, and one service for its single line.
  auto legacy = tables.previous(Context::Background(), product(order));
  ASSERT_TRUE(legacy) << legacy.error().message();
  EXPECT_EQ(legacy->first, "");
  EXPECT_EQ(legacy->second.Mode, "none");
  ASSERT_EQ(legacy->second.Services.size(), 1u);

  // Writes one journal row with the given operation, action and details; the receipt is null and
  // the hash and actor are fixed, since the lookup reads none of them.
  const auto event = [&](std::string op, std::string action, std::string details) {
    auto written = exec("qs.invoice.event", {text(op), integer(order), text(action), nullInteger(),
                                             text("hash"), text("MARY"), text(details)});
    EXPECT_TRUE(written) << written.error().message();
  };
  event("v1", "void", R"({"Voided":true,"Reversal":{"Balance":"107.00","Mode":"none"}})");
  // This row and the next are newer than the void, but their actions are not among those the
  // lookup selects. Their null reversals would make the call fail if either were picked.
  event("r1", "reinstate", R"({"Voided":false,"Reversal":null})");
  event("d1", "delete_voided", R"({"Voided":false,"Reversal":null})");
  auto found = tables.previous(Context::Background(), product(order));
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->first, "v1");
  EXPECT_EQ(found->second.Balance, "107.00");

  // A newer void without a reversal now hides v1, and the result is an error and not the older
  // reversal.
  event("v2", "void", R"({"Voided":true,"Reversal":null})");
  EXPECT_EQ(failure(tables.previous(Context::Background(), product(order))), "invalid record");
}

// "qs.invoice.link" names the replacement once, on the replace row of
// that operation and order only.
TEST_F(InvoiceTablesTest, LinkOnce) {
  const std::int64_t order = posted(0);
  const std::int64_t replacement = posted(100);
  // The details can be an empty object because linking matches on operation, order and action and
  // does not read them.
  ASSERT_TRUE(exec("qs.invoice.event", {text("x1"), integer(order), text("replace"),
                                        nullInteger(), text("hash"), text("MARY"), text("{}")}));
  const auto link = [&](std::int64_t replaced) {
    return exec("qs.invoice.link", {integer(replacement), text("x1"), integer(replaced)});
  };
  // The results are counts of changed rows, and -1 would stand for a failed statement. The
  // replacement's own id matches no journal row and gives 0; the replaced order gives 1; the
  // repeat gives 0 because the link is no longer null.
  EXPECT_EQ(link(replacement).value_or(-1), 0);
  EXPECT_EQ(link(order).value_or(-1), 1);
  EXPECT_EQ(link(order).value_or(-1), 0);
}

}  // namespace
}  // namespace quillstone::tessalyqs
