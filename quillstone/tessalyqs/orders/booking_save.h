// The booking side of an order: the calendar candidate of a stored order,
// whether a draft moved its appointment, and the booking step of the
// order's save, which refuses an appointment or service time changed
// without a booking review, clears a stale stored estimate and dates the
// service lines.
//
// Runs inside the caller's request and unit of work; no state of its own.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_BOOKING_SAVE_H_
#define QUILLSTONE_TESSALYQS_ORDERS_BOOKING_SAVE_H_

#include <string_view>

#include "quillstone/calendar/booking.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

// The working key under which the booking review stages its result.
inline constexpr std::string_view kOrderBookingMemory = "qs.order.booking";

// The booking candidate of the stored order `stored` as stored: its
// booked minutes ("qs.booking.duration"), else the estimate of its
// TIME_TOTAL. No record, or one of another entity, gives "booking requires
// a stored Order".
tessaly::Result<calendar::Candidate> ReadOrderBooking(const tessaly::Context& ctx,
                                                      tessaly::store::Reader& reader,
                                                      const tessaly::record::Record* stored,
                                                      const OrderEntryProfile& profile);

// Whether the draft's stored order is an invoice, posted or voided: its
// booking stands as it is.
bool storedInvoice(const tessaly::record::Draft& draft);

// Whether WORK_DATE, WORK_TIME, BEST_TIME or SCHEDULER of the draft differ
// from its stored record (from empty text for a new draft).
bool bookingFieldsChanged(const tessaly::record::Draft& draft);

// The booking step of the order's save hooks, run before the order is
// written: the stored calculation must hold, a released duration clears
// the stored estimate, an unreviewed change of the appointment or of the
// estimated length is refused on SCHEDULER, and the live lines that are new
// (all of them when the appointment moved) take the header's WORK_DATE as
// I_DATE.
tessaly::Status prepareBookingSave(const tessaly::Context& ctx, tessaly::store::Writer& writer,
                                   tessaly::record::Draft& draft);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_BOOKING_SAVE_H_
