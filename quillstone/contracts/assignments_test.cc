/*
 * Runs PlanContractAssignments against a fake technician backend and checks rows, conflicts,
 * fingerprints and errors, then the name folding by itself. Each planning test builds its own
 * Fixture, fills in the plan's jobs and calls plan_for. The plan and backend stay in the fixture
 * between calls, so changes made to them apply to the later calls of the same test.
 */
#include "quillstone/contracts/assignments.h"

#include <gtest/gtest.h>

#include "quillstone/editor/technician_testing.h"
#include "quillstone/store/errors.h"

namespace quillstone::contracts {
namespace {

using editor::OrderTechnicianDraft;
using tessaly::Context;

// The contract's header is hashed and nothing more; the dates and slots of the rows come from the
// headers of the jobs.
const store::Values kHeader = {{"WORK_DATE", "2025-03-03"}, {"WORK_TIME", "09:00"}};

store::contractGeneratedInstance job(std::string date, std::string slot, bool billing = false) {
  return store::contractGeneratedInstance{
      .Header = {{"WORK_DATE", std::move(date)}, {"WORK_TIME", std::move(slot)}},
      .Services = {{{"PRICE", "100.00"}, {"I_TIME", "01:30:00"}, {"PAY_COMM", "1.0"}}},
      .Billing = billing};
}

// With person 0 the plan has to look the name up; any other id is taken as accepted and skips the
// lookup.
OrderTechnicianDraft named(std::string tech, std::int64_t person = 0, std::int64_t version = 0) {
  return OrderTechnicianDraft{.Values = {{"TECH", std::move(tech)}, {"TIME", "001:30"}},
                              .PersonID = person,
                              .PersonVersion = version};
}

struct Fixture {
  editor::fakeTechnicianBackend backend;
  // A constant fingerprint that does not follow Instances, so differences between plans of one
  // fixture come from the arguments or the rows.
  store::contractGeneration plan{.Fingerprint = std::string(64, 'f')};

  Fixture() {
    backend.people = {editor::technicianPerson(
        4, "SMITH", {{"LABOR_RATE", "20.00"}, {"COMM_RATE", "10.00"}, {"MIN_LABOR", "40.00"}}, 2)};
  }

  tessaly::Result<contractAssignmentReview> plan_for(
      const std::vector<OrderTechnicianDraft>& drafts, bool preserve = true,
      std::string_view actor = "CLERK") {
    return PlanContractAssignments(Context::Background(), backend, actor, 12, 3, kHeader, drafts,
                                   plan, preserve);
  }
};

TEST(PlanContractAssignmentsTest, OneRowPerTechnicianOnEachServiceJob) {
  Fixture f;
  f.plan.Instances = {job("2025-03-03", "09:00"), job("2025-04-01", "", true),
                      job("2025-04-07", "09:00"), job("2025-05-05", "13:00")};
  // The first name carries white space that must be trimmed before the lookup; the second is not
  // among the backend's people.
  auto review = f.plan_for({named("  SMITH "), named("NOBODY")});
  ASSERT_TRUE(review) << review.error().message();
  ASSERT_EQ(review->Rows.size(), 6U);
  // The billing job at index 1 gets no row but keeps its number, so the three service jobs are 0,
  // 2 and 3, with two drafts on each.
  const std::vector<std::pair<std::int64_t, std::int64_t>> want = {{0, 0}, {0, 1}, {2, 0},
                                                                   {2, 1}, {3, 0}, {3, 1}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(review->Rows[i].Instance, want[i].first) << i;
    EXPECT_EQ(review->Rows[i].TemplateRow, want[i].second) << i;
  }
  const contractGeneratedTechnicianReview& smith = review->Rows[4];
  EXPECT_EQ(smith.Name, "SMITH");
  EXPECT_EQ(smith.Date, "2025-05-05");
  EXPECT_EQ(smith.Slot, "13:00");
  // Found by name, since entry accepted no Personnel record.
  EXPECT_EQ(smith.Context.PersonID, 4);
  EXPECT_EQ(smith.Context.PersonVersion, 2);
  EXPECT_EQ(smith.Duration, "001:30");
  EXPECT_EQ(smith.Commissionable, "100.00");
  // 90 minutes at 20.00 an hour make 30, and 10.00 percent of 100.00 makes 10. The labor minimum
  // of 40.00 leaves the basis alone; it matters when the pay questions are settled.
  EXPECT_EQ(smith.WagesBasis, "30");
  EXPECT_EQ(smith.CommissionBasis, "10");
  EXPECT_TRUE(smith.PlannedConflicts.empty());

  const contractGeneratedTechnicianReview& nobody = review->Rows[5];
  EXPECT_EQ(nobody.Context.PersonID, 0);
  EXPECT_EQ(nobody.Context.LaborRate, "0.00");
  EXPECT_EQ(nobody.Context.MinimumCommission, "0.00");
  // With no Personnel record the rates are zero, and a zero commission rate falls back on the
  // minimum commission, here also zero.
  EXPECT_EQ(nobody.WagesBasis, "0");
  EXPECT_EQ(nobody.CommissionBasis, "0");
  EXPECT_EQ(review->Fingerprint.size(), 64U);
}

TEST(PlanContractAssignmentsTest, RowsThatAreNeverCarried) {
  Fixture f;
  f.plan.Instances = {job("2025-03-03", "09:00")};
  // This draft has an accepted person, so it shows that removal outweighs a valid id.
  OrderTechnicianDraft removed = named("SMITH", 4, 2);
  removed.Deleted = true;
  OrderTechnicianDraft over_short = named("SMITH");
  over_short.Values["TIME"] = "O/S";
  const std::vector<std::vector<OrderTechnicianDraft>> cases = {
      {named("   ")}, {removed}, {over_short}, {named(""), removed}};
  for (const auto& drafts : cases) {
    auto review = f.plan_for(drafts);
    ASSERT_TRUE(review) << review.error().message();
    EXPECT_TRUE(review->Rows.empty());
  }
  // Counted over the four cases together: the rows are dropped before the backend is asked, not
  // filtered out afterwards.
  EXPECT_EQ(f.backend.calls, 0);
}

TEST(PlanContractAssignmentsTest, DoubleBookingsInsideTheSaveFoldLetterCase) {
  Fixture f;
  f.plan.Instances = {job("2025-03-03", "09:00"), job("2025-03-03", "09:00"),
                      job("2025-03-03", "13:00")};
  // "k" and the Kelvin sign name one technician; two rows of one job never
  // conflict with each other.
  auto review = f.plan_for({named("k"), named("\u212A")});
  ASSERT_TRUE(review) << review.error().message();
  ASSERT_EQ(review->Rows.size(), 6U);
  // Two rows for each job in turn. Jobs 0 and 1 share a slot and name each other once, although
  // two rows match in the other job; job 2 at 13:00 stands free.
  const std::vector<std::vector<std::int64_t>> want = {{1}, {1}, {0}, {0}, {}, {}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(review->Rows[i].PlannedConflicts, want[i]) << i;
  }
}

TEST(PlanContractAssignmentsTest, TheFingerprintFollowsEveryInput) {
  Fixture f;
  f.plan.Instances = {job("2025-03-03", "09:00")};
  const std::vector<OrderTechnicianDraft> drafts = {named("SMITH")};
  auto base = f.plan_for(drafts);
  ASSERT_TRUE(base);
  auto again = f.plan_for(drafts);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Fingerprint, base->Fingerprint);

  // No rows are planned, but the fingerprint exists and differs, so a decision to drop the
  // technicians cannot pass for one to keep them.
  auto dropped = f.plan_for(drafts, false);
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(dropped->Rows.empty());
  EXPECT_EQ(dropped->Fingerprint.size(), 64U);
  EXPECT_NE(dropped->Fingerprint, base->Fingerprint);

  auto other_actor = f.plan_for(drafts, true, "OWNER");
  ASSERT_TRUE(other_actor);
  EXPECT_NE(other_actor->Fingerprint, base->Fingerprint);

  // A new booking of the technician changes the rows and so the review.
  f.backend.conflicts["SMITH"] = {editor::TechnicianConflict{.ID = 9, .OrderID = 77}};
  auto booked = f.plan_for(drafts);
  ASSERT_TRUE(booked);
  EXPECT_NE(booked->Fingerprint, base->Fingerprint);
}

TEST(PlanContractAssignmentsTest, ErrorsEndThePlan) {
  Fixture f;
  f.plan.Instances = {job("2025-03-03", "09:00")};
  // 999:59 and 0:01 add up to 1000:00, one minute past what "HHH:MM" can show. The next plan keeps
  // 999:59 alone and must succeed, which pins the limit from both sides.
  f.plan.Instances[0].Services = {{{"I_TIME", "999:59"}}, {{"I_TIME", "000:01"}}};
  auto over = f.plan_for({named("SMITH")});
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().Is(store::ErrInvalid)) << over.error().message();

  f.plan.Instances[0].Services = {{{"I_TIME", "999:59"}}};
  EXPECT_TRUE(f.plan_for({named("SMITH")}));

  // The services were replaced above by ones that plan well, so the failure below can come from
  // the context read, and it must arrive as the same error.
  f.backend.context_error = tessaly::Error(store::ErrConflict);
  auto changed = f.plan_for({named("SMITH", 4, 1)});
  ASSERT_FALSE(changed);
  EXPECT_TRUE(changed.error().Is(store::ErrConflict));
}

TEST(FoldContractTechnicianNameTest, SmallestOfEachCaseOrbit) {
  // The spaces around " smith " survive, since folding does not trim. The invalid byte and the
  // letter are separate literals because "a" would otherwise be read as another digit of the hex
  // escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"k", "K"},
      {"K", "K"},
      {"\u212A", "K"},
      {" smith ", " SMITH "},
      {"\u00e9mile", "\u00c9MILE"},
      {"O/S 2", "O/S 2"},
      {"\xff"
       "a",
       "\xff"
       "A"},
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(foldContractTechnicianName(name), want) << name;
  }
}

}  // namespace
}  // namespace quillstone::contracts
