/*
 * These tests ask for the item options of a single service line and feed back accepted, refused,
 * cancelled and stale answers. The fixture's draft is shared by every call in a test: an accepted
 * answer replaces it, which changes the facts and calls for a new question, while any other
 * outcome must leave its JSON identical. Answers are built from the question they reply to, so
 * they carry its ID and facts.
 */
#include "quillstone/tessalyqs/orderform/service_item_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/orderform/service_test_util.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/service_details.h"
#include "quillstone/tessalyqs/posting/posting_test_util.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/reference/stored_record.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)
using tessaly::Context;

const schema::Table& table(std::string_view name) { return legacyTable(name); }

// `units` counts the smallest place: decimal(125000, 4) is 12.5000 and decimal(15, 1) is 1.5.
value::Value decimal(std::int64_t units, int scale) {
  return value::NewDecimal(units, scale).value();
}

class ItemOptionsTest : public PostingTest {
 protected:
  void SetUp() override {
    openPosting();
    profile("PLAIN", "U.S.", 500, 1000);
    commit();
    window_ = NewServiceWindow(5, table("OR_LINES")).value();
    draft_.Entity = "ORDERS";
    // The line's numbers agree: 3.00 at the exact rate 1/3 is 1.00. The rate has no finite decimal
    // form, so the dialog has to round it, and the null PAY_COMM tests the opening factor.
    draft_.Lines = record::LineMap{
        {"order_services", std::vector<record::Line>{blankLine(
                               {{"I_NAME", text("RUG")},
                                {"QUANTITY", money(300)},
                                {"PRICE", money(100)},
                                {"PAY_COMM", value::Null(value::Decimal)}},
                               orders::Basis{.Rate = "1/3", .Seconds = "0", .Name = "RUG"})}}};
    // The options read the GET values back into the lines, so the draft must hold the window's
    // GETs before the first call. The assignment replaces the whole map, so ZIP has to be set
    // after it.
    draft_.Values = window_->Prepare(draft_, 0).value().Patch;
    (*draft_.Values)["ZIP"] = text("99999");
    // The calculation is captured last, once lines, GETs and ZIP are all in place.
    EXPECT_TRUE(captureOrderCalculation(Context::Background(), *tx_, &draft_, "edit"));
  }

  tessaly::Result<entry::Result> options(const entry::Eval& eval) {
    return ServiceItemOptions(Context::Background(), session_, *tx_, *window_, draft_, 0, eval);
  }
  // The answer to `asked` with the rate and factor given.
  static entry::Eval answer(const tessaly::work::Decision& asked, value::Value rate,
                            value::Value factor, bool cancelled = false) {
    // Facts are copied from the question, so the answer fits only while the draft is as it was
    // when asked. Dialog must be named too, or the answer is refused.
    return {.Field = "PRICE1",
            .Resume = entry::ResumeInput{
                .Answer = tessaly::work::Answer{.DecisionID = asked.ID,
                                                .Cancelled = cancelled,
                                                .Values = {{"_ITEM_RATE", std::move(rate)},
                                                           {"_ITEM_FACTOR", std::move(factor)}},
                                                .Facts = asked.Facts},
                .Dialog = "qs_order_item_options"}};
  }
  // Call this afresh after each answer: an accepted one replaces draft_, and an older reference
  // would no longer be valid.
  const record::Line& line() const { return draft_.Lines->at("order_services")->front(); }
  // The first pass, with no answer. The checks are EXPECTs because ASSERT can't be used in a
  // function that returns a value; on failure an empty Decision is returned.
  tessaly::work::Decision ask() {
    auto asked = options({.Field = "PRICE1"});
    EXPECT_TRUE(asked) << asked.error().message();
    EXPECT_TRUE(asked && asked->Decision);
    return asked && asked->Decision ? *asked->Decision : tessaly::work::Decision{};
  }

  std::shared_ptr<const ServiceDetailWindow> window_;
  record::Draft draft_;
  // The principal is the user whose profile SetUp stores, and it is the one the totals are
  // previewed for.
  tessaly::app::Session session_{.Principal = user("PLAIN")};
};

TEST(ItemOptionsDialog, DeclaresBothFieldsFromTheLegacyTables) {
  auto dialog = OrderItemOptionsDialog();
  ASSERT_TRUE(dialog) << dialog.error().message();
  ASSERT_EQ(dialog->fields.size(), 2u);
  EXPECT_EQ(dialog->fields[0].name, "_ITEM_RATE");
  EXPECT_EQ(dialog->fields[0].scale, 4);
  // The expected widths are one below the legacy columns' widths.
  EXPECT_EQ(dialog->fields[0].width, 10);
  EXPECT_EQ(dialog->fields[1].picture, "9.9");
  EXPECT_EQ(dialog->fields[1].scale, 1);
  EXPECT_EQ(dialog->fields[1].width, 2);
}

TEST_F(ItemOptionsTest, OpensWithTheRoundedRateAndReprices) {
  const tessaly::work::Decision asked = ask();
  EXPECT_EQ(asked.ID, "qs.order.item.options");
  ASSERT_TRUE(asked.Dialog);
  // 1/3 at four places is 0.3333, and the null factor opens as 0.0.
  EXPECT_EQ(asked.Dialog->Initial->at("_ITEM_RATE").String(), "0.3333");
  EXPECT_EQ(asked.Dialog->Initial->at("_ITEM_FACTOR").String(), "0.0");

  // Unchanged: the price stays, the factor is stored.
  auto kept = options(answer(asked, decimal(3333, 4), decimal(15, 1)));
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_TRUE(kept->Accept);
  EXPECT_EQ(kept->Focus, "PRICE1");
  EXPECT_EQ(canonicalText(line().Values, "PRICE"), "1.00");
  EXPECT_EQ(canonicalText(line().Values, "PAY_COMM"), "1.5");

  // The first answer stored a factor of 1.5, so the old question's facts no longer match and a new
  // one is needed.
  const tessaly::work::Decision again = ask();
  auto priced = options(answer(again, decimal(125000, 4), decimal(15, 1)));
  ASSERT_TRUE(priced) << priced.error().message();
  EXPECT_TRUE(priced->Accept);
  // 12.5000 at a quantity of 3.00 is 37.50. The basis keeps the rate as the reduced fraction 25/2,
  // and Last remembers the new price.
  EXPECT_EQ(priced->Patch.at("PRICE1").String(), "37.50");
  EXPECT_EQ(canonicalText(line().Values, "QUANTITY"), "3.00");
  auto memory = readServiceDetails(line().Working);
  ASSERT_TRUE(memory) << memory.error().message();
  EXPECT_EQ(memory->Basis.Rate, "25/2");
  EXPECT_EQ(memory->Last.at("PRICE"), "37.50");
}

TEST_F(ItemOptionsTest, RefusedCancelledAndStaleAnswers) {
  // One question serves the whole test, because none of the answers below may change the draft it
  // was built from.
  const tessaly::work::Decision asked = ask();
  const std::string before = draft_.ToJSON().value();

  // 340000.0000 at a quantity of 3.00 comes to 1,020,000.00, more than a line amount may be. The
  // call succeeds but brings the question back with an issue.
  auto over = options(answer(asked, decimal(3400000000, 4), decimal(10, 1)));
  ASSERT_TRUE(over) << over.error().message();
  ASSERT_TRUE(over->Decision);
  EXPECT_TRUE(over->Decision->Issues.at("_ITEM_RATE").starts_with("Calculated line amount"))
      << over->Decision->Issues.at("_ITEM_RATE");
  // The reopened dialog shows the refused rate, not the opening 0.3333, so the user can correct
  // what was typed.
  EXPECT_EQ(over->Decision->Dialog->Initial->at("_ITEM_RATE").String(), "340000.0000");
  EXPECT_EQ(draft_.ToJSON().value(), before);

  // The values are valid ones, so the unchanged draft shows that Cancelled alone decides.
  auto cancelled = options(answer(asked, decimal(10000, 4), decimal(10, 1), true));
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_TRUE(cancelled->Accept);
  EXPECT_EQ(cancelled->Focus, "PRICE1");
  EXPECT_EQ(draft_.ToJSON().value(), before);

  // These outcomes are errors, not questions. The last two need no answer, since the field and the
  // line are checked before any answer is looked at; PRICE2 is a price GET with no second line
  // behind it.
  const struct {
    std::string name;
    entry::Eval eval;
    std::string error;
  } cases[] = {
      {"a changed line",
       [&] {
         entry::Eval stale = answer(asked, decimal(10000, 4), decimal(10, 1));
         // One added space is enough, because the facts are compared as exact text.
         stale.Resume->Answer->Facts += " ";
         return stale;
       }(),
       "pricing answer no longer matches the active line"},
      {"a rate of two places", answer(asked, decimal(100, 2), decimal(10, 1)),
       "wrong pricing scale for _ITEM_RATE"},
      {"no factor", answer(asked, decimal(10000, 4), value::Null(value::Decimal)),
       "missing pricing field _ITEM_FACTOR"},
      {"not a price", {.Field = "QUANTITY1"}, "pricing requires the active service amount"},
      {"no line", {.Field = "PRICE2"}, "no active service line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure(options(c.eval)), c.error);
    EXPECT_EQ(draft_.ToJSON().value(), before);
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
