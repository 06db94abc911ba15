/*
 * Gathers what the calendar's booking preview needs and hands it over as a source: the
 * configuration is read at once, the profile and the board through callbacks. A draft first has
 * its key, version and posted and voided state taken from its stored record, then goes through the
 * same preview as a plain job. A Contract's result is afterwards sealed with the Contract's own
 * key and version. Failures are returned in the outcome's status, so callers look there before
 * using the preview.
 */
#include "quillstone/tessalyqs/orders/booking.h"

#include <utility>
#include <vector>

#include "quillstone/calendar/order_config.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using tessaly::Result;
using tessaly::Status;

constexpr tessaly::ErrorKind kDraftKey{"calendar: the draft's record has no integer key"};

// The profile rows of `actor`: the last row's identity, held to the
// past-date rule only when the name is one user's alone.
Result<calendar::BookingProfile> readProfile(const tessaly::Context& ctx,
                                             tessaly::store::Reader& reader,
                                             std::string_view actor) {
  TY_ASSIGN_OR_RETURN(value::Value name, value::NewText(actor));
  calendar::BookingProfile profile;
  int rows = 0;
  std::string flag;
  TY_TRY(calendar::forEachRow(
      ctx, reader, "qs.board.profile", {name}, [&](const calendar::Row& row) -> Status {
        ++rows;
        // A missing column, a null or a value that is no integer reads as 0 instead of failing the
        // profile. Each row overwrites the one before.
        profile.ID = row.size() > 0 && !row[0].IsNull() ? row[0].Integer().value_or(0) : 0;
        profile.Version = row.size() > 1 && !row[1].IsNull() ? row[1].Integer().value_or(0) : 0;
        flag = calendar::rowText(row, 2);
        return {};
      }));
  // One row with flag "0", no row at all, or two rows give false. One row with any other text, an
  // empty one included, gives true.
  profile.TestDate = rows == 1 && flag != "0";
  return profile;
}

// Refuses a missing key, a key of several parts, another kind and a null, which is why the last
// line can dereference the integer without a test.
Result<std::int64_t> integerKey(const tessaly::record::Record& record) {
  if (!record.ID || record.ID->size() != 1 || record.ID->front().Kind() != value::Integer ||
      record.ID->front().IsNull()) {
    return std::unexpected(tessaly::Error(kDraftKey));
  }
  return *record.ID->front().Integer();
}

// No values, no such field and a null all read as empty text, so a caller cannot tell them apart.
std::string storedText(const tessaly::record::Record& record, const std::string& field) {
  if (!record.Values) return {};
  auto found = record.Values->find(field);
  return found == record.Values->end() || found->second.IsNull() ? std::string()
                                                                 : found->second.String();
}

}  // namespace

calendar::PreviewOutcome previewBooking(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                        std::string_view actor, std::int64_t job,
                                        const store::Values& values,
                                        const calendar::BookingPolicy& policy,
                                        const std::optional<std::string>& saved_date) {
  calendar::PreviewOutcome out;
  Result<calendar::Config> config = calendar::orderCalendarConfig(ctx, reader);
  if (!config) {
    out.status = std::unexpected(config.error());
    return out;
  }
  // The callbacks capture the arguments and locals by reference, so the source must not outlive
  // this call.
  calendar::BookingSource source{
      .Config = *config,
      .Profile = [&]() -> Result<calendar::BookingProfile> {
        TY_ASSIGN_OR_RETURN(calendar::BookingProfile profile, readProfile(ctx, reader, actor));
        // An empty text still counts as given: a new Contract passes "" and no order is read for
        // it. With no date and job 0, SavedDate stays as readProfile left it.
        if (saved_date) {
          profile.SavedDate = *saved_date;
        } else if (job > 0) {
          TY_ASSIGN_OR_RETURN(const tessaly::record::Record order,
                              reader.Get(ctx, "ORDERS", {value::NewInteger(job)}));
          profile.SavedDate = storedText(order, "WORK_DATE");
        }
        return profile;
      },
      .Board =
          [&](std::string_view from, std::int64_t days, std::string_view crew, bool jobs) {
            // The board and the preview below get the same policy.Now, so both work from one
            // moment.
            return calendar::ReadBookingBoard(ctx, reader, from, days, policy.Now, crew, jobs);
          },
  };
  return source.Preview(ctx, actor, job, values, policy.Candidate, policy.Now, policy.Draft,
                        policy.TemporaryRoutes);
}

calendar::PreviewOutcome previewDraftBooking(const tessaly::Context& ctx,
                                             tessaly::store::Reader& reader, std::string_view actor,
                                             const tessaly::record::Draft& draft,
                                             const store::Values& values,
                                             const calendar::BookingPolicy& policy) {
  // Both stay 0 for a draft without a stored record.
  std::int64_t id = 0;
  std::int64_t version = 0;
  std::string stored_date;
  if (draft.Base) {
    // An unusable key ends the preview before anything is read from the store.
    Result<std::int64_t> key = integerKey(*draft.Base);
    if (!key) return {.status = std::unexpected(key.error())};
    id = *key;
    version = draft.Base->Version;
    stored_date = storedText(*draft.Base, "WORK_DATE");
  }
  // An order is booked as it is stored: the save that posts a new or open
  // job as an invoice keeps its booking and may book it again, while a job
  // stored as invoiced or voided is never rescheduled. A Contract is never
  // posted.
  store::Values job = values;
  // Set on a copy, so the caller's values stay as they are. A draft that says POSTED "true" over a
  // stored "false" is previewed with "false"; a new order and a Contract get "false" for both
  // fields.
  for (const std::string field : {"POSTED", "VOIDED"}) {
    const std::string stored =
        draft.Entity == "ORDERS" && draft.Base ? storedText(*draft.Base, field) : "";
    job[field] = stored.empty() ? "false" : stored;
  }
  if (draft.Entity != "CONTRACT") {
    return previewBooking(ctx, reader, actor, id, job, policy, std::nullopt);
  }
  // The job is 0 because a job number means an ORDERS key here. The Contract's key and version
  // enter only at the sealing below.
  calendar::PreviewOutcome out = previewBooking(ctx, reader, actor, 0, job, policy, stored_date);
  if (!out.status) return out;
  Result<calendar::BookingPreview> sealed =
      out.preview.ForContract(actor, id, version, policy.Candidate.Approval);
  // The unsealed preview is returned along with the error, so its presence does not mean success.
  if (!sealed) return {.preview = out.preview, .status = std::unexpected(sealed.error())};
  out.preview = std::move(*sealed);
  return out;
}

}  // namespace quillstone::tessalyqs
