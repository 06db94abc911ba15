/*
 * Tests that a reviewed booking is staged in an order draft, checked again at save, and followed
 * by its reservation and audit entry. A test builds a draft with newOrder, previews a booking for
 * it with reviewed, stages the result, and then changes the reader's answers or the draft before
 * the next step. RecordingWriter reads through the same FakeReader, so a swapped answer is what
 * the recheck sees, while the statements it executes are kept for inspection. The preview and the
 * unit share kNow and the user ann, so a refusal at save comes from the case's own change.
 */
#include "quillstone/tessalyqs/orders/staged_booking.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quillstone/calendar/fake_reader_testing.h"
#include "quillstone/calendar/session.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/orders/booking.h"
#include "quillstone/tessalyqs/orders/booking_save.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/reference/reference_test_util.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

using calendar::testing::FakeReader;
using calendar::testing::integer;
using calendar::testing::Row;
using calendar::testing::text;
namespace record = tessaly::record;
namespace value = tessaly::value;

// Noon UTC on the day before the booked date, plus 250 microseconds. The fraction is there to show
// that the staged JSON keeps it, as ".00025Z".
const tessaly::Instant kNow = std::chrono::sys_days(std::chrono::year(2024) / 3 / 10) +
                              std::chrono::hours(12) + std::chrono::microseconds(250);
// Compared as whole messages in RecheckAtSave, for a changed service time, a released review and a
// Contract without a review. A change of wording in the recheck has to be made here too.
constexpr std::string_view kServiceTimeChanged =
    "Service time changed. Review the calendar duration before saving.";
constexpr std::string_view kAvailabilityChanged =
    "Calendar availability changed. Open the booking window and review this booking before "
    "saving.";

// Opening and closing hours are in tenths of an hour, one pair for each of the seven days: 80 is
// 08:00, 180 is 18:00, and the 70 used by a recheck case opens the route at 07:00.
Row routeHours(std::int64_t open) {
  Row route = {text("ALPHA"), integer(3)};
  for (int day = 0; day < 7; ++day) {
    route.push_back(integer(open));
    route.push_back(integer(180));
  }
  return route;
}

// An exact job of 60 minutes on ALPHA at 14:00 on 2024-03-11 as the board
// reads it.
Row overlappingJob() {
  // The job ends at 15:00. A 95 minute booking from 14:00 runs to 15:35, so the two share the
  // whole hour on the same route.
  Row row = {integer(7), integer(1), integer(60)};
  // The columns are positional, so the empty texts hold places and cannot be dropped.
  for (std::string_view v : {"2024-03-11", "ALPHA", "", "14:00", "J7", "", "", "", "", "", "1:00",
                             "false", "false"}) {
    row.push_back(text(v));
  }
  return row;
}

// A workspace with the default slots in UTC, the route ALPHA open from
// 08:00 to 18:00 every day and nothing booked.
FakeReader workspace() {
  FakeReader reader;
  // The configuration is answered as JSON text, so the calendar code has to decode it. The fixed
  // zone keeps dates and times independent of the machine that runs the test.
  calendar::Config config = calendar::Defaults();
  config.Timezone = "UTC";
  reader.Answers("qs.report.calendar", {{text(tessaly::json::ToText(config).value())}});
  reader.Answers("qs.board.routes", {routeHours(80)});
  reader.Answers("qs.board.other", {});
  reader.Answers("qs.board.symbols", {});
  reader.Answers("qs.board.events", {}, 2);
  reader.Answers("qs.board.notes", {}, 2);
  reader.Answers("qs.board.profile", {{integer(9), integer(1), integer(0)}}, 1);
  return reader;
}

// The reader's answers, with the writes a test looks at recorded.
class RecordingWriter final : public tessaly::store::Writer {
 public:
  // Borrows the reader, which must outlive the writer. Answers changed on the reader later are
  // seen through the writer as well.
  explicit RecordingWriter(FakeReader& reader) : reader_(reader) {}

  // Holds copies of the name and the arguments, so an entry stays readable after the call that
  // made it.
  struct Exec {
    std::string name;
    Row args;
  };
  std::vector<Exec> execs;

  tessaly::Result<record::Record> Get(const tessaly::Context& ctx, std::string_view entity,
                                      const record::ID& id) override {
    return reader_.Get(ctx, entity, id);
  }
  tessaly::Result<std::unique_ptr<tessaly::store::Rows>> Query(const tessaly::Context& ctx,
                                                               std::string_view name,
                                                               const Row& args) override {
    return reader_.Query(ctx, name, args);
  }
  tessaly::Result<tessaly::store::Page> Select(const tessaly::Context& ctx,
                                               const tessaly::store::Select& select) override {
    return reader_.Select(ctx, select);
  }
  tessaly::Result<record::ID> Insert(const tessaly::Context&, std::string_view,
                                     const record::ValueMap&) override {
    // Record writes and sequences fail instead of being ignored, so booking code that starts to
    // use one breaks its test. The reservation is expected to go through Exec.
    return std::unexpected(tessaly::Error::New("no insert here"));
  }
  tessaly::Status Update(const tessaly::Context&, std::string_view, const record::ID&,
                         std::int64_t, const record::ValueMap&) override {
    return std::unexpected(tessaly::Error::New("no update here"));
  }
  tessaly::Status SoftDelete(const tessaly::Context&, std::string_view, const record::ID&,
                             std::int64_t) override {
    return std::unexpected(tessaly::Error::New("no delete here"));
  }
  tessaly::Status Restore(const tessaly::Context&, std::string_view, const record::ID&,
                          std::int64_t) override {
    return std::unexpected(tessaly::Error::New("no restore here"));
  }
  tessaly::Status HardDelete(const tessaly::Context&, std::string_view, const record::ID&,
                             std::int64_t) override {
    return std::unexpected(tessaly::Error::New("no delete here"));
  }
  tessaly::Result<std::int64_t> Next(const tessaly::Context&, std::string_view) override {
    return std::unexpected(tessaly::Error::New("no sequence here"));
  }
  tessaly::Result<std::int64_t> Exec(const tessaly::Context&, std::string_view name,
                                     const Row& args) override {
    // Any statement is recorded and answered with 1, whatever its name, so a test has to check the
    // name and the arguments itself.
    execs.push_back({std::string(name), args});
    return 1;
  }

 private:
  FakeReader& reader_;
};

// A unit over the recording writer, acting for ann at the review's time.
testing::WriterUnit unitOver(RecordingWriter& writer) {
  // The user and the time match those given to the preview in reviewed. With another user or time
  // the recheck would run under conditions the review did not see.
  testing::WriterUnit unit(writer, "ann");
  unit.now = kNow;
  return unit;
}

const tessaly::Context& background() {
  // Built once, on first use, and shared by the tests. A failure to set the session date throws
  // here instead of handing out a half-made context.
  static const tessaly::Context ctx =
      calendar::WithSessionDate(tessaly::Context::Background(), "").value();
  return ctx;
}

// The line has no stored Base and is not marked as removed, so it counts as live in the service
// time.
record::Line serviceLine(std::string_view time) {
  return {.Values = record::ValueMap{{"I_TIME", text(time)}}};
}

// A new order of two service lines (1:30 and 0:45) whose calculation has
// been captured.
record::Draft newOrder() {
  // 1:30 and 0:45 make 135 minutes, which "%3d:%02d" writes as "  2:15" with the hours padded to
  // three places. TIME_TOTAL starts equal to the sum of the lines, so the draft is consistent
  // before a test touches it.
  record::Draft draft;
  draft.Entity = "ORDERS";
  draft.Values = record::ValueMap{{"TIME_TOTAL", text("  2:15")}};
  draft.Lines = record::LineMap{
      {"order_services", std::vector<record::Line>{serviceLine("01:30"), serviceLine("0:45")}}};
  FakeReader none;
  // The calculation has to be captured before staging, because an estimate-updating booking
  // releases the stored duration in this state and the first test reads it back.
  EXPECT_TRUE(captureOrderCalculation(background(), none, &draft, "edit"));
  return draft;
}

// The booking of ALPHA on 2024-03-11 at 14:00 (or in the third slot) for
// `minutes`, previewed on
// `reader` for `draft` as the booking review does.
calendar::BookingPolicy reviewed(FakeReader& reader, const record::Draft& draft,
                                 std::int64_t minutes, bool update_estimate,
                                 bool slot = false) {
  // The route is given in lower case on purpose: after staging, SCHEDULER must read "ALPHA". Slots
  // count from zero, so 2 is the third one, and -1 stands for no slot in exact mode.
  calendar::BookingPolicy policy{.Candidate = {.UpdateEstimate = update_estimate,
                                               .Route = "alpha",
                                               .Date = "2024-03-11",
                                               .Mode = slot ? "slot" : "exact",
                                               .Start = "14:00",
                                               .Slot = slot ? 2 : -1,
                                               .Minutes = minutes},
                                 .Now = kNow};
  calendar::PreviewOutcome outcome = previewDraftBooking(
      background(), reader, "ann", draft, legacyTexts(draft.Values), policy);
  EXPECT_TRUE(outcome.status) << outcome.status.error().message();
  // The previewed candidate and its fingerprint replace the typed input. Staging refuses an empty
  // Context as invalid and a candidate of another ConfigVersion as a conflict, so a policy without
  // this step would not stage.
  policy.Candidate = outcome.preview.Candidate;
  policy.Context = outcome.preview.Fingerprint;
  return policy;
}

// Reduces a status to one text for comparison: "passed", the SCHEDULER message of a validation
// error, or otherwise the error's own message. An error on another field therefore shows up as a
// readable mismatch.
std::string fieldMessage(const tessaly::Status& status) {
  if (status) return "passed";
  const auto* invalid = status.error().As<store::ValidationError>();
  if (invalid == nullptr) return status.error().message();
  auto found = invalid->Fields.find("SCHEDULER");
  return found == invalid->Fields.end() ? status.error().message() : found->second;
}

TEST(StagedBookingTest, StagingAnEstimateUpdatingBooking) {
  FakeReader reader = workspace();
  record::Draft draft = newOrder();
  const calendar::BookingPolicy policy = reviewed(reader, draft, 95, true);
  ASSERT_TRUE(StageOrderBooking(background(), reader, draft, policy));

  // The booking's 95 minutes, 1:35, replace the 2:15 that came from the service lines.
  EXPECT_EQ(canonicalText(draft.Values, "TIME_TOTAL"), "  1:35");
  EXPECT_EQ(canonicalText(draft.Values, "SCHEDULER"), "ALPHA");
  EXPECT_EQ(canonicalText(draft.Values, "WORK_DATE"), "2024-03-11");
  // A plain text "2024-03-11" would pass the check above too; the kind shows that a typed date was
  // stored.
  EXPECT_EQ(draft.Values->at("WORK_DATE").Kind(), value::Date);
  EXPECT_EQ(canonicalText(draft.Values, "WORK_DAY"), "MON");
  const auto calculation = orderCalculationState(&draft);
  ASSERT_TRUE(calculation);
  // The total now comes from the booking, so the calculation must no longer hold the stored
  // duration. The reset flag records that it was released.
  EXPECT_FALSE(calculation->Policy.Duration);
  EXPECT_TRUE(calculation->Policy.ResetDuration);

  // The working key holds bytes of JSON with the policy's members at the
  // top level and the instant's own fraction.
  const std::vector<std::uint8_t> bytes =
      draft.Working->at(std::string(kOrderBookingMemory)).Bytes().value();
  const nlohmann::json tree = nlohmann::json::parse(bytes.begin(), bytes.end());
  // This is the total of the service lines when the booking was staged, not the 1:35 now in
  // TIME_TOTAL. The save compares the lines with it, so storing the new estimate here would make
  // an unchanged order look changed.
  EXPECT_EQ(tree.at("ServiceDuration"), "  2:15");
  EXPECT_EQ(tree.at("Now"), "2024-03-10T12:00:00.00025Z");
  // Members without a value are written as null and not left out, so the names stay present in the
  // JSON.
  EXPECT_TRUE(tree.at("Draft").is_null());
  EXPECT_TRUE(tree.at("TemporaryRoutes").is_null());
  EXPECT_EQ(tree.at("Context"), policy.Context);
  const auto staged = stagedBooking(draft);
  ASSERT_TRUE(staged && staged->has_value());
  EXPECT_EQ((*staged)->BookingPolicy.Candidate, policy.Candidate);
  EXPECT_EQ((*staged)->BookingPolicy.Now, kNow);
}

TEST(StagedBookingTest, StagingRefusals) {
  FakeReader reader = workspace();
  const record::Draft order = newOrder();
  // Valid for the unchanged order, so each case below is refused for the one thing it alters.
  const calendar::BookingPolicy good = reviewed(reader, order, 60, false);
  struct Case {
    std::string name;
    std::string entity;
    std::function<void(calendar::BookingPolicy&)> change;
    const tessaly::ErrorKind* want;
  } cases[] = {
      {"another entity", "CUSTOMER", [](auto&) {}, &store::ErrInvalid},
      {"never previewed", "ORDERS", [](auto& p) { p.Context.clear(); }, &store::ErrInvalid},
      {"an older configuration", "ORDERS", [](auto& p) { p.Candidate.ConfigVersion = 7; },
       &store::ErrConflict},
      {"no estimate minutes", "ORDERS",
       [](auto& p) {
         // The range applies to an estimate-updating booking, so the case turns that on first.
         // Zero is the nearest value below 1..59999.
         p.Candidate.UpdateEstimate = true;
         p.Candidate.Minutes = 0;
       },
       &store::ErrInvalid},
      {"too many estimate minutes", "ORDERS",
       [](auto& p) {
         // 59999 minutes is 999:59, the longest time that fits the three hour digits of
         // "%3d:%02d"; 60000 would be 1000:00.
         p.Candidate.UpdateEstimate = true;
         p.Candidate.Minutes = 60000;
       },
       &store::ErrInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so a review staged by mistake in one cannot reach the next. The
    // entity is changed after the preview, which leaves the policy itself valid.
    record::Draft draft = record::CloneDraft(order);
    draft.Entity = c.entity;
    calendar::BookingPolicy policy = good;
    c.change(policy);
    const tessaly::Status staged = StageOrderBooking(background(), reader, draft, policy);
    ASSERT_FALSE(staged);
    EXPECT_TRUE(staged.error().Is(*c.want)) << staged.error().message();
    // A refusal must leave no review behind, or a later save could act on a booking that was
    // turned down.
    EXPECT_FALSE(stagedBooking(draft).value().has_value());
  }

  // A cleared candidate stages whatever configuration it was made against.
  record::Draft draft = record::CloneDraft(order);
  calendar::BookingPolicy cleared = good;
  cleared.Candidate.Clear = true;
  cleared.Candidate.ConfigVersion = 7;
  EXPECT_TRUE(StageOrderBooking(background(), reader, draft, cleared));
  // The candidate still carries its 14:00 start, but Clear takes precedence and the time is
  // emptied.
  EXPECT_EQ(canonicalText(draft.Values, "WORK_TIME"), "");
}

TEST(StagedBookingTest, ReadingTheStagedReviewAndTheServiceTime) {
  record::Draft draft = newOrder();
  EXPECT_FALSE(stagedBooking(draft).value().has_value());
  // The text would parse as JSON, but the value is not of the bytes kind, and that alone is an
  // error.
  record::SetWorking(draft, std::string(kOrderBookingMemory), text("{}"));
  EXPECT_FALSE(stagedBooking(draft));
  // The right kind but cut-off JSON. It has to be an error and not "nothing staged", or a damaged
  // review would let the order save without its booking.
  const std::string broken = "{\"Candidate\":";
  record::SetWorking(draft, std::string(kOrderBookingMemory),
                     value::NewBytes(std::span(reinterpret_cast<const std::uint8_t*>(broken.data()),
                                               broken.size())));
  EXPECT_FALSE(stagedBooking(draft));

  // Removed lines and deleted rows do not count; seconds are dropped.
  auto& lines = *draft.Lines->at("order_services");
  lines.push_back(serviceLine("10:00"));
  lines.back().Remove = true;
  lines.push_back(serviceLine("10:00"));
  // The presence of DeletedAt marks the row as deleted; a default instant is enough.
  lines.back().Base = record::Record{.DeletedAt = tessaly::Instant{}};
  lines.push_back(serviceLine("100:00:59"));
  // 2:15 from the first two lines and 100:00 from the last give 102:15. Had the removed and the
  // deleted line counted, it would be 122:15.
  EXPECT_EQ(bookingServiceDuration(draft).value(), "102:15");
  // One unreadable time fails the whole sum; skipping the line would give a total that is too
  // short.
  lines.push_back(serviceLine("1.5"));
  EXPECT_FALSE(bookingServiceDuration(draft));
}

TEST(StagedBookingTest, RecheckAtSave) {
  struct Case {
    std::string name;
    bool update_estimate;
    // True books the third slot instead of 14:00 exactly. The same job that displaces an exact
    // booking leaves the slot booking valid.
    bool slot;
    // Applied after staging, before the save's recheck.
    std::function<void(FakeReader&, record::Draft&)> change;
    std::string want;  // the SCHEDULER message, "conflict" or "passed"
  } cases[] = {
      {"nothing changed", false, false, [](FakeReader&, record::Draft&) {}, "passed"},
      {"the route's hours changed", false, false,
       [](FakeReader& r, record::Draft&) { r.Answers("qs.board.routes", {routeHours(70)}); },
       std::string(kAvailabilityChanged)},
      {"another job booked over it", false, false,
       [](FakeReader& r, record::Draft&) { r.Answers("qs.board.events", {overlappingJob()}, 2); },
       std::string(kAvailabilityChanged)},
      {"another job booked in the same slot", false, true,
       [](FakeReader& r, record::Draft&) { r.Answers("qs.board.events", {overlappingJob()}, 2); },
       "passed"},
      {"WORK_TIME edited by hand", false, false,
       [](FakeReader&, record::Draft& d) { (*d.Values)["WORK_TIME"] = text("10:00"); },
       "conflict"},
      {"a line added under an estimate-updating booking", true, false,
       [](FakeReader&, record::Draft& d) {
         // The lines now add up to 2:25 while the review was staged with 2:15, so the estimate
         // rests on a service time that no longer holds.
         d.Lines->at("order_services")->push_back(serviceLine("0:10"));
       },
       std::string(kServiceTimeChanged)},
      {"a line added under a booking of fixed minutes", false, false,
       [](FakeReader&, record::Draft& d) {
         // The same extra line as above, but fixed minutes do not depend on the service time, so
         // the booking stands.
         d.Lines->at("order_services")->push_back(serviceLine("0:10"));
       },
       "passed"},
      {"TIME_TOTAL edited under an estimate-updating booking", true, false,
       [](FakeReader&, record::Draft& d) { (*d.Values)["TIME_TOTAL"] = text("  1:40"); },
       "conflict"},
      {"a review released by the service lines", false, false,
       [](FakeReader&, record::Draft& d) {
         bookingReview review = stagedBooking(d).value().value();
         // An empty Context marks a staged review as released. It stays in working memory, and the
         // save asks for a new review even though its minutes are fixed.
         review.BookingPolicy.Context.clear();
         ASSERT_TRUE(rememberBooking(d, review));
       },
       std::string(kServiceTimeChanged)},
      {"the new job posted as an invoice by its save", false, false,
       [](FakeReader&, record::Draft& d) {
         (*d.Values)["POSTED"] = value::NewBool(true);
       },
       "passed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReader reader = workspace();
    record::Draft draft = newOrder();
    ASSERT_TRUE(StageOrderBooking(background(), reader, draft,
                                  reviewed(reader, draft, 95, c.update_estimate, c.slot)));
    // Runs between staging and the recheck, so the review was made on the old state and the save
    // meets the new one.
    c.change(reader, draft);
    RecordingWriter writer(reader);
    testing::WriterUnit unit = unitOver(writer);
    const tessaly::Status checked = recheckOrderBooking(background(), unit, draft);
    // Conflicts are matched by error kind because they carry no SCHEDULER message; the other
    // outcomes are matched by their exact text.
    if (c.want == "conflict") {
      ASSERT_FALSE(checked);
      EXPECT_TRUE(checked.error().Is(store::ErrConflict)) << checked.error().message();
    } else {
      EXPECT_EQ(fieldMessage(checked), c.want);
    }
    // Holds for refused and passed cases alike: the reservation waits until the order itself has
    // been written.
    EXPECT_TRUE(writer.execs.empty());
  }

  // Without a staged review an Order passes and a Contract is refused.
  FakeReader reader = workspace();
  RecordingWriter writer(reader);
  testing::WriterUnit unit = unitOver(writer);
  record::Draft order = newOrder();
  EXPECT_EQ(fieldMessage(recheckOrderBooking(background(), unit, order)), "passed");
  // The same draft with just the entity changed, so the refusal comes from the Contract rule and
  // not from the draft's contents.
  order.Entity = "CONTRACT";
  EXPECT_EQ(fieldMessage(recheckOrderBooking(background(), unit, order)), kServiceTimeChanged);
}

TEST(StagedBookingTest, ReservationAndAuditAfterTheWrite) {
  const value::Value order = value::NewInteger(42);
  // A null that still has the integer kind. It means that the reservation has no minutes of its
  // own, which differs from a reservation of zero minutes.
  const value::Value no_minutes = value::Null(value::Integer);
  // Clear is decided before UpdateEstimate: a cleared estimate update goes to the reserve
  // statement with null minutes and leaves the estimate alone.
  struct Case {
    std::string name;
    calendar::Candidate candidate;
    std::string statement;
    Row args;
  } cases[] = {
      {"fixed minutes", {.Minutes = 45}, "qs.booking.reserve", {order, integer(45)}},
      {"following the estimate",
       {.Minutes = 45, .UseEstimate = true},
       "qs.booking.reserve",
       {order, no_minutes}},
      {"cleared", {.Minutes = 45, .Clear = true}, "qs.booking.reserve", {order, no_minutes}},
      {"cleared estimate update",
       {.UpdateEstimate = true, .Minutes = 45, .Clear = true},
       "qs.booking.reserve",
       {order, no_minutes}},
      {"estimate update",
       {.UpdateEstimate = true, .Minutes = 95},
       "qs.booking.estimate",
       {order, integer(95), text("  2:15")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReader reader;
    RecordingWriter writer(reader);
    ASSERT_TRUE(writeReservation(background(), writer, order, c.candidate, "  2:15"));
    ASSERT_EQ(writer.execs.size(), 1u);
    EXPECT_EQ(writer.execs[0].name, c.statement);
    // The basis "  2:15" is the third argument of the estimate statement; the reserve statement
    // takes just the order and the minutes.
    EXPECT_EQ(writer.execs[0].args, c.args);
  }

  // The audit entry carries the candidate with its approval; an order
  // without a staged review writes nothing.
  FakeReader reader = workspace();
  RecordingWriter writer(reader);
  testing::WriterUnit unit = unitOver(writer);
  record::Draft draft = newOrder();
  ASSERT_TRUE(writeOrderBooking(background(), unit, draft, {order}));
  EXPECT_TRUE(writer.execs.empty());
  EXPECT_TRUE(unit.audits.empty());
  calendar::BookingPolicy policy = reviewed(reader, draft, 60, false);
  // Set before staging, because the audit entry is written from the staged candidate and not from
  // this local policy.
  policy.Candidate.Approval = policy.Context;
  ASSERT_TRUE(StageOrderBooking(background(), reader, draft, policy));
  ASSERT_TRUE(writeOrderBooking(background(), unit, draft, {order}));
  ASSERT_EQ(writer.execs.size(), 1u);
  // The 60 minutes come from the staged review: the call is given just the draft and the order's
  // identity.
  EXPECT_EQ(writer.execs[0].args, (Row{order, integer(60)}));
  ASSERT_EQ(unit.audits.size(), 1u);
  EXPECT_EQ(unit.audits[0].Action, "booking");
  ASSERT_EQ(unit.audits[0].Affected.size(), 1u);
  EXPECT_EQ(unit.audits[0].Affected[0].Entity, "ORDERS");
  EXPECT_EQ(unit.audits[0].Affected[0].ID, (record::ID{order}));
  // The details are parsed instead of compared as text, so member order and other members do not
  // matter to the test.
  EXPECT_EQ(nlohmann::json::parse(unit.audits[0].Details).at("approval"), policy.Context);
}

}  // namespace
}  // namespace quillstone::tessalyqs
