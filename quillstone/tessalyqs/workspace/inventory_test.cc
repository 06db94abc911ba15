/*
 * Runs the catalog and stock statements by name on a test workspace and compares their rows, the
 * stored buckets and the error texts. SetUp registers them with a clock the tests can move, and
 * adds a write that shows whether an event used up a journal number. The tests build orders, lines
 * and items through the fixture's helpers; a movement is recorded only once its line is bound and
 * the item's field already holds the new value. Commits and rollbacks between the steps decide
 * what later checks find.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/workspace/natives_test_util.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)
using namespace std::chrono_literals;

constexpr std::string_view kConflict = "the record changed; reload it before saving";

class InventoryTest : public NativesTest {
 public:
  void SetUp() override {
    // The kinds are those of the columns each read returns, not of its arguments: qs.stock.name
    // takes a text and answers an integer identity.
    open(
        {
            reads("qs.services.match.ITEM_ID", {value::Integer}),
            reads("qs.services.match.ITEM_NAME", {value::Integer}),
            reads("qs.catalog.names", {value::Text}),
            reads("qs.stock.lines", {value::Integer}),
            reads("qs.stock.name", {value::Integer}),
            reads("qs.stock.bound", {value::Integer}),
            writes("qs.stock.bind"),
            writes("qs.stock.event"),
            writes("test.event_then_next"),
        },
        [this](tessaly::store::zarerid::Statements& out) {
          // Must run before the wrapper below is built, because at() throws while qs.stock.event
          // is not registered. The event write keeps a reference to clock_, so a test that moves
          // the clock changes later stamps.
          zareridInventory(out, clock_);
          // Runs a stock event, whatever it answers, and then takes the
          // next stock number, which shows whether the event took one.
          out.Writes["test.event_then_next"] =
              [event = out.Writes.at("qs.stock.event")](
                  const tessaly::Context& ctx, tessaly::store::zarerid::Writer& writer,
                  const std::vector<value::Value>& args) -> tessaly::Result<std::int64_t> {
            (void)event(ctx, writer, args);
            // The number is returned as the write's result, so exec shows it: 1 when the event
            // took none, 2 when it took the first.
            return writer.Next(ctx, "stock_events");
          };
        });
  }
  std::int64_t item(std::string_view id, std::string_view name) {
    return insert("CATALOG", {{"ITEM_ID", text(id)}, {"ITEM_NAME", text(name)}});
  }
  // The order must exist already, since its WORK_ORDER is read back to fill LINE_OF.
  std::int64_t line(std::int64_t order, std::int64_t position, bool stock) {
    return insert("OR_LINES", {{"qs_order_id", integer(order)},
                               {"qs_line_position", integer(position)},
                               {"LINE_OF", fieldOf(get("ORDERS", order), "WORK_ORDER")},
                               {"STOCK", boolean(stock)}});
  }
  // The names left when the item of identity `except` is skipped. A failed query is reported and
  // gives an empty list.
  std::vector<std::string> names(const value::Value& except) {
    auto got = query("qs.catalog.names", {except});
    EXPECT_TRUE(got) << got.error().message();
    std::vector<std::string> out;
    for (const auto& row : got.value_or(Rows{})) out.push_back(row[0].String());
    return out;
  }

  StillClock clock_{tessaly::Instant(std::chrono::sys_days{2026y / 12 / 28} + 9h)};
};

TEST_F(InventoryTest, CatalogReads) {
  const std::int64_t filter = item("F0001", "FILTER");
  const std::int64_t lower = item("F0002", "Filter");
  const std::int64_t again = item("F0003", "FILTER");
  item("F0004", "FILTERS");
  // Deleted, with a number that sorts before F0001: a match on "F000" that counted deleted items
  // would answer it first.
  softDelete("CATALOG", item("F0000", "FILTER"));
  const std::int64_t order = insert("ORDERS", {{"WORK_ORDER", text("77100")}});
  const std::int64_t stocked = line(order, 0, true);
  line(order, 1, false);
  const std::int64_t gone = line(order, 2, true);
  const std::int64_t last = line(order, 3, true);
  softDelete("OR_LINES", gone);

  // A match stops at two records, enough to show that a text is ambiguous: FILTER, FILTER and
  // FILTERS begin with "FIL", but only the first two come back. The last member is the expected
  // error, empty for success.
  const QueryCase cases[] = {
      {"three names begin with FIL",
       "qs.services.match.ITEM_NAME",
       {text("FIL")},
       ids({filter, again}),
       ""},
      {"letter case matters", "qs.services.match.ITEM_NAME", {text("Fil")}, ids({lower}), ""},
      {"item numbers in their order",
       "qs.services.match.ITEM_ID",
       {text("F000")},
       ids({filter, lower}),
       ""},
      {"no such item", "qs.services.match.ITEM_ID", {text("ZZ")}, {}, ""},
      {"match needs one", "qs.services.match.ITEM_ID", {}, {}, std::string(kUnknown)},
      {"the name is not trimmed", "qs.stock.name", {text(" filter")}, {}, ""},
      {"the first of the name in any case", "qs.stock.name", {text("filter")}, ids({filter}), ""},
      {"no item of the name", "qs.stock.name", {text("FILTERED")}, {}, ""},
      {"name needs one", "qs.stock.name", {}, {}, std::string(kUnknown)},
      {"stocked live lines in line order",
       "qs.stock.lines",
       {integer(order)},
       ids({stocked, last}),
       ""},
      {"an order without lines", "qs.stock.lines", {integer(1)}, {}, ""},
      {"lines need one", "qs.stock.lines", {}, {}, std::string(kUnknown)},
  };
  expectQueries(cases);

  // A text equals no integer identity, so nothing is left out.
  std::vector<std::string> all = names(text("x"));
  ASSERT_EQ(all.size(), 36u);  // the legacy workspace's 32 live items and four
  EXPECT_EQ(all.back(), "FILTERS");
  // Drops the first of the four added names, the one of `filter`. The other FILTER must stay,
  // which shows that the read excludes by identity and not by name.
  all.erase(all.end() - 4);
  EXPECT_EQ(names(integer(filter)), all);
  EXPECT_EQ(failure(query("qs.catalog.names", {})), kUnknown);
}

TEST_F(InventoryTest, Bindings) {
  const std::int64_t order = insert("ORDERS", {{"WORK_ORDER", text("77101")}});
  const std::int64_t first = line(order, 0, true);
  const std::int64_t second = line(order, 1, true);
  const std::int64_t filter = item("F0001", "FILTER");
  EXPECT_EQ(query("qs.stock.bound", {integer(first)}), Rows{});
  EXPECT_EQ(exec("qs.stock.bind", {integer(first), integer(1)}), 1);
  // Binding again replaces the earlier item: the bucket check below finds one row for the line,
  // with the later item.
  EXPECT_EQ(exec("qs.stock.bind", {integer(first), integer(filter)}), 1);
  EXPECT_EQ(query("qs.stock.bound", {integer(first)}), ids({filter}));
  commit();
  // Both records are looked up before the binding is written, so a missing line or item leaves no
  // trace in the bucket.
  EXPECT_EQ(refused("qs.stock.bind", {integer(999999), integer(filter)}),
            "store: record not found");
  EXPECT_EQ(refused("qs.stock.bind", {integer(second), integer(999999)}),
            "store: record not found");
  EXPECT_EQ(refused("qs.stock.bind", {integer(second)}), kUnknown);
  EXPECT_EQ(bucket("stock_bindings"),
            (Rows{{text(std::to_string(first)), text(std::to_string(filter))}}));

  // Written straight into the bucket, as qs.stock.bind stores only identities of existing items.
  // Even the empty text counts as a binding, so the read fails instead of answering that there is
  // none.
  for (std::string_view stored : {"0", "-1", "x", "", " 12"}) {
    SCOPED_TRACE(stored);
    annotate("stock_bindings", std::to_string(second), stored);
    EXPECT_EQ(failure(query("qs.stock.bound", {integer(second)})),
              std::string(kSchema) + ": stock binding of line " + std::to_string(second));
  }
  EXPECT_EQ(failure(query("qs.stock.bound", {})), kUnknown);
}

TEST_F(InventoryTest, Events) {
  const std::int64_t order = insert("ORDERS", {{"WORK_ORDER", text("77102")}});
  const std::int64_t other = insert("ORDERS", {{"WORK_ORDER", text("77103")}});
  const std::int64_t stocked = line(order, 0, true);
  const std::int64_t unbound = line(order, 1, true);
  const std::int64_t filter = item("F0001", "FILTER");
  const std::int64_t spare = item("F0002", "SPARE");
  // The event write compares its after-value with these stored fields, so 5 fits ON_HAND and 2
  // fits FROZEN.
  update("CATALOG", filter, {{"ON_HAND", integer(5)}, {"FROZEN", integer(2)}});
  ASSERT_EQ(exec("qs.stock.bind", {integer(stocked), integer(filter)}), 1);

  // order, line, item, action, quantity, field, before, after, actor
  auto event = [&](std::int64_t o, std::int64_t l, std::int64_t i, std::string_view action,
                   std::string_view field, std::int64_t after) {
    // The quantity is in hundredths, so 200 is two units and a consume takes ON_HAND from 7 to 5.
    // The before-value and quantity are recorded as passed; only the after-value is compared with
    // the item.
    return std::vector<value::Value>{integer(o),   integer(l),     integer(i),
                                     text(action), integer(200),   text(field),
                                     integer(7),   integer(after), text("mary")};
  };
  struct eventCase {
    std::string name;
    std::vector<value::Value> args;
    std::string error;
  };
  // Valid but for one argument, so the error can only come from reading the numbers, which happens
  // before the records are fetched.
  std::vector<value::Value> textQuantity = event(order, stocked, filter, "consume", "ON_HAND", 5);
  textQuantity[4] = text("200");
  std::vector<value::Value> nullAfter = event(order, stocked, filter, "consume", "ON_HAND", 5);
  nullAfter[7] = nullInteger();
  // The rows follow the order of the checks: field against action, numbers, records, then
  // agreement of order, binding and after-value. The first row names a missing line and item, yet
  // must fail on the action, which is checked before them.
  const eventCase cases[] = {
      {"freeze moves FROZEN, before any read", event(order, 999999, 999999, "freeze", "ON_HAND", 5),
       std::string(kSchema) + ": stock action freeze of ON_HAND"},
      {"consume moves ON_HAND", event(order, stocked, filter, "consume", "FROZEN", 2),
       std::string(kSchema) + ": stock action consume of FROZEN"},
      {"an unknown action", event(order, stocked, filter, "lose", "ON_HAND", 5),
       std::string(kSchema) + ": stock action lose of ON_HAND"},
      {"a text quantity", textQuantity, "value: wrong kind for operation: have text, want integer"},
      {"a null after-value", nullAfter, "value: wrong kind for operation: null integer"},
      {"a missing line", event(order, 999999, filter, "consume", "ON_HAND", 5),
       "store: record not found"},
      {"a missing item", event(order, stocked, 999999, "consume", "ON_HAND", 5),
       "store: record not found"},
      {"one unit off the stored value", event(order, stocked, filter, "consume", "ON_HAND", 4),
       std::string(kConflict)},
      {"a line of another order", event(other, stocked, filter, "consume", "ON_HAND", 5),
       std::string(kConflict)},
      {"a binding to another item", event(order, stocked, spare, "consume", "ON_HAND", 0),
       std::string(kConflict)},
      {"a line without a binding", event(order, unbound, filter, "consume", "ON_HAND", 5),
       std::string(kConflict)},
      {"eight arguments", std::vector<value::Value>(8, integer(1)), std::string(kUnknown)},
  };
  commit();
  for (const eventCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refused("qs.stock.event", c.args), c.error);
  }
  EXPECT_EQ(bucket("stock_events"), Rows{});
  // A refused event takes no number; one recorded takes the first.
  EXPECT_EQ(exec("test.event_then_next", event(order, stocked, filter, "consume", "ON_HAND", 4)),
            1);
  // Gives the number back as well: the next call expects 2, so its event must have taken 1 again.
  rollback();
  EXPECT_EQ(exec("test.event_then_next", event(order, stocked, filter, "consume", "ON_HAND", 5)),
            2);
  rollback();

  EXPECT_EQ(exec("qs.stock.event", event(order, stocked, filter, "consume", "ON_HAND", 5)), 1);
  // Moves the time by 1.5 milliseconds, which the second entry shows as ".0015", while the first
  // has no fraction.
  clock_.at += 1500us;
  EXPECT_EQ(exec("qs.stock.event", event(order, stocked, filter, "release", "FROZEN", 2)), 1);
  // From here on `line` is this text and hides the fixture's line().
  const std::string line = std::to_string(stocked);
  const std::string catalog = std::to_string(filter);
  auto entry = [&](std::string_view at, std::string_view action, std::string_view field,
                   int after) {
    // The entry is compared as text, so the members must stand in the order stockEvent::WriteJSON
    // writes them. Doubled braces are literal ones to fmt.
    return fmt::format(
        R"({{"OccurredAt":"{}","Detail":{{"Order":{},"Line":{},"Catalog":{},"Action":"{}","Field":"{}","Actor":"mary","Quantity":200,"Before":7,"After":{}}}}})",
        at, order, line, catalog, action, field, after);
  };
  EXPECT_EQ(bucket("stock_events"),
            (Rows{{text("1"), text(entry("2026-12-28T09:00:00Z", "consume", "ON_HAND", 5))},
                  {text("2"), text(entry("2026-12-28T09:00:00.0015Z", "release", "FROZEN", 2))}}));
}

}  // namespace
}  // namespace quillstone::tessalyqs
