// The fixture of the order save tests: the posting workspace with the
// statements a save reads and writes, a unit of work over the test's
// transaction that answers questions from a script and keeps its audit
// entries, and makers of profiles, counters, orders and their children.
#ifndef QUILLSTONE_TESSALYQS_POSTING_ORDER_SAVE_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_POSTING_ORDER_SAVE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/tessalyqs/contracts/save.h"
#include "quillstone/tessalyqs/posting/document_numbers.h"
#include "quillstone/tessalyqs/posting/order_save.h"
#include "quillstone/tessalyqs/posting/posting_test_util.h"
#include "quillstone/tessalyqs/posting/scripted_unit.h"
#include "tessaly/app/application.h"

namespace quillstone::tessalyqs::testing {

class OrderSaveTest : public PostingTest {
 public:
  // Opens the workspace with the numbering statements and `more`.
  void openSave(std::vector<tessaly::store::Statement> more = {},
                const std::function<void(tessaly::store::zarerid::Statements&)>& bind = {}) {
    more.push_back(reads("qs.order.profile_owner", {tessaly::value::Integer}));
    more.push_back(reads("qs.counter.find", {tessaly::value::Integer}));
    for (auto& statement : OrderDocumentCounterStatements()) more.push_back(std::move(statement));
    open(std::move(more), bind);
  }

  // The profile of MARY, the workspace's own user, with `values`.
  void mary(tessaly::record::ValueMap values) {
    auto rows = query("qs.order.profile_owner", {text("MARY")});
    ASSERT_TRUE(rows) << rows.error().message();
    if (!rows->empty()) {
      update("SYSTEM", *rows->front().front().Integer(), values);
      return;
    }
    values.emplace("USER_NAME", text("MARY"));
    insert("SYSTEM", values);
  }
  // With DEF_COMP `company`.
  void mary(std::string_view company) { mary({{"DEF_COMP", text(company)}}); }
  // The counter row `name` at `at`, made when the workspace has none.
  void counter(std::string_view name, std::int64_t at) {
    tessaly::record::ValueMap values{{"VALUE", integer(at)},
                                     {"MIN_VALUE", integer(1)},
                                     {"MAX_VALUE", integer(99999)},
                                     {"HEX", boolean(false)}};
    auto rows = query("qs.counter.find", {text(name)});
    ASSERT_TRUE(rows) << rows.error().message();
    if (!rows->empty()) {
      update("COUNTERS", *rows->front().front().Integer(), values);
      return;
    }
    values.emplace("NAME", text(name));
    insert("COUNTERS", values);
  }
  // The draft of the stored record `id` of ORDERS, its values as stored.
  tessaly::record::Draft stored(std::int64_t id) {
    tessaly::record::Draft draft = orderDraft("ORDERS");
    draft.Base = get("ORDERS", id);
    draft.Values = draft.Base->Values;
    return draft;
  }
  std::string field(std::string_view entity, std::int64_t id, std::string_view name) {
    const tessaly::record::Record record = get(entity, id);
    const auto found = record.Values->find(std::string(name));
    return found == record.Values->end() ? "" : found->second.String();
  }
  ScriptedUnit unit() { return ScriptedUnit(*tx_, "MARY"); }
};

}  // namespace quillstone::tessalyqs::testing

namespace quillstone::tessalyqs {

// Fills the hook slots of ORDERS (edit guard, save hooks, delete and
// restore policies), of OR_LINES and TE_LINES, and with `contracts` of
// CONTRACT (edit guard) and CO_LINES. Meant to run before the notes are
// opened, which wrap the ORDERS save hooks in withNewNotes.
// The program fills the same slots while it assembles the application;
// the save tests fill them alone with this.
inline void declareOrderSaveHooks(tessaly::app::Custom& application, bool inventory,
                                  bool contracts) {
  const auto fill = [&](std::string_view entity, const auto& set) {
    std::shared_ptr<const tessaly::app::Hook> held;
    if (auto found = application.Entities.find(std::string(entity));
        found != application.Entities.end()) {
      held = found->second;
    }
    auto slots =
        std::make_shared<tessaly::app::EntityOverrides>(tessaly::app::EntityOverridesFor(held));
    set(*slots);
    application.Entities[std::string(entity)] = std::move(slots);
  };
  const auto guard = std::make_shared<const orderEntryGuard>();
  const auto policies = std::make_shared<const orderSaveHooks>(inventory);
  const auto saves = std::make_shared<const orderSaveWithChoices>(inventory);
  fill("ORDERS", [&](tessaly::app::EntityOverrides& slots) {
    slots.EditGuard = guard;
    slots.SaveHooks = saves;
    slots.DeletePolicy = policies;
    slots.RestorePolicy = policies;
  });
  const auto lines =
      std::make_shared<const ownedDetail>("Edit service and technician lines from their Order.");
  for (std::string_view entity : {"OR_LINES", "TE_LINES"}) {
    fill(entity, [&](tessaly::app::EntityOverrides& slots) {
      slots.EditGuard = lines;
      slots.SaveHooks = lines;
    });
  }
  if (!contracts) return;
  const auto contract = std::make_shared<const contractSaveHooks>(inventory);
  fill("CONTRACT", [&](tessaly::app::EntityOverrides& slots) {
    slots.EditGuard = guard;
    slots.SaveHooks = contract;
    slots.DeletePolicy = contract;
    slots.RestorePolicy = contract;
  });
  const auto services = std::make_shared<const ownedDetail>("Edit services through the Contract.");
  fill("CO_LINES", [&](tessaly::app::EntityOverrides& slots) {
    slots.EditGuard = services;
    slots.SaveHooks = services;
  });
}

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_ORDER_SAVE_TEST_UTIL_H_
