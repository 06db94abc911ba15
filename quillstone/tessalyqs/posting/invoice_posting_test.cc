/*
 * Saves order drafts through the fixture's save path and compares the stored rows, the posting
 * history and the audit entry with expected text. Each save runs under a ScriptedUnit made by
 * saving(), whose argument becomes part of the operation's identity; after the save its audit
 * entries tell which records were touched, and the receipt's number is taken from there. Amounts
 * go in as hundredths (5000 is 50.00) and come back from field() as formatted text. The table test
 * commits its starting receipt once and rolls back after each case, so cases do not build on one
 * another.
 */
#include "quillstone/tessalyqs/posting/invoice_posting.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/posting/invoice_test_util.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
using tessaly::Context;
using tessaly::record::Draft;

// The field message of a refused save, else its text.
template <class T>
std::string refusal(const tessaly::Result<T>& result) {
  // Success gives an empty string, so one comparison with the expected text covers both an
  // accepted and a refused save. Validation messages are written as "field: message"; when several
  // fields are refused they follow one another without a separator.
  if (result) return "";
  if (const auto* fields = result.error().template As<store::ValidationError>()) {
    std::string out;
    for (const auto& [field, message] : fields->Fields) out += field + ": " + message;
    return out;
  }
  return result.error().message();
}

// Adds to the save fixture ways of reading back what a posting wrote. affected() turns the last
// audit entry into texts such as "ORDERS 12", quickReceipt() takes the receipt's number from that
// list, and allocation() joins this number with the order's to find the stored share.
class InvoicePostingTest : public InvoiceSaveTest {
 public:
  // The record number of the affected `entity` of the last audit entry.
  static std::vector<std::string> affected(const ScriptedUnit& u) {
    // With no audit entry the list stays empty. Otherwise each reference must carry an ID whose
    // first part is an integer; the dereferences below rely on it.
    std::vector<std::string> out;
    if (u.audits.empty()) return out;
    for (const auto& ref : u.audits.back().Affected) {
      out.push_back(ref.Entity + " " + std::to_string(*ref.ID->front().Integer()));
    }
    return out;
  }
  // The quick receipt the posting of the last audit entry wrote: its
  // second affected record.
  static std::int64_t quickReceipt(const ScriptedUnit& u) {
    // Fits a posting with a receipt and two different customers, which gives four references:
    // order, receipt, billing customer, site customer. EXPECT_EQ reports another count but does
    // not stop, so the size test before refs[1] keeps the index in range and gives 0 instead.
    // "REGISTER 12" is cut after the space to give 12.
    const std::vector<std::string> refs = affected(u);
    EXPECT_EQ(refs.size(), 4u);
    return refs.size() < 2 ? 0 : std::stoll(refs[1].substr(refs[1].find(' ') + 1));
  }
  std::string allocation(std::int64_t receipt, std::int64_t order) {
    // The key has the receipt first and the order second: receipt 12 on order 34 is "12/34".
    return entry("receipt_allocations",
                 std::to_string(receipt) + "/" + std::to_string(order));
  }
};

// A new job of 107.00 posted with 50.00 in cash: the invoice's header,
// one quick receipt, its allocation with its tax part, both customers'
// statistics, the posting row and the audit entry, each once.
TEST_F(InvoicePostingTest, NewJobWithQuickReceipt) {
  Draft draft = newJob(5000);
  ScriptedUnit u = saving("post-1");
  auto order = save(u, draft);
  // A refused save has to stop the test here, because the lines below dereference `order`.
  ASSERT_TRUE(order) << order.error().message();

  EXPECT_EQ(field("ORDERS", *order, "POSTED"), "true");
  EXPECT_EQ(field("ORDERS", *order, "WORK_TOTAL"), "107.00");
  EXPECT_EQ(field("ORDERS", *order, "BASE_PRICE"), "100.00");
  // 107.00 less the 50.00 received.
  EXPECT_EQ(field("ORDERS", *order, "BALANCE"), "57.00");
  EXPECT_EQ(field("ORDERS", *order, "INV_DATE"), "2026-12-28");
  EXPECT_EQ(field("ORDERS", *order, "INVOICE_NO"), "07001");
  const std::string receipt_no = field("ORDERS", *order, "RECEIPT_NO");
  EXPECT_EQ(receipt_no, "003001");

  ASSERT_EQ(u.actions(), std::vector<std::string>{"post_invoice"});
  const std::vector<std::string> refs = affected(u);
  ASSERT_EQ(refs.size(), 4u);
  EXPECT_EQ(refs[0], "ORDERS " + std::to_string(*order));
  EXPECT_EQ(refs[2], "CUSTOMER " + std::to_string(billing_));
  EXPECT_EQ(refs[3], "CUSTOMER " + std::to_string(site_));
  const std::int64_t receipt = quickReceipt(u);
  // TAX_PAID is the tax share of the receipt: 7.00 * 50.00 / 107.00 = 3.271, kept as 3.27.
  for (const auto& [name, want] :
       {std::pair{"RECE_TYPE", "Q"}, {"AMOUNT", "50.00"}, {"OVER_SHORT", "0.00"},
        {"REMAINDER", "0.00"}, {"POSTED", "Y"}, {"TAX_PAID", "3.27"}, {"TAX2_PAID", "0.00"},
        {"CUST_ID", "(999)555-0101"}, {"CUST_NAME", "ACME"}, {"RECE_DATE", "2026-12-28"},
        {"LAST_DATE", "2026-12-28"}}) {
    EXPECT_EQ(field("REGISTER", receipt, name), want) << name;
  }
  // The order refers to its receipt by this number, so both rows must hold the same one.
  EXPECT_EQ(field("REGISTER", receipt, "RECEIPT_NO"), receipt_no);

  // Billing and site are different customers here, so each has its own count.
  // OneCustomerAsSiteAndBilling covers the job where they are the same.
  EXPECT_EQ(field("CUSTOMER", billing_, "TIMES"), "1");
  EXPECT_EQ(field("CUSTOMER", billing_, "LAST_WORK"), "G1");
  EXPECT_EQ(field("CUSTOMER", site_, "TIMES"), "3");
  EXPECT_EQ(field("CUSTOMER", site_, "LAST_WAIT"), "10");

  // The rows the workspace keeps across program versions.
  EXPECT_EQ(allocation(receipt, *order),
            R"({"ID":1,"Principal":5000,"Interest":0,"Tax":327,"Tax2":0,"Created":"2026-12-28T15:30:00Z"})");
  // The operation's text links two buckets. posted_order gives it for an order number, and it is
  // in turn the key of the row in invoice_postings, so the posting of an order is found in two
  // steps.
  const std::string op = R"(["MARY","save","post-1"])";
  EXPECT_EQ(entry("posted_order", std::to_string(*order)), op);
  const std::string posting = entry("invoice_postings", op);
  auto parsed = tessaly::json::Parse(posting);
  ASSERT_TRUE(parsed) << posting;
  EXPECT_EQ((*parsed)["Action"], "post");
  EXPECT_EQ((*parsed)["Order"], *order);
  EXPECT_EQ((*parsed)["RequestHash"], "hash");
  EXPECT_EQ((*parsed)["Actor"], "MARY");
  EXPECT_EQ((*parsed)["OccurredAt"], "2026-12-28T15:30:00Z");
  const auto& details = (*parsed)["Details"];
  // A new order has no earlier header, and this is recorded as an empty object, not as null.
  EXPECT_EQ(details["Before"], nlohmann::json::object());
  EXPECT_EQ(details["After"]["BALANCE"], "57.00");
  EXPECT_EQ(details["After"]["INVOICE_NO"], "07001");
  EXPECT_EQ(details["ReceiptID"], receipt);
  EXPECT_EQ(details["Credit"], 0);
  EXPECT_EQ(bucket("invoice_postings").size(), 1u);
}

// The workspace's calendar kept five and a half hours east of UTC, where
// the fixture's clock (15:30 UTC, the machine's zone in these tests) reads
// 21:00 on the same day.
class EastInvoicePostingTest : public InvoicePostingTest {
 public:
  // googletest runs the constructor before SetUp, so the zone is already chosen for any work done
  // there.
  EastInvoicePostingTest() { calendarZone = "Asia/Kolkata"; }
};

// The invoice and its quick receipt take their clock times in the
// workspace's zone, not the machine's.
TEST_F(EastInvoicePostingTest, StampsTheWorkspaceClock) {
  Draft draft = newJob(5000);
  ScriptedUnit u = saving("post-east");
  auto order = save(u, draft);
  ASSERT_TRUE(order) << order.error().message();
  EXPECT_EQ(field("ORDERS", *order, "LAST_TIME"), "21:00");
  // The receipt is a separate row with its own stamp, so the order's correct time does not prove
  // the receipt's.
  const std::int64_t receipt = quickReceipt(u);
  EXPECT_EQ(field("REGISTER", receipt, "LAST_TIME"), "21:00");
  EXPECT_EQ(field("REGISTER", receipt, "LAST_DATE"), "2026-12-28");
}

// Runs one save for each row of the table. A case starts as a new job marked as invoiced, may then
// alter the draft or stored rows, and is judged first by its refusal text; fields, receipt and
// allocation are compared only when the save was accepted.
TEST_F(InvoicePostingTest, Postings) {
  const orders::Totals kCancelled = figures("0.00", "0.00", "0.00");
  // A receipt of 20.00 that exists before any of the saves. One case names it on its order, and
  // the accepted cases check that its amount is unchanged.
  const std::int64_t opening_receipt =
      insert("REGISTER", {{"RECEIPT_NO", text("002500")},
                          {"CUST_ID", text(kBillingPhone)},
                          {"AMOUNT", money(2000)},
                          {"RECE_TYPE", text("P")}});
  // Committed so that the rollback after each case returns to a state that still holds this
  // receipt.
  commit();
  struct Case {
    std::string name;
    std::int64_t amount;
    // Changes the draft after it is marked as invoiced.
    std::function<void(InvoicePostingTest&, Draft&)> change{};
    // Empty means the save must be accepted. The members below are read only in that event, so a
    // refused case can leave them at their defaults, `receipt = true` included.
    std::string refusal{};
    // ORDERS fields after the save, and whether a quick receipt is written.
    std::vector<std::pair<std::string, std::string>> order{};
    bool receipt = true;
    std::string allocated{};  // principal/interest/tax of the receipt
    std::optional<orders::Totals> figures{};
  } cases[] = {
      {"a receipt above the balance", 12000, nullptr,
       "R.AMOUNT: Quick receipt cannot exceed the invoice balance including recorded interest."},
      {"a negative receipt", -100, nullptr, "R.AMOUNT: Enter a payment amount of 0.00 or more."},
      {"a receipt within the stored interest pays it first", 11200,
       [](InvoicePostingTest& t, Draft& draft) {
         // The limit here is 107.00 + 10.00 interest = 117.00, so 112.00 is accepted. Interest
         // takes 10.00 first and 102.00 goes to principal, leaving 107.00 - 102.00 = 5.00. The tax
         // part is 7.00 * 102.00 / 107.00 = 6.67.
         const std::int64_t id = t.insert("ORDERS", {{"WORK_ORDER", text("61990")},
                                                      {"INTEREST", money(1000)},
                                                      {"BALANCE", money(0)},
                                                      {"BASE_PRICE", money(0)}});
         // The new job's values are laid over the draft of the stored row, so what only the row
         // holds, such as INTEREST, remains. Working goes along because the save checks the
         // reviewed invoice facts kept there.
         Draft stored = t.stored(id);
         for (auto& [name, v] : *draft.Values) (*stored.Values)[name] = v;
         stored.Working = draft.Working;
         stored.Lines.reset();
         draft = std::move(stored);
       },
       "",
       {{"BALANCE", "5.00"}, {"INTEREST", "0.00"}, {"INT_PAID", "10.00"}},
       true,
       "10200/1000/667"},
      {"a cancelled job", 0, nullptr, "", {{"TYPE", "C"}, {"BALANCE", "0.00"}, {"RECEIPT_NO", ""}},
       false, "", kCancelled},
      {"a receipt on a cancelled job", 100, nullptr, "invalid record", {}, true, "", kCancelled},
      {"an opening receipt is kept", 2000,
       [](InvoicePostingTest& t, Draft& draft) {
         // The order already names receipt 002500 and the amount equals its 20.00, so no second
         // receipt is written and the balance is 107.00 - 20.00 = 87.00.
         const std::int64_t id = t.insert("ORDERS", {{"WORK_ORDER", text("61991")},
                                                      {"RECEIPT_NO", text("002500")},
                                                      {"BILL_PHONE", text(kBillingPhone)},
                                                      {"BALANCE", money(0)}});
         Draft stored = t.stored(id);
         for (auto& [name, v] : *draft.Values) (*stored.Values)[name] = v;
         stored.Working = draft.Working;
         stored.Lines.reset();
         draft = std::move(stored);
       },
       "",
       {{"RECEIPT_NO", "002500"}, {"BALANCE", "87.00"}},
       false},
      {"the work date changed after the invoice question", 0,
       [](InvoicePostingTest&, Draft& draft) {
         (*draft.Values)["WORK_DATE"] = date("2026-12-27");
       },
       "the record changed; reload it before saving"},
      {"the right to invoice was taken away", 0,
       [](InvoicePostingTest& t, Draft&) { t.mary({{"ADD_INV", boolean(false)}}); },
       "the record changed; reload it before saving"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigned anew in each turn, so the zero figures of a cancelled case do not carry over to the
    // next.
    totals = c.figures.value_or(figures("100.00", "7.00", "107.00"));
    Draft draft = newJob(c.amount);
    // Runs after the draft was marked, so a work date or right changed here no longer agrees with
    // what was reviewed, and the save must notice it.
    if (c.change) c.change(*this, draft);
    ScriptedUnit u = saving("case-" + c.name);
    auto order = save(u, draft);
    EXPECT_EQ(refusal(order), c.refusal);
    if (order) {
      for (const auto& [name, want] : c.order) {
        EXPECT_EQ(field("ORDERS", *order, name), want) << name;
      }
      const std::vector<std::string> refs = affected(u);
      // Without a receipt the second reference is a customer, so the entity name has to be looked
      // at and not just the count.
      const bool wrote = refs.size() > 1 && refs[1].starts_with("REGISTER");
      EXPECT_EQ(wrote, c.receipt);
      if (wrote && !c.allocated.empty()) {
        const std::int64_t receipt = std::stoll(refs[1].substr(refs[1].find(' ') + 1));
        auto parsed = tessaly::json::Parse(allocation(receipt, *order));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(std::to_string((*parsed)["Principal"].get<std::int64_t>()) + "/" +
                      std::to_string((*parsed)["Interest"].get<std::int64_t>()) + "/" +
                      std::to_string((*parsed)["Tax"].get<std::int64_t>()),
                  c.allocated);
      }
      EXPECT_EQ(field("REGISTER", opening_receipt, "AMOUNT"), "20.00");
    }
    // Removes the orders and receipts of this case, so the next one starts from the committed
    // state.
    rollback();
  }
}

// A job whose site is its billing customer counts one visit for it.
TEST_F(InvoicePostingTest, OneCustomerAsSiteAndBilling) {
  Draft draft = newJob(0);
  ScriptedUnit u = saving("post-same");
  auto order = save(u, draft, billing_);
  ASSERT_TRUE(order) << order.error().message();
  // The customer is listed once, and an amount of 0 writes no receipt, which leaves two references
  // instead of four.
  EXPECT_EQ(affected(u), (std::vector<std::string>{"ORDERS " + std::to_string(*order),
                                                   "CUSTOMER " + std::to_string(billing_)}));
  EXPECT_EQ(field("CUSTOMER", billing_, "TIMES"), "1");
}

// An order is posted once: the history refuses a second posting of it,
// under any operation, and a second order under the same operation.
TEST_F(InvoicePostingTest, PostedOnce) {
  Draft draft = newJob(0);
  ScriptedUnit u = saving("post-once");
  auto order = save(u, draft);
  ASSERT_TRUE(order) << order.error().message();
  const store::InitialInvoicePlan plan{.Header = {{"BALANCE", "107.00"}}};
  for (const std::string id : {"post-once", "post-again"}) {
    ScriptedUnit again = saving(id);
    // Called directly and not through save(), so the refusal comes from the posting history
    // itself. The first identity repeats the operation already used; the second is new, but the
    // order is already posted.
    EXPECT_EQ(failure(writeInitialPosting(Context::Background(), again, draft, *order, plan)),
              "store: operation identity reused with different request");
  }
  // The stored invoice saves again only as a replacement.
  Draft stored_draft = stored(*order);
  // Marking the stored order again makes the save ask for another first posting, which is refused
  // even under a new operation.
  markInvoiced(stored_draft, 0);
  ScriptedUnit resave = saving("post-twice");
  EXPECT_EQ(refusal(save(resave, stored_draft)), "invalid record");
}

// A save that does not post stamps the order and leaves it uninvoiced.
TEST_F(InvoicePostingTest, UnpostedSaveStamps) {
  // newJob() gives a draft marked as invoiced. The next two lines take the mark away but leave an
  // old invoice date, which the save must clear.
  Draft draft = newJob(0);
  (*draft.Values)["POSTED"] = boolean(false);
  (*draft.Values)["INV_DATE"] = date("2026-12-01");
  ScriptedUnit u = saving("job");
  auto order = save(u, draft);
  ASSERT_TRUE(order) << order.error().message();
  EXPECT_EQ(field("ORDERS", *order, "INV_DATE"), "");
  EXPECT_EQ(field("ORDERS", *order, "LAST_DATE"), "2026-12-28");
  EXPECT_FALSE(field("ORDERS", *order, "LAST_TIME").empty());
  EXPECT_EQ(field("ORDERS", *order, "RECEIPT_NO"), "");
  // Neither an audit entry nor a posting row may appear, as both belong to posting.
  EXPECT_TRUE(u.audits.empty());
  EXPECT_TRUE(bucket("invoice_postings").empty());
}

TEST(OrderPrintOfferTest, AsksForTheInvoiceOnlyWhenPosted) {
  for (const auto& [posted, question] :
       {std::pair{true, "Print Invoice?"}, std::pair{false, "Print Document?"}}) {
    // POSTED is the only value given; it changes the wording of the question, while report, field
    // and selection stay the same.
    Draft draft = orderDraft("ORDERS", tessaly::record::ValueMap{{"POSTED", boolean(posted)}});
    const tessaly::engine::ReportOffer offer = orderPrintOffer(draft);
    EXPECT_EQ(offer.Report, "ORDERS_DOCUMENT");
    EXPECT_EQ(offer.Question, question);
    EXPECT_EQ(offer.Field, "MODE");
    EXPECT_EQ(offer.Selection, "CURRENT");
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
