/*
 * Runs PreviewOrder on drafts built in memory, against a workspace holding two tax profiles, and
 * checks the returned totals, the header fields and the recorded error. Helpers build lines and
 * drafts and plant what a preview finds in working memory: remembered texts, a captured
 * calculation or a staged booking. Several tests preview the same draft twice with one change
 * between, since a draft carries its state from one preview to the next.
 */
#include "quillstone/tessalyqs/posting/preview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/orders/calculation.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/service_details.h"
#include "quillstone/tessalyqs/orders/staged_booking.h"
#include "quillstone/tessalyqs/orders/working_json.h"
#include "quillstone/tessalyqs/posting/posting_test_util.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::record::Draft;
using tessaly::record::Line;

// A service line of texts, with the remembered last texts when given.
Line line(std::string price, std::string tax = "0", std::string time = "",
          std::map<std::string, std::string> last = {}) {
  // PAY_COMM is "1.0" on each line, so the whole price is commissionable and the expected
  // commissionable amounts equal the prices.
  Line out{.Values = tessaly::record::ValueMap{{"PRICE", text(price)},
                                               {"I_TAX", text(tax)},
                                               {"I_TIME", text(time)},
                                               {"PAY_COMM", text("1.0")}}};
  // Without last texts the line gets no working memory at all, which covers the early return for
  // such lines.
  if (!last.empty()) {
    const std::string details =
        tessaly::json::ToText(serviceDetailsMemory{.Last = std::move(last)}).value();
    // The details are stored as JSON bytes, the form in which the preview reads them back.
    out.Working = tessaly::record::ValueMap{
        {std::string(kServiceDetailsMemory),
         value::NewBytes(
             std::span(reinterpret_cast<const std::uint8_t*>(details.data()), details.size()))}};
  }
  return out;
}

// The lines must sit under the relation that belongs to the entity, or the preview would not find
// them as service lines.
Draft draftWith(std::string entity, std::vector<Line> lines) {
  Draft draft = orderDraft(entity, tessaly::record::ValueMap{{"ZIP", text("99999")}});
  const std::string relation = entity == "CONTRACT" ? "contract_services" : "order_services";
  draft.Lines = tessaly::record::LineMap{{relation, std::move(lines)}};
  return draft;
}

// A field that was never written reads "(none)", so it cannot be mistaken for one holding empty
// text.
std::string field(const Draft& draft, std::string_view name) {
  const auto found = draft.Values->find(std::string(name));
  return found == draft.Values->end() ? "(none)" : found->second.String();
}

// The error the last preview recorded.
std::string recorded(const Draft& draft) {
  // "(none)" means that no preview was recorded, while empty text means one was recorded without a
  // calculation error.
  auto bytes = workingBytes(draft, kOrderPreviewMemory);
  if (!bytes || !*bytes) return "(none)";
  auto record = tessaly::json::FromText<orderPreviewRecord>(**bytes);
  return record ? record->Error : record.error().message();
}

class PreviewTest : public PostingTest {
 public:
  // Both users have rates of 5.00 and 10.00 percent; OVER also levies the second tax on the first.
  // Any other name has no profile, which the frozen money test relies on.
  void SetUp() override {
    openPosting();
    profile("PLAIN", "U.S.", 500, 1000);
    profile("OVER", "U.S.", 500, 1000, true);
    commit();
  }
  tessaly::Result<orders::Totals> preview(Draft& draft, std::string_view who = "PLAIN",
                                          bool recalculate = false) {
    return PreviewOrder(Context::Background(), *tx_, user(std::string(who)), draft, recalculate);
  }
  // Makes the draft's captured calculation freeze its money or mark it
  // cancelled, over the stored figures.
  static void capture(Draft& draft, bool financial, bool cancelled, orders::Totals stored) {
    orders::CalculationSnapshot snapshot;
    snapshot.Policy.Mode = "edit";
    // Frozen figures always come from a stored order.
    snapshot.Policy.SourceID = snapshot.Policy.Version = 1;
    snapshot.Policy.Proof = std::string(64, 'a');
    snapshot.Policy.Financial = financial;
    snapshot.Policy.Cancelled = cancelled;
    snapshot.Totals = std::move(stored);
    // A failed assertion leaves only this helper, not the test that called it.
    ASSERT_TRUE(setOrderCalculationState(draft, snapshot));
  }
};

// Tax code "1" bears the first tax, "2" the second and "3" both. For OVER, 100.00 bears 5.00 and
// then 10% of 105.00 = 10.50, in all 115.50. For PLAIN, the second tax on 100.00 and 0.05 is
// 10.005, shown as 10.01.
TEST_F(PreviewTest, MoneyOfTheLines) {
  struct Case {
    std::string name, user;
    std::vector<Line> lines;
    std::string subtotal, tax1, tax2, total;
  } cases[] = {
      {"no lines", "PLAIN", {}, "0.00", "0.00", "0.00", "0.00"},
      {"a half-typed price counts its last",
       "PLAIN",
       {line("12.3x", "0", "", {{"PRICE", "40.00"}})},
       "40.00",
       "0.00",
       "0.00",
       "40.00"},
      {"a half-typed price without a last",
       "PLAIN",
       {line("12.3x")},
       "0.00",
       "0.00",
       "0.00",
       "0.00"},
      {"an unknown tax code takes its last",
       "PLAIN",
       {line("100.00", "4", "", {{"I_TAX", "1"}})},
       "100.00",
       "5.00",
       "0.00",
       "105.00"},
      {"an unknown tax code without a last",
       "PLAIN",
       {line("100.00", "4")},
       "100.00",
       "0.00",
       "0.00",
       "100.00"},
      {"tax over tax", "OVER", {line("100.00", "3")}, "100.00", "5.00", "10.50", "115.50"},
      {"both taxes apart",
       "PLAIN",
       {line("100.00", "3"), line("0.05", "2")},
       "100.05",
       "5.00",
       "10.01",
       "115.06"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Draft draft = draftWith("ORDERS", c.lines);
    auto totals = preview(draft, c.user);
    ASSERT_TRUE(totals) << totals.error().message();
    EXPECT_EQ(totals->Subtotal, c.subtotal);
    EXPECT_EQ(totals->Tax1, c.tax1);
    EXPECT_EQ(totals->Tax2, c.tax2);
    EXPECT_EQ(totals->Total, c.total);
    // Lines that price at zero are counted too, such as the half-typed one without a last text.
    EXPECT_EQ(totals->Count, static_cast<std::int64_t>(c.lines.size()));
    EXPECT_EQ(field(draft, "BASE_PRICE"), c.total);
    EXPECT_EQ(field(draft, "TAX_TOTAL"), c.tax1);
    EXPECT_EQ(field(draft, "OTHER_TAX"), c.tax2);
    EXPECT_EQ(field(draft, "ORDERLINES"), std::to_string(c.lines.size()));
    EXPECT_EQ(recorded(draft), "");
  }
}

// Frozen money shows the stored figures, and needs no tax profile, until a
// change of the lines releases it; the commissionable amount is the
// lines' all along.
TEST_F(PreviewTest, FrozenMoneyUntilReleased) {
  // The line's price and time differ from the stored figures on purpose, so each expectation shows
  // which of the two was used.
  Draft draft = draftWith("ORDERS", {line("100.00", "1", "1:00")});
  // Only the money is frozen: the stored "  9:00" and the stored commissionable 0.00 must not come
  // through.
  capture(draft, true, false,
          {"50.00", "1.00", "2.00", "53.00", "  9:00", "0.00", 1, "Stored rates"});
  // NOBODY has no profile, yet the taxable line passes while the money is frozen.
  auto totals = preview(draft, "NOBODY");
  ASSERT_TRUE(totals) << totals.error().message();
  EXPECT_EQ(totals->Subtotal, "50.00");
  EXPECT_EQ(totals->Total, "53.00");
  EXPECT_EQ(totals->TaxSource, "Stored rates");
  EXPECT_EQ(totals->Duration, "  1:00");
  EXPECT_EQ(totals->Commissionable, "100.00");

  // Once the money is released the same draft is summed at real rates, and the missing profile
  // becomes an error.
  ASSERT_TRUE(releaseOrderCalculation(draft, true, false));
  EXPECT_EQ(failure(preview(draft, "NOBODY")),
            "taxable services require an unambiguous legacy preferences profile for this "
            "signed-in user");
}

// A cancelled calculation has no money but keeps its service time; a "V"
// first line alone changes no money.
TEST_F(PreviewTest, CancelledJob) {
  Draft draft = draftWith("ORDERS", {line("100.00", "1", "1:30")});
  // The stored figures are left empty because a cancelled calculation sets its money to zero
  // without reading them.
  capture(draft, false, true, {});
  auto totals = preview(draft);
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->Total, "0.00");
  EXPECT_EQ(totals->Commissionable, "0.00");
  EXPECT_EQ(totals->Duration, "  1:30");

  Draft voided = draftWith("ORDERS", {line("100.00", "0")});
  (*(*voided.Lines)["order_services"])[0].Values->emplace("LINETYPE", text("V"));
  // A recalculation is asked for, but the "V" line holds it back, so the tax memory must still
  // have no effective rates.
  totals = preview(voided, "PLAIN", true);
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->Total, "100.00");
  EXPECT_FALSE(orderTaxMemory(voided)->Rates.Effective);
}

TEST_F(PreviewTest, BookedMinutesStandWhileTheServiceTimeIsUnchanged) {
  Draft draft = draftWith("ORDERS", {line("10.00", "0", "2:00")});
  // The reviewed time has to match the summed time in its padded form, "  2:00", or the booking
  // would be ignored from the start.
  bookingReview review{.ServiceDuration = "  2:00"};
  review.BookingPolicy.Candidate.UpdateEstimate = true;
  review.BookingPolicy.Candidate.Minutes = 90;
  ASSERT_TRUE(rememberBooking(draft, review));
  auto totals = preview(draft);
  ASSERT_TRUE(totals) << totals.error().message();
  // The 90 booked minutes replace the two hours of the line, in the result and in the header.
  EXPECT_EQ(totals->Duration, "  1:30");
  EXPECT_EQ(field(draft, "TIME_TOTAL"), "  1:30");

  (*(*draft.Lines)["order_services"])[0].Values->at("I_TIME") = text("2:30");
  // At 2:30 the line no longer has the time that was reviewed, so the booking is passed over
  // although it is still in the draft.
  totals = preview(draft);
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->Duration, "  2:30");
}

TEST_F(PreviewTest, ContractCommissionableOnlyWhenRecalculated) {
  Draft draft = draftWith("CONTRACT", {line("100.00", "3")});
  auto totals = preview(draft, "OVER");
  ASSERT_TRUE(totals) << totals.error().message();
  // The line is worth 100.00 in commission, but nothing was remembered yet and no recalculation
  // was asked for.
  EXPECT_EQ(totals->Commissionable, "0.00");
  EXPECT_EQ(field(draft, "QS_SCREEN_TOTAL"), "115.50");

  // This pass stores both the commissionable amount and the rates in the draft.
  totals = preview(draft, "OVER", true);
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->Commissionable, "100.00");
  const store::OrderTaxMemory memory = orderTaxMemory(draft).value();
  EXPECT_TRUE(memory.Rates.Effective);
  // The second rate is kept with the tax on tax worked in: 10% of 105% is 10.5 percent, or 21/2 as
  // an exact fraction.
  EXPECT_EQ(memory.Second, "21/2");
}

// A total beyond the document's range, a service time beyond TIME_TOTAL
// and more lines than ORDERLINES holds all fail and leave every header
// field as it was.
TEST_F(PreviewTest, LimitsKeepThePreviousHeader) {
  // One hundred is the smallest count that needs three digits.
  std::vector<Line> many(100, line("1.00"));
  // `error` is what the caller gets and `recorded` what the preview record keeps. They differ when
  // a header field refuses the figure, because the calculation itself had succeeded and was
  // recorded without an error.
  struct Case {
    std::string name;
    std::vector<Line> lines;
    std::string error, recorded;
  } cases[] = {
      {"a subtotal of a million",
       {line("1000000.00")},
       "Calculated subtotal 1000000.00 is outside the supported range -99999.99 to 999999.99. "
       "Reduce the quantity or price before continuing.",
       "Calculated subtotal 1000000.00 is outside the supported range -99999.99 to 999999.99. "
       "Reduce the quantity or price before continuing."},
      {"a thousand hours",
       {line("1.00", "0", "999:00"), line("1.00", "0", "1:00")},
       "maximum 6 characters",
       ""},
      {"a hundred lines", many, "value exceeds original field width 2", ""},
  };
  // The hours add up to 1000:00, seven characters where the field takes six. The million fails
  // earlier, at the check of the document's totals.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Draft draft = draftWith("ORDERS", c.lines);
    const tessaly::record::ValueMap before{{"BASE_PRICE", money(1234)},
                                           {"TAX_TOTAL", money(0)},
                                           {"OTHER_TAX", money(0)},
                                           {"TIME_TOTAL", text("  0:10")},
                                           {"ORDERLINES", integer(1)}};
    draft.Values->insert(before.begin(), before.end());
    EXPECT_EQ(failure(preview(draft)), c.error);
    EXPECT_EQ(recorded(draft), c.recorded);
    // Comparing all five fields shows that none was written before the one that failed.
    for (const auto& [name, held] : before) EXPECT_EQ(draft.Values->at(name), held) << name;
  }
}

// After the first preview of a draft every figure comes from its working
// memory.
TEST_F(PreviewTest, LaterPreviewsReadNothing) {
  // The line carries remembered texts so that reading its details is part of what is counted.
  Draft draft = draftWith("ORDERS", {line("100.00", "1", "1:00", {{"PRICE", "90.00"}})});
  CountingReader counting(*tx_);
  ASSERT_TRUE(PreviewOrder(Context::Background(), counting, user("PLAIN"), draft, false));
  // Proves that the counter sits in the path; otherwise the zero below would say nothing.
  EXPECT_GT(counting.reads, 0);
  counting.reads = 0;
  // The second of the three passes recalculates, which must also do without the store, as must the
  // pass after it.
  for (int arrival = 0; arrival < 3; ++arrival) {
    ASSERT_TRUE(PreviewOrder(Context::Background(), counting, user("PLAIN"), draft, arrival == 1));
  }
  EXPECT_EQ(counting.reads, 0);
}

}  // namespace
}  // namespace quillstone::tessalyqs
