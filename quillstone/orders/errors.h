// The fixed-text errors of the order rules. Callers recognise them with
// Error::Is; each text is what the user or the caller's log sees.
#ifndef QUILLSTONE_ORDERS_ERRORS_H_
#define QUILLSTONE_ORDERS_ERRORS_H_

#include "tessaly/base/error.h"

namespace quillstone::orders {

using tessaly::ErrorKind;

// Money and time.
inline constexpr ErrorKind ErrMoneyRange{"money total exceeds supported range"};
inline constexpr ErrorKind ErrCalculationRange{"calculation exceeds supported range"};
inline constexpr ErrorKind ErrTimeText{"use HH:MM or HH:MM:SS"};
inline constexpr ErrorKind ErrDurationRange{"duration exceeds supported range"};
inline constexpr ErrorKind ErrServiceDuration{
    "service duration must fit 00:00:00 through 99:59:59"};

// Service lines and totals.
inline constexpr ErrorKind ErrInvalidBasis{"invalid stored service pricing basis"};
inline constexpr ErrorKind ErrInvalidDuration{"invalid duration"};
inline constexpr ErrorKind ErrTaxContext{
    "taxable services require an unambiguous legacy preferences profile for this signed-in "
    "user"};
inline constexpr ErrorKind ErrTotalRange{"total exceeds supported range"};

// Stored calculations.
inline constexpr ErrorKind ErrCalculationInvalid{"invalid stored calculation"};
inline constexpr ErrorKind ErrCalculationConflict{"stored calculation source changed"};

// Service selection.
inline constexpr ErrorKind ErrCatalogSelection{"invalid Catalog selection"};
inline constexpr ErrorKind ErrServiceDescription{"enter a service description"};

// Payments and invoices.
inline constexpr ErrorKind ErrPaymentExceedsBalance{
    "payment exceeds the available invoice balance"};
inline constexpr ErrorKind ErrDueDate{"Due date cannot be earlier than the work date."};

}  // namespace quillstone::orders

#endif  // QUILLSTONE_ORDERS_ERRORS_H_
