// The one-line status of an order beside its header: a future, today's or
// outstanding job, estimate or sale, and once posted as an invoice whether
// it is paid, due, overdue, voided or a credit. The text is for people, the
// code for programs; the code names the case alone, while the text also
// carries the invoice date, a prepayment, the deletion mark and the
// technician.
//
// Pure functions; any thread may call them.
#ifndef QUILLSTONE_STORE_ORDER_STATUS_H_
#define QUILLSTONE_STORE_ORDER_STATUS_H_

#include <string>
#include <string_view>

#include "quillstone/store/errors.h"
#include "quillstone/store/record.h"

namespace quillstone::store {

struct OrderStatus {
  std::string Text{};
  std::string Code{};

  friend bool operator==(const OrderStatus&, const OrderStatus&) = default;
};

// The status of `order` on the business date `today` (YYYY-MM-DD); `tech`
// is the name of the order's first live technician, empty when none. The
// invoice date is written in the reader's `date_picture` (orders::ShownDate;
// empty keeps the stored form). Only unreadable BALANCE, WORK_TOTAL or
// INTEREST texts, or an overflow of the amount owed, fail.
Result<OrderStatus> orderStatus(const Record& order, std::string_view tech, std::string_view today,
                                std::string_view date_picture);

// The status text alone, with `tech` trimmed of outer white space.
Result<std::string> JobStatus(const Record& order, std::string_view tech, std::string_view today,
                              std::string_view date_picture);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_ORDER_STATUS_H_
