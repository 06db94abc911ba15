/*
 * Checks how an Order's calculation is captured into a draft's working memory, checked again at
 * save, and released in part or in whole. The tests build small jobs through the fixture, take
 * drafts of them and run capture, validate and release in varying orders. The draft carries the
 * state from one call to the next, while the stored job is read through the fixture's transaction,
 * so a test can change either side and see which refusal follows. Outcomes are mostly compared as
 * error text, where the empty string means success.
 */
#include "quillstone/tessalyqs/orders/calculation_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/tessalyqs/orders/order_test_util.h"
#include "quillstone/tessalyqs/orders/staged_booking.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"
#include "tessaly/record/conflict.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)
using orders::CalculationSnapshot;

constexpr std::string_view kInvalid = "invalid stored calculation";
constexpr std::string_view kChanged = "stored calculation source changed";
constexpr std::string_view kReopen = "Order form changed; reopen the edit";
// The kind that was found follows the last word, so the tests match this text as a prefix.
constexpr std::string_view kMissing =
    "Order calculation state missing or invalid: value: wrong kind for operation: have ";

// Stored orders and their service lines on a copy of the legacy workspace,
// read through its driver as the order entry reads them.
class CalculationStateTest : public NativesTest {
 public:
  void SetUp() override { open({}); }

  // A stored order of `lines` service lines of 10.00 and 0:30 each.
  std::int64_t storedOrder(std::string_view number, int lines) {
    // Money is given in hundredths: two lines make a BASE_PRICE of 2000, which reads as 20.00.
    // TIME_TOTAL is 1:00 whatever the number of lines.
    const std::int64_t order = insert("ORDERS", {{"WORK_ORDER", text(number)},
                                                 {"BASE_PRICE", money(1000 * lines)},
                                                 {"TIME_TOTAL", text("1:00")}});
    for (int position = 0; position < lines; ++position) addLine(order, number, position);
    return order;
  }
  // Ties the line to its order twice, by id in qs_order_id and by job number in LINE_OF, so a
  // caller must pass a pair that belongs together.
  std::int64_t addLine(std::int64_t order, std::string_view number, std::int64_t position) {
    return insert("OR_LINES", {{"qs_order_id", integer(order)},
                               {"qs_line_position", integer(position)},
                               {"LINE_OF", text(number)},
                               {"LINETYPE", text("S")},
                               {"PRICE", money(1000)},
                               {"I_TIME", text("0:30")}});
  }

  // Each call takes a new draft at the version stored at that moment. Tests rely on this to hold
  // one draft from before an update and another from after it.
  record::Draft draftOf(std::int64_t order) { return storedOrderDraft(*tx_, order); }

  // The draft goes in by pointer because a successful capture writes its state into the draft. The
  // mode is what the caller asks for and need not be the mode that comes back.
  tessaly::Result<CalculationSnapshot> capture(record::Draft& draft,
                                               std::string_view mode = "edit") {
    return captureOrderCalculation(tessaly::Context::Background(), *tx_, &draft, mode);
  }
  tessaly::Result<CalculationSnapshot> validate(const record::Draft& draft) {
    return validateOrderCalculationDraft(tessaly::Context::Background(), *tx_, &draft);
  }
  // Returns a reference into the draft, so an edit made through it is what the next validate or
  // release sees.
  static std::vector<record::Line>& linesOf(record::Draft& draft) {
    return *draft.Lines->at("order_services");
  }
};

// Of the modes tried on a draft with no stored order, edit alone is taken, and a CONTRACT keeps it
// under the name contract. The kept column holds the mode expected in the snapshot and is empty
// where capture must fail.
TEST_F(CalculationStateTest, NewDrafts) {
  struct Case {
    std::string entity, mode, kept, error;
  } cases[] = {
      {"ORDERS", "edit", "edit", ""},
      {"ORDERS", "closing", "", std::string(kInvalid)},
      {"ORDERS", "history", "", std::string(kInvalid)},
      {"ORDERS", "contract", "", std::string(kInvalid)},
      {"CONTRACT", "edit", "contract", ""},
      {"CONTRACT", "history", "", std::string(kInvalid)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entity + " " + c.mode);
    record::Draft draft = orderDraft(c.entity);
    auto got = capture(draft, c.mode);
    EXPECT_EQ(failure(got), c.error);
    EXPECT_EQ(draft.Working.has_value(), c.error.empty()) << "a failed capture writes nothing";
    // A refused row has no snapshot to compare, and reading it from the failed result would be
    // undefined.
    if (!got) continue;
    CalculationSnapshot kept;
    // Apart from the mode, the whole snapshot must equal a default one: no source, no totals and
    // nothing pinned.
    kept.Policy.Mode = c.kept;
    EXPECT_EQ(*got, kept);
    EXPECT_EQ(orderCalculationState(&draft), *got);
    // Nothing pinned: release and the check at save pass without a read.
    EXPECT_TRUE(releaseOrderCalculation(draft, true, true));
    EXPECT_EQ(failure(validate(draft)), "");
  }
  // A null draft must come back as an ordinary error and not be dereferenced.
  EXPECT_EQ(failure(captureOrderCalculation(tessaly::Context::Background(), *tx_, nullptr, "edit")),
            kInvalid);
}

// The mode kept for a stored order depends on the form it was opened in and on whether it is
// posted, even though each capture here asks for edit.
TEST_F(CalculationStateTest, StoredOrderModes) {
  const std::int64_t order = storedOrder("88001", 2);
  // If these three lines leaked into the first job, its count would be 5 instead of 2 and its
  // total 50.00 instead of 20.00.
  storedOrder("88002", 3);  // lines of another job beside them
  commit();

  record::Draft edit = draftOf(order);
  auto edited = capture(edit);
  ASSERT_TRUE(edited) << edited.error().message();
  EXPECT_EQ(edited->Policy.Mode, "edit");
  EXPECT_EQ(edited->Policy.SourceID, order);
  EXPECT_TRUE(edited->Policy.Financial && edited->Policy.Duration);
  // Two lines of 10.00 each.
  EXPECT_EQ(edited->Totals.Total, "20.00");
  EXPECT_EQ(edited->Totals.Count, 2);
  EXPECT_EQ(failure(validate(edit)), "");
  // Kept: a second capture reads nothing and answers the same snapshot.
  EXPECT_EQ(capture(edit), *edited);

  record::Draft closing = draftOf(order);
  // The opened form has to be set before the first capture, since a form that changes afterwards
  // is refused, as shown further down.
  record::SetWorking(closing, std::string(kOrderOpenedForm), text("order_closing"));
  auto closed = capture(closing);
  ASSERT_TRUE(closed) << closed.error().message();
  EXPECT_EQ(closed->Policy.Mode, "closing");
  // The same stored order yields a different proof in each mode, so a proof taken for one cannot
  // stand in for the other.
  EXPECT_EQ(closed->Policy.Proof == edited->Policy.Proof, false);

  // The form changed under a kept state.
  record::SetWorking(edit, std::string(kOrderOpenedForm), text("order_closing"));
  // Tried in both directions: an edit state under the closing form, then a closing state under the
  // order form.
  EXPECT_EQ(failure(capture(edit)), kReopen);
  record::SetWorking(closing, std::string(kOrderOpenedForm), text("order_form"));
  EXPECT_EQ(failure(capture(closing)), kReopen);

  // A posted order opened in the closing form is edited.
  update("ORDERS", order, {{"POSTED", boolean(true)}});
  // Taken after the update, so the draft carries the posted flag and the new version; a draft from
  // before it would be out of date.
  record::Draft posted = draftOf(order);
  record::SetWorking(posted, std::string(kOrderOpenedForm), text("order_closing"));
  auto reopened = capture(posted);
  ASSERT_TRUE(reopened) << reopened.error().message();
  EXPECT_EQ(reopened->Policy.Mode, "edit");
}

// A draft may keep a calculation that it could not capture itself: asking for history on a new
// draft is refused, but a history state already in place survives a capture that asks for edit.
TEST_F(CalculationStateTest, HistoryStateKeptByAnEdit) {
  const std::int64_t order = storedOrder("88003", 1);
  commit();
  // Read directly by order id and version, because no draft of the job takes part in this step.
  auto history = ReadOrderCalculation(tessaly::Context::Background(), *tx_, order,
                                      get("ORDERS", order).Version, "history");
  ASSERT_TRUE(history) << history.error().message();
  // A new order that took over the job's lines and calculation.
  record::Draft fresh = orderDraft("ORDERS");
  fresh.Lines = storedOrderDraft(*tx_, order).Lines;
  // Without their Base the lines no longer count as stored lines of the job, just as lines copied
  // into a new order would not.
  for (record::Line& line : linesOf(fresh)) line.Base.reset();
  ASSERT_TRUE(setOrderCalculationState(fresh, *history));
  EXPECT_EQ(capture(fresh), *history);
  // The copy is checked against its source job, not against its own
  // identity; its lines must still be the job's.
  EXPECT_EQ(failure(validate(fresh)), "");
  // The job has one line, so this leaves the copy with none while the source still has its own.
  linesOf(fresh).pop_back();
  EXPECT_EQ(failure(validate(fresh)), kChanged);
}

// A job saved by someone else in the meantime must be reported as a typed conflict, both when a
// calculation is first captured and when a kept one is checked at save.
TEST_F(CalculationStateTest, MovedVersionIsARecordConflict) {
  const std::int64_t order = storedOrder("88004", 1);
  commit();
  // Both drafts start at the same version. The one named held captures before the update, the
  // other tries to afterwards.
  record::Draft stale = draftOf(order);
  record::Draft held = draftOf(order);
  ASSERT_TRUE(capture(held));
  update("ORDERS", order, {{"COMMENTS", text("moved")}});
  commit();

  auto at_capture = capture(stale);
  ASSERT_FALSE(at_capture);
  // The caller needs the conflict's fields and not just a message, so the error is unwrapped to
  // its type.
  const record::Conflict* conflict = at_capture.error().As<record::Conflict>();
  ASSERT_NE(conflict, nullptr) << at_capture.error().message();
  EXPECT_EQ(conflict->Entity, "ORDERS");
  // One update moves the version by exactly one.
  EXPECT_EQ(conflict->Found, conflict->Expected + 1);
  EXPECT_EQ(conflict->ChangedBy, "test");
  // The refused capture must leave no half-written state behind in the draft.
  EXPECT_FALSE(stale.Working.has_value());

  // Having captured in time does not help: the check at save compares against the stored version
  // again.
  auto at_save = validate(held);
  ASSERT_FALSE(at_save);
  EXPECT_NE(at_save.error().As<record::Conflict>(), nullptr) << at_save.error().message();
}

TEST_F(CalculationStateTest, AtMost99StoredLines) {
  // The legacy files hold at most 99 lines a job; a longer one is read
  // through a reader that repeats its last line.
  const std::int64_t order = storedOrder("88005", 98);
  commit();
  for (std::size_t lines : {99u, 100u, 101u}) {
    SCOPED_TRACE(lines);
    // The reader stretches the 98 stored lines to the length under test, so 99 means one repeated
    // line and 101 means three.
    LongJobReader reader(*tx_, lines);
    auto got = ReadOrderCalculation(tessaly::Context::Background(), reader, order,
                                    get("ORDERS", order).Version, "edit");
    // 99 is the last length accepted; 100 and 101 are both refused.
    EXPECT_EQ(failure(got), lines == 99 ? "" : kInvalid);
    if (got) {
      EXPECT_EQ(got->Totals.Count, 99);
    }
  }
  // Read without the stretching reader, the same job counts its real 98 lines.
  record::Draft stored = draftOf(order);
  auto captured = capture(stored);
  ASSERT_TRUE(captured) << captured.error().message();
  EXPECT_EQ(captured->Totals.Count, 98);
}

// Money and duration are pinned separately. The test changes a price and then a time, and shows
// that each blocks the save until its own figure is released.
TEST_F(CalculationStateTest, ReleaseAndTheCheckAtSave) {
  const std::int64_t order = storedOrder("88006", 2);
  commit();
  record::Draft draft = draftOf(order);
  ASSERT_TRUE(capture(draft));

  // A changed price refuses the save while the money figures stand.
  linesOf(draft)[1].Values->insert_or_assign("PRICE", money(1250));
  EXPECT_EQ(failure(validate(draft)), kChanged);

  // A cancelled job's first live line keeps everything, however the later
  // lines differ; a removed line before it does not count.
  record::Draft cancelled = draft;
  linesOf(cancelled)[0].Remove = true;
  linesOf(cancelled)[1].Values->insert_or_assign("LINETYPE", text("V"));
  const CalculationSnapshot before = orderCalculationState(&cancelled).value();
  // The release reports success but changes nothing, which is why the state is compared as a whole
  // below.
  ASSERT_TRUE(releaseOrderCalculation(cancelled, true, true));
  EXPECT_EQ(orderCalculationState(&cancelled), before);

  // The first flag releases the money and the second the duration, so here the duration stays
  // pinned.
  ASSERT_TRUE(releaseOrderCalculation(draft, true, false));
  auto released = orderCalculationState(&draft);
  ASSERT_TRUE(released);
  EXPECT_FALSE(released->Policy.Financial);
  EXPECT_TRUE(released->Policy.Duration);
  EXPECT_FALSE(released->Policy.ResetDuration);
  // The price still differs, 12.50 against the stored 10.00, but with the money released it no
  // longer matters.
  EXPECT_EQ(failure(validate(draft)), "");

  // The duration still pins the lines' time.
  linesOf(draft)[0].Values->insert_or_assign("I_TIME", text("0:45"));
  // The line now says 0:45 where the job has 0:30.
  EXPECT_EQ(failure(validate(draft)), kChanged);
  ASSERT_TRUE(releaseOrderCalculation(draft, false, true));
  released = orderCalculationState(&draft);
  ASSERT_TRUE(released);
  EXPECT_FALSE(released->Policy.Duration);
  // Releasing the duration also asks for it to be reset; releasing the money alone left this flag
  // unset.
  EXPECT_TRUE(released->Policy.ResetDuration);
  EXPECT_EQ(failure(validate(draft)), "");
}

TEST_F(CalculationStateTest, ReleasingTheDurationSendsAStagedBookingBackToReview) {
  // A booking already approved under f1 that would update the estimate. Each case starts from this
  // copy and varies only whether it is a clearing one.
  const bookingReview staged{
      .BookingPolicy = {.Candidate = {.UpdateEstimate = true,
                                      .Route = "ALPHA",
                                      .Minutes = 95,
                                      .Approval = "f1"},
                        .Context = "f1"},
      .ServiceDuration = "  1:00"};
  struct Case {
    std::string name;
    bool clear;
    bool duration;
    bool changed;
  } cases[] = {
      {"another booking, duration released", false, true, true},
      {"another booking, money released only", false, false, false},
      {"a clearing booking", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record::Draft draft = orderDraft("ORDERS");
    // A release needs a kept state, so the draft is captured even though it has no stored order.
    ASSERT_TRUE(capture(draft));
    bookingReview review = staged;
    review.BookingPolicy.Candidate.Clear = c.clear;
    ASSERT_TRUE(rememberBooking(draft, review));
    ASSERT_TRUE(releaseOrderCalculation(draft, true, c.duration));
    // The outer value unwraps the result and the inner one the optional booking, which must still
    // be staged after the release.
    const bookingReview after = stagedBooking(draft).value().value();
    if (!c.changed) {
      EXPECT_EQ(after.BookingPolicy.Candidate, review.BookingPolicy.Candidate);
      EXPECT_EQ(after.BookingPolicy.Context, "f1");
      continue;
    }
    // The booking falls back from updating the estimate to using it, and loses its approval and
    // context so it has to be reviewed again. Its minutes and service duration stay.
    EXPECT_TRUE(after.BookingPolicy.Candidate.UseEstimate);
    EXPECT_FALSE(after.BookingPolicy.Candidate.UpdateEstimate);
    EXPECT_EQ(after.BookingPolicy.Candidate.Approval, "");
    EXPECT_EQ(after.BookingPolicy.Context, "");
    EXPECT_EQ(after.BookingPolicy.Candidate.Minutes, 95);
    EXPECT_EQ(after.ServiceDuration, "  1:00");
  }
}

// A kept state that is absent, of the wrong kind, unreadable or inconsistent is refused with the
// same text by each function that reads it.
TEST_F(CalculationStateTest, KeptStateMustBeSound) {
  auto bytes = [](std::string_view s) {
    return value::NewBytes(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  };
  // Financial is pinned here while SourceID is 0, so there is no job to check the figures against.
  const std::string pinned_without_source =
      R"({"Version":1,"Snapshot":{"Policy":{"SourceID":0,"Version":1,"Mode":"edit","Proof":"ab","Financial":true}}})";
  struct Case {
    std::string name;
    std::optional<value::Value> held;
    std::string error;
  } cases[] = {
      {"never captured", std::nullopt, std::string(kMissing)},
      {"text instead of bytes", text("{}"), std::string(kMissing)},
      {"not JSON", bytes("{"), ""},
      {"another version", bytes(R"({"Version":2,"Snapshot":{}})"),
       "unsupported Order calculation state"},
      {"pinned without a source", bytes(pinned_without_source), "invalid Order calculation policy"},
      {"a contract mode on an order",
       bytes(R"({"Version":1,"Snapshot":{"Policy":{"Mode":"contract"}}})"),
       "invalid Order calculation policy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record::Draft draft = orderDraft("ORDERS");
    if (c.held) record::SetWorking(draft, std::string(kOrderCalculationMemory), *c.held);
    const std::string got = failure(orderCalculationState(&draft));
    // An empty error column stands for a JSON failure. Only its opening words are checked, because
    // the rest comes from the parser.
    EXPECT_TRUE(got.starts_with(c.error.empty() ? "Order calculation state: json" : c.error))
        << got;
    if (c.error != kMissing && !c.error.empty()) {
      EXPECT_EQ(got, c.error);
    }
    // The save refuses what the state refuses, and so does a release.
    EXPECT_EQ(failure(validate(draft)), got);
    EXPECT_EQ(failure(releaseOrderCalculation(draft, true, true)), got);
    // The row that was never captured is left out, since capture would simply make a new state for
    // it and succeed.
    if (c.held) {
      EXPECT_EQ(failure(capture(draft)), got);
    }
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
