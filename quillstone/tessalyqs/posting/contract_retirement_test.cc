/*
 * Exercises the retirement of a contract's jobs from the entry's proof to the save, and the guards
 * and policies of deleting and restoring the contract. Each test inserts CONTRACT and ORDERS rows
 * through the fixture's transaction, takes a review or a proof at a fixed instant, then runs the
 * code under test in a scripted unit whose clock the test sets. What happened is read back from
 * the rows' deletion marks and the unit's recorded audits. Proofs are taken after the jobs exist,
 * since a job changed later moves the fingerprint. Table-driven tests that reuse one contract
 * number with jobs roll back after each case.
 */
#include "quillstone/tessalyqs/posting/contract_retirement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "quillstone/calendar/zone.h"
#include "quillstone/tessalyqs/application/layer_declarations.h"
#include "quillstone/tessalyqs/posting/order_save_test_util.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
using namespace std::chrono_literals;
namespace record = tessaly::record;
using tessaly::Context;

constexpr std::string_view kConflict = "the record changed; reload it before saving";
constexpr std::string_view kInvalid = "invalid record";

// 2027-01-04 23:30 UTC is 12:30 on 2027-01-05 in Auckland (UTC+13).
const tessaly::Instant kNow = std::chrono::sys_days(2027y / std::chrono::January / 4) + 23h + 30min;

// Adds to the order-save fixture the statements a contract's review reads, with the calendar
// setting answered from memory, and helpers that go through the fixture's open transaction.
class RetirementTest : public OrderSaveTest {
 public:
  // The workspace's calendar setting is `setting`, none when empty.
  void SetUp() override {
    openSave({contractFutureStatement(), reads("qs.report.calendar", {tessaly::value::Text}),
              reads("qs_ty_contract.free", {tessaly::value::Integer})},
             [this](tessaly::store::zarerid::Statements& statements) {
               statements.Reads["qs.report.calendar"] =
                   [this](const Context&, tessaly::store::zarerid::Reader&,
                          const std::vector<tessaly::value::Value>&) -> tessaly::Result<Rows> {
                 // No row means a workspace without the setting, which is not the same as a stored
                 // empty timezone: the first is expected to give the zone "Local", the second
                 // "UTC".
                 if (setting.empty()) return Rows{};
                 return Rows{{text(setting)}};
               };
             });
  }

  // Looked up each time the statement runs, because the handler captures the fixture and not a
  // copy; a test may therefore change it between two reviews without opening the store again.
  std::string setting = "{\"timezone\":\"Pacific/Auckland\"}";

  std::int64_t contract(std::string_view number, std::string_view company) {
    return insert("CONTRACT", {{"WORK_ORDER", text(number)}, {"COMPANY_ID", text(company)}});
  }
  // `reference` is the whole PO_NO, so callers write the "CON#" prefix themselves and can also
  // make near misses such as "CON#000120".
  std::int64_t job(std::string_view reference, std::string_view day, bool posted = false,
                   std::string_view company = "01") {
    return insert("ORDERS", {{"PO_NO", text(reference)},
                             {"WORK_DATE", date(day)},
                             {"POSTED", boolean(posted)},
                             {"COMPANY_ID", text(company)}});
  }
  bool deleted(std::int64_t id) { return get("ORDERS", id).DeletedAt.has_value(); }

  // Reads the contract afresh, so the review sees its current version and cannot fail for a stale
  // one. A test of staleness has to pass a record it read earlier.
  tessaly::Result<store::ContractRetirement> review(std::int64_t id, tessaly::Instant now = kNow) {
    return previewContractRetirement(Context::Background(), *tx_, get("CONTRACT", id), now);
  }
  // The proof a contract's entry takes at `now`.
  std::string proof(std::int64_t id, tessaly::Instant now = kNow) {
    // Only the entity and the base are filled in. The working memory stays unset because a proof
    // is written only where none exists yet.
    record::Draft draft;
    draft.Entity = "CONTRACT";
    draft.Base = get("CONTRACT", id);
    const tessaly::Status done =
        prepareContractRetirementProof(Context::Background(), *tx_, draft, now);
    EXPECT_TRUE(done) << done.error().message();
    // An empty result means that no proof was left; passed on to a retirement it would be refused
    // as an invalid record.
    return draft.Working ? draft.Working->at(std::string(kContractRetirement)).String() : "";
  }
  // Gives the error message, or an empty string on success. The contract is read again here, so
  // this helper cannot stand for a save that still holds the record as it was opened.
  std::string retire(ScriptedUnit& unit, std::int64_t id, std::string_view proof) {
    return failure(
        retireContractJobs(false, Context::Background(), unit, get("CONTRACT", id), proof));
  }
};

TEST_F(RetirementTest, RetiresOnlyTheContractsFutureUnpostedJobs) {
  const std::int64_t id = contract("00012", "01");
  const std::int64_t future = job("CON#00012", "2027-01-06");
  const std::int64_t later = job("CON#00012", "2027-02-06");
  // Auckland's today, a posted job, another contract's and an older one.
  const std::vector<std::int64_t> stay = {
      job("CON#00012", "2027-01-05"), job("CON#00012", "2027-01-07", true),
      job("CON#000120", "2027-01-07"), job("CON#00013", "2027-01-07"),
      job("CON#00012", "2027-01-03")};
  // Taken once all the jobs exist, because the fingerprint depends on the contract's jobs as they
  // stand.
  const std::string taken = proof(id);

  ScriptedUnit unit = this->unit();
  // Ten minutes after entry it is 12:40 in Auckland, still 2027-01-05. The proof must hold, since
  // the day counts and not the instant.
  unit.now = kNow + 10min;
  ASSERT_EQ(retire(unit, id, taken), "");
  EXPECT_TRUE(deleted(future));
  EXPECT_TRUE(deleted(later));
  for (const std::int64_t kept : stay) EXPECT_FALSE(deleted(kept)) << kept;

  ASSERT_EQ(unit.audits.size(), 2u);
  const tessaly::work::AuditEntry& first = unit.audits[0];
  EXPECT_EQ(first.Action, "contract-retire");
  ASSERT_EQ(first.Affected.size(), 1u);
  EXPECT_EQ(first.Affected[0].Entity, "ORDERS");
  EXPECT_EQ(first.Affected[0].ID, record::ID{integer(future)});
  const std::int64_t version = get("CONTRACT", id).Version;
  // The actual_date is today in the calendar's zone, neither the job's own date (2027-01-06) nor
  // the UTC date (2027-01-04). The previous_version is the job's version before its soft delete,
  // as the contract's has its own key.
  EXPECT_EQ(first.Details, "{\"contract_id\":" + std::to_string(id) +
                               ",\"contract_version\":" + std::to_string(version) +
                               ",\"contract_number\":\"00012\",\"actual_date\":\"2027-01-05\","
                               "\"previous_version\":1}");
  EXPECT_EQ(unit.audits[1].Affected[0].ID, record::ID{integer(later)});

  // A second retirement finds nothing left and writes nothing.
  ScriptedUnit again = this->unit();
  again.now = kNow;
  auto empty = review(id);
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->Orders.empty());
  // Even a review without jobs has a full fingerprint. An empty one would be taken for a missing
  // proof, and a contract with nothing to retire could not be saved.
  EXPECT_EQ(empty->Fingerprint.size(), 64u);
  ASSERT_EQ(retire(again, id, empty->Fingerprint), "");
  EXPECT_TRUE(again.audits.empty());
}

// In company numbering two companies' contracts share a number; each
// retires only its own company's jobs.
TEST_F(RetirementTest, CompanyNumberingKeepsTheOtherCompanysJobs) {
  const std::int64_t first = contract("00012", "01");
  contract("00012", "02");
  const std::int64_t own = job("CON#00012", "2027-01-06", false, "01");
  const std::int64_t other = job("CON#00012", "2027-01-06", false, "02");

  auto shared = review(first);
  ASSERT_TRUE(shared) << shared.error().message();
  // Without a stored mode the numbering is shared, where PO_NO alone ties a job to its contract,
  // so company 02's job is found as well.
  EXPECT_EQ(shared->Orders.size(), 2u);

  annotate("settings", "numbering_mode", "company");
  auto company = review(first);
  ASSERT_TRUE(company) << company.error().message();
  ASSERT_EQ(company->Orders.size(), 1u);
  EXPECT_EQ(company->Orders[0].ID, own);
  // Switching the mode drops a job from the review and so changes the fingerprint: a proof taken
  // before the switch no longer fits a save after it.
  EXPECT_NE(company->Fingerprint, shared->Fingerprint);

  ScriptedUnit unit = this->unit();
  unit.now = kNow;
  // The proof is taken anew under company numbering; the one in `shared` would give a conflict.
  ASSERT_EQ(retire(unit, first, proof(first)), "");
  EXPECT_TRUE(deleted(own));
  EXPECT_FALSE(deleted(other));
  EXPECT_EQ(unit.audits.size(), 1u);
}

// The proof taken at entry holds while nothing behind it moves; a job
// posted meanwhile, a save after midnight or a changed contract refuse the
// save and retire nothing.
TEST_F(RetirementTest, SaveChecksTheProof) {
  // `change` is what happens between entry and save, `saved` the time of the save's unit. With
  // kNow at 12:30 in Auckland, 11h29min later is 23:59 on the same day and 11h31min later is 00:01
  // on the next. UTC midnight passes in both cases, so only the calendar zone's midnight can
  // explain the refusal.
  struct Case {
    std::string name;
    std::function<void(RetirementTest&, std::int64_t contract, std::int64_t job)> change;
    tessaly::Instant saved = kNow;
    std::string error;
  } cases[] = {
      {"nothing moved, saved at 23:59 in Auckland", {}, kNow + 11h + 29min, ""},
      {"a job posted",
       [](RetirementTest& t, auto, auto job) {
         t.update("ORDERS", job, {{"POSTED", boolean(true)}});
       },
       kNow, std::string(kConflict)},
      {"saved at 00:01 in Auckland", {}, kNow + 11h + 31min, std::string(kConflict)},
      {"the contract changed",
       [](RetirementTest& t, auto contract, auto) {
         t.update("CONTRACT", contract, {{"COMMENTS", text("x")}});
       },
       kNow, std::string(kConflict)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t id = contract("00031", "01");
    const std::int64_t future = job("CON#00031", "2027-01-09");
    // Read before the change, as a save holds the contract it opened. Reading it after the change
    // would hand over the new version and hide that the contract moved.
    const record::Record opened = get("CONTRACT", id);
    const std::string taken = proof(id);
    // An empty std::function is false here; calling it would throw.
    if (c.change) c.change(*this, id, future);

    ScriptedUnit unit = this->unit();
    unit.now = c.saved;
    EXPECT_EQ(failure(retireContractJobs(false, Context::Background(), unit, opened, taken)),
              c.error);
    // The job is gone exactly when the save succeeded, so a refused save must have left it alone.
    EXPECT_EQ(deleted(future), c.error.empty());
    // Removes this case's contract and job, so that the next case finds just one job under number
    // 00031.
    rollback();
  }
}

TEST_F(RetirementTest, RefusesWhatIsNoStoredContract) {
  const std::int64_t id = contract("00040", "01");
  const record::Record stored = get("CONTRACT", id);
  // An empty `error` stands for "invalid record", the outcome of malformed input. The conflict is
  // kept for a well-formed record that does not match the stored one.
  struct Case {
    std::string name;
    record::Record contract;
    tessaly::Instant now = kNow;
    std::string error{};
  } cases[] = {
      {"another entity", record::Record{.Entity = "ORDERS", .ID = stored.ID, .Version = 1}},
      {"no identity", record::Record{.Entity = "CONTRACT", .Version = 1}},
      {"two identity values",
       record::Record{
           .Entity = "CONTRACT", .ID = record::ID{integer(id), integer(1)}, .Version = 1}},
      {"no version", record::Record{.Entity = "CONTRACT", .ID = stored.ID}},
      {"no time", stored, tessaly::Instant{}},
      {"another version",
       record::Record{.Entity = "CONTRACT", .ID = stored.ID, .Version = stored.Version + 1}, kNow,
       std::string(kConflict)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure(previewContractRetirement(Context::Background(), *tx_, c.contract, c.now)),
              c.error.empty() ? std::string(kInvalid) : c.error);
  }

  ScriptedUnit unit = this->unit();
  unit.now = kNow;
  // A missing proof is malformed input and not a conflict, although the contract itself is stored
  // and unchanged.
  EXPECT_EQ(retire(unit, id, ""), kInvalid);

  tessaly::Status gone =
      tx_->SoftDelete(Context::Background(), "CONTRACT", *stored.ID, stored.Version);
  ASSERT_TRUE(gone) << gone.error().message();
  // The record has one identity and a version, so it passes as well formed; the deletion makes it
  // a conflict.
  EXPECT_EQ(
      failure(previewContractRetirement(
          Context::Background(), *tx_,
          record::Record{.Entity = "CONTRACT", .ID = stored.ID, .Version = stored.Version + 1},
          kNow)),
      kConflict);
}

// The fingerprint names the zone that gave today: the calendar's, "UTC"
// for an empty setting and "Local" without one.
TEST_F(RetirementTest, TodayComesFromTheCalendarsZone) {
  // At kNow it is 18:30 on 2027-01-04 in New York and already 2027-01-05 in Auckland, so the zone
  // decides the day. The "Local" row computes its date because it depends on the machine running
  // the test.
  struct Case {
    std::string setting, zone, today;
  } cases[] = {
      {"{\"timezone\":\"Pacific/Auckland\"}", "Pacific/Auckland", "2027-01-05"},
      {"{\"TimeZone\":\"America/New_York\"}", "America/New_York", "2027-01-04"},
      {"{\"timezone\":\"\"}", "UTC", "2027-01-04"},
      {"", "Local", store::ClockDate(calendar::LoadZone("Local").value().At(kNow))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    setting = c.setting;
    const std::int64_t id = contract("00050", "01");
    auto found = review(id);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->Today, c.today);
    EXPECT_EQ(found->Number, "00050");
    // Computed again with the expected zone name, which shows that the fingerprint covers the name
    // and not just the day: "UTC" and New York share a date here.
    EXPECT_EQ(found->Fingerprint, ReviewFingerprint(*found, c.zone));
  }
  // An unknown zone is an error; there is no fall back to UTC or the machine's zone, which could
  // shift today and retire the wrong jobs.
  setting = "{\"timezone\":\"Mars/Olympus\"}";
  EXPECT_EQ(failure(review(contract("00051", "01"))), "choose a valid IANA timezone, or Local");
}

// A posted contract needs the right to delete invoices, both for the
// question and for the delete itself; an unposted one needs none.
TEST_F(RetirementTest, DeleteAsksAndChecksTheRight) {
  constexpr std::string_view kRefused = "You are not authorized to delete a posted Contract.";
  struct Case {
    std::string name;
    bool posted, right;
    std::string refusal;
  } cases[] = {
      {"unposted without the right", false, false, ""},
      {"posted with the right", true, true, ""},
      {"posted without the right", true, false, std::string(kRefused)},
  };
  const tessaly::app::Session session{.Principal = {.user_id = "MARY"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mary({{"DEL_INV", boolean(c.right)}});
    const std::int64_t id = contract("00060", "01");
    update("CONTRACT", id, {{"POSTED", boolean(c.posted)}});
    const std::int64_t future = job("CON#00060", "2027-01-09");
    // Read after POSTED is updated, so that the record carries both the flag the right depends on
    // and the current version.
    const record::Record stored = get("CONTRACT", id);

    auto verdict = contractMarkGuard(Context::Background(), *tx_, stored, session);
    ASSERT_TRUE(verdict) << verdict.error().message();
    if (!c.refusal.empty()) {
      // The guard reports a refusal as a successful result with a Cancel verdict, while the policy
      // below returns the same message as an error.
      EXPECT_EQ(verdict->Outcome, tessaly::app::Outcome::Cancel);
      EXPECT_EQ(verdict->Message, c.refusal);
    } else {
      EXPECT_EQ(verdict->Outcome, tessaly::app::Outcome::Ask);
      ASSERT_TRUE(verdict->Decision);
      const tessaly::work::Decision& question = *verdict->Decision;
      EXPECT_EQ(question.ID, "contract.delete");
      EXPECT_EQ(question.Title, "Delete Contract");
      EXPECT_EQ(question.Buttons,
                (std::vector<tessaly::work::Button>{{.ID = "delete", .Label = "Delete Contract"},
                                                    {.ID = "cancel", .Label = "Cancel"}}));
      // Both the default and the cancel button keep the contract, so dismissing the question
      // deletes nothing.
      EXPECT_EQ(question.Default, "cancel");
      EXPECT_EQ(question.Cancel, "cancel");
      EXPECT_TRUE(question.Validate());
    }

    ScriptedUnit unit = this->unit();
    unit.now = kNow;
    EXPECT_EQ(failure(contractDeletePolicy(false, Context::Background(), unit, stored)), c.refusal);
    EXPECT_EQ(deleted(future), c.refusal.empty());
    rollback();
  }
}

// A delete retires the jobs that are future and unposted at that moment
// and audits the contract; a restore audits only itself and leaves the
// jobs retired.
TEST_F(RetirementTest, DeleteRetiresAndRestoreLeavesTheJobsRetired) {
  const std::int64_t id = contract("00070", "01");
  const std::int64_t future = job("CON#00070", "2027-01-09");
  const std::int64_t today = job("CON#00070", "2027-01-05");
  const record::Record stored = get("CONTRACT", id);

  ScriptedUnit unit = this->unit();
  unit.now = kNow;
  ASSERT_EQ(failure(contractDeletePolicy(false, Context::Background(), unit, stored)), "");
  // The jobs' entries come before the contract's own, as the policy retires first and audits the
  // delete last.
  EXPECT_EQ(unit.actions(), (std::vector<std::string>{"contract-retire", "delete"}));
  EXPECT_EQ(unit.audits[1].Affected[0].Entity, "CONTRACT");
  EXPECT_EQ(unit.audits[1].Affected[0].ID, stored.ID);
  EXPECT_EQ(unit.audits[1].Details, "");
  EXPECT_TRUE(deleted(future));
  EXPECT_FALSE(deleted(today));

  // The policy leaves marking the contract to its caller, so the test does that itself before
  // trying the restore.
  tessaly::Status gone =
      tx_->SoftDelete(Context::Background(), "CONTRACT", *stored.ID, stored.Version);
  ASSERT_TRUE(gone) << gone.error().message();
  // Read again because the guard chooses between the delete question and the restore check by the
  // record's deletion mark.
  const record::Record removed = get("CONTRACT", id);
  auto verdict = contractMarkGuard(Context::Background(), *tx_, removed,
                                   tessaly::app::Session{.Principal = {.user_id = "MARY"}});
  ASSERT_TRUE(verdict) << verdict.error().message();
  EXPECT_EQ(verdict->Outcome, tessaly::app::Outcome::Continue);

  ScriptedUnit restore = this->unit();
  restore.now = kNow;
  ASSERT_EQ(failure(contractRestorePolicy(Context::Background(), restore, removed)), "");
  EXPECT_EQ(restore.actions(), std::vector<std::string>{"restore"});
  EXPECT_EQ(restore.audits[0].Affected[0].ID, stored.ID);
  EXPECT_TRUE(deleted(future));
}

}  // namespace
}  // namespace quillstone::tessalyqs
