#include "quillstone/tessalyqs/posting/invoice_replacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/posting/invoice_test_util.h"
#include "quillstone/tessalyqs/posting/payment_mode.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/engine/engine.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
using tessaly::Context;
using tessaly::record::Draft;

class InvoiceReplacementTest : public InvoiceSaveTest {
 public:
  // The job of 107.00 posted with a quick receipt of `paid` cents.
  std::int64_t posted(std::int64_t paid) {
    Draft draft = newJob(paid);
    ScriptedUnit u = saving("post-" + std::to_string(++saves_));
    auto order = save(u, draft);
    EXPECT_TRUE(order) << order.error().message();
    return order ? *order : 0;
  }
  // The stored order as entry opens it, with its service lines.
  Draft opened(std::int64_t order) {
    auto draft = openedOrder(*tx_, order);
    EXPECT_TRUE(draft) << draft.error().message();
    return draft.value_or(Draft{});
  }
  // Answers every review question with its confirm button.
  tessaly::Status review(Draft& draft, const tessaly::app::Session& in) {
    std::optional<tessaly::work::Answer> answer;
    for (int asked = 0; asked < 4; ++asked) {
      auto next =
          reviewReplacement(Context::Background(), *tx_, draft, answer ? &*answer : nullptr, in);
      if (!next) return std::unexpected(next.error());
      if (!*next) return {};
      answer = tessaly::work::Answer{.DecisionID = (*next)->ID,
                                     .Button = (*next)->Buttons.front().ID,
                                     .Facts = (*next)->Facts};
    }
    return std::unexpected(tessaly::Error::New("the review does not end"));
  }
  // The save of a replacement as the framework runs it: before the write,
  // the retirement, the new order and its lines written from the stored
  // ones with the draft's laid over, then after the write.
  tessaly::Result<std::int64_t> replace(ScriptedUnit& u, Draft& draft) {
    const Context ctx = Context::Background();
    TY_ASSIGN_OR_RETURN(const std::optional<tessaly::app::Replacement> replacement,
                        hooks_->BeforeWrite(ctx, u, draft));
    if (!replacement) return std::unexpected(tessaly::Error::New("no replacement"));
    TY_TRY(replacement->Retire(ctx, u));
    TY_ASSIGN_OR_RETURN(const tessaly::record::ID written, writeOrderDraft(*tx_, draft, true));
    const std::int64_t id = *written.front().Integer();
    TY_TRY(exec("qs.order.customers.link", {integer(id), integer(site_), integer(billing_)}));
    TY_TRY(hooks_->AfterWrite(ctx, u, draft, written));
    return id;
  }
  tessaly::app::Session on(std::string_view day) const {
    tessaly::app::Session out = session();
    out.BusinessDate = date(day);
    return out;
  }

  int saves_ = 0;
};

// The review by what the invoice shows: always the modify question, the
// payment question when money was applied, the future question for a
// user who tests dates; each accepted answer kept, the end setting the
// replacement up, a declined one forgetting them all.
TEST_F(InvoiceReplacementTest, ReviewQuestions) {
  const std::int64_t order = posted(5000);
  const std::string number = field("ORDERS", order, "INVOICE_NO");
  Draft draft = opened(order);
  auto first = reviewReplacement(Context::Background(), *tx_, draft, nullptr, session());
  ASSERT_TRUE(first && *first) << failure(first);
  EXPECT_EQ((*first)->ID, "invoice_modify");
  EXPECT_EQ((*first)->Title, "Modify this invoiced record?");
  EXPECT_EQ((*first)->Question, "Invoice " + number +
                                    " will be retained as voided and a replacement created "
                                    "only when you Save.");
  EXPECT_EQ((*first)->Buttons, (std::vector<tessaly::work::Button>{
                                   {"modify", "Yes \u2014 modify invoice"}, {"review", "Cancel"}}));
  EXPECT_EQ((*first)->Default, "review");

  // An answer to another question puts the first question again.
  tessaly::work::Answer other{
      .DecisionID = "apply_payment", .Button = "apply", .Facts = (*first)->Facts};
  auto again = reviewReplacement(Context::Background(), *tx_, draft, &other, session());
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->ID, "invoice_modify");

  tessaly::work::Answer modify{
      .DecisionID = "invoice_modify", .Button = "modify", .Facts = (*first)->Facts};
  auto payment = reviewReplacement(Context::Background(), *tx_, draft, &modify, session());
  ASSERT_TRUE(payment && *payment);
  EXPECT_EQ((*payment)->ID, "invoice_modify_payment");
  EXPECT_EQ((*payment)->Question,
            "50.00 was previously applied to this invoice. You may need to enter the payments "
            "again.");
  EXPECT_EQ(workingText(draft, "invoice_modify"), (*first)->Facts);

  tessaly::work::Answer declined{
      .DecisionID = "invoice_modify_payment", .Button = "review", .Facts = (*payment)->Facts};
  EXPECT_EQ(failure(reviewReplacement(Context::Background(), *tx_, draft, &declined, session())),
            "work: cancelled");
  EXPECT_EQ(workingText(draft, "invoice_modify"), "");
  EXPECT_EQ(workingText(draft, kInvoiceReplacementReviewedMemory), "");

  ASSERT_TRUE(review(draft, session()));
  EXPECT_EQ(workingText(draft, kInvoiceReplacementReviewedMemory), (*first)->Facts);
  EXPECT_EQ(canonicalText(draft.Values, "BALANCE"), "107.00");
  EXPECT_EQ(canonicalText(draft.Values, "WORK_DATE"), "2026-12-28");

  // A future work date is asked about only when the user's profile tests
  // dates, and moves to today.
  update("ORDERS", order, {{"WORK_DATE", date("2027-01-06")}});
  for (const bool tests : {false, true}) {
    SCOPED_TRACE(tests ? "testing dates" : "not testing dates");
    mary({{"TEST_DATE", boolean(tests)}});
    Draft future = opened(order);
    std::vector<std::string> asked;
    std::optional<tessaly::work::Answer> answer;
    while (true) {
      auto next = reviewReplacement(Context::Background(), *tx_, future,
                                    answer ? &*answer : nullptr, session());
      ASSERT_TRUE(next) << next.error().message();
      if (!*next) break;
      asked.push_back((*next)->ID);
      answer = tessaly::work::Answer{.DecisionID = (*next)->ID,
                                     .Button = (*next)->Buttons.front().ID,
                                     .Facts = (*next)->Facts};
    }
    EXPECT_EQ(asked.size(), tests ? 3u : 2u);
    EXPECT_EQ(canonicalText(future.Values, "WORK_DATE"), tests ? "2026-12-28" : "2027-01-06");
    if (tests) {
      EXPECT_EQ(asked.back(), "invoice_modify_future");
      EXPECT_EQ(canonicalText(future.Values, "WORK_DAY"), "MON");
    }
  }
}

// An invoice that owes nothing opens straight into the review, which
// asks only to modify when nothing was applied.
TEST_F(InvoiceReplacementTest, OpeningAnInvoiceThatOwesNothing) {
  const std::int64_t order = posted(0);
  update("ORDERS", order, {{"BALANCE", money(0)}, {"WORK_TOTAL", money(0)}});
  Draft draft = opened(order);
  auto opened_question = openInvoice(Context::Background(), *tx_, draft, session(), {});
  ASSERT_TRUE(opened_question && *opened_question) << failure(opened_question);
  EXPECT_EQ((*opened_question)->ID, "invoice_modify");
  tessaly::entry::Eval eval;
  eval.Resume = tessaly::entry::ResumeInput{
      .Answer = tessaly::work::Answer{
          .DecisionID = "invoice_modify", .Button = "modify", .Facts = (*opened_question)->Facts}};
  auto done = openInvoice(Context::Background(), *tx_, draft, session(), eval);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_FALSE(*done);
  EXPECT_FALSE(workingText(draft, kInvoiceReplacementReviewedMemory).empty());
}

// What the facts stand in for: another user's change of the order or of
// its stored lines since the draft was opened; a line added in the draft
// disturbs nothing.
TEST_F(InvoiceReplacementTest, StoredChangesConflict) {
  const std::int64_t order = posted(0);
  commit();
  Draft draft = opened(order);
  draft.Lines->at("order_services")
      ->push_back({.Values = tessaly::record::ValueMap{{"I_NAME", text("EXTRA")}}});
  auto facts = replacementFacts(Context::Background(), *tx_, draft, session());
  ASSERT_TRUE(facts) << facts.error().message();
  EXPECT_FALSE(facts->Future);

  const std::int64_t line = *draft.Lines->at("order_services")->front().Base->ID->front().Integer();
  softDelete("OR_LINES", line);
  EXPECT_EQ(failure(replacementFacts(Context::Background(), *tx_, draft, session())),
            "the record changed; reload it before saving");
  rollback();
  update("ORDERS", order, {{"BILL_TO", text("ACME TWO")}});
  EXPECT_EQ(failure(replacementFacts(Context::Background(), *tx_, draft, session())),
            "the record changed; reload it before saving");
  rollback();
  mary({{"MODI_INV", boolean(false)}});
  EXPECT_EQ(failure(replacementFacts(Context::Background(), *tx_, draft, session())),
            "invalid record");
}

// A reviewed replacement saved: the stored invoice voided and kept with
// its number, its "replace" row naming the new order, which is posted
// as an invoice of its own; saved a day after its review it is refused.
TEST_F(InvoiceReplacementTest, SaveReplaces) {
  const std::int64_t order = posted(10700);
  const std::string number = field("ORDERS", order, "INVOICE_NO");
  commit();

  Draft late = opened(order);
  ASSERT_TRUE(review(late, on("2026-12-27")));
  markInvoiced(late, 0);
  ScriptedUnit next_day = saving("replace-late");
  EXPECT_EQ(failure(replace(next_day, late)), "the record changed; reload it before saving");
  rollback();

  Draft draft = opened(order);
  ASSERT_TRUE(review(draft, session()));
  markInvoiced(draft, 0);
  (*draft.Lines->at("order_services")->front().Values)["PRICE"] = money(9000);
  ScriptedUnit u = saving("replace-1");
  auto replacement = replace(u, draft);
  ASSERT_TRUE(replacement) << replacement.error().message();

  EXPECT_EQ(field("ORDERS", order, "VOIDED"), "true");
  EXPECT_EQ(field("ORDERS", order, "INVOICE_NO"), number);
  EXPECT_EQ(field("ORDERS", *replacement, "POSTED"), "true");
  EXPECT_NE(field("ORDERS", *replacement, "INVOICE_NO"), number);
  EXPECT_EQ(field("ORDERS", *replacement, "BALANCE"), "107.00");
  auto row = tessaly::json::Parse(entry("invoice_events", operationText(u.op)));
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["Action"], "replace");
  EXPECT_EQ((*row)["Order"], order);
  EXPECT_EQ((*row)["Replacement"], *replacement);
  EXPECT_EQ((*row)["Details"]["Reversal"]["Mode"], "void_receipt");
  auto previous = query("qs.invoice.previous", {integer(order)});
  ASSERT_TRUE(previous && previous->size() == 1);
  EXPECT_EQ(previous->front()[0].String(), operationText(u.op));
  const std::vector<std::string> actions = u.actions();
  EXPECT_NE(std::ranges::find(actions, "create_invoice_replacement"), actions.end());
  EXPECT_EQ(actions.back(), "post_invoice");
  EXPECT_FALSE(draft.Lines->at("order_services")->front().Base);

  // The link is made once.
  EXPECT_EQ(
      failure(linkInvoiceReplacement(Context::Background(), u, late, {integer(*replacement)})),
      "the record changed; reload it before saving");
}

// A reader that holds every search to a budget of `most` rows examined.
class BudgetReader : public CountingReader {
 public:
  BudgetReader(tessaly::store::Reader& reader, std::int64_t most)
      : CountingReader(reader), most_(most) {}
  tessaly::Result<tessaly::store::Page> Select(const Context& ctx,
                                               const tessaly::store::Select& select) override {
    tessaly::store::Select held = select;
    held.MaxExamined = most_;
    return CountingReader::Select(ctx, held);
  }

 private:
  std::int64_t most_;
};

// The first posting of a replaced job is found by reading that job's own
// rows, however many orders the file holds: on a shop's file a walk of
// every order ran out of the search budget and refused the replacement.
TEST_F(InvoiceReplacementTest, FirstPostingIsSoughtByTheJobNumber) {
  const std::int64_t order = posted(10700);
  posted(0);
  posted(0);
  commit();
  Draft draft = opened(order);
  ASSERT_TRUE(review(draft, session()));
  markInvoiced(draft, 0);
  (*draft.Lines->at("order_services")->front().Values)["PRICE"] = money(9000);
  ScriptedUnit u = saving("replace-1");
  auto replacement = replace(u, draft);
  ASSERT_TRUE(replacement) << replacement.error().message();

  // The job's two rows, and no more, fit the budget.
  BudgetReader held(*tx_, 2);
  auto net = firstPostedNet(Context::Background(), held, get("ORDERS", *replacement));
  ASSERT_TRUE(net) << net.error().message();
  EXPECT_EQ(*net, field("ORDERS", order, "BASE_PRICE"));
}

}  // namespace
}  // namespace quillstone::tessalyqs
