/*
 * Reviews which technicians are assigned to the jobs a contract will generate, before the contract
 * is saved. The draft's technician lines become drafts, the clerk may be asked whether to preserve
 * assignments, and the review then checks the stored contract, rebuilds the job plan and plans the
 * assignments inside one read snapshot. Finished reviews can be kept in a small process-wide
 * store, keyed by a digest of their inputs, so that a later step of the same command can reuse
 * one. Stale data ends in a conflict error and malformed input in an invalid one.
 */
#include "quillstone/tessalyqs/contracts/assignment_review.h"

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "quillstone/calendar/fingerprint.h"
#include "quillstone/contracts/technicians.h"
#include "quillstone/editor/contract_assignments.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/contracts/preview.h"
#include "quillstone/tessalyqs/contracts/rows.h"
#include "quillstone/tessalyqs/orderform/technician_questions.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/technician_memory.h"
#include "quillstone/tessalyqs/orders/technician_reads.h"
#include "quillstone/tessalyqs/orders/technician_save.h"
#include "quillstone/tessalyqs/posting/contract_retirement.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/json.h"
#include "tessaly/work/decision.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
using tessaly::Context;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

Error invalid() { return Error(store::ErrInvalid); }
Error conflict() { return Error(store::ErrConflict); }

// Gives an empty span when the draft has no technician lines, so callers can loop without a null
// test. The span points into the draft, which must outlive it.
std::span<const record::Line> contractTechnicianLines(const record::Draft& draft) {
  const std::vector<record::Line>* lines = technicianLines(draft);
  if (lines == nullptr) return {};
  return *lines;
}

bool deletedBase(const record::Line& line) { return line.Base && line.Base->DeletedAt; }

// The integer of a one-part identity; "invalid record" otherwise.
Result<std::int64_t> onePartIdentity(const std::optional<record::ID>& id) {
  if (!id || id->size() != 1) return std::unexpected(invalid());
  Result<std::int64_t> number = id->front().Integer();
  if (!number) return std::unexpected(invalid());
  return *number;
}

// A new contract keeps ID and Version at zero and has no technician rows; the later validation and
// planning receive those zeros.
struct storedContract {
  std::int64_t ID = 0;
  std::int64_t Version = 0;
  std::vector<store::Record> Technicians{};
};

// The stored contract as the draft was opened from it, with its service
// lines unchanged underneath the draft; a new contract has none.
Result<storedContract> readStoredContract(const Context& ctx, tessaly::store::Reader& reader,
                                          const record::Draft& draft) {
  storedContract out;
  if (!draft.Base) return out;
  const record::Record& base = *draft.Base;
  if (base.Entity != "CONTRACT") return std::unexpected(invalid());
  TY_ASSIGN_OR_RETURN(out.ID, onePartIdentity(base.ID));
  TY_ASSIGN_OR_RETURN(const record::Record stored, reader.Get(ctx, "CONTRACT", *base.ID));
  // A contract deleted or saved by someone else since the draft was opened is a conflict, not
  // invalid input.
  if (stored.DeletedAt || stored.Version != base.Version) return std::unexpected(conflict());
  out.Version = stored.Version;

  TY_ASSIGN_OR_RETURN(const std::vector<record::Line> services,
                      contractRows(ctx, reader, stored, "CO_LINES"));
  // Stored service rows, id to version, that the draft has not yet accounted for. With rows 5 and
  // 6 stored and only 5 in the draft, 6 is left over and the result is a conflict.
  std::map<std::int64_t, std::int64_t> unseen;
  for (const record::Line& row : services) {
    TY_ASSIGN_OR_RETURN(const std::int64_t id, onePartIdentity(row.Base->ID));
    unseen.emplace(id, row.Base->Version);
  }
  for (const record::Line& line : serviceLines(draft)) {
    // Lines added in the draft have no stored row to match. A line marked for removal still has
    // its base, so it is still matched here.
    if (!line.Base || line.Base->DeletedAt) continue;
    TY_ASSIGN_OR_RETURN(const std::int64_t id, onePartIdentity(line.Base->ID));
    const auto found = unseen.find(id);
    if (found == unseen.end() || found->second != line.Base->Version) {
      return std::unexpected(conflict());
    }
    // Erasing the match means that a second draft line with the same id finds nothing and also
    // ends in a conflict.
    unseen.erase(found);
  }
  // A row left here is stored but unknown to the draft, for instance one added after the draft was
  // opened.
  if (!unseen.empty()) return std::unexpected(conflict());

  TY_ASSIGN_OR_RETURN(const std::vector<record::Line> technicians,
                      contractRows(ctx, reader, stored, "TE_LINES"));
  // Technician rows are not compared with the draft here; they are handed on as stored for
  // ValidateContractTechnicians.
  for (const record::Line& row : technicians) {
    TY_ASSIGN_OR_RETURN(store::Record converted, legacyStoredRecord(&*row.Base));
    out.Technicians.push_back(std::move(converted));
  }
  return out;
}

// Leaves out of a saved contract's choices each visit and each billing
// date whose day and kind a kept job of the contract already has, one for
// one: the kept job, posted or worked or not, stays its only job. And a
// saved contract gets no job on or before `today`, the day of the save,
// even where its plan now falls on other days than its kept jobs: those
// days have passed. The plan still runs from the contract's first date;
// planned from what is left, its instalments bill only the visits this
// save makes, never one a kept job already invoiced.
void leaveOutKeptJobs(store::contractGenerationChoices& choices,
                      const std::vector<keptContractJob>& kept, std::string_view today) {
  // Counts kept jobs by date and kind, the flag being true for a billing job. With two kept visits
  // on one future day and three planned, the first two planned are dropped and the third stays.
  std::map<std::pair<std::string, bool>, int> served;
  for (const keptContractJob& job : kept) ++served[{job.Date, job.Billing}];
  const auto keptOrPassed = [&](const std::string& date, bool billing) {
    auto found = served.find({date, billing});
    // Dates are compared as text, which orders them correctly only in a fixed-width, year-first
    // form such as 2027-01-04. A date equal to today counts as passed.
    if (found == served.end() || found->second == 0) return date <= today;
    // Each match uses up one kept job. The counts are captured by reference, so copies of the
    // predicate made by the erase still share them.
    --found->second;
    return true;
  };
  std::erase_if(choices.Jobs, [&](const store::contractJobSelection& visit) {
    return keptOrPassed(visit.Date, false);
  });
  std::erase_if(choices.BillingDates,
                [&](const std::string& date) { return keptOrPassed(date, true); });
}

// The most assignment reviews kept at once, over all commands: a clerk's
// save needs one, and a few clerks save at a time.
constexpr std::size_t kKeptReviews = 16;

// The digest of an operation identity.
Result<std::string> commandDigest(const tessaly::work::OperationID& command) {
  tessaly::json::Writer out;
  TY_TRY(command.WriteJSON(out));
  return calendar::calendarFingerprintOfJSON(out.text());
}

// The digest of everything an assignment review is made from but what it
// reads of the bookings and Personnel: the command, the acting user, the
// stored contract and its technician rows, the plan as the review has it,
// the drafts, the preserve flag and the jobs the save retires.
Result<std::string> keptReviewKey(const tessaly::work::OperationID& command, std::string_view actor,
                                  const storedContract& stored,
                                  const store::contractGeneration& plan,
                                  const std::vector<editor::OrderTechnicianDraft>& drafts,
                                  bool preserve, const std::set<std::int64_t>& retiring) {
  // The command's digest is both hashed into the key and put in front of it, so that Keep can tell
  // which command a key belongs to.
  TY_ASSIGN_OR_RETURN(const std::string owner, commandDigest(command));
  TY_ASSIGN_OR_RETURN(const std::string technicians, contracts::contractTechnicianIdentity(drafts));
  tessaly::json::Writer out;
  out.BeginArray();
  out.String("contract-assignments-kept-v1");
  out.String(owner);
  out.String(actor);
  out.Int(stored.ID);
  out.Int(stored.Version);
  // The nested arrays mark where the technician rows and the retiring jobs begin and end, so
  // numbers from one list can't be read as part of another.
  out.BeginArray();
  for (const store::Record& row : stored.Technicians) {
    out.Int(row.ID);
    out.Int(row.Version);
    out.Bool(row.Deleted);
  }
  out.EndArray();
  TY_TRY(plan.WriteJSON(out));
  out.String(technicians);
  out.Bool(preserve);
  out.BeginArray();
  // A std::set iterates in ascending order, so the same jobs give the same key whatever order they
  // were collected in.
  for (const std::int64_t job : retiring) out.Int(job);
  out.EndArray();
  out.EndArray();
  // Keep cuts the key at its first colon, so the command digest must not contain one.
  return owner + ":" + calendar::calendarFingerprintOfJSON(out.text());
}

// Runs the checks in a fixed order: stored contract, the plan the caller saw, the reduced plan,
// the kept review, then validation and planning. Even a kept review is returned only after the
// contract has been read again and the plan rebuilt.
Result<contractAssignmentsReviewed> reviewInSnapshot(
    const Context& ctx, tessaly::store::Reader& reader, const tessaly::app::Session& session,
    const record::Draft& draft, const std::vector<editor::OrderTechnicianDraft>& drafts,
    const store::contractGeneration& generation, bool preserve,
    const store::ContractRetirement* retirement, contractAssignmentsKeeping keeping) {
  TY_ASSIGN_OR_RETURN(const storedContract stored, readStoredContract(ctx, reader, draft));
  contractAssignmentsReviewed out;
  // A fingerprint means that the caller already holds a plan. It is rebuilt from the same choices,
  // and a different fingerprint means that something beneath it changed. Without one there is
  // nothing to compare.
  if (!generation.Fingerprint.empty()) {
    TY_ASSIGN_OR_RETURN(const store::contractGeneration planned,
                        previewContractJobs(ctx, reader, session, draft, generation.Choices));
    if (planned.Fingerprint != generation.Fingerprint) return std::unexpected(conflict());
  }
  // Works on a copy, as the kept jobs are taken out of the choices while the caller's generation
  // stays as it was.
  store::contractGenerationChoices choices = generation.Choices;
  std::set<std::int64_t> retiring;
  // Only a saved contract can have earlier jobs. For a new one the choices go through unreduced
  // and the retiring set stays empty.
  if (retirement != nullptr && draft.Base) {
    TY_ASSIGN_OR_RETURN(const std::vector<keptContractJob> kept,
                        keptContractJobs(ctx, reader, *draft.Base, *retirement));
    leaveOutKeptJobs(choices, kept, retirement->Today);
    for (const store::Record& job : retirement->Orders) retiring.insert(job.ID);
  }
  // This second plan comes from the reduced choices, so its fingerprint may differ from the
  // caller's. It is the plan that is returned and that the assignments are made for.
  TY_ASSIGN_OR_RETURN(out.Plan, previewContractJobs(ctx, reader, session, draft, choices));
  if (out.Plan.Fingerprint.empty()) return std::unexpected(conflict());
  std::string key;
  if (keeping.Command != nullptr) {
    TY_ASSIGN_OR_RETURN(key, keptReviewKey(*keeping.Command, session.Principal.user_id, stored,
                                           out.Plan, drafts, preserve, retiring));
    // Fresh skips only the lookup; the new result is still kept further down. As bookings and
    // Personnel are not in the key, a kept review reflects them as they were when it was made, and
    // Fresh is how a caller has them read again.
    if (!keeping.Fresh) {
      if (std::optional<contracts::contractAssignmentReview> kept =
              keptContractAssignments::Shared().Find(key)) {
        out.Assignments = std::move(*kept);
        out.Kept = true;
        return out;
      }
    }
  }
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
  const schema::Table* described = catalog.Table("TE_LINES");
  const schema::Table te_lines = described == nullptr ? schema::Table{} : *described;
  CanonicalTechnicianBackend backend(reader);
  // Technicians are validated first, so a refused line returns its error before any assignment is
  // planned.
  TY_TRY(contracts::ValidateContractTechnicians(ctx, backend, te_lines, stored.ID, stored.Version,
                                                out.Plan.Header, stored.Technicians, drafts));
  TY_ASSIGN_OR_RETURN(out.Assignments,
                      contracts::PlanContractAssignments(ctx, backend, session.Principal.user_id,
                                                         stored.ID, stored.Version, out.Plan.Header,
                                                         drafts, out.Plan, preserve, retiring));
  // The key is empty when no command was given, and then nothing is kept.
  if (!key.empty()) keptContractAssignments::Shared().Keep(key, out.Assignments);
  return out;
}

}  // namespace

Result<std::vector<editor::OrderTechnicianDraft>> contractTechnicianDrafts(
    const record::Draft& draft) {
  std::vector<editor::OrderTechnicianDraft> out;
  for (const record::Line& line : contractTechnicianLines(draft)) {
    if (deletedBase(line)) continue;
    // A new line that is removed or has a blank TECH was never stored, so it is dropped. A saved
    // line marked for removal or blanked still becomes a draft, so that the change reaches
    // validation and planning.
    if (!line.Base && (line.Remove || trimRight(canonicalText(line.Values, "TECH")).empty())) {
      continue;
    }
    TY_ASSIGN_OR_RETURN(editor::OrderTechnicianDraft row, technicianDraft(line));
    out.push_back(std::move(row));
  }
  return out;
}

// Filters more strictly than contractTechnicianDrafts: lines marked for removal are left out even
// when saved, and so are those overShortLine picks. A name on two lines appears twice.
std::vector<std::string> contractAssignmentNames(const record::Draft& draft) {
  std::vector<std::string> names;
  for (const record::Line& line : contractTechnicianLines(draft)) {
    if (line.Remove || deletedBase(line) || overShortLine(line)) continue;
    const std::string tech = canonicalText(line.Values, "TECH");
    const std::string_view name = trimRight(tech);
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

// True means preserve and false means drop. With no names left there is nothing to ask, and the
// answer is false.
Result<bool> askContractAssignments(const Context& ctx, tessaly::work::Unit& unit,
                                    const record::Draft& draft,
                                    const std::vector<editor::OrderTechnicianDraft>& drafts) {
  const std::vector<std::string> names = contractAssignmentNames(draft);
  if (names.empty()) return false;
  TY_ASSIGN_OR_RETURN(std::string identity, contracts::contractTechnicianIdentity(drafts));
  const entry::Question question = editor::ContractAssignmentQuestion(std::move(identity), names);
  TY_ASSIGN_OR_RETURN(const tessaly::work::Decision decision, technicianWorkDecision(question));
  // An error from Require goes straight to the caller, so no choice is made until there is an
  // answer.
  TY_ASSIGN_OR_RETURN(const tessaly::work::Answer answer, unit.Require(ctx, decision));
  // A cancel without a button counts as the question's own cancel choice; a cancel that names a
  // button counts as that button.
  const std::string choice =
      answer.Cancelled && answer.Button.empty() ? question.CancelChoice : answer.Button;
  if (choice == editor::kAssignmentPreserve) return true;
  if (choice == editor::kAssignmentDrop) return false;
  // Choosing to review stops the save as a cancellation, which callers can tell apart from the
  // invalid error for an unknown button.
  if (choice == editor::kAssignmentReview) {
    return std::unexpected(Error(tessaly::work::ErrCancelled));
  }
  return std::unexpected(invalid());
}

Result<contractAssignmentsReviewed> reviewContractAssignments(
    const Context& ctx, tessaly::store::Reader& reader, const tessaly::app::Session& session,
    const record::Draft& draft, const std::vector<editor::OrderTechnicianDraft>& drafts,
    const store::contractGeneration& generation, bool preserve,
    const store::ContractRetirement* retirement, contractAssignmentsKeeping keeping) {
  if (draft.Entity != "CONTRACT") return std::unexpected(invalid());
  contractAssignmentsReviewed out;
  // The lambda fills the outer result, so all reads of the review see one snapshot. If it fails,
  // the error is returned and a partly filled result never leaves.
  TY_TRY(inReadSnapshot(ctx, reader, [&](const Context& c, tessaly::store::Reader& r) -> Status {
    TY_ASSIGN_OR_RETURN(out, reviewInSnapshot(c, r, session, draft, drafts, generation, preserve,
                                              retirement, keeping));
    return {};
  }));
  return out;
}

keptContractAssignments& keptContractAssignments::Shared() {
  // Allocated once and never deleted, so no destructor runs at exit while another thread may still
  // be using it.
  static keptContractAssignments* const shared = new keptContractAssignments();
  return *shared;
}

std::optional<contracts::contractAssignmentReview> keptContractAssignments::Find(
    const std::string& key) {
  std::lock_guard lock(mu_);
  const auto found =
      std::find_if(entries_.begin(), entries_.end(), [&](const entry& e) { return e.Key == key; });
  if (found == entries_.end()) return std::nullopt;
  // Moves the hit to the front, which makes the back the least recently used entry. Splicing
  // leaves the iterator valid, and the review is copied out under the lock.
  entries_.splice(entries_.begin(), entries_, found);
  return found->Review;
}

void keptContractAssignments::Keep(const std::string& key,
                                   const contracts::contractAssignmentReview& review) {
  const std::string command = key.substr(0, key.find(':'));
  std::lock_guard lock(mu_);
  // One review a command: the latest inputs of its steps.
  std::erase_if(entries_, [&](const entry& e) { return e.Command == command; });
  entries_.push_front({.Command = command, .Key = key, .Review = review});
  // Each call adds one entry, so removing one from the back is enough to hold the limit: the
  // seventeenth pushes out the least recently used.
  if (entries_.size() > kKeptReviews) entries_.pop_back();
}

void keptContractAssignments::Forget(const tessaly::work::OperationID& command) {
  Result<std::string> digest = commandDigest(command);
  // Building a key needs this same digest, so a command that can't be digested has no entry to
  // forget.
  if (!digest) return;
  std::lock_guard lock(mu_);
  std::erase_if(entries_, [&](const entry& e) { return e.Command == *digest; });
}

void keptContractAssignments::Clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

}  // namespace quillstone::tessalyqs
