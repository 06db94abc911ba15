/*
 * Turns a stock action into a signed movement and applies it to one catalog item. InventoryAction
 * picks the field and direction, StockQuantity supplies the hundredths, and Apply works out the
 * old and new values without writing them to the item, so storing New is left to the caller.
 */
#include "quillstone/store/stock.h"

#include "quillstone/orders/money.h"
#include "quillstone/store/names.h"
#include "quillstone/store/values.h"
#include "tessaly/decimal/decimal.h"

namespace quillstone::store {

using orders::Exact;

Result<InventoryMovement> InventoryAction(std::string_view action) {
  InventoryMovement movement;
  if (action == "freeze") {
    movement.Field = "FROZEN";
    movement.sign_ = 1;
  } else if (action == "release") {
    movement.Field = "FROZEN";
    movement.sign_ = -1;
    movement.release_ = true;
  } else if (action == "consume") {
    movement.Field = "ON_HAND";
    movement.sign_ = -1;
  } else if (action == "reverse") {
    movement.Field = "ON_HAND";
    movement.sign_ = 1;
  } else {
    return std::unexpected(Error(ErrInvalid));
  }
  return movement;
}

Result<InventoryChange> InventoryMovement::Apply(const schema::Table& table, const Record& item,
                                                 std::int64_t quantity) const {
  const schema::Field* field = table.Field(Field);
  if (field == nullptr || sign_ == 0) return std::unexpected(Error(ErrInvalid));
  TY_ASSIGN_OR_RETURN(const std::int64_t old,
                      tessaly::decimal::Parse(zeroText(item.Values, Field), 0));
  // Rounding comes before the sign is applied: 150 hundredths become 2 units, so 10 goes to 8 on
  // consume and back to 10 on reverse.
  TY_ASSIGN_OR_RETURN(const std::int64_t units, orders::Rounded(Exact(quantity) / Exact(100), 0));
  TY_ASSIGN_OR_RETURN(std::int64_t moved, orders::Rounded(Exact(old) + Exact(sign_ * units), 0));
  // Releasing 3 from 2 gives 0, while consuming 3 from 2 leaves -1.
  if (release_ && moved < 0) moved = 0;
  const Result<std::optional<std::string>> text =
      CanonicalFieldValue(*field, std::to_string(moved));
  if (!text) {
    return std::unexpected(NewValidationError(
        {{"_record", "Inventory " + Field + " for " + Text(item.Values, "ITEM_NAME") + ": " +
                         text.error().message()}}));
  }
  // New is read back from the canonical text, so it agrees with what the field would hold.
  TY_ASSIGN_OR_RETURN(const std::int64_t now, tessaly::decimal::Parse(text->value_or("0"), 0));
  return InventoryChange{.Old = old, .New = now};
}

Result<std::int64_t> StockQuantity(const Record& line) {
  // These checks precede the parse, so an unreadable QUANTITY on an unstocked line is no error.
  if (line.Deleted || Text(line.Values, "STOCK") != "true") return 0;
  return tessaly::decimal::Parse(zeroText(line.Values, "QUANTITY"), 2);
}

}  // namespace quillstone::store
