// A booking reviewed during an order's entry is not written at once: it is
// staged in the draft's working memory with what the review saw, checked
// again against the calendar as it is when the order is saved, and after
// the order's write its reservation (the fixed minutes, or the estimate
// and the service time it rests on) is stored and the booking audited.
//
// Everything runs inside the caller's request and unit of work; nothing is
// kept outside the draft. Safe on distinct drafts from any thread.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_STAGED_BOOKING_H_
#define QUILLSTONE_TESSALYQS_ORDERS_STAGED_BOOKING_H_

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "quillstone/calendar/booking.h"
#include "quillstone/calendar/config.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

// A staged review. Its JSON form has the policy's members at the top level
// ("Draft", "TemporaryRoutes", "Candidate", "Context", "Now") beside
// "ServiceDuration".
struct bookingReview {
  calendar::BookingPolicy BookingPolicy{};
  // The draft's total service time when the booking was staged, "%3d:%02d".
  std::string ServiceDuration{};

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<bookingReview> ReadJSON(const nlohmann::json& tree);
};

// Writes `review` as the draft's staged booking, replacing any earlier one.
tessaly::Status rememberBooking(tessaly::record::Draft& draft, const bookingReview& review);

// The staged review; none when nothing was staged in this entry. A value
// of another kind than bytes, or JSON that does not decode, is an error.
tessaly::Result<std::optional<bookingReview>> stagedBooking(const tessaly::record::Draft& draft);

// SCHEDULER, WORK_DATE (a date value, null when empty), WORK_DAY,
// WORK_TIME and BEST_TIME of `candidate` as the draft's typed values.
tessaly::Result<tessaly::record::ValueMap> bookingFields(const calendar::Candidate& candidate,
                                                         const calendar::Config& config);

// The summed I_TIME of the draft's live service lines, "%3d:%02d"; a line
// whose I_TIME is not a duration makes the result its error.
tessaly::Result<std::string> bookingServiceDuration(const tessaly::record::Draft& draft);

// Stages the reviewed `policy` on an ORDERS or CONTRACT draft: its booking
// fields (and, for an estimate-updating booking, TIME_TOTAL with the stored
// duration released) go into the draft's values and the review into its
// working memory. A booking never previewed, another entity or estimate
// minutes outside 1..59999 are invalid records; a configuration changed
// since the candidate was made is a conflict.
tessaly::Status StageOrderBooking(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                  tessaly::record::Draft& draft,
                                  const calendar::BookingPolicy& policy);

// The save-time check of the staged booking against the calendar as the
// unit's transaction sees it. Refused on SCHEDULER: a Contract without a
// review, a review released by a change of the service lines, a service
// time changed under an estimate-updating booking, or a board that no
// longer gives the reviewed preview; booking fields edited since staging
// are a conflict. Writes nothing.
tessaly::Status recheckOrderBooking(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                    const tessaly::record::Draft& draft);

// After the ORDERS record `order` is written: the staged booking's
// reservation and its "booking" audit entry. Nothing without a staged one.
tessaly::Status writeOrderBooking(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                                  const tessaly::record::Draft& draft,
                                  const tessaly::record::ID& order);

// The reservation of `candidate` for the order `order` (its record
// number): an estimate-updating booking stores its minutes as the estimate
// with `basis`; any other stores its fixed minutes, null when it is
// cleared or follows the estimate.
tessaly::Status writeReservation(const tessaly::Context& ctx, tessaly::store::Writer& writer,
                                 const tessaly::value::Value& order,
                                 const calendar::Candidate& candidate, std::string_view basis);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_STAGED_BOOKING_H_
