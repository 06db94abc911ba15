// How the stocked service lines of an order move the quantities of their
// catalog items: which CATALOG field each stock action moves and in which
// direction, how much of a line is stocked, and the field's value after a
// movement.
//
// A line's quantity is rounded to whole units once, before it is moved, so
// that a movement and its inverse cancel exactly (consume then reverse, or
// freeze then release, give the old value back).
//
// Pure values and functions; any thread may use them.
#ifndef QUILLSTONE_STORE_STOCK_H_
#define QUILLSTONE_STORE_STOCK_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/record.h"

namespace quillstone::store {

// A CATALOG field's value before and after one line's movement.
struct InventoryChange {
  std::int64_t Old = 0;
  std::int64_t New = 0;

  friend bool operator==(const InventoryChange&, const InventoryChange&) = default;
};

class InventoryMovement;

// The movement of "freeze", "release", "consume" or "reverse"; any other
// action is ErrInvalid.
Result<InventoryMovement> InventoryAction(std::string_view action);

class InventoryMovement {
 public:
  // FROZEN or ON_HAND; empty for a movement not made by InventoryAction.
  std::string Field{};

  // Moves `quantity` (hundredths of a unit, as StockQuantity gives it) on
  // `item`, a row of the CATALOG table described by `table`. The quantity
  // is rounded to whole units, half away from zero, then added or taken; a
  // release stops at zero. A result the field cannot hold is a validation
  // error keyed "_record".
  Result<InventoryChange> Apply(const schema::Table& table, const Record& item,
                                std::int64_t quantity) const;

 private:
  friend Result<InventoryMovement> InventoryAction(std::string_view action);

  std::int64_t sign_ = 0;  // +1 adds, -1 takes, 0 is no movement
  bool release_ = false;   // the result may not go below zero
};

// The stocked quantity of an OR_LINES row in hundredths: 0 for a deleted
// row or one whose STOCK is not "true", else its QUANTITY (blank is 0).
Result<std::int64_t> StockQuantity(const Record& line);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_STOCK_H_
