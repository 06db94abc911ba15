/*
 * Checks how booking previews treat past dates, user profiles and drafts, against a fake reader
 * and a clock fixed at noon on 10 March 2024. Each test fills a reader through workspace(), adds
 * stored orders to its records where it needs them, and passes it with a policy from policyFor()
 * to previewBooking() or previewDraftBooking(). The candidate slot keeps its route, start and
 * length throughout, so a differing outcome comes from the dates, the profile rows, the stored
 * record or the posted values. Fingerprints are compared with each other, not with fixed texts.
 */
#include "quillstone/tessalyqs/orders/booking.h"

#include <gtest/gtest.h>

#include <array>

#include "quillstone/calendar/fake_reader_testing.h"
#include "quillstone/calendar/fingerprint.h"
#include "quillstone/calendar/session.h"
#include "quillstone/store/errors.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

using calendar::testing::FakeReader;
using calendar::testing::integer;
using calendar::testing::Row;
using calendar::testing::text;
namespace value = tessaly::value;

const tessaly::Instant kNow =
    std::chrono::sys_days(std::chrono::year(2024) / 3 / 10) + std::chrono::hours(12);

// A workspace with the default slots in UTC, the route ALPHA open from
// 08:00 to 18:00 every day, nothing booked, and `profiles` as the rows of
// the user's profile.
FakeReader workspace(std::vector<Row> profiles) {
  FakeReader reader;
  calendar::Config config = calendar::Defaults();
  config.Timezone = "UTC";
  reader.Answers("qs.report.calendar", {{text(tessaly::json::ToText(config).value())}});
  Row route = {text("ALPHA"), integer(3)};
  // Seven open and close pairs complete the row, one per day: 80 is 08:00 and 180 is 18:00. The
  // 09:00 slot of 60 minutes from policyFor() fits on any date, so opening hours do not decide a
  // case.
  for (int day = 0; day < 7; ++day) {
    route.push_back(integer(80));
    route.push_back(integer(180));
  }
  reader.Answers("qs.board.routes", {route});
  reader.Answers("qs.board.other", {});
  reader.Answers("qs.board.symbols", {});
  reader.Answers("qs.board.events", {}, 2);
  reader.Answers("qs.board.notes", {}, 2);
  reader.Answers("qs.board.profile", std::move(profiles), 1);
  return reader;
}

// Sets neither POSTED nor VOIDED, so a test that needs an invoiced or voided job must add the flag
// to Values itself.
tessaly::record::Record order(std::int64_t id, std::int64_t version, int day) {
  return {.Entity = "ORDERS",
          .ID = tessaly::record::ID{value::NewInteger(id)},
          .Version = version,
          .Values = tessaly::record::ValueMap{{"WORK_DATE", value::NewDate(2024, 3, day).value()}}};
}

// The route is in lower case while workspace() stores ALPHA, so the accepted previews also rely on
// the two being matched regardless of case.
calendar::BookingPolicy policyFor(std::string date) {
  return {.Candidate = {.ConfigVersion = 0,
                        .Route = "alpha",
                        .Date = std::move(date),
                        .Mode = "exact",
                        .Start = "09:00",
                        .Minutes = 60},
          .Now = kNow};
}

tessaly::record::Draft draftOf(std::string entity, std::optional<tessaly::record::Record> base) {
  tessaly::record::Draft draft;
  draft.Entity = std::move(entity);
  draft.Base = std::move(base);
  return draft;
}

tessaly::Context onDate(std::string date) {
  return calendar::WithSessionDate(tessaly::Context::Background(), date).value();
}

TEST(PreviewBookingTest, TheProfileAndThePastDateRule) {
  // The last integer decides about past dates: 1 forbids them, 0 allows them. The first is the
  // row's identity, kept different so that the fingerprints below can tell the rows apart.
  const Row strict = {integer(7), integer(3), integer(1)};
  const Row lax = {integer(9), integer(1), integer(0)};
  struct Case {
    std::string name;
    std::vector<Row> profiles;
    // Without a value the stored order's date counts as the saved one; any text replaces it, even
    // an empty one, which leaves no date that may stand.
    std::optional<std::string> saved;
    std::string date;
    bool accepted;
  } cases[] = {
      {"one user who may not book past dates", {strict}, std::nullopt, "2024-03-05", false},
      {"the stored order's date may stand", {strict}, std::nullopt, "2024-03-01", true},
      {"a given saved date stands instead", {strict}, "2024-03-05", "2024-03-05", true},
      {"a given saved date replaces the stored one", {strict}, "", "2024-03-01", false},
      {"two rows of the name", {strict, strict}, std::nullopt, "2024-03-05", true},
      {"a user who may", {lax}, std::nullopt, "2024-03-05", true},
      {"no profile row", {}, std::nullopt, "2024-03-05", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReader reader = workspace(c.profiles);
    // Order 42 is stored for 1 March. With the strict profile and no saved date, a candidate of
    // 2024-03-01 passes as unchanged, while 2024-03-05 lies before the session's 10 March and is
    // refused.
    reader.records["ORDERS/42"] = order(42, 6, 1);
    calendar::PreviewOutcome got =
        previewBooking(onDate("2024-03-10"), reader, "ann", 42, {}, policyFor(c.date), c.saved);
    EXPECT_EQ(got.status.has_value(), c.accepted)
        << (got.status ? "" : got.status.error().message());
    if (!got.status) {
      EXPECT_EQ(got.status.error().message(),
                "invalid record: the user's preferences do not allow booking a past date");
    }
  }

  // The profile row's identity enters the seal, and the stored order's
  // read error passes on.
  FakeReader seven = workspace({lax, strict});
  FakeReader nine = workspace({strict, lax});
  const calendar::BookingPolicy future = policyFor("2024-03-11");
  // Both readers hold the same two rows in opposite order, and identity 0 with a future date keeps
  // stored orders and the past-date rule out of it, so only the order of the rows can make the
  // seals differ.
  EXPECT_NE(
      previewBooking(onDate(""), seven, "ann", 0, {}, future, std::nullopt).preview.Fingerprint,
      previewBooking(onDate(""), nine, "ann", 0, {}, future, std::nullopt).preview.Fingerprint);
  // Nothing is put under ORDERS/42 here, so reading the order fails after the profile has been
  // asked for.
  FakeReader missing = workspace({strict});
  calendar::PreviewOutcome lost =
      previewBooking(onDate(""), missing, "ann", 42, {}, future, std::nullopt);
  ASSERT_FALSE(lost.status);
  EXPECT_TRUE(lost.status.error().Is(tessaly::store::ErrNotFound));
  EXPECT_EQ(missing.arguments.back(), Row{text("ann")});
}

TEST(PreviewBookingTest, DraftsOfOrdersAndContracts) {
  const store::Values posted = {{"POSTED", "true"}, {"WORK_ORDER", "C1"}};
  FakeReader reader = workspace({{integer(7), integer(3), integer(0)}});
  reader.records["ORDERS/42"] = order(42, 6, 1);
  calendar::BookingPolicy policy = policyFor("2024-03-11");

  // An order is booked as it is stored: one the draft is posting keeps its
  // booking, one stored as invoiced or voided is refused whatever the
  // draft says.
  tessaly::record::Draft job = draftOf("ORDERS", order(42, 6, 1));
  EXPECT_TRUE(previewDraftBooking(onDate(""), reader, "ann", job, posted, policy).status);
  for (const char* field : {"POSTED", "VOIDED"}) {
    SCOPED_TRACE(field);
    // The flag goes on the draft's base alone; the reader's ORDERS/42 stays open. The refusal must
    // therefore come from the base, and posting "false" in the same request must not lift it.
    tessaly::record::Draft invoice = draftOf("ORDERS", order(42, 6, 1));
    (*invoice.Base->Values)[field] = value::NewBool(true);
    store::Values reopened = posted;
    reopened["POSTED"] = "false";
    calendar::PreviewOutcome refused =
        previewDraftBooking(onDate(""), reader, "ann", invoice, reopened, policy);
    ASSERT_FALSE(refused.status);
    EXPECT_EQ(refused.status.error().message(),
              "invalid record: invoiced or voided jobs cannot be rescheduled");
  }

  tessaly::record::Draft contract = draftOf("CONTRACT", order(12, 4, 1));
  // order() names ORDERS in every record, so the base is renamed to agree with the draft's entity.
  contract.Base->Entity = "CONTRACT";
  calendar::PreviewOutcome sealed =
      previewDraftBooking(onDate(""), reader, "ann", contract, posted, policy);
  ASSERT_TRUE(sealed.status) << sealed.status.error().message();
  // Rebuilds the contract's preview by hand: a booking without an order identity, both flags
  // "false", and the base's date, 1 March, as the saved date. Sealing that for contract 12 at
  // version 4 must give the same fingerprint as the draft did.
  store::Values unposted = posted;
  unposted["POSTED"] = "false";
  unposted["VOIDED"] = "false";
  calendar::PreviewOutcome plain =
      previewBooking(onDate(""), reader, "ann", 0, unposted, policy, "2024-03-01");
  ASSERT_TRUE(plain.status);
  EXPECT_NE(sealed.preview.Fingerprint, plain.preview.Fingerprint);
  EXPECT_EQ(sealed.preview.Fingerprint, plain.preview.ForContract("ann", 12, 4, "")->Fingerprint);
  // The posted values say POSTED "true", yet a contract's event is neither posted nor given the
  // contract's identity 12.
  EXPECT_FALSE(sealed.preview.Event.Posted);
  EXPECT_EQ(sealed.preview.Event.ID, 0);

  // A base whose identity is text cannot name an order and is refused, whereas a draft with no
  // base at all is previewed as a new order.
  tessaly::record::Draft text_key = draftOf(
      "ORDERS", tessaly::record::Record{.Entity = "ORDERS", .ID = tessaly::record::ID{text("x")}});
  EXPECT_FALSE(previewDraftBooking(onDate(""), reader, "ann", text_key, {}, policy).status);
  tessaly::record::Draft fresh = draftOf("ORDERS", std::nullopt);
  EXPECT_TRUE(previewDraftBooking(onDate(""), reader, "ann", fresh, {}, policy).status);
}

}  // namespace
}  // namespace quillstone::tessalyqs
