/*
 * Finds the unposted future jobs of a contract, removes them with it and guards the deleting and
 * restoring of the contract. A review reads the contract, the calendar day and the jobs in one
 * snapshot and condenses them into a fingerprint. On a save, that fingerprint is kept in the draft
 * as proof, and the jobs go only if a second review inside the unit of work gives the same one. A
 * delete asks the user first, then reviews and retires within its own unit, without a proof.
 * Restoring brings back no jobs.
 */
#include "quillstone/tessalyqs/posting/contract_retirement.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/calendar/config.h"
#include "quillstone/calendar/fingerprint.h"
#include "quillstone/calendar/order_config.h"
#include "quillstone/calendar/zone.h"
#include "quillstone/store/clock.h"
#include "quillstone/store/contract_plan.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/invoice.h"
#include "quillstone/tessalyqs/orders/technician_reads.h"
#include "quillstone/tessalyqs/posting/document_numbers.h"
#include "quillstone/tessalyqs/posting/invoice_preparation.h"
#include "quillstone/tessalyqs/posting/order_marks.h"
#include "quillstone/tessalyqs/posting/stock_movement.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/engine/engine.h"
#include "tessaly/value/errors.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

constexpr std::string_view kContract = "CONTRACT";
constexpr std::string_view kJobs = "ORDERS";
// This and the next name are statements run by jobsOf, so both must take the contract reference
// and the day, in that order, and return a job's identity and version in the first two columns.
constexpr std::string_view kFutureJobs = "qs.contract.future";
constexpr std::string_view kKeptJobs = "qs.contract.kept";
constexpr std::string_view kCalendarSetting = "qs.report.calendar";
constexpr std::string_view kContractTable = "qs_ty_contract";
// The most lines a job holds: its ORDERLINES has two digits.
constexpr std::size_t kMostJobLines = 99;
constexpr std::string_view kPostedDeleteRefusal =
    "You are not authorized to delete a posted Contract.";

// Used for input that cannot be reviewed at all; conflict() is for a contract or a review that has
// changed since the caller saw it.
Error invalid() { return Error(store::ErrInvalid); }
Error conflict() { return Error(store::ErrConflict); }

record::ID jobIdentity(std::int64_t id) { return {value::NewInteger(id)}; }

// Today, and the name of the zone that gave it.
struct reviewDay {
  // Holds the name as it was looked up, so "Local" or "UTC" when no zone was configured by name.
  std::string Zone{};
  std::string Today{};
};

// The calendar's zone when the store holds a calendar setting, else the
// machine's; an empty setting names UTC.
Result<reviewDay> dayOf(const Context& ctx, tessaly::store::Reader& reader, tessaly::Instant now) {
  TY_ASSIGN_OR_RETURN(const std::optional<calendar::Row> setting,
                      calendar::firstRow(ctx, reader, kCalendarSetting));
  std::string name = "Local";
  if (setting) {
    // A setting that does not parse fails the review instead of falling back to the machine's
    // zone, which could give another day and so another set of jobs.
    TY_ASSIGN_OR_RETURN(const calendar::Config config,
                        tessaly::json::FromText<calendar::Config>(calendar::rowText(*setting, 0)));
    name = config.Timezone.empty() ? "UTC" : config.Timezone;
  }
  TY_ASSIGN_OR_RETURN(const calendar::Zone zone, calendar::LoadZone(name));
  // The zone decides the day: at 23:30 UTC on 5 March, a zone two hours ahead already gives 6
  // March, and the statements then split the jobs at that date.
  return reviewDay{.Zone = std::move(name), .Today = store::ClockDate(zone.At(now))};
}

// The jobs that the statement `name` finds for the review's number and
// day, as identity and version.
Result<std::vector<store::Record>> jobsOf(const Context& ctx, tessaly::store::Reader& reader,
                                          const store::ContractRetirement& review,
                                          std::string_view name) {
  // Contract 00123 is looked up as "CON#00123". Number and Today must therefore be filled in
  // before this is called.
  TY_ASSIGN_OR_RETURN(value::Value reference, value::NewText("CON#" + review.Number));
  TY_ASSIGN_OR_RETURN(value::Value today, value::NewText(review.Today));
  std::vector<store::Record> jobs;
  TY_TRY(calendar::forEachRow(ctx, reader, name, {std::move(reference), std::move(today)},
                              [&](const calendar::Row& row) -> Status {
                                // A row that is too short fails the whole list, because row[1]
                                // would otherwise read past its end.
                                if (row.size() < 2) return std::unexpected(Error(value::ErrKind));
                                TY_ASSIGN_OR_RETURN(const std::int64_t id, row[0].Integer());
                                TY_ASSIGN_OR_RETURN(const std::int64_t version, row[1].Integer());
                                jobs.push_back({.ID = id, .Version = version});
                                return {};
                              }));
  return jobs;
}

// Drops the jobs of another servicing company than `company`.
Status keepCompanyJobs(const Context& ctx, tessaly::store::Reader& reader, std::string_view company,
                       std::vector<store::Record>& jobs) {
  std::vector<store::Record> kept;
  for (store::Record& job : jobs) {
    // The list carries only identity and version, so each job is read in full to learn its
    // company.
    TY_ASSIGN_OR_RETURN(const record::Record stored, reader.Get(ctx, kJobs, jobIdentity(job.ID)));
    // Trailing blanks are cut on this side only; the caller must pass the company already trimmed.
    // A job without a company stays only if the contract has none either.
    if (trimRight(canonicalText(stored.Values, "COMPANY_ID")) == company) {
      kept.push_back(std::move(job));
    }
  }
  jobs = std::move(kept);
  return {};
}

// Whether the stored job `job` is a monthly billing job: one of its live
// lines is the billing line. A clerk may have given the instalment other
// lines since it was generated (one changed on the services form keeps a
// blank row beside it), and it still bills its day: taken for a visit, it
// would let a save bill that day twice and drop the visit of that day.
Result<bool> billingJob(const Context& ctx, tessaly::store::Reader& reader,
                        const record::Record& job) {
  // A job with more than 99 lines is an error, not a shortened list, since the billing line might
  // be among those left out.
  TY_ASSIGN_OR_RETURN(const std::vector<record::Line> lines,
                      readOrderLines(ctx, reader, job, "OR_LINES", kMostJobLines,
                                     "A contract job exceeds 99 service lines"));
  // One matching line is enough, and a job without lines counts as a visit.
  return std::ranges::any_of(lines, [](const record::Line& line) {
    return trimRight(canonicalText(line.Values, "GROUP")) == store::kContractBillingGroup;
  });
}

// Default and Cancel both name the cancel button, so deleting takes a deliberate choice of the
// other one.
tessaly::work::Decision deleteQuestion() {
  return {.ID = "contract.delete",
          .Title = "Delete Contract",
          .Question =
              "Delete this Contract and all its future unposted jobs? Undeleting the "
              "Contract will not reinstate those jobs.",
          .Buttons = {{.ID = "delete", .Label = "Delete Contract"},
                      {.ID = "cancel", .Label = "Cancel"}},
          .Default = "cancel",
          .Cancel = "cancel"};
}

tessaly::work::Ref contractRef(const record::Record& contract) {
  return {.Entity = contract.Entity, .ID = contract.ID};
}

// An unset time comes in two forms, the default Instant and the store's own zero. Either would
// yield a meaningless "today", so both are refused.
bool timeSet(tessaly::Instant now) { return now != tessaly::Instant{} && now != store::kZeroTime; }

// The review's steps, all read through `reader`.
Result<store::ContractRetirement> review(const Context& ctx, tessaly::store::Reader& reader,
                                         const record::Record& contract, tessaly::Instant now) {
  // The caller's copy may be old, so the contract is read again: a copy at version 3 conflicts
  // when the store holds version 4, and so does a contract deleted meanwhile. The caller must have
  // checked that the ID is there.
  TY_ASSIGN_OR_RETURN(const record::Record stored, reader.Get(ctx, kContract, *contract.ID));
  if (stored.DeletedAt || stored.Version != contract.Version) {
    return std::unexpected(conflict());
  }
  store::ContractRetirement out;
  TY_ASSIGN_OR_RETURN(out.ContractID, contract.ID->front().Integer());
  out.ContractVersion = stored.Version;
  out.Number = std::string(trimRight(canonicalText(stored.Values, "WORK_ORDER")));
  TY_ASSIGN_OR_RETURN(const reviewDay day, dayOf(ctx, reader, now));
  out.Today = day.Today;
  // Number and Today are read from `out` here, so this cannot move above the lines that set them.
  TY_ASSIGN_OR_RETURN(out.Orders, jobsOf(ctx, reader, out, kFutureJobs));
  TY_ASSIGN_OR_RETURN(const std::string mode, documentNumberingMode(ctx, reader));
  // The statement gets only the number and the day. Under company numbering, two companies may
  // both have a contract 00123, and without this filter deleting one would retire the other's
  // jobs.
  if (mode == "company") {
    const std::string company(trimRight(canonicalText(stored.Values, "COMPANY_ID")));
    TY_TRY(keepCompanyJobs(ctx, reader, company, out.Orders));
  }
  // Taken last, when the job list is final. The zone's name is handed over as well, not just the
  // day it gave.
  out.Fingerprint = ReviewFingerprint(out, day.Zone);
  return out;
}

}  // namespace

// The fingerprint is taken over the review's JSON text, so a change in how that text is written
// makes proofs already held in drafts stop matching.
std::string ReviewFingerprint(const store::ContractRetirement& review, std::string_view zone) {
  tessaly::json::Writer out;
  review.WriteReviewJSON(out, zone);
  return calendar::calendarFingerprintOfJSON(out.text());
}

Result<store::ContractRetirement> previewContractRetirement(const Context& ctx,
                                                            tessaly::store::Reader& reader,
                                                            const record::Record& contract,
                                                            tessaly::Instant now) {
  // Refused before anything is read: another entity, a key that is not a single value, a contract
  // never stored (version 0) or an unset time. review() relies on these checks when it takes the
  // first value of the ID.
  if (contract.Entity != kContract || !contract.ID || contract.ID->size() != 1 ||
      contract.Version <= 0 || !timeSet(now)) {
    return std::unexpected(invalid());
  }
  store::ContractRetirement out;
  // All steps use the snapshot's own context and reader; going through the outer ones could mix
  // the contract of one moment with the jobs of another.
  TY_TRY(inReadSnapshot(ctx, reader,
                        [&](const Context& in, tessaly::store::Reader& snapshot) -> Status {
                          TY_ASSIGN_OR_RETURN(out, review(in, snapshot, contract, now));
                          return {};
                        }));
  return out;
}

// Uses Number and Today of a finished review, so the kept jobs are split at the same day as the
// retired ones. The contract's version is not checked again here.
Result<std::vector<keptContractJob>> keptContractJobs(const Context& ctx,
                                                     tessaly::store::Reader& reader,
                                                     const record::Record& contract,
                                                     const store::ContractRetirement& review) {
  std::vector<keptContractJob> out;
  TY_TRY(inReadSnapshot(ctx, reader, [&](const Context& in, tessaly::store::Reader& snapshot) -> Status {
    TY_ASSIGN_OR_RETURN(std::vector<store::Record> jobs,
                        jobsOf(in, snapshot, review, kKeptJobs));
    TY_ASSIGN_OR_RETURN(const std::string mode, documentNumberingMode(in, snapshot));
    if (mode == "company") {
      // The company comes from the caller's record, whereas review() takes it from the stored one.
      const std::string company(trimRight(canonicalText(contract.Values, "COMPANY_ID")));
      TY_TRY(keepCompanyJobs(in, snapshot, company, jobs));
    }
    for (const store::Record& kept : jobs) {
      TY_ASSIGN_OR_RETURN(const record::Record job,
                          snapshot.Get(in, kJobs, jobIdentity(kept.ID)));
      // Reads the lines of each job, so the cost grows with the number of kept jobs.
      TY_ASSIGN_OR_RETURN(const bool billing, billingJob(in, snapshot, job));
      out.push_back({.Date = canonicalText(job.Values, "WORK_DATE"), .Billing = billing});
    }
    return {};
  }));
  return out;
}

Status prepareContractRetirementProof(const Context& ctx, tessaly::store::Reader& reader,
                                      record::Draft& draft, tessaly::Instant now) {
  // A new contract has no stored record and so no jobs to retire; it gets no proof.
  if (draft.Entity != kContract || !draft.Base) return {};
  // An existing proof is never refreshed. It stands for the state first reviewed, and renewing it
  // would hide a change that the save has to notice.
  if (draft.Working && draft.Working->contains(std::string(kContractRetirement))) return {};
  TY_ASSIGN_OR_RETURN(const store::ContractRetirement retirement,
                      previewContractRetirement(ctx, reader, *draft.Base, now));
  TY_ASSIGN_OR_RETURN(value::Value proof, value::NewText(retirement.Fingerprint));
  record::SetWorking(draft, std::string(kContractRetirement), std::move(proof));
  return {};
}

Status retireContractJobs(bool inventory, const Context& ctx, tessaly::work::Unit& unit,
                          const record::Record& stored, std::string_view proof) {
  // An empty proof means no review took place, which is a caller's mistake and not a conflict.
  if (proof.empty()) return std::unexpected(invalid());
  // The review is repeated through the unit's own reader and clock, and the jobs retired below
  // come from this second result, not from the draft.
  TY_ASSIGN_OR_RETURN(const store::ContractRetirement retirement,
                      previewContractRetirement(ctx, unit.W(), stored, unit.Now()));
  if (retirement.Fingerprint != proof) return std::unexpected(conflict());
  return retireJobs(inventory, ctx, unit, retirement);
}

Status retireJobs(bool inventory, const Context& ctx, tessaly::work::Unit& unit,
                  const store::ContractRetirement& retirement) {
  // An empty list succeeds and does nothing. When a job fails, the earlier ones are already
  // changed in the unit, so the error must reach the unit's owner, as both callers here make sure.
  for (const store::Record& job : retirement.Orders) {
    // Lets a cancelled request stop between two jobs.
    TY_TRY(ctx.Err());
    const record::ID id = jobIdentity(job.ID);
    // An open job holds its stock frozen; it gives it back as it goes, as
    // a deleted job does.
    TY_TRY(moveStock(inventory, ctx, unit, id, false, "release"));
    // Passes the version the review saw, not one read afresh, so the delete is tied to the job as
    // it was reviewed.
    TY_TRY(unit.W().SoftDelete(ctx, kJobs, id, job.Version));
    TY_TRY(unit.Audit(ctx, {.Action = "contract-retire",
                            .Affected = {{.Entity = std::string(kJobs), .ID = id}},
                            .Details = retirement.RetiredJobDetails(job)}));
  }
  return {};
}

Status contractDeleteAccess(const Context& ctx, tessaly::store::Reader& reader,
                            const record::Record& contract, const tessaly::app::Session& session) {
  // Only the text "true" marks a posted contract; for others no rights are read and the delete is
  // allowed.
  if (canonicalText(contract.Values, "POSTED") != "true") return {};
  TY_ASSIGN_OR_RETURN(const store::OrderFinanceContext finance,
                      ReadOrderFinanceContext(ctx, reader, session, false));
  if (!finance.DeleteInvoice) {
    // The refusal has its own error type, by which contractMarkGuard tells it from a read that
    // failed.
    return std::unexpected(tessaly::engine::MakeGuardRefused(std::string(kPostedDeleteRefusal)));
  }
  return {};
}

Result<tessaly::app::Verdict> contractMarkGuard(const Context& ctx, tessaly::store::Reader& reader,
                                                const record::Record& contract,
                                                const tessaly::app::Session& session) {
  // On a deleted contract the same mark means recall, so the delete rights are not looked at.
  if (contract.DeletedAt) return recallGuard(ctx, reader, contract, kContractTable);
  if (Status access = contractDeleteAccess(ctx, reader, contract, session); !access) {
    const auto* refused = access.error().As<tessaly::engine::GuardRefused>();
    // A failed read is passed on as an error; only a real refusal becomes a verdict whose message
    // the user sees.
    if (refused == nullptr) return std::unexpected(access.error());
    return tessaly::app::Verdict{.Outcome = tessaly::app::Outcome::Cancel,
                                 .Message = refused->Message};
  }
  return tessaly::app::Verdict{.Outcome = tessaly::app::Outcome::Ask, .Decision = deleteQuestion()};
}

// Retires the jobs and records the delete, but does not mark the contract record itself.
Status contractDeletePolicy(bool inventory, const Context& ctx, tessaly::work::Unit& unit,
                            const record::Record& contract) {
  const tessaly::app::Session actor{.Principal = unit.Actor()};
  // The rights are checked again for the unit's actor, because the guard's answer was given before
  // this unit and may not have been asked for at all.
  TY_TRY(contractDeleteAccess(ctx, unit.W(), contract, actor));
  // Has to run while the stored contract is still live at this version, since the review answers a
  // deleted or newer one with a conflict.
  TY_ASSIGN_OR_RETURN(const store::ContractRetirement retirement,
                      previewContractRetirement(ctx, unit.W(), contract, unit.Now()));
  TY_TRY(retireJobs(inventory, ctx, unit, retirement));
  return unit.Audit(ctx, {.Action = "delete", .Affected = {contractRef(contract)}});
}

Status contractRestorePolicy(const Context& ctx, tessaly::work::Unit& unit,
                             const record::Record& contract) {
  TY_ASSIGN_OR_RETURN(const tessaly::app::Verdict verdict,
                      recallGuard(ctx, unit.W(), contract, kContractTable));
  // Nobody can be asked at this point, so a verdict of Ask is refused just like Cancel.
  if (verdict.Outcome != tessaly::app::Outcome::Continue) {
    return std::unexpected(tessaly::engine::MakeGuardRefused(verdict.Message));
  }
  // Only the restore is recorded; the jobs retired with the contract stay deleted, as the delete
  // question warns.
  return unit.Audit(ctx, {.Action = "restore", .Affected = {contractRef(contract)}});
}

}  // namespace quillstone::tessalyqs
