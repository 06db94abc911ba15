/*
 * Runs payments through the opening, the save and the after-write records, on invoices each test
 * inserts for itself. The fixture builds a posted invoice, opens it as a payment with an amount in
 * cash, and finds the written receipt through the audit entry. The tests then compare the order,
 * the receipt, the allocation and the history row with worked amounts, or expect a given refusal.
 * Amounts passed in are in cents, while stored fields are read back as text such as "75.00".
 */
#include "quillstone/tessalyqs/posting/payment_mode.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/posting/invoice_test_util.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
using tessaly::Context;
using tessaly::record::Draft;

// `paying` must follow `invoice`, as it opens the stored order, and `receiptOf` needs a unit whose
// save succeeded. Several tests make more than one invoice with the same numbers, so orders are
// told apart by the returned ID.
class PaymentModeTest : public InvoiceSaveTest {
 public:
  // A posted invoice of the billing customer.
  std::int64_t invoice(std::int64_t total, std::int64_t balance, std::int64_t interest,
                       std::int64_t tax = 0) {
    const std::int64_t id = insert("ORDERS", {{"WORK_ORDER", text("61500")},
                                              {"INVOICE_NO", text("07500")},
                                              {"POSTED", boolean(true)},
                                              {"WORK_DATE", date("2026-12-01")},
                                              {"DUE_DATE", date("2026-12-31")},
                                              {"BILL_PHONE", text(kBillingPhone)},
                                              {"BILL_TO", text("ACME")},
                                              {"WORK_TOTAL", money(total)},
                                              {"TAX_TOTAL", money(tax)},
                                              {"OTHER_TAX", money(0)},
                                              {"BALANCE", money(balance)},
                                              {"INTEREST", money(interest)},
                                              {"INT_PAID", money(0)}});
    // The customer links are made by a statement of their own, apart from the order's columns.
    EXPECT_TRUE(exec("qs.order.customers.link", {integer(id), integer(site_), integer(billing_)}));
    return id;
  }
  // The invoice opened and put into payment mode, with `amount` in cash.
  Draft paying(std::int64_t order, std::int64_t amount) {
    Draft draft = stored(order);
    auto opening = paymentFacts(Context::Background(), *tx_, &*draft.Base, session());
    EXPECT_TRUE(opening) << opening.error().message();
    // Without facts there is nothing to start, so the draft goes back as opened; the failed
    // expectation above has already marked the test.
    if (!opening) return draft;
    // Has to run before the amounts are set, because the blank receipt is merged over the draft's
    // values. The amount is then entered twice, as the total and as cash, so that the tender adds
    // up to it.
    auto started =
        initializePayment(Context::Background(), *tx_, draft, opening->Facts, session());
    EXPECT_TRUE(started) << started.error().message();
    (*draft.Values)["QS_RECE_AMOUNT"] = money(amount);
    (*draft.Values)["QS_RECE_CASH_AMN"] = money(amount);
    return draft;
  }
  // The receipt the payment wrote, from the last audit entry.
  std::int64_t receiptOf(const ScriptedUnit& u) {
    // A payment's audit entry names two records, the order and then the receipt. Anything else
    // gives 0, which stands for no receipt.
    if (u.audits.empty() || u.audits.back().Affected.size() != 2) return 0;
    return *u.audits.back().Affected[1].ID->front().Integer();
  }
  // Gives the allocation as principal/interest/tax in cents, so "2500/500/0" is 25.00, 5.00 and no
  // tax. "none" means that no entry exists for this receipt and order.
  std::string allocated(std::int64_t receipt, std::int64_t order) {
    auto parsed = tessaly::json::Parse(
        entry("receipt_allocations", std::to_string(receipt) + "/" + std::to_string(order)));
    if (!parsed) return "none";
    return std::to_string((*parsed)["Principal"].get<std::int64_t>()) + "/" +
           std::to_string((*parsed)["Interest"].get<std::int64_t>()) + "/" +
           std::to_string((*parsed)["Tax"].get<std::int64_t>());
  }
};

// A payment of 30.00 on a balance of 100.00 with 5.00 interest pays the
// interest first: one receipt, one allocation, one payment row.
TEST_F(PaymentModeTest, InterestFirst) {
  const std::int64_t order = invoice(10000, 10000, 500);
  Draft draft = paying(order, 3000);
  // The receipt takes the invoice's due date, not its work date of 2026-12-01 or today's date.
  EXPECT_EQ(canonicalText(draft.Values, "QS_RECE_RECE_DATE"), "2026-12-31");
  ScriptedUnit u = saving("pay-1");
  auto saved = save(u, draft);
  ASSERT_TRUE(saved) << saved.error().message();
  // Of the 30.00, 5.00 clears the interest and 25.00 goes to principal: 100.00 - 25.00 = 75.00.
  EXPECT_EQ(field("ORDERS", order, "BALANCE"), "75.00");
  EXPECT_EQ(field("ORDERS", order, "INTEREST"), "0.00");
  EXPECT_EQ(field("ORDERS", order, "INT_PAID"), "5.00");
  EXPECT_EQ(u.actions(), std::vector<std::string>{"post_invoice_payment"});
  const std::int64_t receipt = receiptOf(u);
  // The receipt's number is copied to the order, so the two must agree whatever number was given
  // out.
  EXPECT_EQ(field("ORDERS", order, "RECEIPT_NO"), field("REGISTER", receipt, "RECEIPT_NO"));
  EXPECT_EQ(field("REGISTER", receipt, "AMOUNT"), "30.00");
  EXPECT_EQ(field("REGISTER", receipt, "POSTED"), "Y");
  EXPECT_EQ(field("REGISTER", receipt, "RECE_DATE"), "2026-12-31");
  EXPECT_EQ(allocated(receipt, order), "2500/500/0");

  // The history row is keyed by the operation: the user, the action and the name given to
  // `saving`.
  const std::string op = R"(["MARY","save","pay-1"])";
  auto row = tessaly::json::Parse(entry("invoice_payments", op));
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["Action"], "payment");
  EXPECT_EQ((*row)["Order"], order);
  EXPECT_EQ((*row)["Receipt"], receipt);
  // "Before" comes from the record the draft was opened with, "After" from the order read again
  // after the write.
  EXPECT_EQ((*row)["Details"]["Before"]["BALANCE"], "100.00");
  EXPECT_EQ((*row)["Details"]["After"]["BALANCE"], "75.00");
  EXPECT_EQ((*row)["Details"]["DebitID"], 0);
}

TEST_F(PaymentModeTest, Amounts) {
  // `tax_paid` holds one text per payment. It and `balance_after` are compared only when `refusal`
  // is empty, so the refused cases leave them out.
  struct Case {
    std::string name;
    std::int64_t total, balance, interest, tax;
    std::vector<std::int64_t> payments;
    std::string refusal{};  // of the last payment
    std::string balance_after{};
    std::vector<std::string> tax_paid{};
  } cases[] = {
      {"balance and interest exactly", 10000, 10000, 500, 0, {10500}, "", "0.00", {"0.00"}},
      {"one cent more", 10000, 10000, 500, 0, {10501},
       "R.AMOUNT: payment exceeds the available invoice balance"},
      {"a negative payment", 10000, 10000, 500, 0, {-100},
       "R.AMOUNT: Enter a payment amount of 0.00 or more."},
      {"half of the total", 10700, 10700, 0, 700, {5350}, "", "53.50", {"3.50"}},
      {"the whole total", 10700, 10700, 0, 700, {10700}, "", "0.00", {"7.00"}},
      {"interest, then the rest", 10700, 10700, 1000, 700, {6000, 5700}, "", "0.00",
       {"3.27", "3.73"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t order = invoice(c.total, c.balance, c.interest, c.tax);
    std::vector<std::string> taxes;
    std::string refused;
    for (std::size_t i = 0; i < c.payments.size(); ++i) {
      // The invoice is opened anew for each payment, since the one before changed the stored order
      // and a draft from before it would be stale.
      Draft draft = paying(order, c.payments[i]);
      // The index keeps the operation names of one case apart, so that a second payment is not
      // taken for the first.
      ScriptedUnit u = saving(c.name + std::to_string(i));
      auto saved = save(u, draft);
      if (!saved) {
        // A refused amount arrives as a validation error with a text per field, shown here as
        // "field: text". Other errors show their plain message, so an unexpected one still appears
        // in the comparison.
        const auto* fields = saved.error().As<store::ValidationError>();
        refused = fields == nullptr ? saved.error().message()
                                    : fields->Fields.begin()->first + ": " +
                                          fields->Fields.begin()->second;
        break;
      }
      taxes.push_back(field("REGISTER", receiptOf(u), "TAX_PAID"));
    }
    EXPECT_EQ(refused, c.refusal);
    if (c.refusal.empty()) {
      EXPECT_EQ(field("ORDERS", order, "BALANCE"), c.balance_after);
      EXPECT_EQ(taxes, c.tax_paid);
    }
    // Undoes this case before the next one inserts its invoice under the same numbers.
    rollback();
  }
}

// A payment of 0.00 still writes its receipt and history row, and nothing
// else.
TEST_F(PaymentModeTest, NothingPaid) {
  const std::int64_t order = invoice(10000, 10000, 500);
  // Taken before the payment, so the order's fields are compared with what was really stored and
  // not with the amounts passed in.
  const tessaly::record::Record before = get("ORDERS", order);
  Draft draft = paying(order, 0);
  ScriptedUnit u = saving("pay-0");
  auto saved = save(u, draft);
  ASSERT_TRUE(saved) << saved.error().message();
  // An amount below one cent ends the before-write step ahead of the balance patch, so these
  // fields keep their stored values, the receipt number included.
  for (const char* name : {"BALANCE", "INTEREST", "INT_PAID", "RECEIPT_NO"}) {
    EXPECT_EQ(field("ORDERS", order, name), canonicalText(before.Values, name)) << name;
  }
  const std::int64_t receipt = receiptOf(u);
  EXPECT_EQ(field("REGISTER", receipt, "AMOUNT"), "0.00");
  // The receipt exists, but no allocation joins it to the order.
  EXPECT_EQ(allocated(receipt, order), "none");
  EXPECT_EQ(bucket("invoice_payments").size(), 1u);
}

// The facts of the question stand in for locks: another save of the order
// or of one of its technician rows, a second session's payment, a changed
// line or a reviewed replacement since the payment started refuse it.
TEST_F(PaymentModeTest, StaleFacts) {
  const std::string kChanged = "the record changed; reload it before saving";
  struct Case {
    std::string name;
    // Runs between the start of the payment and its save, on the open draft or on the stored
    // records.
    std::function<void(PaymentModeTest&, std::int64_t, Draft&)> meanwhile;
    std::string refusal;
  } cases[] = {
      {"the order saved by another user",
       [](PaymentModeTest& t, std::int64_t order, Draft&) {
         // WORK_ORDER is not part of the facts, so only the order's version can give this change
         // away.
         t.update("ORDERS", order, {{"WORK_ORDER", text("61501")}});
       },
       kChanged},
      {"a technician row saved by another user",
       [](PaymentModeTest& t, std::int64_t order, Draft&) {
         // The invoice starts without technician rows, so its facts end in null; this row turns
         // that part into a list.
         const std::int64_t row = t.insert(
             "TE_LINES", {{"qs_order_id", integer(order)}, {"qs_tech_position", integer(0)}});
         (void)row;
       },
       kChanged},
      {"a second session paid first",
       [](PaymentModeTest& t, std::int64_t order, Draft&) {
         // Both drafts start from the same stored order. The first save changes its balance and
         // with it the version the second draft relies on.
         Draft first = t.paying(order, 1000);
         ScriptedUnit u = t.saving("first");
         EXPECT_TRUE(t.save(u, first));
       },
       kChanged},
      {"a replacement reviewed meanwhile",
       [](PaymentModeTest&, std::int64_t, Draft& draft) {
         // The facts still match here; the review marker alone causes the conflict.
         tessaly::record::SetWorking(draft, std::string(kInvoiceReplacementReviewedMemory),
                                     text("r"));
       },
       kChanged},
      {"a service line changed",
       [](PaymentModeTest&, std::int64_t, Draft& draft) {
         // The facts match in this case too, so the save gets as far as the line check. The line
         // has no base and counts as new, which gives "invalid record" and not the conflict text.
         draft.Lines = tessaly::record::LineMap{
             {"order_services",
              std::vector<tessaly::record::Line>{
                  {.Values = tessaly::record::ValueMap{{"I_NAME", text("NEW")}}}}}};
       },
       "invalid record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t order = invoice(10000, 10000, 0);
    Draft draft = paying(order, 1000);
    c.meanwhile(*this, order, draft);
    ScriptedUnit u = saving("late");
    // The before-write hook is called directly, so the refusal is seen to come ahead of the
    // order's own write.
    EXPECT_EQ(failure(hooks_->BeforeWrite(Context::Background(), u, draft)), c.refusal);
    EXPECT_TRUE(u.audits.empty());
    rollback();
  }
}

// Order fields are closed, and so are two of the receipt's own. A check amount opens the check's
// number and date but not the card number or the explanation, which wait for their own amounts.
// The description depends on no tender.
TEST_F(PaymentModeTest, OnlyTheReceiptIsEntered) {
  const std::int64_t order = invoice(10000, 10000, 0);
  Draft draft = paying(order, 0);
  struct Case {
    std::string field;
    bool check = false;  // with a check amount entered
    bool editable;
  } cases[] = {
      {"WORK_DATE", false, false},         {"BALANCE", false, false},
      {"QS_RECE_RECE_TYPE", false, false}, {"QS_RECE_OVER_SHORT", false, false},
      {"QS_RECE_AMOUNT", false, true},     {"QS_RECE_RECE_DATE", false, true},
      {"QS_RECE_CHECK_NO", false, false},  {"QS_RECE_CHECK_NO", true, true},
      {"QS_RECE_CHECK_DATE", true, true},  {"QS_RECE_CRED_NO", true, false},
      {"QS_RECE_EXPLAIN", true, false},    {"QS_RECE_RECE_DESC", false, true},
  };
  for (const Case& c : cases) {
    // The check amount is set in every case, to 5.00 or 0.00, so none carries over from the case
    // before.
    SCOPED_TRACE(c.field + (c.check ? " with a check" : ""));
    (*draft.Values)["QS_RECE_CHECK_AMN"] = money(c.check ? 500 : 0);
    auto editable = paymentWhen(draft, c.field);
    ASSERT_TRUE(editable) << editable.error().message();
    EXPECT_EQ(*editable, c.editable);
  }
}

TEST_F(PaymentModeTest, OpeningAnInvoiceAsks) {
  const std::int64_t order = invoice(10000, 10000, 500);
  for (const bool modify : {true, false}) {
    SCOPED_TRACE(modify ? "may modify" : "may not modify");
    // The right to modify invoices decides whether the middle button is offered; the other two
    // stay.
    mary({{"MODI_INV", boolean(modify)}});
    Draft draft = stored(order);
    // An empty evaluation carries no answer, as when the invoice is first opened.
    auto asked = openInvoice(Context::Background(), *tx_, draft, session(), {});
    ASSERT_TRUE(asked) << asked.error().message();
    ASSERT_TRUE(*asked);
    const tessaly::work::Decision& d = **asked;
    EXPECT_EQ(d.ID, "apply_payment");
    EXPECT_EQ(d.Title, "Apply payment to this invoice?");
    EXPECT_EQ(d.Question, "Invoice 07500 \u00b7 Principal balance 100.00 \u00b7 Interest 5.00");
    std::vector<std::string> buttons;
    for (const auto& b : d.Buttons) buttons.push_back(b.ID + "=" + b.Label);
    const std::vector<std::string> offered =
        modify ? std::vector<std::string>{"apply=Apply payment", "modify=No \u2014 modify invoice",
                                          "review=Cancel"}
               : std::vector<std::string>{"apply=Apply payment", "review=Cancel"};
    EXPECT_EQ(buttons, offered);
    EXPECT_EQ(d.Default, "apply");
    EXPECT_EQ(d.Cancel, "review");

    // The answer for these facts starts the payment; a stale one asks again.
    tessaly::entry::Eval eval;
    eval.Resume = tessaly::entry::ResumeInput{
        .Answer = tessaly::work::Answer{.DecisionID = "apply_payment", .Button = "apply"}};
    // One added space is enough to make the answer stale, because the facts are compared as exact
    // text.
    eval.Resume->Answer->Facts = d.Facts + " ";
    auto again = openInvoice(Context::Background(), *tx_, draft, session(), eval);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(*again);
    eval.Resume->Answer->Facts = d.Facts;
    auto started = openInvoice(Context::Background(), *tx_, draft, session(), eval);
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_FALSE(*started);
    // The draft now holds the very facts that were answered, which the save will compare with its
    // own.
    EXPECT_EQ(workingText(draft, kPaymentOpeningMemory), d.Facts);

    // The facts are still current here, so the refusal comes from the cancelled flag and not from
    // a stale answer.
    eval.Resume->Answer->Button = "review";
    eval.Resume->Answer->Cancelled = true;
    EXPECT_EQ(failure(openInvoice(Context::Background(), *tx_, draft, session(), eval)),
              "work: cancelled");
  }
  // Without a balance no payment is offered.
  const std::int64_t settled = invoice(10000, 0, 0);
  Draft draft = stored(settled);
  // A balance of zero leaves for the replacement review before any payment facts are computed, so
  // this refusal is the review's own.
  EXPECT_EQ(failure(openInvoice(Context::Background(), *tx_, draft, session(), {})),
            "invalid record");
}

}  // namespace
}  // namespace quillstone::tessalyqs
