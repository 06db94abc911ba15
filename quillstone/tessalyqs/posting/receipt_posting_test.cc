/*
 * Drives whole receipt saves through the engine on a test workspace and checks what they leave in
 * REGISTER, ORDERS, COUNTERS and the allocation records. Orders are seeded first, then a draft is
 * reviewed against the customer's context as it stands at that moment, then the draft is saved and
 * the stored records are read back; an order added after the draft is unknown to it. One test
 * calls the BeforeWrite hook directly. The last test leaves the workspace aside and runs the
 * allocation migration and the register statements on a bare SQLite database.
 */
#include "quillstone/tessalyqs/posting/receipt_posting.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "quillstone/conversion/conversion.h"
#include "quillstone/conversion/sqlitetest/sqlitetest.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/posting/document_numbers.h"
#include "quillstone/tessalyqs/posting/receipt_entry.h"
#include "quillstone/tessalyqs/posting/receipt_link.h"
#include "quillstone/tessalyqs/posting/receipt_testing.h"
#include "quillstone/tessalyqs/posting/register_tables.h"
#include "quillstone/tessalyqs/posting/register_test_util.h"
#include "quillstone/tessalyqs/reference/refusals.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
namespace value = tessaly::value;
using tessaly::Context;

// Shared by the customer and the orders that order() seeds; the written receipt is expected to
// carry it as CUST_ID.
constexpr std::string_view kPhone = "(999)555-0101";

// Takes the amount in hundredths: 12345 becomes 123.45. The applications of a receipt, in
// contrast, are given as decimal text such as "123.45".
value::Value cents(std::int64_t amount) { return value::NewDecimal(amount, 2).value(); }
value::Value day(std::string_view text) { return value::ParseDate(text).value(); }

// Fixture with one customer, a clock the tests can move and helpers for orders, drafts and saves.
// The usual sequence is order(), receipt(), save(), then written(), field() or allocated().
class ReceiptPostingTest : public RegisterWorkspace {
 public:
  // Every test starts at the same instant with the same customer, so the dates, times and receipt
  // numbers they expect can be written as literals.
  void SetUp() override {
    std::vector<tessaly::store::Statement> statements = OrderDocumentCounterStatements();
    statements.push_back(
        registerReads("qs.customer.save.profile", {value::Integer, value::Integer, value::Text}));
    // These are the types of the row's columns in order. allocated() reads columns 0, 4 and 5 as
    // integers, so a change of the order here has to be made there too.
    statements.push_back(
        registerReads("qs.invoice.payments", {value::Integer, value::Integer, value::Text,
                                              value::Integer, value::Integer, value::Integer}));
    // In the UTC session this instant is the LAST_DATE 2026-12-28 and the LAST_TIME 15:30 that the
    // first test expects.
    clock_.at = tessaly::ParseRFC3339("2026-12-28T15:30:00Z").value();
    openRegister(std::move(statements), nullptr, true);
    customer_ = customer(kPhone, "ACME", {{"WORK_DATE", day("2026-12-20")}});
  }

  // Fixes the session's zone to UTC, so that the date and time stamped on a save equal those of
  // clock_. In another zone the tests on LAST_TIME and on midnight would expect other values.
  tessaly::app::Session utc() const {
    tessaly::app::Session out = session();
    out.TimeZone = "UTC";
    return out;
  }

  // A posted invoice (or, with `posted` false, an open job) of the
  // customer.
  std::int64_t order(std::string_view number, std::int64_t balance, bool posted = true,
                     tessaly::record::ValueMap more = {}) {
    // An emplace leaves a key that is already present, so whatever the caller passes in `more`
    // wins over the defaults set here.
    more.emplace("WORK_ORDER", textValue(number));
    more.emplace("INVOICE_NO", textValue(posted ? number : ""));
    more.emplace("BILL_PHONE", textValue(kPhone));
    more.emplace("BILL_TO", textValue("ACME"));
    more.emplace("POSTED", value::NewBool(posted));
    // The total and the balance start equal, which makes the order one on which nothing has been
    // paid yet.
    more.emplace("WORK_TOTAL", cents(balance));
    more.emplace("BALANCE", cents(balance));
    more.emplace("WORK_DATE", day("2026-12-01"));
    return add("ORDERS", std::move(more));
  }

  using applied = receiptApplied;

  // A new receipt as entry and its review leave it: the customer's context
  // read now, the tender and the planned applications.
  tessaly::record::Draft receipt(std::int64_t amount, const std::vector<applied>& applications) {
    auto draft = engine_->NewDraftSession(Context::Background(), utc(), "REGISTER");
    // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded
    // with EXPECT and an empty draft goes back to the caller.
    EXPECT_TRUE(draft) << draft.error().message();
    if (!draft) return {};
    registerTables tables(*tables_);
    // The business date is a literal equal to the day set in SetUp. A test that moves the clock to
    // another day does so after calling this.
    auto context =
        tables.ReceiptAllocationContext(Context::Background(), "MARY", customer_, "2026-12-28");
    EXPECT_TRUE(context) << context.error().message();
    if (!context) return {};
    // The review works on the draft passed to it, and that draft is what the caller gets; the
    // returned result is only checked for success. Applications that the save will refuse, such as
    // an amount over the receipt, still have to pass this step.
    auto reviewed = reviewedReceipt(*context, amount, applications, "2026-12-28", *draft);
    EXPECT_TRUE(reviewed) << reviewed.error().message();
    return *draft;
  }

  // Each call takes a new operation ID, so two saves in one test are separate operations and the
  // second is not answered from the first one's stored result.
  tessaly::Result<tessaly::engine::CommandExecution> save(const tessaly::record::Draft& draft) {
    return engine_->SaveSession(
        Context::Background(), utc(),
        {.Op = {.ID = "receipt-" + std::to_string(++saves_)}, .Draft = draft});
  }
  // The first problem of a refused save, "field: message", as the save's
  // answer carries it to the user.
  // What the user is answered of a refused save, as "FIELD: message".
  std::string refusal(const tessaly::record::Draft& draft) {
    // A save that succeeds against expectation gives "saved: " and its outcome, so the comparison
    // in the test fails with a readable text instead of an empty one.
    auto run = save(draft);
    if (run) return "saved: " + run->Result.Outcome;
    if (const auto refused = ProductRefusal(run.error()); refused && !refused->Problems.empty()) {
      return refused->Problems.front().Field + ": " + refused->Problems.front().Message;
    }
    // Reached when the error carries no product refusal or one without problems. An empty text
    // then means that the error names no problem at all.
    const std::vector<std::string> problems = problemsOf(run.error());
    return problems.empty() ? "" : problems.front();
  }
  // The one receipt written, with its record number.
  tessaly::record::Record written() {
    // Expects exactly one record, so a receipt posted twice fails here even if the test looks only
    // at its fields.
    const std::vector<tessaly::record::Record> all = records("REGISTER");
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? tessaly::record::Record{} : all.back();
  }
  // Principal and interest allocated by the receipt to the order.
  std::pair<std::int64_t, std::int64_t> allocated(std::int64_t order, std::int64_t receipt) {
    // Stays at zero for both parts when the receipt has no allocation to the order. Matching rows
    // are not added up: a later one replaces an earlier one. A total such as 6000 from
    // applications of 2500 and 3500 is therefore found only if a single row holds both.
    std::pair<std::int64_t, std::int64_t> out{0, 0};
    auto done = inWrite(
        [&](tessaly::store::Writer& writer) -> tessaly::Status {
          TY_ASSIGN_OR_RETURN(auto rows, writer.Query(Context::Background(), "qs.invoice.payments",
                                                      {value::NewInteger(order), textValue(""),
                                                       textValue(""), value::NewInteger(receipt)}));
          while (rows->Next()) {
            const auto row = rows->Values();
            // The receipt is passed to the query, yet each row is checked again, so payments by
            // other receipts cannot reach the result.
            if (*row[0].Integer() != receipt) continue;
            out = {*row[4].Integer(), *row[5].Integer()};
          }
          TY_TRY(rows->Err());
          return rows->Close();
        },
        false);
    EXPECT_TRUE(done) << done.error().message();
    return out;
  }
  std::string field(std::string_view entity, std::int64_t id, std::string_view name) {
    return valueOf(stored(entity, id), name).String();
  }

  // Record number of the customer added in SetUp, from which receipt() reads the allocation
  // context.
  std::int64_t customer_ = 0;
  int saves_ = 0;
};

// The plain case: a receipt of 123.45 pays an invoice of 123.45, which drops to 0.00 and takes the
// receipt's number.
TEST_F(ReceiptPostingTest, AReceiptPaidWholeToOneInvoiceStampsIt) {
  const std::int64_t invoice = order("00042", 12345);
  const std::int64_t version = stored("ORDERS", invoice).Version;
  auto run = save(receipt(12345, {{invoice, "123.45"}}));
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->Result.Outcome, "done");
  const tessaly::record::Record receipt = written();
  // The first number drawn in an empty workspace, padded to six digits.
  EXPECT_EQ(valueOf(receipt, "RECEIPT_NO").String(), "000001");
  EXPECT_EQ(valueOf(receipt, "POSTED").String(), "Y");
  EXPECT_EQ(valueOf(receipt, "CUST_ID").String(), kPhone);
  EXPECT_EQ(valueOf(receipt, "AMOUNT").String(), "123.45");
  EXPECT_EQ(valueOf(receipt, "REMAINDER").String(), "0.00");
  EXPECT_EQ(valueOf(receipt, "OVER_SHORT").String(), "0.00");
  // C_BAL keeps the 123.45 owed before this payment, while the invoice itself is already down to
  // 0.00.
  EXPECT_EQ(valueOf(receipt, "C_BAL").String(), "123.45");
  EXPECT_EQ(valueOf(receipt, "LAST_DATE").String(), "2026-12-28");
  EXPECT_EQ(valueOf(receipt, "LAST_TIME").String(), "15:30");
  EXPECT_EQ(field("ORDERS", invoice, "BALANCE"), "0.00");
  EXPECT_EQ(field("ORDERS", invoice, "RECEIPT_NO"), "000001");
  EXPECT_EQ(field("ORDERS", invoice, "LAST_DATE"), "2026-12-28");
  // One application raises the version by exactly one. Reserving the order before the receipt is
  // written must therefore not count as an update of its own.
  EXPECT_EQ(stored("ORDERS", invoice).Version, version + 1);
  const std::int64_t id = *receipt.ID->front().Integer();
  EXPECT_EQ(allocated(invoice, id), std::make_pair(std::int64_t{12345}, std::int64_t{0}));
}

// Worked by hand: 100.00 of which 30.00 goes to the invoice of 40.00
// carrying 5.00 of interest (interest first: 5.00, then 25.00 of
// principal) and 70.00 to the open job of 50.00, which goes to -20.00.
TEST_F(ReceiptPostingTest, AReceiptSplitOverTwoDocumentsStampsNeither) {
  const std::int64_t invoice = order("00042", 4000, true, {{"INTEREST", cents(500)}});
  const std::int64_t job = order("00043", 5000, false);
  auto run = save(receipt(10000, {{invoice, "30.00"}, {job, "70.00"}}));
  ASSERT_TRUE(run) << run.error().message();
  const std::int64_t id = *written().ID->front().Integer();
  // Only principal lowers the balance: 40.00 less 25.00 leaves 15.00. The 5.00 of interest moves
  // from INTEREST to INT_PAID instead.
  EXPECT_EQ(field("ORDERS", invoice, "BALANCE"), "15.00");
  EXPECT_EQ(field("ORDERS", invoice, "INTEREST"), "0.00");
  EXPECT_EQ(field("ORDERS", invoice, "INT_PAID"), "5.00");
  EXPECT_EQ(field("ORDERS", invoice, "RECEIPT_NO"), "");
  // An application may exceed what the order owes, as long as it stays within the receipt; the
  // balance then turns negative.
  EXPECT_EQ(field("ORDERS", job, "BALANCE"), "-20.00");
  EXPECT_EQ(field("ORDERS", job, "RECEIPT_NO"), "");
  EXPECT_EQ(allocated(invoice, id), std::make_pair(std::int64_t{2500}, std::int64_t{500}));
  EXPECT_EQ(allocated(job, id), std::make_pair(std::int64_t{7000}, std::int64_t{0}));
}

// The second update of one order expects the version the first left, and
// the one allocation record holds both.
TEST_F(ReceiptPostingTest, TwoApplicationsToOneOrderUpdateItTwice) {
  const std::int64_t invoice = order("00042", 10000);
  const std::int64_t version = stored("ORDERS", invoice).Version;
  auto run = save(receipt(6000, {{invoice, "25.00"}, {invoice, "35.00"}}));
  ASSERT_TRUE(run) << run.error().message();
  const std::int64_t id = *written().ID->front().Integer();
  // Two applications to the same order are posted as two updates, not merged into one: the version
  // rises by two, and the balance goes from 100.00 to 75.00 to 40.00.
  EXPECT_EQ(stored("ORDERS", invoice).Version, version + 2);
  EXPECT_EQ(field("ORDERS", invoice, "BALANCE"), "40.00");
  EXPECT_EQ(field("ORDERS", invoice, "RECEIPT_NO"), "");
  EXPECT_EQ(allocated(invoice, id), std::make_pair(std::int64_t{6000}, std::int64_t{0}));
}

// A receipt below zero is saved with nothing applied, and REMAINDER takes its full amount. A
// positive receipt left unapplied in this way is refused, as the next test shows with its "short"
// case.
TEST_F(ReceiptPostingTest, ANegativeReceiptKeepsItsAmountAsRemainder) {
  order("00042", 10000);
  auto run = save(receipt(-1500, {}));
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(valueOf(written(), "REMAINDER").String(), "-15.00");
  EXPECT_EQ(valueOf(written(), "AMOUNT").String(), "-15.00");
}

// All cases share one invoice of 100.00, which works because a refused save must leave nothing
// behind for the next case. "short" leaves 30.00 of 50.00 unapplied; "over" asks for 60.00 of a
// receipt of 50.00, although the invoice itself could take it.
TEST_F(ReceiptPostingTest, RefusesWhatIsNotAppliedWholeOrWithinTheReceipt) {
  const std::int64_t invoice = order("00042", 10000);
  struct Case {
    std::string name;
    std::int64_t amount;
    std::vector<applied> applications;
    std::string message;
  } cases[] = {
      {"short", 5000, {{invoice, "20.00"}}, "_allocation: Apply the entire receipt before saving."},
      {"over",
       5000,
       {{invoice, "60.00"}},
       "_allocation: Apply a positive amount no greater than the remaining receipt."},
      {"zero",
       5000,
       {{invoice, "0.00"}},
       "_allocation: Apply a positive amount no greater than the remaining receipt."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(receipt(c.amount, c.applications)), c.message);
  }
  // Checked once after the loop: none of the refused saves may have written a receipt or moved the
  // balance.
  EXPECT_TRUE(records("REGISTER").empty());
  EXPECT_EQ(field("ORDERS", invoice, "BALANCE"), "100.00");
}

// Another user pays the invoice between the review and the save: nothing
// of the receipt is written, not even its number.
TEST_F(ReceiptPostingTest, APaymentSinceTheReviewRefusesTheSave) {
  const std::int64_t invoice = order("00042", 10000);
  // The draft has to be built before the update below, so that its review has seen 100.00 and the
  // save meets 40.00.
  const tessaly::record::Draft draft = receipt(10000, {{invoice, "100.00"}});
  const std::int64_t version = stored("ORDERS", invoice).Version;
  auto paid = inWrite([&](tessaly::store::Writer& writer) {
    return writer.Update(Context::Background(), "ORDERS", {value::NewInteger(invoice)}, version,
                         {{"BALANCE", cents(4000)}});
  });
  ASSERT_TRUE(paid) << paid.error().message();
  EXPECT_EQ(refusal(draft), "_record: the record changed; reload it before saving");
  EXPECT_TRUE(records("REGISTER").empty());
  // With no counter record left, the next receipt still gets the first number and the refused save
  // causes no gap.
  EXPECT_TRUE(records("COUNTERS").empty());
  EXPECT_EQ(field("ORDERS", invoice, "BALANCE"), "40.00");
}

// The same durable save sent again after it completed answers from its
// stored result: no second receipt, number or allocation.
TEST_F(ReceiptPostingTest, ASaveSentAgainReplaysItsResult) {
  const std::int64_t invoice = order("00042", 10000);
  const tessaly::record::Draft draft = receipt(10000, {{invoice, "100.00"}});
  // Built by hand because save() would give each call a new ID. The same ID with the same draft is
  // what makes the second call a repeat.
  const tessaly::engine::SaveRequest request{.Op = {.ID = "receipt-once"}, .Draft = draft};
  auto first = engine_->SaveSession(Context::Background(), utc(), request);
  ASSERT_TRUE(first) << first.error().message();
  auto again = engine_->SaveSession(Context::Background(), utc(), request);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->Result.Outcome, first->Result.Outcome);
  EXPECT_EQ(records("REGISTER").size(), 1u);
  const std::vector<tessaly::record::Record> counters = records("COUNTERS");
  ASSERT_EQ(counters.size(), 1u);
  // The counter still stands at 1, so the repeat took no second number even for a moment that was
  // committed.
  EXPECT_EQ(valueOf(counters.front(), "VALUE").String(), "1");
  EXPECT_EQ(allocated(invoice, *written().ID->front().Integer()),
            std::make_pair(std::int64_t{10000}, std::int64_t{0}));
  EXPECT_EQ(field("ORDERS", invoice, "BALANCE"), "0.00");
}

// A receipt begun at 23:50 and saved at 00:10 the next day posts once and
// whole: it keeps the date it was received on, and the save's moment
// stamps the receipt and the invoice it pays.
TEST_F(ReceiptPostingTest, AReceiptSavedAfterMidnightPostsOnce) {
  const std::int64_t invoice = order("00042", 10000);
  // The draft is made between the two clock settings: RECE_DATE comes from the first day, while
  // LAST_DATE and LAST_TIME come from the moment of the save, 20 minutes later.
  clock_.at = tessaly::ParseRFC3339("2026-12-28T23:50:00Z").value();
  const tessaly::record::Draft draft = receipt(10000, {{invoice, "100.00"}});
  clock_.at = tessaly::ParseRFC3339("2026-12-29T00:10:00Z").value();
  auto run = save(draft);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->Result.Outcome, "done");
  const tessaly::record::Record receipt = written();
  EXPECT_EQ(valueOf(receipt, "RECEIPT_NO").String(), "000001");
  EXPECT_EQ(valueOf(receipt, "AMOUNT").String(), "100.00");
  EXPECT_EQ(valueOf(receipt, "REMAINDER").String(), "0.00");
  EXPECT_EQ(valueOf(receipt, "RECE_DATE").String(), "2026-12-28");
  EXPECT_EQ(valueOf(receipt, "LAST_DATE").String(), "2026-12-29");
  EXPECT_EQ(valueOf(receipt, "LAST_TIME").String(), "00:10");
  EXPECT_EQ(field("ORDERS", invoice, "BALANCE"), "0.00");
  EXPECT_EQ(field("ORDERS", invoice, "RECEIPT_NO"), "000001");
  EXPECT_EQ(field("ORDERS", invoice, "LAST_DATE"), "2026-12-29");
  EXPECT_EQ(allocated(invoice, *receipt.ID->front().Integer()),
            std::make_pair(std::int64_t{10000}, std::int64_t{0}));
}

TEST_F(ReceiptPostingTest, AStoredReceiptIsNotSavedAgain) {
  const std::int64_t invoice = order("00042", 10000);
  ASSERT_TRUE(save(receipt(10000, {{invoice, "100.00"}})));
  tessaly::record::Draft again = receipt(100, {});
  // A Base turns the draft into an edit of the stored receipt. It needs the save above, since
  // written() expects a record.
  again.Base = written();
  const registerBehavior behavior(&clock_);
  auto refused = inWrite(
      [&](tessaly::store::Writer& writer) -> tessaly::Status {
        WriterUnit unit(writer, "MARY");
        // The hook is called without the engine, so the refusal seen is the hook's own.
        TY_TRY(behavior.BeforeWrite(Context::Background(), unit, again));
        return {};
      },
      false);
  ASSERT_FALSE(refused);
  // The text matters here: 1.00 with nothing applied would not be a whole receipt either, and only
  // the message tells the two refusals apart.
  EXPECT_EQ(refused.error().message(), "invalid record");
}

// Checks the SQL itself: which rows each register statement picks, in what order, and that a
// repeated allocation adds to the existing row.
TEST(ReceiptStatementsTest, AllocateAddsUpOnSQLite) {
  auto db = conversion::sqlitetest::Database::Open();
  ASSERT_TRUE(db);
  const schema::Catalog legacy = *schema::LoadRuntime();
  ASSERT_TRUE(conversion::sqlitetest::CreateEarlierStore(
      **db, std::vector<schema::Table>{*legacy.Table("REGISTER"), *legacy.Table("ORDERS")}));
  // The earlier store's allocation table has to exist because the migration under test fills its
  // own table from it. It is empty here, so the only sums found at the end come from this test.
  ASSERT_TRUE((*db)->Script(
      "CREATE TABLE receipt_allocations (id INTEGER PRIMARY KEY, receipt_id INTEGER, order_id "
      "INTEGER, principal INTEGER, interest INTEGER, tax_paid INTEGER, tax2_paid INTEGER, "
      "occurred_at TEXT)"));
  auto storage = OrderReceiptConversion(7);
  ASSERT_TRUE(storage);
  ASSERT_TRUE((*db)->Migrate(Context::Background(), storage->Migration, storage->Statements));
  // The script creates only the orders and customer tables; qs_ty_register must already stand from
  // the steps above. The rows are chosen as counterexamples: order 9 is voided, order 10 is
  // deleted but shares the number of order 7, order 8 is not posted, and customer 2 differs from
  // the others in SITE_BILL.
  ASSERT_TRUE((*db)->Script(
      "CREATE TABLE qs_ty_orders (id INTEGER PRIMARY KEY, deleted_at TEXT, qs_physical_tie "
      "INTEGER, WORK_ORDER TEXT, BILL_TO TEXT, BILL_PHONE TEXT, VOIDED INTEGER, POSTED INTEGER, "
      "WORK_DATE TEXT);"
      "CREATE TABLE qs_ty_customer (id INTEGER PRIMARY KEY, deleted_at TEXT, qs_physical_tie "
      "INTEGER, PHONE TEXT, ACCT_NAME TEXT, SITE_BILL TEXT);"
      "INSERT INTO qs_ty_register (id, version, RECEIPT_NO, CUST_ID, deleted_at, created_at, "
      "updated_at, updated_by, qs_physical_tie) VALUES (1, 1, '000001', 'A', NULL, 'x', 'x', '', "
      "1);"
      "INSERT INTO qs_ty_orders VALUES (7, NULL, 2, '00042', 'ACME', 'P', 0, 1, '2026-12-01'),"
      "(8, NULL, 1, '00043', 'ACME', 'P', 0, 0, '2026-11-01'),"
      "(9, NULL, 3, '00044', 'ACME', 'P', 1, 1, '2026-11-01'),"
      "(10, 'x', 4, '00042', 'ACME', 'P', 0, 1, '2026-11-01');"
      "INSERT INTO qs_ty_customer VALUES (1, NULL, 2, 'P', 'ACME', 'B'), (2, NULL, 1, 'P', 'SITE', "
      "'S'), (3, NULL, 3, 'P', 'OTHER', '2');"));
  tessaly::dict::Entity orders =
      conversion::compositionStorageEntity(*legacy.Table("ORDERS"), "qs_ty_orders");
  // The search keys below name qs_physical_tie as tie breaker, so the entity must have it as a
  // field.
  orders.fields.push_back({.name = "qs_physical_tie",
                           .column = "qs_physical_tie",
                           .type = value::Integer,
                           .blank = "null"});
  // The two keys whose indexes the migration builds, register_WORK_ORDER and register_BILL_TO.
  for (const char* field : {"WORK_ORDER", "BILL_TO"}) {
    orders.search_keys.push_back({.omit_from_sort = true,
                                  .name = std::string("register_") + field,
                                  .parts = {{.field = field}},
                                  .nulls = "last",
                                  .tie_breaker = {"qs_physical_tie", "id"},
                                  .indexed = true});
  }
  auto migration = receiptAllocationMigration(orders);
  ASSERT_TRUE(migration) << migration.error().message();
  EXPECT_EQ(migration->Version, 18);
  EXPECT_EQ(migration->Name, "QS receipt allocations");
  auto migrated = (*db)->Migrate(Context::Background(), *migration, {});
  ASSERT_TRUE(migrated) << migrated.error().message();

  // Opened after the migration, since the allocate statement works on the table that the migration
  // creates.
  const auto writer = (*db)->Writer(registerStatements());
  const auto texts = [&](std::string_view statement, std::vector<value::Value> args) {
    auto rows = conversion::sqlitetest::RowTexts(*writer, statement, args);
    EXPECT_TRUE(rows) << rows.error().message();
    return rows.value_or(std::vector<std::string>{});
  };
  // Customer 2 has the same phone but SITE_BILL "S" and is left out.
  EXPECT_EQ(texts(kRegisterPhoneStatement, {textValue("P")}), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(texts(kRegisterPairStatement, {textValue("P"), textValue("ACME")}),
            (std::vector<std::string>{"1"}));
  // Order 10 has this number as well, but its deleted_at is set.
  EXPECT_EQ(texts(kRegisterJobStatement, {textValue("00042")}), (std::vector<std::string>{"7"}));
  // The posted order and the open job are both listed; the voided order and the deleted one are
  // not. Order 7 comes first although its tie value is the higher one.
  EXPECT_EQ(texts(kRegisterOrdersStatement, {textValue("P"), textValue("ACME")}),
            (std::vector<std::string>{"7", "8"}));
  // The same allocation is sent twice, and each run reports one row touched. The table must then
  // hold a single row with doubled amounts: 1000 gives 2000, 50 gives 100, 80 gives 160 and 8
  // gives 16.
  for (int i = 0; i < 2; ++i) {
    auto n = writer->Exec(Context::Background(), kRegisterAllocateStatement,
                          {value::NewInteger(1), value::NewInteger(7), value::NewInteger(1000),
                           value::NewInteger(50), value::NewInteger(80), value::NewInteger(8)});
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, 1);
  }
  auto sums = (*db)->Rows(
      "SELECT receipt_id, order_id, principal, interest, tax_paid, tax2_paid FROM "
      "qs_ty_receipt_allocations");
  ASSERT_TRUE(sums);
  EXPECT_EQ(*sums, (std::vector<std::vector<std::string>>{{"1", "7", "2000", "100", "160", "16"}}));
  // No order 99 exists. The statement has to fail with an error here, not succeed with a count of
  // zero.
  EXPECT_FALSE(writer->Exec(Context::Background(), kRegisterAllocateStatement,
                            {value::NewInteger(1), value::NewInteger(99), value::NewInteger(1),
                             value::NewInteger(0), value::NewInteger(0), value::NewInteger(0)}));
}

}  // namespace
}  // namespace quillstone::tessalyqs
