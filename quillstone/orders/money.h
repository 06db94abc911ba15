// How the product counts money and service time.
//
// Money is a signed 64-bit count of cents, held in legacy fields as decimal
// text with exactly two places (12.50, -0.05). Every intermediate is an
// Exact, rounded once, half away from zero, where it becomes a stored or
// shown figure. A figure of a document must fit the legacy field of nine
// characters at two places: -99999.99 through 999999.99. A line's time is
// "HH:MM:SS" up to 99:59:59; an order's total time is "%3d:%02d".
//
// Every function is pure and may run on any thread. Errors of the decimal
// reader pass through unchanged and quote the caller's text as given.
#ifndef QUILLSTONE_ORDERS_MONEY_H_
#define QUILLSTONE_ORDERS_MONEY_H_

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "quillstone/orders/errors.h"
#include "quillstone/orders/exact.h"
#include "tessaly/base/error.h"

namespace quillstone::orders {

using tessaly::Result;
using tessaly::Status;

// An amount outside the range of a document field. Callers find it with
// Error::As<AmountLimitError>().
struct AmountLimitError {
  std::string Label;   // the figure, such as "line amount"
  std::string Amount;  // the amount as two-place text
  std::string Error() const;
};

// Cents of a money text; blank text is 0. Never rounds: a third decimal
// place that is not zero is refused.
Result<std::int64_t> Money(std::string_view text);

// The exact sum of the amounts; ErrMoneyRange when it leaves 64 bits. The
// range is checked on the sum only, so a later negative may bring it back.
Result<std::int64_t> MoneySum(std::span<const std::int64_t> amounts);

// The exact sum of `added` less the sum of `taken`, range-checked as
// MoneySum; a difference without the overflow of negating an amount.
Result<std::int64_t> MoneyNet(std::span<const std::int64_t> added,
                              std::span<const std::int64_t> taken);

// The same for amounts written out at the call: MoneyNet({total}, {tax}).
inline Result<std::int64_t> MoneySum(std::initializer_list<std::int64_t> amounts) {
  return MoneySum(std::span(amounts.begin(), amounts.size()));
}
inline Result<std::int64_t> MoneyNet(std::initializer_list<std::int64_t> added,
                                     std::initializer_list<std::int64_t> taken) {
  return MoneyNet(std::span(added.begin(), added.size()), std::span(taken.begin(), taken.size()));
}

// The decimal text read at `scale` (0..8) as an exact number; blank is 0.
Result<Exact> Fixed(std::string_view text, int scale);

// `value` x 10^scale rounded half away from zero to an integer;
// ErrCalculationRange when that leaves 64 bits.
Result<std::int64_t> Rounded(const Exact& value, int scale);

// Rounded at `scale` (0..8), written as decimal text at that scale.
Result<std::string> Format(const Exact& value, int scale);

// Seconds of a time text "H:M" or "H:M:S", each part one to three ASCII
// digits and not range-checked; blank is 0. ErrTimeText otherwise.
Result<std::int64_t> Seconds(std::string_view text);

// The line time "HH:MM:SS" of exact seconds, truncated to whole seconds;
// ErrDurationRange beyond 64 bits, ErrServiceDuration outside 0..359999.
Result<std::string> Duration(const Exact& seconds);

// An order's total time "%3d:%02d": hours right-aligned in three
// characters, minutes; seconds are dropped and hours are not capped.
std::string OrderTime(std::int64_t seconds);

// Whether a two-place amount text fits a document field. Blank passes; a
// text that does not read gives the reader's error; one that does not fit
// gives an AmountLimitError carrying `label` and the formatted amount.
Status CheckDocumentAmount(std::string_view label, std::string_view amount);

}  // namespace quillstone::orders

#endif  // QUILLSTONE_ORDERS_MONEY_H_
