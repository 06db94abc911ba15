/*
 * Runs the contract technician check through a table of cases, each with its own in-memory
 * backend, stored rows and drafts. A case arranges the fixture, usually by building drafts that
 * carry a valid proof and then disturbing one thing, and names the kind of result it expects. The
 * loop at the end runs the check and compares the error's type or message with that kind.
 */
#include "quillstone/contracts/technicians.h"

#include <gtest/gtest.h>

#include <functional>

#include "quillstone/editor/technician_testing.h"
#include "quillstone/store/errors.h"

namespace quillstone::contracts {
namespace {

using editor::OrderTechnicianDraft;
using tessaly::Context;

constexpr std::int64_t kContract = 12;
constexpr std::int64_t kContractVersion = 3;

// The table is copied into a static, so it is loaded once and outlives the schema it came from.
// Using the runtime schema means the width case tests the real TECH field.
const schema::Table& teLines() {
  static const schema::Table table = *schema::LoadRuntime().value().Table("TE_LINES");
  return table;
}

// The date and time must stay equal to the literals in named(), because the check reads the
// technician context with these and the proofs were made with those.
const store::Values kHeader = {{"WORK_DATE", "2024-03-04"}, {"WORK_TIME", "09:00"}};

struct Fixture {
  editor::fakeTechnicianBackend backend;
  std::vector<store::Record> stored;
  std::vector<OrderTechnicianDraft> drafts;

  Fixture() {
    // Order matters: cases reach SMITH as people[0] to change the version. The ids and versions
    // here are the ones passed to named(), 4 and 6 for SMITH, 5 and 1 for JONES.
    backend.people = {
        store::Record{.ID = 4, .Version = 6, .Values = {{"ACCT_NAME", "SMITH"}, {"LABOR_RATE", "20.00"}}},
        store::Record{.ID = 5, .Version = 1, .Values = {{"ACCT_NAME", "JONES"}}},
    };
  }

  // A row proved during entry for the contract as it stands now.
  OrderTechnicianDraft named(std::string tech, std::int64_t person, std::int64_t version,
                             std::int64_t id = 0, std::int64_t row_version = 0) {
    OrderTechnicianDraft draft{.ID = id,
                               .Version = row_version,
                               .Values = {{"TECH", tech}, {"TIME", "001:00"}, {"LABOR", "20.00"}},
                               .PersonID = person,
                               .PersonVersion = version};
    // The proof captures the backend as it is at this call. A case that wants a stale proof
    // therefore calls named() first and changes the backend afterwards.
    const auto context = backend.TechnicianContext(Context::Background(), tech, "2024-03-04",
                                                   "09:00", 0, person, version);
    draft.Context = contractTechnicianProof(kContract, kContractVersion, context->Fingerprint);
    return draft;
  }

  store::Record storedRow(std::int64_t id, std::int64_t version, store::Values values) {
    return store::Record{.ID = id, .Version = version, .Values = std::move(values)};
  }

  tessaly::Status check() {
    return ValidateContractTechnicians(Context::Background(), backend, teLines(), kContract,
                                       kContractVersion, kHeader, stored, drafts);
  }
};

// TwoRows and Availability are both validation errors on "_record" and are told apart by message;
// Invalid and Width are also matched by message, Conflict by error kind.
enum class Want { Pass, Invalid, Conflict, TwoRows, Availability, Width };

struct Case {
  std::string name;
  std::function<void(Fixture&)> arrange;
  Want want;
};

// NOBODY is not among the backend's people, which does no harm because an over/short row is never
// looked up.
const store::Values kOverShort = {{"TECH", "NOBODY"}, {"TIME", "O/S"}, {"LABOR", "-5.00"}};

TEST(ValidateContractTechniciansTest, Matrix) {
  const std::vector<Case> cases = {
      {"two new rows proved during entry",
       [](Fixture& f) { f.drafts = {f.named("SMITH", 4, 6), f.named("JONES", 5, 1)}; },
       Want::Pass},
      {"another job booked the technician since",
       [](Fixture& f) {
         f.drafts = {f.named("SMITH", 4, 6)};
         // The booking is added after the proof was made, so the context read by the check has a
         // different fingerprint.
         f.backend.conflicts["SMITH"] = {editor::TechnicianConflict{.ID = 9, .OrderID = 77}};
       },
       Want::Availability},
      {"the PERSON record changed since",
       [](Fixture& f) {
         f.drafts = {f.named("SMITH", 4, 6)};
         // The draft still says version 6. The reader's own conflict comes back before the proofs
         // are compared, hence Conflict and not Availability.
         f.backend.people[0].Version = 7;
       },
       Want::Conflict},
      {"the proof of another contract version",
       [](Fixture& f) {
         f.drafts = {f.named("SMITH", 4, 6)};
         // Both parts differ from what the check computes: contract version 4 instead of 3, and
         // the context fingerprint.
         f.drafts[0].Context = contractTechnicianProof(kContract, kContractVersion + 1,
                                                       "whatever");
       },
       Want::Availability},
      {"three drafts, one of them removed",
       [](Fixture& f) {
         f.stored = {f.storedRow(1, 1, {{"TECH", "SMITH"}}), f.storedRow(2, 1, {{"TECH", "JONES"}})};
         f.drafts = {f.named("SMITH", 4, 6, 1, 1), f.named("JONES", 5, 1, 2, 1),
                     f.named("SMITH", 4, 6)};
         // Only two rows would remain after the removal, yet three drafts are refused, since the
         // limit is tested before any draft is examined.
         f.drafts[1].Deleted = true;
       },
       Want::TwoRows},
      {"a stored over/short row left untouched",
       [](Fixture& f) {
         f.stored = {f.storedRow(1, 2, kOverShort)};
         // No proof or person is set; an unchanged over/short row leaves the loop before either is
         // needed.
         f.drafts = {OrderTechnicianDraft{.ID = 1, .Version = 2, .Values = kOverShort}};
       },
       Want::Pass},
      {"a stored over/short row with its LABOR changed",
       [](Fixture& f) {
         f.stored = {f.storedRow(1, 2, kOverShort)};
         f.drafts = {OrderTechnicianDraft{.ID = 1, .Version = 2, .Values = kOverShort}};
         f.drafts[0].Values["LABOR"] = "-6.00";
       },
       Want::Invalid},
      {"a stored over/short row removed",
       [](Fixture& f) {
         f.stored = {f.storedRow(1, 2, kOverShort)};
         f.drafts = {OrderTechnicianDraft{.ID = 1, .Version = 2, .Values = kOverShort,
                                          .Deleted = true}};
       },
       Want::Invalid},
      {"a new row marked over/short",
       [](Fixture& f) { f.drafts = {OrderTechnicianDraft{.Values = kOverShort}}; },
       Want::Invalid},
      {"a removed stored row",
       [](Fixture& f) {
         f.stored = {f.storedRow(1, 1, {{"TECH", "SMITH"}})};
         f.drafts = {f.named("SMITH", 4, 6, 1, 1)};
         f.drafts[0].Deleted = true;
         // A removed row passes even with a proof that cannot match.
         f.drafts[0].Context = "stale";
       },
       Want::Pass},
      {"a stored row missing from the drafts",
       [](Fixture& f) {
         f.stored = {f.storedRow(1, 1, {{"TECH", "SMITH"}}), f.storedRow(2, 1, {{"TECH", "JONES"}})};
         // Row 2 has no draft, so one id is met against two stored rows.
         f.drafts = {f.named("SMITH", 4, 6, 1, 1)};
       },
       Want::Conflict},
      {"a stored row of another version",
       [](Fixture& f) {
         f.stored = {f.storedRow(1, 2, {{"TECH", "SMITH"}})};
         f.drafts = {f.named("SMITH", 4, 6, 1, 1)};
       },
       Want::Conflict},
      {"the same stored row twice",
       [](Fixture& f) {
         f.stored = {f.storedRow(1, 1, {{"TECH", "SMITH"}})};
         // The repeat is caught when id 1 is met again, which makes it an invalid record and not a
         // conflict.
         f.drafts = {f.named("SMITH", 4, 6, 1, 1), f.named("SMITH", 4, 6, 1, 1)};
       },
       Want::Invalid},
      {"a broken row identity",
       [](Fixture& f) { f.drafts = {f.named("SMITH", 4, 6, 1, 0)}; }, Want::Invalid},
      {"a broken person identity",
       [](Fixture& f) {
         f.drafts = {f.named("SMITH", 4, 6)};
         // Cleared after named() so that the proof is built from a sound person; the pair (4, 0)
         // is then refused before the reader is asked for the context.
         f.drafts[0].PersonVersion = 0;
       },
       Want::Invalid},
      {"a stored row with its name blanked",
       [](Fixture& f) {
         f.stored = {f.storedRow(1, 1, {{"TECH", "SMITH"}})};
         // The same blank name passes on a new row, but here the row has a stored id.
         f.drafts = {f.named("  ", 0, 0, 1, 1)};
       },
       Want::Invalid},
      {"a new row without a name",
       [](Fixture& f) { f.drafts = {OrderTechnicianDraft{.Values = {{"TECH", " "}}}}; },
       Want::Pass},
      {"a TECH wider than its field",
       [](Fixture& f) { f.drafts = {f.named(std::string(26, 'W'), 0, 0)}; }, Want::Width},
      {"a wage reference with id 0 whose name now matches a person",
       [](Fixture& f) {
         f.drafts = {f.named("SMITH", 4, 6)};
         // The ID stays 0 although JONES is in the backend as person 5, so the reference no longer
         // describes what a lookup finds.
         f.drafts[0].WageReference = entry::OrderPartyReference{.Field = "LABOR", .Name = "JONES"};
       },
       Want::Conflict},
      {"a wage reference that still matches",
       [](Fixture& f) {
         f.drafts = {f.named("SMITH", 4, 6)};
         f.drafts[0].WageReference =
             entry::OrderPartyReference{.Field = "LABOR", .Name = "SMITH", .ID = 4, .Version = 6};
       },
       Want::Pass},
      {"a wage reference of another field",
       [](Fixture& f) {
         f.drafts = {f.named("SMITH", 4, 6)};
         // The name is that of a real person; the field is what makes the reference invalid.
         f.drafts[0].WageReference = entry::OrderPartyReference{.Field = "TECH", .Name = "SMITH"};
       },
       Want::Invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for each case keeps bookings and version changes from reaching the next one.
    Fixture f;
    c.arrange(f);
    const tessaly::Status status = f.check();
    // Call this only once the status is known to have failed, since it reads the error. An error
    // of another type gives an empty string, which then fails the comparison with a readable
    // message.
    const auto record_message = [&]() -> std::string {
      const store::ValidationError* problems = status.error().As<store::ValidationError>();
      return problems == nullptr ? "" : problems->Fields.at("_record");
    };
    switch (c.want) {
      case Want::Pass:
        EXPECT_TRUE(status) << status.error().message();
        break;
      case Want::Invalid:
        // ASSERT rather than EXPECT, because the next line reads the error and a success has none.
        // A failure here ends the whole test, so later cases do not run.
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().message(), "invalid record");
        break;
      case Want::Conflict:
        ASSERT_FALSE(status);
        EXPECT_TRUE(status.error().Is(store::ErrConflict)) << status.error().message();
        break;
      case Want::TwoRows:
        ASSERT_FALSE(status);
        EXPECT_EQ(record_message(),
                  "A Contract has two technician assignment rows. No rows have been discarded.");
        break;
      case Want::Availability:
        ASSERT_FALSE(status);
        EXPECT_EQ(record_message(),
                  "Contract technician availability or Personnel changed. Review the "
                  "assignment before saving.");
        break;
      case Want::Width:
        ASSERT_FALSE(status);
        // The name is 26 letters long, one more than TECH holds. Field forms are checked before
        // the reader is asked, so the conversion's own error arrives unchanged.
        EXPECT_EQ(status.error().message(), "maximum 25 characters");
        break;
    }
  }
}

}  // namespace
}  // namespace quillstone::contracts
