/*
 * Exercises voiding an order's invoice, reinstating it and reading a void out of imported data,
 * against an in-memory writer instead of a database. Tests of these three fill the writer's tables
 * with lines and receipts, run one function, then compare the writer's log with the exact calls
 * expected. The log is compared in order, so a swapped, extra or dropped call fails a test even if
 * the final rows come out equal. A void describes what it did in a reversal, and the reinstating
 * tests build such a reversal by hand. The closing test fixes the JSON form of the event that
 * carries one.
 */
#include "quillstone/store/invoice_lifecycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "tessaly/base/json_codec.h"

namespace quillstone::store {
namespace {

using namespace std::chrono_literals;
using tessaly::Context;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr std::int64_t kOrder = 7;
constexpr std::int64_t kReceipt = 41;

// Joins a patch into one comparable string, such as "BALANCE=0.00,VOIDED=false". An empty value
// prints nothing after the equals sign and an absent one prints null, so the log tells them apart.
// The expected strings list keys alphabetically and hold only while Values iterates in that order.
std::string patchText(const Values& patch) {
  std::string text;
  for (const auto& [key, value] : patch) {
    if (!text.empty()) text += ",";
    text += key + "=" + value.value_or("null");
  }
  return text;
}

// Keeps rows in memory (a line's order in its Parent), refuses what the
// store refuses, and logs every call in order.
class recordingWriter final : public InvoiceWriter {
 public:
  std::map<std::string, std::map<std::int64_t, Record>, std::less<>> rows;
  std::vector<std::string> log;
  // Makes Stock fail after it has logged its call. Stock is the last step of a void, so by then
  // the lines and the order are already marked.
  bool fail_stock = false;

  // Returns deleted rows along with live ones, which leaves it to the tested code to skip them.
  // The map walks the IDs upwards, and that fixes the order of the Change entries that follow.
  Result<std::vector<Record>> Children(const Context&, std::int64_t order, std::string_view table,
                                       std::string_view relation) override {
    log.push_back(entry("Children {} {}", table, relation));
    std::vector<Record> found;
    for (const auto& [id, row] : rows[std::string(table)]) {
      if (row.Parent && row.Parent->ID == order) found.push_back(row);
    }
    return found;
  }

  // Finds the receipt through its Parent, lowest ID first, without looking at Deleted or
  // RECE_TYPE. An order without a receipt gives an empty optional, not an error.
  Result<std::optional<Record>> Receipt(const Context&, const Record& order) override {
    log.push_back(entry("Receipt {}", order.ID));
    for (const auto& [id, row] : rows["REGISTER"]) {
      if (row.Parent && row.Parent->ID == order.ID) return row;
    }
    return std::nullopt;
  }

  Status Change(const Context&, std::string_view table, std::int64_t id, const Values& patches,
                std::string_view operation) override {
    // Logged before the checks below, so a refused change appears in the log as well.
    log.push_back(entry("Change {} {} {} {}", table, id, patchText(patches), operation));
    auto found = rows[std::string(table)].find(id);
    // A missing row and a deleted one end in the same conflict. An unknown table name does too,
    // because operator[] creates an empty table in which nothing is found.
    if (found == rows[std::string(table)].end() || found->second.Deleted) {
      return std::unexpected(Error(ErrConflict));
    }
    const bool line = table == "OR_LINES" || table == "TE_LINES";
    if (line && (!found->second.Parent || found->second.Parent->ID != kOrder)) {
      return std::unexpected(Error(ErrConflict));
    }
    for (const auto& [key, value] : patches) found->second.Values[key] = value;
    return {};
  }

  // Hands back a deleted receipt with its flag set and reports only an unknown ID as not found.
  // ReceiptChangedSinceTheVoid needs this to reach the tested code's own check.
  Result<Record> ReceiptByID(const Context&, std::int64_t id) override {
    log.push_back(entry("ReceiptByID {}", id));
    auto found = rows["REGISTER"].find(id);
    if (found == rows["REGISTER"].end()) return std::unexpected(Error(ErrNotFound));
    return found->second;
  }

  Result<std::int64_t> Refund(const Context&, std::int64_t order, const Values& receipt,
                              std::int64_t principal, std::int64_t interest) override {
    // The principal and interest are whole cents while the receipt holds decimal text, so a refund
    // of 65.00 logs AMOUNT=-65.00 followed by 6000 500.
    log.push_back(entry("Refund {} {} {} {}", order, patchText(receipt), principal, interest));
    // The fixed ID lets the tests expect 90, distinct from kReceipt. The row has no Parent, so
    // Receipt does not find it for the order.
    rows["REGISTER"][90] = {.ID = 90, .Values = receipt};
    return 90;
  }

  Status Stock(const Context&, std::int64_t order, std::string_view action) override {
    log.push_back(entry("Stock {} {}", order, action));
    if (fail_stock) return std::unexpected(tessaly::Error::New("stock failed"));
    return {};
  }

 private:
  template <class... Args>
  static std::string entry(fmt::format_string<Args...> format, Args&&... args) {
    return fmt::format(format, std::forward<Args>(args)...);
  }
};

// The marker field differs by table: LINETYPE for OR_LINES and TE_TYPE for TE_LINES.
Record line(std::int64_t id, std::int64_t order, std::string marker_field, std::string marker,
            bool deleted = false) {
  return {.ID = id,
          .Deleted = deleted,
          .Values = {{std::move(marker_field), std::move(marker)}},
          .Parent = ParentRef{.ID = order}};
}

// Order 7 with a live and a deleted service line, one technician line and a
// line of another order.
recordingWriter invoiceRows() {
  recordingWriter writer;
  // Each map key repeats the row's own ID, and the two must agree: Children hands out the ID and
  // Change looks up by the key.
  writer.rows["OR_LINES"] = {{11, line(11, kOrder, "LINETYPE", "")},
                             {12, line(12, kOrder, "LINETYPE", "X", true)},
                             {13, line(13, 8, "LINETYPE", "")}};
  writer.rows["TE_LINES"] = {{21, line(21, kOrder, "TE_TYPE", "")}};
  // Without this row, the change that sets VOIDED on the order would end in a conflict.
  writer.rows["ORDERS"] = {{kOrder, {.ID = kOrder}}};
  return writer;
}

// Files the one receipt of order 7, replacing an earlier one because the ID is fixed. Type Q
// stands for a receipt in force in these tests and V for a voided one.
void addReceipt(recordingWriter& writer, std::string amount, std::string type = "Q") {
  writer.rows["REGISTER"][kReceipt] = {.ID = kReceipt,
                                       .Values = {{"AMOUNT", amount}, {"RECE_TYPE", type}},
                                       .Parent = ParentRef{.ID = kOrder}};
}

// By default nothing has been paid: the balance equals the total of 100.00 and no interest was
// collected. Tests pass only the fields that differ, and those win over the defaults.
Record order(Values changes) {
  Record order{.ID = kOrder,
               .Values = {{"WORK_TOTAL", "100.00"},
                          {"BALANCE", "100.00"},
                          {"INTEREST", "0.00"},
                          {"INT_PAID", "0.00"},
                          {"INVOICE_NO", "00042"},
                          {"BILL_PHONE", "(415)555-0101"},
                          {"BILL_TO", "ACME"},
                          {"COMPANY_ID", "01"},
                          {"WORK_DATE", "2024-03-01"}}};
  for (const auto& [key, value] : changes) order.Values[key] = value;
  return order;
}

// Today is one day after the order's WORK_DATE, so a refund shows which date went where: LAST_DATE
// gets 2024-03-02 and RECE_DATE gets 2024-03-01. The clock reads 14:05 less five hours, hence
// LAST_TIME=09:05.
const InvoiceLifecyclePolicy kPolicy{
    .Today = "2024-03-02",
    .BusinessClock = ZonedTime{
        .At = tessaly::Instant(std::chrono::sys_days(std::chrono::year(2024) / 3 / 2)) + 14h + 5min,
        .Offset = -5h}};

const std::vector<std::string> kMarkLines = {
    "Children OR_LINES services",
    "Change OR_LINES 11 LINETYPE=V void_invoice_detail",
    "Children TE_LINES technicians",
    "Change TE_LINES 21 TE_TYPE=V void_invoice_detail",
    "Change ORDERS 7 VOIDED=true void_invoice",
    "Stock 7 reverse",
};

// The first list is taken by value and extended, so shared lists such as kMarkLines stay unchanged
// between cases.
std::vector<std::string> then(std::vector<std::string> first,
                              const std::vector<std::string>& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

// With the full total still owed and no interest paid there is nothing to settle, so the log has
// no Receipt call and the mode is "none".
TEST(VoidInvoiceTest, UnpaidInvoiceOnlyMarksAndReverses) {
  recordingWriter writer = invoiceRows();
  invoiceReversal reversal;
  ASSERT_TRUE(VoidInvoice(Context::Background(), writer, order({}), kPolicy, reversal));
  EXPECT_THAT(writer.log, ElementsAreArray(kMarkLines));
  EXPECT_EQ(
      tessaly::json::ToText(reversal).value(),
      R"({"Balance":"100.00","Interest":"0.00","InterestPaid":"0.00",)"
      R"("Services":[{"ID":11,"Marker":"","Deleted":false},{"ID":12,"Marker":"X","Deleted":true}],)"
      R"("Technicians":[{"ID":21,"Marker":"","Deleted":false}],)"
      R"("Mode":"none","ReceiptID":0,"ReceiptType":"","Amount":"0.00"})");
  EXPECT_EQ(writer.rows["OR_LINES"][12].Values["LINETYPE"], "X");
  EXPECT_EQ(writer.rows["OR_LINES"][13].Values["LINETYPE"], "");
}

// The amount to settle is the total less the balance, plus the interest paid: 100.00 - 40.00 +
// 5.00 = 65.00 in the third case. A negative balance raises it, so -10.00 gives 110.00. The first
// case voids a receipt that matches the 100.00 of principal, the second keeps its receipts because
// the order has a RECEIPT_NO, and the others write a refund.
TEST(VoidInvoiceTest, SettlesWhatWasPaid) {
  const struct {
    std::string name;
    Values changes;
    std::optional<std::string> receipt;  // the receipt's AMOUNT, when there is one
    // The settlement comes ahead of the marking calls in each case, so kMarkLines is always the
    // tail.
    std::vector<std::string> log;
    std::string mode;
    // In the refund cases this is the new refund, 90, with an empty type, even where receipt 41
    // exists.
    std::int64_t receipt_id;
    std::string receipt_type, amount;
  } cases[] = {
      {"paid by one receipt",
       {{"BALANCE", "0.00"}, {"INT_PAID", "3.00"}},
       "100.00",
       then({"Receipt 7", "Change REGISTER 41 RECE_TYPE=V void_invoice_receipt"}, kMarkLines),
       "void_receipt",
       kReceipt,
       "Q",
       "103.00"},
      {"part paid with receipt numbers",
       {{"BALANCE", "40.00"}, {"RECEIPT_NO", "000123"}},
       "50.00",
       then({"Receipt 7"}, kMarkLines),
       "retained_receipts",
       kReceipt,
       "Q",
       "60.00"},
      {"part paid without receipt numbers",
       {{"BALANCE", "40.00"}, {"INT_PAID", "5.00"}},
       "50.00",
       then({"Receipt 7",
             "Refund 7 AMOUNT=-65.00,COMPANY_ID=01,CUST_ID=(415)555-0101,CUST_NAME=ACME,"
             "LAST_DATE=2024-03-02,LAST_TIME=09:05,OTHER_AMN=-65.00,RECE_DATE=2024-03-01,"
             "RECE_DESC=* REFUND INV. # 00042,REMAINDER=0.00 6000 500"},
            kMarkLines),
       "refund_receipt",
       90,
       "",
       "65.00"},
      {"overpaid balance without a receipt",
       {{"BALANCE", "-10.00"}},
       std::nullopt,
       then({"Receipt 7",
             "Refund 7 AMOUNT=-110.00,COMPANY_ID=01,CUST_ID=(415)555-0101,CUST_NAME=ACME,"
             "LAST_DATE=2024-03-02,LAST_TIME=09:05,OTHER_AMN=-110.00,RECE_DATE=2024-03-01,"
             "RECE_DESC=* REFUND INV. # 00042,REMAINDER=0.00 11000 0"},
            kMarkLines),
       "refund_receipt",
       90,
       "",
       "110.00"},
  };
  for (const auto& c : cases) {
    // A fresh writer for each case, since a void changes rows and adds to the log.
    recordingWriter writer = invoiceRows();
    if (c.receipt) addReceipt(writer, *c.receipt);
    invoiceReversal reversal;
    ASSERT_TRUE(VoidInvoice(Context::Background(), writer, order(c.changes), kPolicy, reversal))
        << c.name;
    EXPECT_THAT(writer.log, ElementsAreArray(c.log)) << c.name;
    EXPECT_EQ(reversal.Mode, c.mode) << c.name;
    EXPECT_EQ(reversal.ReceiptID, c.receipt_id) << c.name;
    EXPECT_EQ(reversal.ReceiptType, c.receipt_type) << c.name;
    EXPECT_EQ(reversal.Amount, c.amount) << c.name;
  }
}

// The reversal is an output argument rather than a return value, so what was gathered before the
// failure is still there for the caller. The stock error arrives with its message unaltered.
TEST(VoidInvoiceTest, FailureKeepsTheReversalSoFar) {
  recordingWriter writer = invoiceRows();
  writer.fail_stock = true;
  invoiceReversal reversal;
  const Status voided = VoidInvoice(Context::Background(), writer, order({}), kPolicy, reversal);
  ASSERT_FALSE(voided);
  EXPECT_EQ(voided.error().message(), "stock failed");
  // Two services, because the deleted line is recorded too.
  EXPECT_EQ(reversal.Services.size(), 2u);
  EXPECT_EQ(reversal.Technicians.size(), 1u);
}

// Restoring decides whether the payment counts again. With a voided receipt, restoring gives it
// back its type Q and leaves the balance at 0.00, while not restoring makes the order owe 100.00.
// With a refund, restoring voids the refund; keeping it brings back 100.00 of balance and adds the
// 5.00 of paid interest to the 5.00 still open, giving INTEREST=10.00 and INT_PAID=0.00.
TEST(ReinstateInvoiceTest, UndoesTheVoid) {
  const Values paid = {{"BALANCE", "0.00"}, {"INTEREST", "5.00"}, {"VOIDED", "true"}};
  const std::vector<std::string> unmark = {
      "Change OR_LINES 11 LINETYPE= reinstate_invoice_detail",
      "Change TE_LINES 21 TE_TYPE= reinstate_invoice_detail",
  };
  const struct {
    std::string name;
    std::string mode;
    bool restore;
    std::vector<std::string> log;
  } cases[] = {
      {"voided receipt stays voided", "void_receipt", false,
       then(then({"ReceiptByID 41"}, unmark),
            {"Change ORDERS 7 BALANCE=100.00,INTEREST=5.00,INT_PAID=0.00,VOIDED=false "
             "reinstate_invoice",
             "Stock 7 consume"})},
      {"voided receipt restored", "void_receipt", true,
       then(then({"ReceiptByID 41", "Change REGISTER 41 RECE_TYPE=Q reinstate_invoice_receipt"},
                 unmark),
            {"Change ORDERS 7 BALANCE=0.00,INTEREST=5.00,INT_PAID=0.00,VOIDED=false "
             "reinstate_invoice",
             "Stock 7 consume"})},
      {"refund voided", "refund_receipt", true,
       then(then({"ReceiptByID 90", "Change REGISTER 90 RECE_TYPE=V reinstate_invoice_refund"},
                 unmark),
            {"Change ORDERS 7 BALANCE=0.00,INTEREST=5.00,INT_PAID=5.00,VOIDED=false "
             "reinstate_invoice",
             "Stock 7 consume"})},
      {"refund kept owes again the invoice and the interest it paid", "refund_receipt", false,
       then(then({"ReceiptByID 90"}, unmark),
            {"Change ORDERS 7 BALANCE=100.00,INTEREST=10.00,INT_PAID=0.00,VOIDED=false "
             "reinstate_invoice",
             "Stock 7 consume"})},
      {"receipts retained", "retained_receipts", false,
       then(unmark, {"Change ORDERS 7 BALANCE=0.00,INTEREST=5.00,INT_PAID=0.00,VOIDED=false "
                     "reinstate_invoice",
                     "Stock 7 consume"})},
  };
  for (const auto& c : cases) {
    recordingWriter writer = invoiceRows();
    // The receipt starts out as V, the state a void leaves it in.
    addReceipt(writer, "100.00", "V");
    const bool refunded = c.mode == "refund_receipt";
    if (refunded) {
      // The refund covers 100.00 of principal and 5.00 of interest, hence -105.00.
      writer.rows["REGISTER"][90] = {.ID = 90, .Values = {{"AMOUNT", "-105.00"}, {"RECE_TYPE", ""}}};
    }
    const invoiceReversal reversal{
        .Balance = "0.00",
        .InterestPaid = "5.00",
        .Services = {{.ID = 11}, {.ID = 12, .Marker = "X", .Deleted = true}},
        .Technicians = {{.ID = 21}},
        .Mode = c.mode,
        .ReceiptID = refunded ? 90 : kReceipt,
        .ReceiptType = "Q"};
    Values stored = paid;
    // Only the refund cases have interest paid on the order; in the others order() supplies 0.00.
    if (refunded) stored["INT_PAID"] = "5.00";
    const Result<std::string> operation =
        ReinstateInvoice(Context::Background(), writer, order(stored), c.restore, "op-9", reversal);
    // The error is read only when the assertion fails, so a successful result is never asked for
    // one.
    ASSERT_TRUE(operation) << c.name << ": " << operation.error().message();
    // On success the function returns the operation name it was given.
    EXPECT_EQ(*operation, "op-9");
    EXPECT_THAT(writer.log, ElementsAreArray(c.log)) << c.name;
  }
}

// A receipt that was deleted, or is no longer of type V, cannot be restored. The log holds only
// the read, which shows that the conflict is found before any write and leaves nothing half done.
TEST(ReinstateInvoiceTest, ReceiptChangedSinceTheVoid) {
  const struct {
    std::string name;
    std::string type;
    bool deleted;
  } cases[] = {{"deleted", "V", true}, {"re-typed", "Q", false}};
  for (const auto& c : cases) {
    recordingWriter writer = invoiceRows();
    addReceipt(writer, "100.00", c.type);
    writer.rows["REGISTER"][kReceipt].Deleted = c.deleted;
    const invoiceReversal reversal{.Mode = "void_receipt", .ReceiptID = kReceipt};
    const Result<std::string> operation =
        ReinstateInvoice(Context::Background(), writer, order({}), true, "op-9", reversal);
    ASSERT_FALSE(operation) << c.name;
    EXPECT_TRUE(operation.error().Is(ErrConflict)) << c.name;
    EXPECT_THAT(writer.log, ElementsAre("ReceiptByID 41")) << c.name;
  }
}

// Rebuilds a reversal for an invoice whose void was not recorded as one, using reads alone.
TEST(ImportedInvoiceReversalTest, ReadsTheVoidFromTheDataAndWritesNothing) {
  recordingWriter writer = invoiceRows();
  addReceipt(writer, "100.00", "V");
  writer.rows["OR_LINES"][11].Values["LINETYPE"] = "V";
  const Result<invoiceReversal> reversal =
      ImportedInvoiceReversal(Context::Background(), writer, order({{"BALANCE", "0.00"}}));
  ASSERT_TRUE(reversal);
  EXPECT_THAT(writer.log, ElementsAre("Receipt 7", "Children OR_LINES services",
                                      "Children TE_LINES technicians"));
  EXPECT_EQ(*reversal, (invoiceReversal{.Balance = "0.00",
                                        .Interest = "0.00",
                                        .InterestPaid = "0.00",
                                        .Services = {{.ID = 11, .Marker = "V"},
                                                     {.ID = 12, .Marker = "X", .Deleted = true}},
                                        .Technicians = {{.ID = 21}},
                                        .Mode = "void_receipt",
                                        .ReceiptID = kReceipt,
                                        .ReceiptType = "Q"}));
}

// An absent reversal and an empty list are both written as null, not left out.
TEST(InvoiceEventDetailsTest, JSON) {
  const invoiceEventDetails empty{.Voided = true};
  EXPECT_EQ(tessaly::json::ToText(empty).value(),
            R"({"Voided":true,"Reversal":null,"ReinstatesOperation":"","RestorePayment":false})");
  const invoiceEventDetails full{.Reversal = invoiceReversal{.Services = {{.ID = 3}}},
                                 .ReinstatesOperation = "op-1",
                                 .RestorePayment = true};
  EXPECT_EQ(tessaly::json::ToText(full).value(),
            R"({"Voided":false,"Reversal":{"Balance":"","Interest":"","InterestPaid":"",)"
            R"("Services":[{"ID":3,"Marker":"","Deleted":false}],"Technicians":null,"Mode":"",)"
            R"("ReceiptID":0,"ReceiptType":"","Amount":""},"ReinstatesOperation":"op-1",)"
            R"("RestorePayment":true})");
  // Member names match in any letter case, and members left out of the text take their defaults,
  // so this short text equals the full value above.
  const auto read = tessaly::json::FromText<invoiceEventDetails>(
      R"({"voided":false,"reversal":{"services":[{"id":3}]},"REINSTATESOPERATION":"op-1",)"
      R"("restorePayment":true})");
  EXPECT_EQ(read.value(), full);
}

}  // namespace
}  // namespace quillstone::store
