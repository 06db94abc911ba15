/*
 * Crosses a contract's technician drafts with the service jobs of a generation plan and condenses
 * inputs and outcome into a fingerprint. PlanContractAssignments calls planRows when technicians
 * are to be carried; that totals the jobs, reads person and bookings once per carried draft, works
 * out the pay bases and marks double bookings last. The first error ends the work and is passed
 * on. Since drafts and rows are hashed as JSON, the shape of that JSON is part of the result:
 * changing it changes the fingerprints.
 */
#include "quillstone/contracts/assignments.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "quillstone/calendar/fingerprint.h"
#include "quillstone/store/errors.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"

namespace quillstone::contracts {
namespace {

namespace json = tessaly::json;
using tessaly::Result;
using tessaly::Status;

constexpr std::string_view kOverShort = "O/S";

// A technician draft in the JSON of fingerprints: its fields by name.
struct draftJSON {
  // Held by reference, so the wrapper must not outlive the draft; writeDrafts uses it as a
  // temporary for one write.
  const editor::OrderTechnicianDraft& draft;

  Status WriteJSON(json::Writer& out) const {
    out.BeginObject();
    // Names and order of these members enter the hashed text of both contractTechnicianIdentity
    // and PlanContractAssignments. Reordering them gives new fingerprints for unchanged drafts.
    TY_TRY(json::WriteMember(out, "WageReference", draft.WageReference));
    TY_TRY(json::WriteMember(out, "ID", draft.ID));
    TY_TRY(json::WriteMember(out, "Version", draft.Version));
    TY_TRY(json::WriteMember(out, "Values", draft.Values));
    TY_TRY(json::WriteMember(out, "Deleted", draft.Deleted));
    TY_TRY(json::WriteMember(out, "PersonID", draft.PersonID));
    TY_TRY(json::WriteMember(out, "PersonVersion", draft.PersonVersion));
    TY_TRY(json::WriteMember(out, "Context", draft.Context));
    out.EndObject();
    return {};
  }
};

Status writeDrafts(json::Writer& out, const std::vector<editor::OrderTechnicianDraft>& drafts) {
  // No drafts is written as null, not as an empty array. Both fingerprints depend on that form, so
  // it has to stay the same for them to stay comparable.
  if (drafts.empty()) {
    out.Null();
    return {};
  }
  out.BeginArray();
  for (const editor::OrderTechnicianDraft& draft : drafts) TY_TRY(draftJSON{draft}.WriteJSON(out));
  out.EndArray();
  return {};
}

// Whether a draft's technician goes onto the generated jobs: a live,
// named row that is not an over/short adjustment.
bool carried(const editor::OrderTechnicianDraft& draft, std::string_view name) {
  // Expects a name that is already trimmed, as planRows passes it; "   " arrives here empty. The
  // TIME comparison is exact, with no folding of case.
  return !draft.Deleted && !name.empty() && store::Text(draft.Values, "TIME") != kOverShort;
}

// The person of a draft: the one accepted during entry, else the one its
// name finds now, else none.
Result<std::pair<std::int64_t, std::int64_t>> draftPerson(const tessaly::Context& ctx,
                                                          editor::TechnicianReferenceReader& reader,
                                                          const editor::OrderTechnicianDraft& draft,
                                                          std::string_view name) {
  // An accepted person is taken with the version seen at entry, without a lookup, so that the
  // later context read gets that version and not a newer one.
  if (draft.PersonID != 0) return std::pair(draft.PersonID, draft.PersonVersion);
  TY_ASSIGN_OR_RETURN(const editor::PersonFound person, reader.OpeningOrderPerson(ctx, name));
  // An unknown name is no error. The pair of zeros lets the plan go on, and the pay step asks
  // about a row whose context has person 0.
  if (!person.Found) return std::pair<std::int64_t, std::int64_t>(0, 0);
  return std::pair(person.Record.ID, person.Record.Version);
}

// Each row's double bookings among the generated jobs: the other jobs that
// plan the same technician at the same date and slot.
void markPlannedConflicts(std::vector<contractGeneratedTechnicianReview>& rows) {
  using slotKey = std::tuple<std::string, std::string, std::string>;
  // Two passes are needed: a row can take its conflicts only when the list for its name, date and
  // slot is complete, and later rows may still add to it.
  std::map<slotKey, std::vector<std::int64_t>> jobs;
  // Pointers into the map stay valid because std::map does not move its elements on insertion. A
  // container that relocates its values would leave them dangling.
  std::vector<const std::vector<std::int64_t>*> of_row;
  of_row.reserve(rows.size());
  for (const contractGeneratedTechnicianReview& row : rows) {
    std::vector<std::int64_t>& listed =
        jobs[slotKey(foldContractTechnicianName(row.Name), row.Date, row.Slot)];
    // Two rows of one job can name the same technician, so a job is listed once. With "k" and the
    // Kelvin sign on jobs 0 and 1 the list is {0, 1}; without this test it would be {0, 0, 1, 1}
    // and rows would repeat a conflict.
    if (std::find(listed.begin(), listed.end(), row.Instance) == listed.end()) {
      listed.push_back(row.Instance);
    }
    of_row.push_back(&listed);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (const std::int64_t instance : *of_row[i]) {
      if (instance != rows[i].Instance) rows[i].PlannedConflicts.push_back(instance);
    }
  }
}

Result<std::vector<contractGeneratedTechnicianReview>> planRows(
    const tessaly::Context& ctx, editor::TechnicianReferenceReader& reader,
    const std::vector<editor::OrderTechnicianDraft>& drafts,
    const store::contractGeneration& plan, const std::set<std::int64_t>& retiring) {
  // The service jobs, each with its totals, date and slot.
  struct job {
    // The position in plan.Instances, which differs from the position in jobs once a billing job
    // is skipped: with a billing job at 1, the job at 2 becomes jobs[1].
    std::size_t Instance = 0;
    orders::Totals Totals{};
  };
  std::vector<job> jobs;
  // Runs parallel to jobs: days[at] is the date and slot of jobs[at], so the two must grow
  // together.
  std::vector<std::pair<std::string, std::string>> days;
  for (std::size_t instance = 0; instance < plan.Instances.size(); ++instance) {
    const store::contractGeneratedInstance& generated = plan.Instances[instance];
    if (generated.Billing) continue;
    TY_ASSIGN_OR_RETURN(orders::Totals totals, contractJobPayTotals(generated.Services));
    jobs.push_back({.Instance = instance, .Totals = std::move(totals)});
    days.emplace_back(store::Text(generated.Header, "WORK_DATE"),
                      store::Text(generated.Header, "WORK_TIME"));
  }
  // Each carried technician's person and bookings on every job, read at
  // once for all the jobs.
  std::vector<std::vector<editor::TechnicianContext>> contexts(drafts.size());
  std::vector<std::string> names(drafts.size());
  for (std::size_t template_row = 0; template_row < drafts.size(); ++template_row) {
    const editor::OrderTechnicianDraft& draft = drafts[template_row];
    // Stored before the skip below, because the row loop applies the same test to names again.
    names[template_row] = tessaly::unicode::TrimSpace(store::Text(draft.Values, "TECH"));
    // Without a service job, or for a draft that is not carried, the reader is not called at all
    // and the draft's contexts stay empty.
    if (jobs.empty() || !carried(draft, names[template_row])) continue;
    TY_ASSIGN_OR_RETURN(const auto person, draftPerson(ctx, reader, draft, names[template_row]));
    TY_ASSIGN_OR_RETURN(
        contexts[template_row],
        reader.TechnicianContexts(ctx, names[template_row], days, 0, person.first, person.second));
    // The row loop indexes these contexts by job position, so one for each day is required; a
    // shorter list would be read past its end.
    if (contexts[template_row].size() != jobs.size()) {
      return std::unexpected(tessaly::Error(store::ErrInvalid));
    }
  }
  std::vector<contractGeneratedTechnicianReview> rows;
  // Jobs outside, drafts inside: this gives the order by instance, then template row, that the
  // review promises.
  for (std::size_t at = 0; at < jobs.size(); ++at) {
    for (std::size_t template_row = 0; template_row < drafts.size(); ++template_row) {
      // Must match the test in the loop above. A draft skipped there has no contexts, and indexing
      // them would be out of range.
      if (!carried(drafts[template_row], names[template_row])) continue;
      editor::TechnicianContext context = std::move(contexts[template_row][at]);
      // Removed before the row is built, so a booking on a retiring job neither raises a conflict
      // question nor enters the fingerprint.
      std::erase_if(context.Conflicts, [&](const editor::TechnicianConflict& booking) {
        return retiring.contains(booking.OrderID);
      });
      // Has to come before the row takes the context, which is moved out in the next statement.
      TY_ASSIGN_OR_RETURN(const contractPayBases pay,
                          calculatedContractPay(jobs[at].Totals, context));
      rows.push_back({.Instance = static_cast<std::int64_t>(jobs[at].Instance),
                      .TemplateRow = static_cast<std::int64_t>(template_row),
                      .Name = names[template_row],
                      .Date = days[at].first,
                      .Slot = days[at].second,
                      .Context = std::move(context),
                      .Duration = pay.Duration,
                      .Commissionable = jobs[at].Totals.Commissionable,
                      .WagesBasis = pay.WagesBasis,
                      .CommissionBasis = pay.CommissionBasis});
    }
  }
  markPlannedConflicts(rows);
  return rows;
}

}  // namespace

std::string foldContractTechnicianName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  while (!name.empty()) {
    const tessaly::utf8::Decoded decoded = tessaly::utf8::DecodeRune(name);
    // Width 1 marks a byte that could not be decoded; a replacement character really written in
    // the text is wider and is folded like others. Keeping the byte stops differently broken names
    // from becoming equal: "\xff" followed by "a" gives "\xff" and "A".
    if (decoded.rune == tessaly::utf8::kRuneError && decoded.width == 1) {
      out.push_back(name.front());  // an invalid byte stays as it is
    } else {
      tessaly::utf8::AppendRune(out, tessaly::unicode::FoldSmallest(decoded.rune));
    }
    name.remove_prefix(decoded.width);
  }
  return out;
}

Result<std::string> contractTechnicianIdentity(
    const std::vector<editor::OrderTechnicianDraft>& drafts) {
  json::Writer out;
  // Goes over the full list, so removed, blank and over/short drafts count here although planRows
  // would not carry them.
  TY_TRY(writeDrafts(out, drafts));
  return calendar::calendarFingerprintOfJSON(out.text());
}

Result<contractAssignmentReview> PlanContractAssignments(
    const tessaly::Context& ctx, editor::TechnicianReferenceReader& reader, std::string_view actor,
    std::int64_t contract_id, std::int64_t contract_version, const store::Values& header,
    const std::vector<editor::OrderTechnicianDraft>& drafts, const store::contractGeneration& plan,
    bool preserve, const std::set<std::int64_t>& retiring) {
  contractAssignmentReview review;
  // When nothing is to be carried the reader stays untouched and Rows is empty, yet a fingerprint
  // is still made, and the flag in it keeps it apart from that of a carried plan.
  if (preserve) {
    TY_ASSIGN_OR_RETURN(review.Rows, planRows(ctx, reader, drafts, plan, retiring));
  }

  json::Writer facts;
  facts.BeginArray();
  facts.String("contract-generated-assignments-v2");
  facts.String(actor);
  facts.Int(contract_id);
  facts.Int(contract_version);
  TY_TRY(json::Write(facts, header));
  TY_TRY(writeDrafts(facts, drafts));
  // The jobs enter through the plan's own fingerprint. The retiring jobs are not listed; they
  // count through the bookings they take out of the rows.
  facts.String(plan.Fingerprint);
  facts.Bool(preserve);
  // The rows include rates and bookings as just read, so a booking made since an earlier plan
  // yields another fingerprint even though the inputs are equal.
  TY_TRY(json::Write(facts, review.Rows));
  facts.EndArray();
  review.Fingerprint = calendar::calendarFingerprintOfJSON(facts.text());
  return review;
}

Status contractGeneratedTechnicianReview::WriteJSON(json::Writer& out) const {
  // Written into the plan's fingerprint, so member names and order matter as they do for the
  // drafts.
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Instance", Instance));
  TY_TRY(json::WriteMember(out, "TemplateRow", TemplateRow));
  TY_TRY(json::WriteMember(out, "Name", Name));
  TY_TRY(json::WriteMember(out, "Date", Date));
  TY_TRY(json::WriteMember(out, "Slot", Slot));
  TY_TRY(json::WriteMember(out, "Context", Context));
  TY_TRY(json::WriteMember(out, "Duration", Duration));
  TY_TRY(json::WriteMember(out, "Commissionable", Commissionable));
  TY_TRY(json::WriteMember(out, "WagesBasis", WagesBasis));
  TY_TRY(json::WriteMember(out, "CommissionBasis", CommissionBasis));
  TY_TRY(json::WriteMember(out, "PlannedConflicts", PlannedConflicts));
  out.EndObject();
  return {};
}

}  // namespace quillstone::contracts
