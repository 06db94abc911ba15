/*
 * Checks stock movements against the CATALOG table of the loaded schema, and the quantity taken
 * from order lines. The moved helper folds a result or an error into one string, so that successes
 * and refusals share a single table of cases.
 */
#include "quillstone/store/stock.h"

#include <gtest/gtest.h>

namespace quillstone::store {
namespace {

// The table is copied out of the loaded catalog once and then shared, which keeps the returned
// reference valid for the whole run.
const schema::Table& catalogTable() {
  static const schema::Table table = *schema::Load().value().Table("CATALOG");
  return table;
}

// `action` of `quantity` hundredths on an item holding `stock` in the
// action's field: the new value, or the error's text.
std::string moved(std::string_view action, std::optional<std::string> stock,
                  std::int64_t quantity) {
  const InventoryMovement movement = InventoryAction(action).value();
  const Record item{.Values = {{movement.Field, stock}, {"ITEM_NAME", "WIDGET"}}};
  const Result<InventoryChange> change = movement.Apply(catalogTable(), item, quantity);
  if (!change) {
    const ValidationError* invalid = change.error().As<ValidationError>();
    // A validation error is shown with its key, so the cases also pin "_record"; other errors show
    // only their message.
    if (invalid != nullptr)
      return invalid->Fields.begin()->first + ": " + invalid->Fields.begin()->second;
    return change.error().message();
  }
  return std::to_string(change->Old) + " -> " + std::to_string(change->New);
}

// Null and blank stock count as 0. A quantity of 50 rounds to 1 unit in both directions, and 150
// rounds to 2. The width cases cross the limit by one: 999999 + 1 has seven digits, and -99999 - 1
// is "-100000", where the sign takes up the seventh place. Stock of "2.0" is accepted as whole,
// "2.5" is not.
TEST(InventoryMovementTest, Apply) {
  const struct {
    std::string_view action;
    std::optional<std::string> stock;
    std::int64_t quantity;
    std::string want;
  } cases[] = {
      {"freeze", std::nullopt, 200, "0 -> 2"},
      {"freeze", "  ", 200, "0 -> 2"},
      {"release", "2", 300, "2 -> 0"},
      {"consume", "2", 300, "2 -> -1"},
      {"reverse", "0", 50, "0 -> 1"},
      {"consume", "0", 50, "0 -> -1"},
      {"consume", "10", 150, "10 -> 8"},
      {"reverse", "10", 150, "10 -> 12"},
      {"freeze", "999999", 100,
       "_record: Inventory FROZEN for WIDGET: value exceeds original field width 6"},
      {"consume", "-99999", 100,
       "_record: Inventory ON_HAND for WIDGET: value exceeds original field width 6"},
      {"consume", "2.5", 100, "\"2.5\" exceeds 0 decimal places"},
      {"consume", "2.0", 100, "2 -> 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(moved(c.action, c.stock, c.quantity), c.want)
        << c.action << " " << c.quantity << " on " << c.stock.value_or("nothing");
  }
}

// Each pair starts with the movement that has no floor. Starting with release on 0 would stop at
// 0, and the freeze after it would then end above the start. Consuming from 0 goes negative, which
// reverse needs in order to return to 0.
TEST(InventoryMovementTest, InverseMovementsCancel) {
  const struct {
    std::string_view there, back;
  } pairs[] = {{"consume", "reverse"}, {"freeze", "release"}};
  for (const auto& pair : pairs) {
    const InventoryMovement there = InventoryAction(pair.there).value();
    const InventoryMovement back = InventoryAction(pair.back).value();
    for (const std::int64_t quantity : {50, 150, 200}) {
      for (const std::int64_t start : {0, 10}) {
        const Record item{.Values = {{there.Field, std::to_string(start)}}};
        const InventoryChange first = there.Apply(catalogTable(), item, quantity).value();
        const Record changed{.Values = {{there.Field, std::to_string(first.New)}}};
        EXPECT_EQ(back.Apply(catalogTable(), changed, quantity).value().New, start)
            << pair.there << " " << quantity << " from " << start;
      }
    }
  }
}

TEST(InventoryMovementTest, Refusals) {
  EXPECT_TRUE(InventoryAction("sell").error().Is(ErrInvalid));
  EXPECT_TRUE(InventoryMovement{}.Apply(catalogTable(), {}, 100).error().Is(ErrInvalid));
  // A table without fields makes the lookup of FROZEN fail although the action itself is valid.
  const schema::Table without{.Name = "CATALOG"};
  EXPECT_TRUE(InventoryAction("freeze").value().Apply(without, {}, 100).error().Is(ErrInvalid));
}

// QUANTITY "1.50" becomes 150 only when the row is live and STOCK is "true"; a third decimal is
// refused, not rounded.
TEST(StockQuantityTest, StockedLinesOnly) {
  const struct {
    bool deleted;
    Values values;
    std::string want;
  } cases[] = {
      {false, {{"STOCK", "true"}, {"QUANTITY", "1.50"}}, "150"},
      {false, {{"STOCK", "true"}, {"QUANTITY", " "}}, "0"},
      {false, {{"STOCK", "true"}}, "0"},
      {true, {{"STOCK", "true"}, {"QUANTITY", "1.50"}}, "0"},
      {false, {{"STOCK", "false"}, {"QUANTITY", "1.50"}}, "0"},
      {false, {{"STOCK", ""}, {"QUANTITY", "1.50"}}, "0"},
      {false, {{"STOCK", "true"}, {"QUANTITY", "1.505"}}, "\"1.505\" exceeds 2 decimal places"},
  };
  for (const auto& c : cases) {
    const Result<std::int64_t> quantity = StockQuantity({.Deleted = c.deleted, .Values = c.values});
    EXPECT_EQ(quantity ? std::to_string(*quantity) : quantity.error().message(), c.want) << c.want;
  }
}

}  // namespace
}  // namespace quillstone::store
