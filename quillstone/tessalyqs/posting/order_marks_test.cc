/*
 * Tests the delete and restore of work orders at three depths: the verdict alone, the policy run
 * directly in a scripted unit, and the framework engine with the order hooks plugged in. The
 * fixture scripts the store's statements and inserts rows in an open transaction, which the first
 * two tests use directly. The engine test commits that transaction, lets the engine work on the
 * database, then begins another to see what was left behind. Stock effects are read from the
 * FROZEN count of one catalog item.
 */
#include "quillstone/tessalyqs/posting/order_marks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/orders/service_basis.h"
#include "quillstone/tessalyqs/posting/order_save.h"
#include "quillstone/tessalyqs/posting/order_save_test_util.h"
#include "quillstone/tessalyqs/posting/stock_movement.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/app/contract.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/errors.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
using namespace std::chrono_literals;
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::app::Outcome;

// Adds to the order save fixture the statements that the mark guards and stock movements read,
// plus a clock that stands still.
class OrderMarksTest : public OrderSaveTest {
 public:
  void SetUp() override {
    std::vector<tessaly::store::Statement> statements = inventoryStatements();
    for (auto& statement : ServiceBasisStatements()) statements.push_back(std::move(statement));
    // The recall guard's slot read for orders, answered with one integer column. A restore of a
    // deleted order needs it.
    statements.push_back(reads("qs_ty_orders.free", {value::Integer}));
    openSave(statements, [this](tessaly::store::zarerid::Statements& out) {
      zareridInventory(out, clock_);
      zareridInvoices(out, clock_);
    });
  }
  // Inserts an order and returns its id. The orders made here share the number 52000 unless the
  // caller's values already hold WORK_ORDER, since emplace keeps an existing key.
  std::int64_t order(tessaly::record::ValueMap values) {
    values.emplace("WORK_ORDER", text("52000"));
    return insert("ORDERS", std::move(values));
  }

  StillClock clock_{tessaly::Instant(std::chrono::sys_days{2026y / 12 / 28} + 9h)};
};

// Each case pairs a stored order and an action with the refusal expected; an empty refusal stands
// for Continue.
TEST_F(OrderMarksTest, Verdicts) {
  const std::int64_t open = order({});
  const std::int64_t posted = order({{"POSTED", boolean(true)}});
  const std::int64_t voided = order({{"VOIDED", boolean(true)}});
  // The voided invoice is deleted as well, so its case is a real restore, and it shows that the
  // VOIDED refusal comes ahead of the slot check.
  softDelete("ORDERS", voided);
  const std::int64_t gone = order({});
  softDelete("ORDERS", gone);
  // The two balances differ only in sign: -500 is below zero and blocks the delete, 500 does not.
  // The prepaid order appears twice in the table, because its balance must not block a restore.
  const std::int64_t prepaid = order({{"BALANCE", money(-500)}});
  const std::int64_t owing = order({{"BALANCE", money(500)}});
  struct Case {
    std::string name;
    std::int64_t id;
    std::string action, refusal;
  } cases[] = {
      {"an unposted order", open, "delete", ""},
      {"a posted invoice", posted, "delete", std::string(kPostedMarkRefusal)},
      {"a deleted voided invoice", voided, "restore", std::string(kPostedMarkRefusal)},
      {"a deleted order whose slot is kept", gone, "restore", ""},
      {"a job holding a prepayment", prepaid, "delete", std::string(kPrepaymentRefusal)},
      {"a deleted prepaid job may come back", prepaid, "restore", ""},
      {"a job owing money", owing, "delete", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto verdict = orderMarkVerdict(Context::Background(), *tx_, get("ORDERS", c.id), c.action);
    ASSERT_TRUE(verdict) << verdict.error().message();
    EXPECT_EQ(verdict->Outcome, c.refusal.empty() ? Outcome::Continue : Outcome::Cancel);
    // Compared for passing cases too, so a Continue must carry an empty message.
    EXPECT_EQ(verdict->Message, c.refusal);
  }
}

// Calls the policy without the framework around it, so only the stock and the audit trail change.
// The order itself is not marked deleted between the two calls.
TEST_F(OrderMarksTest, DeleteReleasesAndRestoreFreezes) {
  // The item starts with 3 frozen and the order's line holds 2 of it (money(200) is 2.00). The
  // release leaves 3 - 2 = 1, and the freeze brings it back to 1 + 2 = 3.
  const std::int64_t filter = insert("CATALOG", {{"ITEM_NAME", text("FILTER")},
                                                 {"FROZEN", integer(3)}});
  const std::int64_t job = order({});
  insert("OR_LINES", {{"qs_order_id", integer(job)},
                      {"qs_line_position", integer(0)},
                      {"I_NAME", text("FILTER")},
                      {"STOCK", boolean(true)},
                      {"QUANTITY", money(200)}});
  ScriptedUnit u = unit();
  ASSERT_TRUE(markOrder(true, Context::Background(), u, get("ORDERS", job), "delete", "release"));
  EXPECT_EQ(field("CATALOG", filter, "FROZEN"), "1");
  ASSERT_TRUE(markOrder(true, Context::Background(), u, get("ORDERS", job), "restore", "freeze"));
  EXPECT_EQ(field("CATALOG", filter, "FROZEN"), "3");
  // The order of the entries matters: the stock movement audits itself before the delete or
  // restore is audited.
  EXPECT_EQ(u.actions(), (std::vector<std::string>{"inventory_release", "delete",
                                                   "inventory_freeze", "restore"}));

  // A direct call on a posted order must fail by itself, which shows that the policy repeats the
  // guard and does not rely on an earlier check. The guard's text arrives as the error message.
  const std::int64_t posted = order({{"POSTED", boolean(true)}});
  auto refused =
      markOrder(true, Context::Background(), u, get("ORDERS", posted), "delete", "release");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kPostedMarkRefusal);
}

// Grants every request, so a refusal in the engine test cannot come from missing rights.
class AllowAll final : public tessaly::auth::Authorizer {
 public:
  tessaly::Result<bool> Allowed(const Context&, const tessaly::auth::Principal&,
                                tessaly::auth::Action, const tessaly::auth::Target&) const override {
    return true;
  }
};

// The framework's own delete and restore of ORDERS with the order hooks:
// a record already in the asked state is refused before the policy moves
// any stock.
TEST_F(OrderMarksTest, TheFrameworkRefusesARecordAlreadyInThatState) {
  const std::int64_t filter = insert("CATALOG", {{"ITEM_NAME", text("FILTER")},
                                                 {"FROZEN", integer(3)}});
  const std::int64_t open = order({});
  const std::int64_t gone = order({});
  // Both orders get a stock line for the same item, so a movement made for either one would show
  // in FROZEN.
  for (const std::int64_t job : {open, gone}) {
    insert("OR_LINES", {{"qs_order_id", integer(job)},
                        {"qs_line_position", integer(0)},
                        {"LINE_OF", text("52000")},
                        {"I_NAME", text("FILTER")},
                        {"STOCK", boolean(true)},
                        {"QUANTITY", money(100)}});
  }
  softDelete("ORDERS", gone);
  // The rows must be committed before the engine, which is given the database and not this
  // transaction, can work on them.
  commit();
  // Read before the transaction is dropped, because the engine calls need the stored versions and
  // the closing checks compare against them.
  const tessaly::record::Record stored_open = get("ORDERS", open);
  const tessaly::record::Record stored_gone = get("ORDERS", gone);
  (void)tx_->Rollback();
  tx_.reset();

  tessaly::app::Custom application;
  // Takes the hooks from the real declaration, so the engine runs the same policy and guard as the
  // application does.
  declareOrderSaveHooks(application, true, false);
  const tessaly::app::EntityOverrides orders =
      tessaly::app::EntityOverridesFor(application.Entities.at("ORDERS"));
  // The engine gets an adjusted dictionary in which ORDERS is open to create, read, update and
  // delete, and a delete marks the row instead of removing it.
  tessaly::dict::Dictionary dictionary = dictionaryOf(ws_.Definition);
  for (tessaly::dict::Entity& entity : dictionary.entities) {
    if (entity.name == "ORDERS") {
      entity.exposure = "crud";
      entity.delete_mode = "soft";
    }
  }
  // Policies and guards are handed over per entity: ORDERS gets the order hooks, other entities
  // get empty overrides and a null guard.
  auto built = tessaly::engine::New(
      db_.get(), dictionary, std::make_shared<AllowAll>(), &clock_,
      {tessaly::engine::WithDeletionPolicies([orders](std::string_view entity) {
         return entity == "ORDERS" ? orders : tessaly::app::EntityOverrides{};
       }),
       tessaly::engine::WithEditGuards(
           [orders](std::string_view entity) -> std::shared_ptr<const tessaly::app::Hook> {
             if (entity == "ORDERS") return orders.EditGuard;
             return nullptr;
           })});
  ASSERT_TRUE(built) << built.error().message();
  const tessaly::auth::Principal mary{.user_id = "MARY", .roles = {"*"}};
  const Context ctx = Context::Background();
  const tessaly::record::ID open_id{integer(open)};
  const tessaly::record::ID gone_id{integer(gone)};
  // Both engine calls run while the list is being built, before the first pass of the loop; the
  // body only inspects their results.
  for (const auto& [name, done] :
       {std::pair{"restore an active order",
                  (*built)->Restore(ctx, mary, "ORDERS", open_id, stored_open.Version)},
        std::pair{"delete a deleted order",
                  (*built)->Delete(ctx, mary, "ORDERS", gone_id, stored_gone.Version)}}) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), "engine: the record is not in that state");
  }
  // A fresh transaction reads what the engine left: 3 still frozen and both versions unchanged, so
  // neither refused call wrote to these rows.
  begin();
  EXPECT_EQ(field("CATALOG", filter, "FROZEN"), "3");
  EXPECT_EQ(get("ORDERS", open).Version, stored_open.Version);
  EXPECT_EQ(get("ORDERS", gone).Version, stored_gone.Version);
}

}  // namespace
}  // namespace quillstone::tessalyqs
