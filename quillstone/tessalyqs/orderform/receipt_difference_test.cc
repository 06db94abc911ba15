/*
 * Drives prepareReceiptDifference through whole conversations: a draft is built with an amount, a
 * cash payment and named technician rows, then visited and answered step by step, and its rows are
 * read back. One draft carries the review state from call to call, so the order of calls within a
 * test matters. Each answer quotes the facts of the question it replies to. The name lookup stays
 * empty except in the last test, where it records what it is asked.
 */
#include "quillstone/tessalyqs/orderform/receipt_difference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/tessalyqs/orders/order_test_util.h"
#include "quillstone/tessalyqs/orders/working_json.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
namespace value = tessaly::value;
namespace work = tessaly::work;
using tessaly::entry::Eval;
using tessaly::record::Draft;
using tessaly::record::Line;

// The button question and the name dialog after it share this ID; an answer to the dialog is told
// apart by also setting Dialog.
constexpr std::string_view kDebitID = "qs.order.receipt.difference.debit_technician";

class ReceiptDifferenceTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto fields = NewOrderReceiptFields();
    ASSERT_TRUE(fields) << fields.error().message();
    fields_ = *fields;
  }
  // A draft taking `amount` cents in cash `cash` with technicians `names`.
  static Draft order(std::int64_t amount, std::int64_t cash, std::vector<std::string> names) {
    Draft draft = orderDraft("ORDERS", tessaly::record::ValueMap{});
    // The other ways of paying are zeroed so that cash alone sets the difference. OVER_SHORT
    // starts at zero too, so another figure there was worked out on arrival.
    for (std::string_view field : {"CHECK_AMN", "CRED_AMN", "OTHER_AMN", "OVER_SHORT"}) {
      (*draft.Values)["QS_RECE_" + std::string(field)] = money(0);
    }
    (*draft.Values)["QS_RECE_AMOUNT"] = money(amount);
    (*draft.Values)["QS_RECE_CASH_AMN"] = money(cash);
    std::vector<Line> rows;
    for (const std::string& name : names) {
      rows.push_back({.Values = tessaly::record::ValueMap{{"TECH", text(name)},
                                                         {"TIME", text("1:00")},
                                                         {"LABOR", money(2000)}}});
    }
    draft.Lines = tessaly::record::LineMap{{"order_technicians", std::move(rows)}};
    return draft;
  }
  // No projection is passed: the tests read the draft's own rows, not a window's GETs.
  tessaly::Result<tessaly::entry::Result> arrive(Draft& draft, bool back = false) {
    return prepareReceiptDifference(
        fields_, draft,
        {.Field = "QS_RECE_OVER_SHORT",
         .Direction = back ? tessaly::entry::Direction::Reverse : tessaly::entry::Direction::Forward},
        {}, known_);
  }
  tessaly::Result<tessaly::entry::Result> answer(Draft& draft, work::Answer given) {
    return prepareReceiptDifference(
        fields_, draft,
        {.Field = "QS_RECE_OVER_SHORT",
         .Direction = tessaly::entry::Direction::Forward,
         .Resume = tessaly::entry::ResumeInput{.Answer = std::move(given)}},
        {}, known_);
  }
  // Asks, chooses the debit and names `name` in the dialog; the answer to
  // the name.
  tessaly::Result<tessaly::entry::Result> nameDebit(Draft& draft, std::string_view name) {
    // Two answers are given on one set of facts: the debit button, then the name. A missing
    // question or dialog becomes an error, so the caller sees which step broke and nothing empty
    // is dereferenced.
    TY_ASSIGN_OR_RETURN(const tessaly::entry::Result asked, arrive(draft));
    if (!asked.Decision) return std::unexpected(tessaly::Error::New("no question"));
    const std::string facts = asked.Decision->Facts;
    TY_ASSIGN_OR_RETURN(const tessaly::entry::Result dialog,
                        answer(draft, {.DecisionID = std::string(kDebitID), .Button = "debit",
                                       .Facts = facts}));
    if (!dialog.Decision || !dialog.Decision->Dialog ||
        dialog.Decision->Dialog->Name != "qs_receipt_debit") {
      return std::unexpected(tessaly::Error::New("no name dialog"));
    }
    return answer(draft, {.Dialog = "qs_receipt_debit",
                          .DecisionID = std::string(kDebitID),
                          .Values = {{"TECH", text(name)}},
                          .Facts = facts});
  }
  // Debits the over/short to `name`.
  void debit(Draft& draft, std::string_view name) {
    // ASSERT needs a function returning void, and it leaves only this helper: the calling test
    // goes on after a failure here.
    auto named = nameDebit(draft, name);
    ASSERT_TRUE(named) << named.error().message();
    EXPECT_TRUE(named->Accept);
  }
  static std::string row(const Draft& draft, std::size_t at, std::string_view field) {
    const auto& rows = *draft.Lines->at("order_technicians");
    // Tells a row that was never added from one that is there but blank. An absent field also
    // reads as "", so an emptied debit is checked by its LABOR of 0.00 as well.
    if (at >= rows.size()) return "(no row)";
    const auto found = rows[at].Values->find(std::string(field));
    return found == rows[at].Values->end() ? "" : found->second.String();
  }

  OrderReceiptFields fields_;
  technicianKnown known_;
};

TEST_F(ReceiptDifferenceTest, QuestionAndDebit) {
  Draft draft = order(5000, 4000, {"ANN"});
  // Moving back still stores 50.00 - 40.00 = 10.00, but neither asks nor adds a row.
  auto back = arrive(draft, true);
  ASSERT_TRUE(back && back->Accept);
  EXPECT_EQ(draft.Values->at("QS_RECE_OVER_SHORT").String(), "10.00");
  EXPECT_EQ(row(draft, 1, "TECH"), "(no row)");

  auto asked = arrive(draft);
  ASSERT_TRUE(asked && asked->Decision);
  EXPECT_EQ(asked->Decision->ID, kDebitID);
  // The facts read as the amount, the difference in cents and the named technician: 5000, 5000 -
  // 4000 = 1000, ANN.
  EXPECT_EQ(asked->Decision->Facts, "5000/1000/ANN");
  EXPECT_EQ(asked->Decision->Cancel, "keep");

  // A cancelled question keeps no debit and is not asked again.
  auto kept = answer(draft, {.DecisionID = std::string(kDebitID), .Cancelled = true,
                             .Facts = "5000/1000/ANN"});
  ASSERT_TRUE(kept && kept->Accept);
  EXPECT_EQ(row(draft, 1, "TECH"), "(no row)");
  // Nothing in the facts has changed, so the remembered refusal answers for this visit.
  auto again = arrive(draft);
  ASSERT_TRUE(again && again->Accept && !again->Decision);

  // Another amount asks again; the debit goes into the first free row.
  (*draft.Values)["QS_RECE_AMOUNT"] = money(5500);
  (*draft.Values)["QS_RECE_CASH_AMN"] = money(4500);
  // The difference is 10.00 as before, 5500 - 4500, yet the new amount makes it another question.
  // No lookup is set, so the name is taken unchecked.
  debit(draft, "bob");
  EXPECT_EQ(row(draft, 1, "TECH"), "BOB");
  EXPECT_EQ(row(draft, 1, "TIME"), "O/S");
  EXPECT_EQ(row(draft, 1, "LABOR"), "-10.00");
  EXPECT_EQ(row(draft, 1, "TECH_PRC"), "0.00");

  // An answer to the older question is refused.
  EXPECT_EQ(failure(answer(draft, {.DecisionID = std::string(kDebitID), .Button = "keep",
                                   .Facts = "5000/1000/ANN"})),
            "receipt debit answer does not match current review");

  // Paid in full: the remembered debit row is emptied.
  (*draft.Values)["QS_RECE_CASH_AMN"] = money(5500);
  // 5500 - 5500 leaves nothing to debit: the row is blanked without a question but stays in place.
  auto paid = arrive(draft);
  ASSERT_TRUE(paid && paid->Accept);
  EXPECT_EQ(row(draft, 1, "TECH"), "");
  EXPECT_EQ(row(draft, 1, "TIME"), "");
  EXPECT_EQ(row(draft, 1, "LABOR"), "0.00");
}

TEST_F(ReceiptDifferenceTest, RowsAndNames) {
  // Two named rows: the debit adds a third.
  Draft two = order(5000, 4000, {"ANN", "CAL"});
  debit(two, "dee");
  EXPECT_EQ(row(two, 2, "TECH"), "DEE");

  // A blank name after a change of amount clears the earlier debit.
  (*two.Values)["QS_RECE_CASH_AMN"] = money(3000);
  // The changed cash is what brings the question back; on unchanged facts the earlier answer would
  // stand and nameDebit would fail with "no question".
  debit(two, "  ");
  EXPECT_EQ(row(two, 2, "TECH"), "");
  EXPECT_EQ(row(two, 2, "LABOR"), "0.00");

  // Rows 2 to 9 all named: the rule says there is no room.
  Draft full = order(5000, 4000, {"A", "B", "C", "D", "E", "F", "G", "H", "I"});
  // Calls nameDebit and not debit(), which expects Accept: here the name is met with another
  // question.
  auto room = nameDebit(full, "ZED");
  ASSERT_TRUE(room && room->Decision) << (room ? "no question" : room.error().message());
  EXPECT_EQ(room->Decision->ID, "qs.order.receipt.difference.no_debit_room");
  auto done = answer(full, {.DecisionID = "qs.order.receipt.difference.no_debit_room",
                            .Button = "continue", .Facts = room->Decision->Facts});
  ASSERT_TRUE(done && done->Accept);
  EXPECT_EQ(row(full, 8, "TECH"), "I");
}

// Only a technician of Personnel is debited, as on every technician row:
// another name writes no row and the name dialog stays, the name as typed
// and the reason in it, until a technician of the file or Cancel.
TEST_F(ReceiptDifferenceTest, OnlyATechnicianOfTheFileIsDebited) {
  std::vector<std::string> looked_up;
  // The lambda refers to the local vector, so known_ may be called only while this test body runs.
  known_ = [&looked_up](std::string_view name) -> tessaly::Result<bool> {
    looked_up.emplace_back(name);
    return name == "BOB";
  };
  const auto named = [&](Draft& draft, std::string_view name, const std::string& facts) {
    return answer(draft, {.Dialog = "qs_receipt_debit",
                          .DecisionID = std::string(kDebitID),
                          .Values = {{"TECH", text(name)}},
                          .Facts = facts});
  };
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "then cancelled" : "then a technician");
    looked_up.clear();
    Draft draft = order(5000, 4000, {"ANN"});
    auto refused = nameDebit(draft, " 01 ");
    ASSERT_TRUE(refused) << refused.error().message();
    EXPECT_FALSE(refused->Accept);
    ASSERT_TRUE(refused->Decision && refused->Decision->Dialog);
    EXPECT_EQ(refused->Decision->ID, kDebitID);
    EXPECT_EQ(refused->Decision->Dialog->Name, "qs_receipt_debit");
    // One entry, " 01 ", in two forms: the dialog gets it back with its leading space, while the
    // message and the lookup use "01".
    EXPECT_EQ(refused->Decision->Dialog->Initial->at("TECH").String(), " 01");
    EXPECT_EQ(refused->Decision->Question,
              "01 is not a technician in Personnel. Enter the technician to debit. Cancel "
              "continues without a debit.");
    EXPECT_EQ(row(draft, 1, "TECH"), "(no row)");
    // These facts serve the next two answers as well, since a refusal writes no row and leaves the
    // question as it was.
    const std::string facts = refused->Decision->Facts;

    auto again = named(draft, "ZED", facts);
    ASSERT_TRUE(again && again->Decision && again->Decision->Dialog);
    EXPECT_EQ(row(draft, 1, "TECH"), "(no row)");
    if (cancel) {
      auto kept = answer(draft, {.Dialog = "qs_receipt_debit",
                                 .DecisionID = std::string(kDebitID),
                                 .Cancelled = true,
                                 .Facts = facts});
      ASSERT_TRUE(kept && kept->Accept);
      EXPECT_EQ(row(draft, 1, "TECH"), "(no row)");
      EXPECT_EQ(looked_up, (std::vector<std::string>{"01", "ZED"}));
      continue;
    }
    auto taken = named(draft, "bob", facts);
    ASSERT_TRUE(taken && taken->Accept);
    EXPECT_EQ(row(draft, 1, "TECH"), "BOB");
    EXPECT_EQ(row(draft, 1, "LABOR"), "-10.00");
    // "bob" has to reach the lookup as "BOB", because the lookup compares exactly.
    EXPECT_EQ(looked_up, (std::vector<std::string>{"01", "ZED", "BOB"}));
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
