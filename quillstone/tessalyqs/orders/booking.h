// The booking preview wired to the store: the calendar configuration in
// force, the signed-in user's profile rows and the route's board, all read
// on the caller's reader.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_BOOKING_H_
#define QUILLSTONE_TESSALYQS_ORDERS_BOOKING_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillstone/calendar/booking.h"
#include "quillstone/store/record.h"
#include "tessaly/base/context.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// The preview of `policy`'s candidate for the job `job` (0 for a new order
// or a Contract) under the profile of `actor`. The past-date rule lets
// `saved_date` stand; without one, the stored order's WORK_DATE.
calendar::PreviewOutcome previewBooking(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                        std::string_view actor, std::int64_t job,
                                        const store::Values& values,
                                        const calendar::BookingPolicy& policy,
                                        const std::optional<std::string>& saved_date);

// The preview for an open ORDERS or CONTRACT draft with `values`. An
// order is posted or voided as its stored record is, whatever the draft
// says; a Contract is previewed as an unposted, unvoided job and sealed
// with its own identity.
calendar::PreviewOutcome previewDraftBooking(const tessaly::Context& ctx,
                                             tessaly::store::Reader& reader, std::string_view actor,
                                             const tessaly::record::Draft& draft,
                                             const store::Values& values,
                                             const calendar::BookingPolicy& policy);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_BOOKING_H_
