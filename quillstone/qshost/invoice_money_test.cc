// The money of a job over loopback HTTP through the product host, on a
// copy of the legacy workspace, as a bookkeeper meets it on the closing
// form and with the invoice commands: what posting stores as the net, the
// replacement of a posted invoice, and what a reinstated invoice owes.
// Every stored figure is read back and summed.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "quillstone/qshost/clerk_test_util.h"
#include "quillstone/qshost/host_test_util.h"
#include "quillstone/qshost/money_test_util.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace quillstone::qshost {
namespace {

using nlohmann::json;
using testing::Clerk;
using testing::LiveHost;
namespace value = tessaly::value;
using testing::answerEntry;
using testing::cents;
using testing::childrenOf;
using testing::expectPostedSums;
using testing::linePrices;
using testing::order;
using testing::Row;
using testing::rowsWhere;
using testing::saveJob;

// Job 10328, unposted: seven lines, the second SPOT REMOVER - 32 OZ, a
// stocked item, and one technician.
constexpr std::int64_t kJob10328 = 351;
// Job 10004, invoice 30004: posted, unpaid, with interest, BEST_TIME ":".
constexpr std::int64_t kJob10004 = 3;
// Job 10505, invoice 30480: posted, 50.00 of it paid by its receipt.
constexpr std::int64_t kJob10505 = 547;
// Job 10205, invoice 30191: posted, 2,253.10 owed and 405.56 interest.
constexpr std::int64_t kJob10205 = 219;

std::string onHand(LiveHost& live, const std::string& item) {
  for (const auto& [_, row] :
       rowsWhere(live, "CATALOG", "ITEM_NAME", value::NewText(item).value())) {
    return row.at("ON_HAND");
  }
  return "(none)";
}

// Job 10328 opened on the closing form, its stocked line at `quantity`
// when given, and saved: posted.
void postJob(Clerk& clerk, const std::string& quantity) {
  const std::string d = clerk.Edit("ORDERS", json::array({std::to_string(kJob10328)}),
                                   "order_closing");
  ASSERT_NO_FATAL_FAILURE(answerEntry(clerk, d, {"yes"}));
  if (!quantity.empty()) {
    ASSERT_TRUE(clerk.Type(d, "QUANTITY2", quantity).starts_with("200 ")) << clerk.last.dump();
    ASSERT_NO_FATAL_FAILURE(answerEntry(clerk, d, {"yes"}));
  }
  ASSERT_EQ(saveJob(clerk, d, "post-10328"), "done");
}

// Posting on the closing form stores as BASE_PRICE the net its taxes were
// computed on, with a stocked line changed in the same save or without.
TEST(InvoiceMoney, PostingStoresTheNetItsTaxesWereComputedOn) {
  for (const std::string quantity : {"", "2.00"}) {
    SCOPED_TRACE(quantity.empty() ? "lines as stored" : "a stocked line changed");
    LiveHost live(false);
    Clerk mary(live, "MARY", "kitten7");
    ASSERT_NO_FATAL_FAILURE(postJob(mary, quantity));
    expectPostedSums(live, kJob10328);
    EXPECT_EQ(cents(order(live, kJob10328).at("BALANCE")),
              cents(order(live, kJob10328).at("WORK_TOTAL")));
    std::size_t lines = 0;
    (void)linePrices(live, kJob10328, &lines);
    EXPECT_EQ(lines, 7u);
  }
}

// The texts of the live notes of the list `owner`, in their order.
std::vector<std::string> notesOf(LiveHost& live, const std::string& owner) {
  std::map<std::int64_t, std::string> placed;
  for (const auto& [_, note] :
       rowsWhere(live, "NOTES001", "qs_note_owner", value::NewInteger(std::stoll(owner)))) {
    if (!note.contains("_deleted")) placed[std::stoll(note.at("qs_note_position"))] = note.at("NOTE");
  }
  std::vector<std::string> out;
  for (const auto& [_, text] : placed) out.push_back(text);
  return out;
}

// The customer's receipts: how many, and their amounts summed.
std::pair<std::size_t, std::int64_t> receiptsOf(LiveHost& live, const std::string& phone) {
  std::pair<std::size_t, std::int64_t> out;
  for (const auto& [_, row] : rowsWhere(live, "REGISTER", "CUST_ID", value::NewText(phone).value())) {
    if (row.contains("_deleted")) continue;
    ++out.first;
    out.second += cents(row.at("AMOUNT"));
  }
  return out;
}

// The operation and details of the order's last void, delete or replace
// in the invoice journal, and the order its row names as replacement.
std::tuple<std::string, json, std::int64_t> journalOf(LiveHost& live, std::int64_t id) {
  std::tuple<std::string, json, std::int64_t> out;
  const tessaly::Status read = live.Write([&](tessaly::store::Tx& tx) -> tessaly::Status {
    const tessaly::Context ctx = tessaly::Context::Background();
    TY_ASSIGN_OR_RETURN(auto rows, tx.Query(ctx, "qs.invoice.previous", {value::NewInteger(id)}));
    if (rows->Next()) {
      const std::vector<value::Value> row = rows->Values();
      std::get<0>(out) = row[0].String();
      std::get<1>(out) = json::parse(row[1].String());
    }
    TY_TRY(rows->Close());
    TY_ASSIGN_OR_RETURN(auto linked,
                        tx.Query(ctx, "qs.invoice.replacement", {value::NewText(std::get<0>(out)).value()}));
    if (linked->Next()) std::get<2>(out) = *linked->Values().front().Integer();
    return linked->Close();
  });
  EXPECT_TRUE(read) << read.error().message();
  return out;
}

// MARY replaces a posted invoice on the closing form: she modifies it,
// changes a line and saves. The stored invoice stays, voided, with its
// number, money, lines, technicians and notes; the draft is written as a
// new order of the same job, posted as an invoice of its own that owes its
// whole total, with copies of the lines, technicians and notes; the journal
// names it as the replacement; no receipt is written, and the one receipt
// that paid a part is voided with the invoice. The add-on sales proposed
// to the technician are what the net grew by.
TEST(InvoiceMoney, APostedInvoiceIsReplaced) {
  const struct Case {
    const char* name;
    std::int64_t job;
    bool post;         // posted first through the closing form, a note added
    std::string field, text;
    std::string mode;  // how the void settled what was paid
  } cases[] = {
      {"a stocked line and a note", kJob10328, true, "QUANTITY2", "2.00", "none"},
      {"unpaid, with interest and a blank best time", kJob10004, false, "QUANTITY2", "2.00",
       "none"},
      {"part paid by its receipt, with its notes", kJob10505, false, "QUANTITY1", "240.00",
       "void_receipt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveHost live(false);
    Clerk mary(live, "MARY", "kitten7");
    if (c.post) {
      ASSERT_NO_FATAL_FAILURE(postJob(mary, ""));
      ASSERT_TRUE(live.Write([&](tessaly::store::Tx& tx) -> tessaly::Status {
        TY_TRY(tx.Insert(tessaly::Context::Background(), "NOTES001",
                         {{"NOTE", value::NewText("CALL BEFORE ARRIVAL").value()},
                          {"NOTE_DATE", value::ParseDate("2026-12-30").value()},
                          {"WORK_ORDER", value::NewText("10328").value()},
                          {"qs_note_owner", value::NewInteger(kJob10328)},
                          {"qs_note_position", value::NewInteger(0)}}));
        return {};
      }));
    }
    const Row before = order(live, c.job);
    ASSERT_EQ(before.at("POSTED"), "true");
    const std::vector<Row> lines = childrenOf(live, "OR_LINES", c.job);
    const std::vector<Row> technicians = childrenOf(live, "TE_LINES", c.job);
    const std::vector<std::string> notes = notesOf(live, before.at("qs_note_owner"));
    const std::string stock = onHand(live, "SPOT REMOVER - 32 OZ");
    const auto receipts = receiptsOf(live, before.at("BILL_PHONE"));
    if (c.post) {
      EXPECT_EQ(notes, std::vector<std::string>{"CALL BEFORE ARRIVAL"});
    }

    const std::string d = mary.Edit("ORDERS", json::array({std::to_string(c.job)}), "order_closing");
    ASSERT_NO_FATAL_FAILURE(answerEntry(mary, d, {"modify", "continue"}));
    ASSERT_TRUE(mary.Type(d, c.field, c.text).starts_with("200 ")) << mary.last.dump();
    ASSERT_NO_FATAL_FAILURE(answerEntry(mary, d, {"yes"}));
    std::vector<json> dialogs;
    ASSERT_EQ(saveJob(mary, d, "replace-1", &dialogs), "done");

    // The stored invoice, voided as it stood.
    const Row voided = order(live, c.job);
    EXPECT_EQ(voided.at("VOIDED"), "true");
    for (const char* field : {"POSTED", "INVOICE_NO", "WORK_TOTAL", "BASE_PRICE", "BALANCE",
                              "INTEREST", "INT_PAID", "RECEIPT_NO", "qs_note_owner"}) {
      EXPECT_EQ(voided.at(field), before.at(field)) << field;
    }
    EXPECT_EQ(childrenOf(live, "OR_LINES", c.job).size(), lines.size());
    for (const Row& line : childrenOf(live, "OR_LINES", c.job)) EXPECT_EQ(line.at("LINETYPE"), "V");
    for (const Row& row : childrenOf(live, "TE_LINES", c.job)) EXPECT_EQ(row.at("TE_TYPE"), "V");
    EXPECT_EQ(notesOf(live, before.at("qs_note_owner")), notes);

    // The replacement: the only other order of the job.
    std::vector<std::int64_t> others;
    for (const auto& [id, row] :
         rowsWhere(live, "ORDERS", "WORK_ORDER", value::NewText(before.at("WORK_ORDER")).value())) {
      if (id != c.job && !row.contains("_deleted")) others.push_back(id);
    }
    ASSERT_EQ(others.size(), 1u);
    const std::int64_t id = others.front();
    const Row replacement = order(live, id);
    EXPECT_EQ(replacement.at("VOIDED"), "false");
    EXPECT_NE(replacement.at("INVOICE_NO"), before.at("INVOICE_NO"));
    EXPECT_FALSE(replacement.at("INVOICE_NO").empty());
    EXPECT_EQ(replacement.at("qs_note_owner"), std::to_string(id));
    EXPECT_EQ(cents(replacement.at("BALANCE")), cents(replacement.at("WORK_TOTAL")));
    expectPostedSums(live, id);
    EXPECT_NE(replacement.at("WORK_TOTAL"), before.at("WORK_TOTAL"));
    EXPECT_EQ(childrenOf(live, "OR_LINES", id).size(), lines.size());
    std::vector<std::string> names, stored_names;
    for (const Row& row : childrenOf(live, "TE_LINES", id)) names.push_back(row.at("TECH"));
    for (const Row& row : technicians) stored_names.push_back(row.at("TECH"));
    EXPECT_EQ(names, stored_names);
    EXPECT_EQ(notesOf(live, std::to_string(id)), notes);

    const auto [operation, details, replaced_by] = journalOf(live, c.job);
    EXPECT_NE(operation.find("replace-1"), std::string::npos) << operation;
    EXPECT_EQ(details["Voided"], true);
    EXPECT_EQ(details["Reversal"]["Mode"], c.mode);
    EXPECT_EQ(replaced_by, id);

    // A technician earning on add-on sales is offered the growth of the net.
    int offered = 0;
    for (const json& dialog : dialogs) {
      if (dialog["entity"] != "qs_technician_addon") continue;
      ++offered;
      EXPECT_EQ(cents(dialog["values"]["SALES"]),
                cents(replacement.at("BASE_PRICE")) - cents(before.at("BASE_PRICE")));
    }
    if (c.job == kJob10328) {
      EXPECT_EQ(offered, 1);
    }

    // The program serves the workspace without inventory: no stock moves.
    EXPECT_EQ(onHand(live, "SPOT REMOVER - 32 OZ"), stock);
    EXPECT_EQ(receiptsOf(live, before.at("BILL_PHONE")), receipts);
    if (!before.at("RECEIPT_NO").empty()) {
      for (const auto& [_, receipt] : rowsWhere(live, "REGISTER", "RECEIPT_NO",
                                                value::NewText(before.at("RECEIPT_NO")).value())) {
        EXPECT_EQ(receipt.at("RECE_TYPE"), "V");
      }
    }
  }
}

// Starts the invoice command `name` on the stored order `id` held idle,
// and answers its questions: `yes` for the confirmation, `payment` for
// the payment's reinstatement; the outcome.
std::string invoiceCommand(Clerk& clerk, std::int64_t id, const std::string& name,
                           const std::string& operation, const std::string& payment = "") {
  const std::string d = clerk.Open("ORDERS", json::array({std::to_string(id)}));
  const std::string said = clerk.Post("/api/commands/" + d, {{"name", name},
                                                            {"operation", operation},
                                                            {"fingerprint", ""},
                                                            {"revision", clerk.last["revision"]}});
  if (!said.starts_with("200 ")) return said;
  clerk.command = json::parse(said.substr(4));
  for (int i = 0; i < 4 && clerk.command["result"]["outcome"].is_null(); ++i) {
    const json question = clerk.command["entry"]["question"];
    if (!question.is_object()) return "no question: " + clerk.command.dump();
    const std::string answered =
        clerk.Answer(question["id"] == "qs.invoice.payment" ? payment : "yes");
    if (!answered.starts_with("200 ")) return answered;
  }
  const std::string outcome = clerk.command["result"].value("outcome", "");
  clerk.Close();
  (void)clerk.Post("/api/close/" + d, json::object());
  return outcome;
}

// Invoice 30191 paid whole by a receipt of 2,658.66, the interest of
// 405.56 first, is voided: the payment goes back as a refund. Reinstated
// with the payment, it owes nothing again; reinstated without, it owes
// again all the payment had paid, the interest included, and the refund
// stands.
TEST(InvoiceMoney, AReinstatedInvoiceOwesWhatItsRefundedPaymentHadPaid) {
  const struct Case {
    std::string payment;
    std::string balance, interest, paid, refund;
  } cases[] = {
      {"no", "2253.10", "405.56", "0.00", ""},
      {"yes", "0.00", "0.00", "405.56", "V"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("reinstate the payment: " + c.payment);
    LiveHost live(false);
    // What the receipt left on the invoice: no principal owed, the
    // interest paid.
    ASSERT_TRUE(live.Change("ORDERS", {value::NewInteger(kJob10205)},
                            {{"BALANCE", value::NewDecimal(0, 2).value()},
                             {"INTEREST", value::NewDecimal(0, 2).value()},
                             {"INT_PAID", value::NewDecimal(40556, 2).value()}}));
    const std::string phone = order(live, kJob10205).at("BILL_PHONE");
    const auto receipts = receiptsOf(live, phone);
    Clerk supervisor(live, "SUPERVISOR", "master");
    ASSERT_EQ(invoiceCommand(supervisor, kJob10205, "qs.invoice.void", "void-1"), "done");
    EXPECT_EQ(order(live, kJob10205).at("VOIDED"), "true");
    EXPECT_EQ(receiptsOf(live, phone),
              std::make_pair(receipts.first + 1, receipts.second - 265866));
    std::string refund_type = "(none)";
    for (const auto& [_, row] : rowsWhere(live, "REGISTER", "CUST_ID", value::NewText(phone).value())) {
      if (row.at("AMOUNT") == "-2658.66") refund_type = row.at("RECE_TYPE");
    }
    EXPECT_EQ(refund_type, "");

    ASSERT_EQ(invoiceCommand(supervisor, kJob10205, "qs.invoice.reinstate", "reinstate-1",
                             c.payment),
              "done");
    const Row reinstated = order(live, kJob10205);
    EXPECT_EQ(reinstated.at("VOIDED"), "false");
    EXPECT_EQ(reinstated.at("BALANCE"), c.balance);
    EXPECT_EQ(reinstated.at("INTEREST"), c.interest);
    EXPECT_EQ(reinstated.at("INT_PAID"), c.paid);
    // Owed and paid add up to the invoice and its interest either way.
    EXPECT_EQ(cents(reinstated.at("BALANCE")) + cents(reinstated.at("INTEREST")) +
                  cents(reinstated.at("INT_PAID")) +
                  (c.payment == "yes" ? 225310 : 0),
              225310 + 40556);
    for (const auto& [_, row] : rowsWhere(live, "REGISTER", "CUST_ID", value::NewText(phone).value())) {
      if (row.at("AMOUNT") == "-2658.66") {
        EXPECT_EQ(row.at("RECE_TYPE"), c.refund);
      }
    }
  }
}

}  // namespace
}  // namespace quillstone::qshost
