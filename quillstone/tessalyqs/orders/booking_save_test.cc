/*
 * Checks the booking step of an order's save and the reading of a stored booking against orders
 * kept in a workspace copy. A test stores and commits an order, loads it as a draft with its
 * calculation captured, edits the draft and runs the step, whose outcome comes back as text, empty
 * for a pass. Reservations are planted as annotations and read back as text to see what the step
 * wrote. The capture has to come first, because the step refuses a draft without a calculation.
 */
#include "quillstone/tessalyqs/orders/booking_save.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/order_test_util.h"
#include "quillstone/tessalyqs/orders/staged_booking.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)

// Compared in full, so both texts must match the save step's messages letter for letter.
constexpr std::string_view kReview = "Review the changed appointment before saving.";
constexpr std::string_view kServiceTime =
    "Service time changed. Review the calendar duration before saving.";

// The kind of the duration column is a parameter so that one test can declare it as text and
// provoke a kind error.
std::vector<tessaly::store::Statement> bookingStatements(value::Kind minutes) {
  return {reads("qs.booking.duration", {minutes}), writes("qs.booking.resetEstimate"),
          reads("qs.report.calendar", {value::Text}), reads("qs.report.importedSlots", {})};
}

// Doubled braces print as single ones: (60, 75, "1:15") gives
// {"Minutes":60,"Estimate":75,"Basis":"1:15"}. Entries are compared as text, so the order of the
// keys and the spacing matter.
std::string reservation(int minutes, int estimate, std::string_view basis) {
  return fmt::format(R"({{"Minutes":{},"Estimate":{},"Basis":"{}"}})", minutes, estimate, basis);
}

// Orders on a copy of the legacy workspace, saved through its driver with
// the booking natives of the workspace.
class BookingSaveTest : public NativesTest {
 public:
  void SetUp() override { open(bookingStatements(value::Integer)); }

  std::int64_t storedOrder(record::ValueMap values, int lines = 1) {
    // Counts up from 89001, so several orders in one test get different numbers.
    const std::string number = std::to_string(89001 + numbered_++);
    // emplace keeps a WORK_ORDER or WORK_DATE the caller has passed; the defaults fill in only
    // what is absent.
    values.emplace("WORK_ORDER", text(number));
    values.emplace("WORK_DATE", date("2026-12-30"));
    const std::int64_t order = insert("ORDERS", values);
    for (int position = 0; position < lines; ++position) {
      // Each line refers to its order by key and by number. I_DATE is left out so that a date set
      // by the save step can be seen.
      insert("OR_LINES", {{"qs_order_id", integer(order)},
                          {"qs_line_position", integer(position)},
                          {"LINE_OF", text(number)},
                          {"I_TIME", text("0:30")}});
    }
    // Committed, so a later rollback in a test undoes only what the test itself did.
    commit();
    return order;
  }

  // The stored order's draft with its lines, its calculation captured.
  record::Draft draftOf(std::int64_t order) {
    record::Draft draft = storedOrderDraft(*tx_, order);
    // EXPECT, not ASSERT, because gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(captureOrderCalculation(tessaly::Context::Background(), *tx_, &draft, "edit"));
    return draft;
  }
  // Has no stored record, so all appointment fields are compared with empty text.
  record::Draft newDraft(record::ValueMap values) {
    record::Draft draft = orderDraft("ORDERS", std::move(values));
    EXPECT_TRUE(captureOrderCalculation(tessaly::Context::Background(), *tx_, &draft, "edit"));
    return draft;
  }

  // The message the save step refuses with, its SCHEDULER message for a
  // validation error; empty when it passes.
  std::string prepare(record::Draft& draft) {
    const tessaly::Status done = prepareBookingSave(tessaly::Context::Background(), *tx_, draft);
    if (done) return "";
    const auto* invalid = done.error().As<store::ValidationError>();
    // An error that is no validation error, such as an invalid calculation, is passed on by its
    // message.
    if (invalid == nullptr) return done.error().message();
    EXPECT_EQ(invalid->Fields.size(), 1u);
    // The "?" marks a validation error on some other field; it equals neither a pass nor an
    // expected refusal.
    return invalid->Fields.contains("SCHEDULER") ? invalid->Fields.at("SCHEDULER") : "?";
  }
  // No entry gives nullopt, which differs from an entry with empty text.
  std::optional<std::string> reserved(std::int64_t order) {
    for (const auto& row : bucket("reservations")) {
      if (row[0].String() == std::to_string(order)) return row[1].String();
    }
    return std::nullopt;
  }
  static void stage(record::Draft& draft) {
    // Leaves the working key the save step looks for. A failed ASSERT returns from this helper
    // only, not from the calling test.
    ASSERT_TRUE(rememberBooking(draft, {.BookingPolicy = {.Context = "reviewed"}}));
  }

  int numbered_ = 0;
};

TEST_F(BookingSaveTest, AppointmentChanges) {
  const std::int64_t order = storedOrder({{"WORK_TIME", text("08-10")}});
  struct Case {
    std::string name;
    bool stored, staged, cancelled;
    record::ValueMap values;
    std::string_view refusal;
  } cases[] = {
      {"stored, slot changed", true, false, false, {{"WORK_TIME", text("10-12")}}, kReview},
      {"stored, slot changed and reviewed", true, true, false, {{"WORK_TIME", text("10-12")}}, ""},
      {"stored, route changed", true, false, false, {{"SCHEDULER", text("R2")}}, kReview},
      {"stored, cancelled job", true, false, true, {{"WORK_TIME", text("10-12")}}, ""},
      {"stored, unchanged", true, false, false, {}, ""},
      {"new, date only", false, false, false, {{"WORK_DATE", date("2026-12-31")}}, ""},
      {"new, date and route", false, false, false,
       {{"WORK_DATE", date("2026-12-31")}, {"SCHEDULER", text("R2")}}, ""},
      {"new, with a slot", false, false, false,
       {{"WORK_DATE", date("2026-12-31")}, {"WORK_TIME", text("08-10")}}, kReview},
      {"new, with a best time", false, false, false, {{"BEST_TIME", text("9:15")}}, kReview},
      {"new, with a slot, reviewed", false, true, false, {{"WORK_TIME", text("08-10")}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case takes a fresh draft, and none writes the order back, so the stored cases can share
    // one order.
    record::Draft draft = c.stored ? draftOf(order) : newDraft({});
    for (const auto& [field, v] : c.values) draft.Values->insert_or_assign(field, v);
    // Each listed value differs from the stored one, or from empty text on a new draft, so a
    // change is expected exactly when the case lists a value.
    EXPECT_EQ(bookingFieldsChanged(draft), !c.values.empty());
    if (c.staged) stage(draft);
    if (c.cancelled) {
      // Cancelled through the calculation state, because the save step reads it from there and not
      // from a field of the order.
      auto state = orderCalculationState(&draft);
      ASSERT_TRUE(state);
      state->Policy.Financial = false;
      state->Policy.Cancelled = true;
      ASSERT_TRUE(setOrderCalculationState(draft, *state));
    }
    EXPECT_EQ(prepare(draft), c.refusal);
  }
}

// The first case has a slot and no reservation, so the longer estimate is refused. In the third,
// BEST_TIME alone makes the order timed, but the 60 booked minutes take the place of the estimate.
// The last has no time at all, so its booking is not even read.
TEST_F(BookingSaveTest, ChangedServiceTime) {
  struct Case {
    std::string name;
    record::ValueMap stored;
    std::string booked;  // the reservation entry; empty for none
    std::string time_total;
    std::string_view refusal;
  } cases[] = {
      {"one hour to ninety minutes", {{"WORK_TIME", text("08-10")}, {"TIME_TOTAL", text("1:00")}},
       "", "1:30", kServiceTime},
      {"both estimates are 30 minutes",
       {{"WORK_TIME", text("08-10")}, {"TIME_TOTAL", text("0:10")}}, "", "0:20", ""},
      {"booked minutes stand", {{"BEST_TIME", text("9:15")}, {"TIME_TOTAL", text("1:00")}},
       reservation(60, 0, ""), "1:30", ""},
      {"no time booked", {{"TIME_TOTAL", text("1:00")}}, "", "1:30", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t order = storedOrder(c.stored);
    if (!c.booked.empty()) {
      // Planted before the draft is checked, since the save step reads the booked minutes from the
      // store.
      annotate("reservations", std::to_string(order), c.booked);
      commit();
    }
    record::Draft draft = draftOf(order);
    // Only the service time changes, so the appointment check passes and the check of the length
    // decides.
    draft.Values->insert_or_assign("TIME_TOTAL", text(c.time_total));
    EXPECT_EQ(prepare(draft), c.refusal);
  }
}

TEST_F(BookingSaveTest, ResetEstimateAndLineDates) {
  const std::int64_t order = storedOrder({{"TIME_TOTAL", text("1:00")}}, 2);
  // Holds fixed minutes and an estimate side by side, to show that the clearing drops the 75 and
  // its basis "1:15" but keeps the 60.
  annotate("reservations", std::to_string(order), reservation(60, 75, "1:15"));
  commit();

  record::Draft draft = draftOf(order);
  // Appended after the two stored lines, so it is index 2, and it has no stored record of its own.
  draft.Lines->at("order_services")->push_back({.Values = record::ValueMap{}});
  ASSERT_TRUE(releaseOrderCalculation(draft, false, true));
  EXPECT_EQ(prepare(draft), "");
  EXPECT_EQ(reserved(order), reservation(60, 0, ""));
  // Unchanged appointment: only the new line is dated.
  const auto& lines = *draft.Lines->at("order_services");
  // An undated line may lack I_DATE or hold a null; both count as not dated.
  EXPECT_FALSE(lines[0].Values->contains("I_DATE") && !lines[0].Values->at("I_DATE").IsNull());
  EXPECT_EQ(lines[2].Values->at("I_DATE"), date("2026-12-30"));

  // A moved (and reviewed) appointment dates every live line.
  record::Draft moved = draftOf(order);
  moved.Values->insert_or_assign("WORK_DATE", date("2027-01-04"));
  // Without the staged review the moved date would be refused before any line is dated.
  stage(moved);
  // Removing a line changes the pinned time: released first.
  ASSERT_TRUE(releaseOrderCalculation(moved, true, true));
  (*moved.Lines->at("order_services"))[1].Remove = true;
  EXPECT_EQ(prepare(moved), "");
  const auto& moved_lines = *moved.Lines->at("order_services");
  EXPECT_EQ(moved_lines[0].Values->at("I_DATE"), date("2027-01-04"));
  // The removed line is no longer live, so it is passed over although the appointment moved.
  EXPECT_NE(moved_lines[1].Values->at("I_DATE"), date("2027-01-04"));
}

// The reservation a staged booking stores after the order's write lives in
// the write's transaction: an estimate with its basis, then fixed minutes
// beside them, and nothing after a rollback.
TEST_F(BookingSaveTest, ReservationsAfterTheWrite) {
  const std::int64_t order = storedOrder({{"TIME_TOTAL", text("1:00")}});
  const tessaly::Context ctx = tessaly::Context::Background();
  // With UpdateEstimate the 95 goes to the estimate and the fixed minutes stay 0. The basis is
  // kept with its leading spaces.
  ASSERT_TRUE(writeReservation(ctx, *tx_, integer(order),
                               {.UpdateEstimate = true, .Minutes = 95}, "  1:35"));
  EXPECT_EQ(reserved(order), reservation(0, 95, "  1:35"));
  // Without the flag the 45 becomes the fixed minutes; the estimate and its basis stand, and the
  // empty basis passed here does not replace them.
  ASSERT_TRUE(writeReservation(ctx, *tx_, integer(order), {.Minutes = 45}, ""));
  EXPECT_EQ(reserved(order), reservation(45, 95, "  1:35"));
  // The order was committed by storedOrder, so this takes back the two reservation writes alone.
  rollback();
  EXPECT_EQ(reserved(order), std::nullopt);
}

TEST_F(BookingSaveTest, RefusedBeforeAnyStatementWithoutACalculation) {
  const std::int64_t order = storedOrder({{"TIME_TOTAL", text("1:00")}});
  annotate("reservations", std::to_string(order), reservation(60, 75, "1:15"));
  commit();
  // Put together by hand instead of through draftOf, so no calculation is captured.
  record::Draft draft = orderDraft("ORDERS");
  draft.Base = get("ORDERS", order);
  draft.Values = draft.Base->Values;
  EXPECT_THAT(prepare(draft),
              ::testing::StartsWith("Order calculation state missing or invalid: value: wrong kind"));
  // The entry keeps its estimate because the calculation is checked before the clearing statement
  // could run.
  EXPECT_EQ(reserved(order), reservation(60, 75, "1:15"));
}

TEST_F(BookingSaveTest, StoredOrderCandidate) {
  const std::int64_t order =
      storedOrder({{"WORK_TIME", text("08-10")}, {"TIME_TOTAL", text("1:10")}});
  const record::Record stored = get("ORDERS", order);
  // Nothing is reserved yet, so "1:10" is estimated as 60 + 10 = 70 minutes.
  auto estimated = ReadOrderBooking(tessaly::Context::Background(), *tx_, &stored, {});
  ASSERT_TRUE(estimated) << estimated.error().message();
  EXPECT_TRUE(estimated->UseEstimate);
  EXPECT_EQ(estimated->Minutes, 70);

  // The record passed in stays the same, so the step from 70 estimated to 90 fixed minutes comes
  // from the reservation alone.
  annotate("reservations", std::to_string(order), reservation(90, 0, ""));
  auto booked = ReadOrderBooking(tessaly::Context::Background(), *tx_, &stored, {});
  ASSERT_TRUE(booked) << booked.error().message();
  EXPECT_FALSE(booked->UseEstimate);
  EXPECT_EQ(booked->Minutes, 90);

  // Has a valid integer key, so the refusal can come only from the entity.
  const record::Record contract{.Entity = "CONTRACT", .ID = record::ID{integer(1)}, .Version = 1};
  EXPECT_EQ(failure(ReadOrderBooking(tessaly::Context::Background(), *tx_, &contract, {})),
            "booking requires a stored Order");
  EXPECT_EQ(failure(ReadOrderBooking(tessaly::Context::Background(), *tx_, nullptr, {})),
            "booking requires a stored Order");
}

// Has no set-up of its own for these statements: the test opens the workspace itself with a
// replaced read.
class BookingMinutesAsTextTest : public NativesTest {};

TEST_F(BookingMinutesAsTextTest, IsAKindError) {
  // The column is declared as text and the replaced read returns the text "90", so declaration and
  // row agree and the mismatch shows up only where the minutes are taken as an integer.
  open(bookingStatements(value::Text), [](tessaly::store::zarerid::Statements& out) {
    out.Reads["qs.booking.duration"] = [](const tessaly::Context&, tessaly::store::zarerid::Reader&,
                                          const std::vector<value::Value>&)
        -> tessaly::Result<Rows> { return Rows{{text("90")}}; };
  });
  const std::int64_t order = insert("ORDERS", {{"WORK_ORDER", text("89002")}});
  const record::Record stored = get("ORDERS", order);
  // The text is not parsed as a number, and the kind error reaches the caller instead of counting
  // as no booking.
  EXPECT_EQ(failure(ReadOrderBooking(tessaly::Context::Background(), *tx_, &stored, {})),
            "value: wrong kind for operation: have text, want integer");
}

}  // namespace
}  // namespace quillstone::tessalyqs
