// The rules of the service-line window while a line is entered: choosing a
// catalog item or describing a service outside the catalog, lookup terms
// for typed text, clearing a catalog link, recalculating a line after one
// of its fields changed, and the answer of the unit price and commission
// factor dialog.
//
// They keep a line's money and time consistent with its pricing basis:
// extended, PRICE is the rate times QUANTITY rounded once to cents, I_TIME
// the time per unit times QUANTITY, UNIT_RATE the rate at four places and
// UN_PRICE at two; a typed PRICE or I_TIME derives the basis back. Hidden
// keys "_LAST_" plus a field name hold the last accepted value of a field;
// "_RESOLVED_NAME" the service name as last resolved by a selection.
//
// Every function returns new values and leaves the caller's unchanged; on
// an error nothing is returned and the caller keeps what it had. Pure
// functions; any number may run at once.
#ifndef QUILLSTONE_ORDERS_SERVICE_H_
#define QUILLSTONE_ORDERS_SERVICE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/orders/pricing.h"
#include "quillstone/orders/values.h"

namespace quillstone::orders {

// The catalog item a selection is made from; the caller looks it up.
struct CatalogService {
  std::int64_t ID = 0;       // at least 1
  std::int64_t Version = 0;  // at least 1
  // ITEM_NAME, ITEM_PRICE, ITEM_TIME, PRICE_TYPE, ITEM_UNIT, ITEM_TAX,
  // ITEM_GROUP, COMMISSION, OPTIMUM
  ServiceValues Values;
};

struct SelectedService {
  ServiceValues Values;
  orders::Basis Basis;
};

struct RecalculatedLine {
  FieldTexts Values;
  orders::Basis Basis;
};

// A catalog term to look an item up by.
struct LookupTerm {
  std::string Field;
  std::string Text;
  friend bool operator==(const LookupTerm&, const LookupTerm&) = default;
};

// The line extended by its QUANTITY: PRICE, I_TIME, UNIT_RATE and UN_PRICE,
// and the last values of PRICE, I_TIME and QUANTITY.
Result<FieldTexts> ExtendServiceValues(const FieldTexts& line, const Basis& basis);

// The line priced from a catalog item, or, without one, as a service
// outside the catalog at the given basis's rate and time. A zero QUANTITY
// becomes 1.00. `other_net` is the cents of the order's other lines, the
// base of a percentage price.
Result<SelectedService> SelectService(const ServiceValues& values, const Basis& basis,
                                      const std::optional<CatalogService>& item,
                                      std::int64_t other_net);

// The line after its catalog link is cleared: a service outside the
// catalog at zero rate and time.
Result<SelectedService> ResetServiceLookup(const ServiceValues& values);

// The line after `field` was entered. A field whose text equals its last
// value changes nothing but that last value.
Result<RecalculatedLine> RecalculateServiceField(std::string_view field, const FieldTexts& line,
                                                 const Basis& basis);

// The terms to look a typed text up by, in order: ITEM_ID (a non-zero
// number padded with zeros to `width`) and ITEM_NAME (the text as typed).
std::vector<LookupTerm> CatalogLookupTerms(std::string_view typed, std::size_t width);

// The line after the unit price and commission factor dialog: a rate that
// differs from `opening_rate` re-prices the line; PAY_COMM is always set.
Result<SelectedService> ApplyItemOptions(const ServiceValues& values, const Basis& basis,
                                         std::string_view opening_rate, std::string_view rate,
                                         std::string_view factor);

}  // namespace quillstone::orders

#endif  // QUILLSTONE_ORDERS_SERVICE_H_
