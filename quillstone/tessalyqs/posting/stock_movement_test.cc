/*
 * Runs the stock movements against a test store and checks the catalog counts, line bindings,
 * stock events and audit entries they leave. The fixture commits one order; the tests add items
 * and lines to it, call moveStock through a scripted unit, and read the results back in the same
 * transaction. A writer that hides one catalog record stands in for the store where an item has to
 * vanish.
 */
#include "quillstone/tessalyqs/posting/stock_movement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "quillstone/orders/pricing.h"
#include "quillstone/tessalyqs/orders/service_basis.h"
#include "quillstone/tessalyqs/posting/order_save_test_util.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
using namespace std::chrono_literals;
namespace value = tessaly::value;
using tessaly::Context;

// A writer that no longer finds one CATALOG record, as a store that
// removes records would.
class HidingWriter final : public tessaly::store::Writer {
 public:
  HidingWriter(tessaly::store::Writer& writer, std::int64_t hidden)
      : writer_(writer), hidden_(hidden) {}

  tessaly::Result<tessaly::record::Record> Get(const Context& ctx, std::string_view entity,
                                               const tessaly::record::ID& id) override {
    // An identity that is not an integer reads as 0 here and is passed on, as long as the hidden
    // item is not 0 itself.
    if (entity == "CATALOG" && id.size() == 1 && id.front().Integer().value_or(0) == hidden_) {
      return std::unexpected(tessaly::Error(tessaly::store::ErrNotFound));
    }
    return writer_.Get(ctx, entity, id);
  }
  tessaly::Result<std::unique_ptr<tessaly::store::Rows>> Query(
      const Context& ctx, std::string_view name, const std::vector<value::Value>& args) override {
    // Queries are not filtered, so the binding statement still returns the hidden item. That is
    // what leads moveStock to the failing Get instead of to a line without an item.
    return writer_.Query(ctx, name, args);
  }
  tessaly::Result<tessaly::store::Page> Select(const Context& ctx,
                                               const tessaly::store::Select& select) override {
    return writer_.Select(ctx, select);
  }
  tessaly::Result<tessaly::record::ID> Insert(const Context& ctx, std::string_view entity,
                                              const tessaly::record::ValueMap& values) override {
    return writer_.Insert(ctx, entity, values);
  }
  tessaly::Status Update(const Context& ctx, std::string_view entity,
                         const tessaly::record::ID& id, std::int64_t expected,
                         const tessaly::record::ValueMap& values) override {
    return writer_.Update(ctx, entity, id, expected, values);
  }
  tessaly::Status SoftDelete(const Context& ctx, std::string_view entity,
                             const tessaly::record::ID& id, std::int64_t expected) override {
    return writer_.SoftDelete(ctx, entity, id, expected);
  }
  tessaly::Status Restore(const Context& ctx, std::string_view entity,
                          const tessaly::record::ID& id, std::int64_t expected) override {
    return writer_.Restore(ctx, entity, id, expected);
  }
  tessaly::Status HardDelete(const Context& ctx, std::string_view entity,
                             const tessaly::record::ID& id, std::int64_t expected) override {
    return writer_.HardDelete(ctx, entity, id, expected);
  }
  tessaly::Result<std::int64_t> Next(const Context& ctx, std::string_view sequence) override {
    return writer_.Next(ctx, sequence);
  }
  tessaly::Result<std::int64_t> Exec(const Context& ctx, std::string_view name,
                                     const std::vector<value::Value>& args) override {
    return writer_.Exec(ctx, name, args);
  }

 private:
  tessaly::store::Writer& writer_;
  std::int64_t hidden_;
};

// Holds one order per test and the helpers that build items, lines and pricing bases around it.
// Items and lines are left uncommitted, so a rollback removes them and keeps the order.
class StockTest : public OrderSaveTest {
 public:
  void SetUp() override {
    std::vector<tessaly::store::Statement> statements = inventoryStatements();
    // stockCatalog reads the pricing basis of a line as well, so the basis statements must be
    // registered beside the inventory ones.
    for (auto& statement : ServiceBasisStatements()) statements.push_back(std::move(statement));
    openSave(statements, [this](tessaly::store::zarerid::Statements& out) {
      zareridInventory(out, clock_);
    });
    order_ = insert("ORDERS", {{"WORK_ORDER", text("51000")}});
    // Committing here lets a test roll back its own records and go on with the same order.
    commit();
  }
  std::int64_t item(std::string_view name, std::int64_t frozen, std::int64_t on_hand = 0) {
    return insert("CATALOG", {{"ITEM_NAME", text(name)},
                              {"FROZEN", integer(frozen)},
                              {"ON_HAND", integer(on_hand)}});
  }
  // A stocked line of `name` holding `quantity` hundredths.
  std::int64_t line(std::string_view name, std::int64_t quantity, bool stock = true) {
    // The position counter rises with every line, even across rollbacks, so lines of the order do
    // not share a position. A quantity of 150 is stored as 1.50.
    return insert("OR_LINES", {{"qs_order_id", integer(order_)},
                               {"qs_line_position", integer(position_++)},
                               {"I_NAME", text(name)},
                               {"STOCK", boolean(stock)},
                               {"QUANTITY", value::NewDecimal(quantity, 2).value()}});
  }
  // Stores a basis that points the line at `item`, with the version the item has now, so the item
  // must be inserted first. A failed ASSERT_TRUE leaves this helper but not the test that called
  // it.
  void basis(std::int64_t line, std::int64_t item) {
    const orders::Basis basis{.Rate = "1", .Seconds = "0", .CatalogID = item,
                              .CatalogVersion = get("CATALOG", item).Version, .Name = "X"};
    auto stored = exec("qs.service_basis.save",
                       {integer(line), text(tessaly::json::ToText(basis).value())});
    ASSERT_TRUE(stored) << stored.error().message();
  }
  // By default the call is not fresh and keeps inventory, as a release does; a test of a freeze in
  // a save passes `fresh` as true.
  tessaly::Status move(ScriptedUnit& u, std::string_view action, bool fresh = false,
                       bool inventory = true) {
    return moveStock(inventory, Context::Background(), u, {integer(order_)}, fresh, action);
  }
  std::int64_t count(std::int64_t id, std::string_view field) {
    return std::stoll(this->field("CATALOG", id, field));
  }

  // The inventory statements are set up with this clock, so it is a member and stays alive for the
  // whole test.
  StillClock clock_{tessaly::Instant(std::chrono::sys_days{2026y / 12 / 28} + 9h)};
  std::int64_t order_ = 0;
  std::int64_t position_ = 0;
};

// Quantities become whole units before they reach the count: 1.50 moves 2, so 10 goes to 12 on a
// freeze and 12 back to 10 on a release. Releasing 3 from 1 stops at 0, while consuming 3 from 1
// gives -2, because FROZEN has a floor and ON_HAND does not.
TEST_F(StockTest, MovementsOfOneLine) {
  struct Case {
    std::string name, action;
    std::int64_t frozen, on_hand, quantity;
    std::string field;
    std::int64_t after;
  } cases[] = {
      {"freezing 1.50 rounds the quantity once", "freeze", 10, 0, 150, "FROZEN", 12},
      {"releasing 1.50 gives it back", "release", 12, 0, 150, "FROZEN", 10},
      {"releasing more than is frozen stops at 0", "release", 1, 0, 300, "FROZEN", 0},
      {"consuming more than is on hand goes negative", "consume", 0, 1, 300, "ON_HAND", -2},
      {"reversing adds to stock", "reverse", 0, 4, 100, "ON_HAND", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t filter = item("FILTER", c.frozen, c.on_hand);
    // The line has neither binding nor basis, so its item is found by name, and the lower-case
    // spelling shows that the match ignores case.
    const std::int64_t stocked = line("filter", c.quantity);
    ScriptedUnit u = unit();
    ASSERT_TRUE(move(u, c.action));
    EXPECT_EQ(count(filter, c.field), c.after);
    EXPECT_EQ(u.actions(), std::vector<std::string>{"inventory_" + c.action});
    // The three affected records are the order, the line and the catalog item.
    EXPECT_EQ(u.audits[0].Affected.size(), 3U);
    auto bound = query("qs.stock.bound", {integer(stocked)});
    ASSERT_TRUE(bound);
    EXPECT_EQ(*bound, ids({filter}));
    EXPECT_EQ(bucket("stock_events").size(), 1U);
    // Without the rollback, the next case would find this case's FILTER by name, and its line
    // would be moved along with the new one.
    rollback();
  }
}

// A stored order saved again releases what it froze and freezes anew: ten
// saves leave the count where the first left it.
TEST_F(StockTest, RepeatedSavesCountOnce) {
  const std::int64_t filter = item("FILTER", 10);
  line("FILTER", 150);
  ScriptedUnit u = unit();
  ASSERT_TRUE(move(u, "freeze", true));
  EXPECT_EQ(count(filter, "FROZEN"), 12);
  for (int save = 0; save < 10; ++save) {
    // The release follows the binding made by the freeze before it and takes off the same rounded
    // 2, so each round goes 12, 10, 12. A release that rounded differently would let the count
    // drift over the ten rounds.
    ASSERT_TRUE(move(u, "release"));
    ASSERT_TRUE(move(u, "freeze", true));
  }
  EXPECT_EQ(count(filter, "FROZEN"), 12);
}

// Three lines stay still for different reasons: one has a quantity of 0, one is not stocked, and
// one names an item the catalog lacks. None of them is an error, so the movement as a whole
// succeeds.
TEST_F(StockTest, LinesThatMoveNothing) {
  const std::int64_t filter = item("FILTER", 10);
  const std::int64_t nothing = line("FILTER", 0);
  line("FILTER", 200, false);
  const std::int64_t unknown = line("NO SUCH ITEM", 100);
  ScriptedUnit u = unit();
  ASSERT_TRUE(move(u, "freeze", true));
  EXPECT_EQ(count(filter, "FROZEN"), 10);
  EXPECT_TRUE(u.audits.empty());
  // No binding is expected for the zero quantity although its name does match an item, because the
  // quantity is tested before the lookup.
  EXPECT_EQ(*query("qs.stock.bound", {integer(nothing)}), Rows{});
  EXPECT_EQ(*query("qs.stock.bound", {integer(unknown)}), Rows{});
  EXPECT_TRUE(bucket("stock_events").empty());
}

// The count, the audit and the events stay untouched, yet the binding is there, so a later release
// knows the item.
TEST_F(StockTest, WithoutInventoryOnlyBinds) {
  const std::int64_t filter = item("FILTER", 10);
  const std::int64_t stocked = line("FILTER", 100);
  ScriptedUnit u = unit();
  ASSERT_TRUE(move(u, "freeze", true, false));
  EXPECT_EQ(count(filter, "FROZEN"), 10);
  EXPECT_TRUE(u.audits.empty());
  EXPECT_TRUE(bucket("stock_events").empty());
  EXPECT_EQ(*query("qs.stock.bound", {integer(stocked)}), ids({filter}));
}

// A release gives back to the item the line was bound to; the fresh freeze
// takes the item of the line's pricing basis. An item the store no longer
// finds, an order identity of two values and an unknown action are
// refused.
TEST_F(StockTest, ChangedAndVanishedItems) {
  const std::int64_t old_item = item("FILTER", 10);
  const std::int64_t new_item = item("PUMP", 20);
  const std::int64_t stocked = line("FILTER", 100);
  ScriptedUnit u = unit();
  ASSERT_TRUE(move(u, "freeze", true));
  // The basis changes after the first freeze, so binding and basis now disagree. The release
  // follows the binding and takes the old item from 11 to 10; the fresh freeze follows the basis
  // and takes the new one from 20 to 21.
  basis(stocked, new_item);
  ASSERT_TRUE(move(u, "release"));
  ASSERT_TRUE(move(u, "freeze", true));
  EXPECT_EQ(count(old_item, "FROZEN"), 10);
  EXPECT_EQ(count(new_item, "FROZEN"), 21);

  // The last freeze bound the line to the new item, so this is the record a release will ask for.
  HidingWriter hiding(*tx_, new_item);
  ScriptedUnit vanished(hiding, "MARY");
  EXPECT_EQ(failure(moveStock(true, Context::Background(), vanished, {integer(order_)}, false,
                              "release")),
            "the record changed; reload it before saving");

  // The order identity carries a second value, and the call is refused before the lines are read.
  EXPECT_EQ(failure(moveStock(true, Context::Background(), u,
                              {integer(order_), integer(1)}, false, "release")),
            "invalid record");
  EXPECT_EQ(failure(move(u, "thaw")), "invalid record");
}

}  // namespace
}  // namespace quillstone::tessalyqs
